/*
 * Extracts one named member of a ZIP archive held in memory through minizip, and returns either
 * its bytes or a failure kind with a text for the log. Each minizip step is checked in turn:
 * finding the member, reading its entry, capping its stated size, opening it, reading it and
 * closing it. The stated uncompressed size only sizes the buffer. The read then has to fill
 * exactly that many bytes, and the close has to report no CRC error.
 */
#include "cameralibrary/devices/usb/FPGAArchive.h"

#include <minizip/unzip.h>

#include <algorithm>

#include "cameralibrary/services/storage/ZipArchive.h"

namespace CameraLibrary {

namespace {

// Builds a failed result: Bytes stays an empty string, and Result and Problem carry the kind and
// the text.
sArchiveMember Failure(eArchiveRead result, std::string problem) {
  sArchiveMember member;
  member.Result = result;
  member.Problem = std::move(problem);
  return member;
}

}  // namespace

sArchiveMember ReadArchiveMember(const uint8_t* archive, size_t length, const char* name) {
  if (archive == nullptr || length == 0) {
    return Failure(eArchiveRead::Damaged, "the archive is empty");
  }
  const Storage::cZipReader reader(archive, length);
  unzFile zip = reader.Handle();
  if (zip == nullptr) {
    return Failure(eArchiveRead::Damaged, "not a readable ZIP archive");
  }
  // Case-sensitive name comparison.
  if (unzLocateFile(zip, name, 1) != UNZ_OK) {
    return Failure(eArchiveRead::NoMember, std::string("no member \"") + name + "\"");
  }
  unz_file_info info{};
  if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return Failure(eArchiveRead::Damaged, "the member's entry cannot be read");
  }
  // This runs before the resize below, so a forged size field can never make the buffer grow past
  // kMaxArchiveMemberBytes.
  if (info.uncompressed_size > kMaxArchiveMemberBytes) {
    return Failure(eArchiveRead::Damaged, "the member claims " +
                                              std::to_string(info.uncompressed_size) +
                                              " bytes, more than an image can have");
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    return Failure(eArchiveRead::Damaged, "the member cannot be opened (unsupported or damaged)");
  }
  sArchiveMember member;
  // The size field is only a hint: reading stops at what the data holds, and
  // a member that inflates past its stated size is damaged.
  member.Bytes.resize(info.uncompressed_size);
  size_t filled = 0;
  bool overrun = false;
  // Reads in slices of at most 1 MiB until minizip reports the end with 0. Once the buffer is
  // full, one more one-byte read goes into spill: 0 there means the data ended exactly at the
  // stated size, while a byte means it overran. For example, a stated size of 2.5 MiB reads 1, 1
  // and 0.5 MiB, then probes one byte.
  for (;;) {
    char spill[1];
    const bool room = filled < member.Bytes.size();
    char* target = room ? member.Bytes.data() + filled : spill;
    const unsigned want =
        room ? static_cast<unsigned>(std::min<size_t>(member.Bytes.size() - filled, 1u << 20)) : 1;
    const int n = unzReadCurrentFile(zip, target, want);
    if (n < 0) {
      unzCloseCurrentFile(zip);
      return Failure(eArchiveRead::Damaged, "the member's data is damaged");
    }
    if (n == 0) {
      break;
    }
    if (!room) {
      overrun = true;
      break;
    }
    filled += static_cast<size_t>(n);
  }
  // Closing checks the CRC of a member read to its end.
  const int closed = unzCloseCurrentFile(zip);
  // filled falls short when the data ends early. The close result is checked as well, because a
  // CRC mismatch is reported only on close. The text names the CRC only when the close gave
  // UNZ_CRCERROR; otherwise it blames the size.
  if (overrun || filled != member.Bytes.size() || closed != UNZ_OK) {
    return Failure(eArchiveRead::Damaged, closed == UNZ_CRCERROR
                                              ? "the member's data fails its CRC"
                                              : "the member's data does not match its size");
  }
  member.Result = eArchiveRead::Extracted;
  return member;
}

}  // namespace CameraLibrary
