#include "cameralibrary/devices/usb/FPGAArchive.h"

#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace CameraLibrary {

namespace {

// The archive as a read-only stream for the unzip library's I/O callbacks.
struct sMemoryStream {
  const uint8_t* Data = nullptr;
  size_t Length = 0;
  size_t Position = 0;
};

voidpf OpenStream(voidpf opaque, const char* /*name*/, int mode) {
  // Only reading is offered.
  if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) {
    return nullptr;
  }
  auto* stream = static_cast<sMemoryStream*>(opaque);
  stream->Position = 0;
  return stream;
}

uLong ReadStream(voidpf /*opaque*/, voidpf handle, void* buffer, uLong size) {
  auto* stream = static_cast<sMemoryStream*>(handle);
  const size_t n = std::min<size_t>(size, stream->Length - stream->Position);
  std::memcpy(buffer, stream->Data + stream->Position, n);
  stream->Position += n;
  return static_cast<uLong>(n);
}

uLong WriteStream(voidpf /*opaque*/, voidpf /*handle*/, const void* /*buffer*/, uLong /*size*/) {
  return 0;
}

long TellStream(voidpf /*opaque*/, voidpf handle) {
  return static_cast<long>(static_cast<sMemoryStream*>(handle)->Position);
}

long SeekStream(voidpf /*opaque*/, voidpf handle, uLong offset, int origin) {
  auto* stream = static_cast<sMemoryStream*>(handle);
  size_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = stream->Position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = stream->Length;
      break;
    default:
      return -1;
  }
  if (offset > stream->Length - base) {
    return -1;
  }
  stream->Position = base + offset;
  return 0;
}

int CloseStream(voidpf /*opaque*/, voidpf /*handle*/) {
  return 0;
}

int StreamError(voidpf /*opaque*/, voidpf /*handle*/) {
  return 0;
}

struct sUnzipCloser {
  void operator()(void* file) const { unzClose(static_cast<unzFile>(file)); }
};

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
  sMemoryStream stream{archive, length, 0};
  zlib_filefunc_def functions{};
  functions.zopen_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell_file = TellStream;
  functions.zseek_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  functions.opaque = &stream;
  std::unique_ptr<void, sUnzipCloser> file(unzOpen2("memory", &functions));
  if (!file) {
    return Failure(eArchiveRead::Damaged, "not a readable ZIP archive");
  }
  unzFile zip = static_cast<unzFile>(file.get());
  // Case-sensitive name comparison.
  if (unzLocateFile(zip, name, 1) != UNZ_OK) {
    return Failure(eArchiveRead::NoMember, std::string("no member \"") + name + "\"");
  }
  unz_file_info info{};
  if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return Failure(eArchiveRead::Damaged, "the member's entry cannot be read");
  }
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
  if (overrun || filled != member.Bytes.size() || closed != UNZ_OK) {
    return Failure(eArchiveRead::Damaged, closed == UNZ_CRCERROR
                                              ? "the member's data fails its CRC"
                                              : "the member's data does not match its size");
  }
  member.Result = eArchiveRead::Extracted;
  return member;
}

}  // namespace CameraLibrary
