#include "cameralibrary/services/storage/ZipArchive.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace CameraLibrary::Storage {

// One archive in memory as minizip's file functions see it: bytes and a
// position. An archive being read is read where its bytes are and never
// changed; an archive being written grows Target, and Data and Size follow it.
struct sZipMemoryFile {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;
  Bytes* Target = nullptr;  // null: the archive is only read
  uint64_t Position = 0;
};

namespace {

voidpf ZCALLBACK OpenMemory(voidpf opaque, const void* /*name*/, int mode) {
  auto* file = static_cast<sZipMemoryFile*>(opaque);
  // An archive that is only read is never opened for writing.
  if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0 && file->Target == nullptr) {
    return nullptr;
  }
  file->Position = 0;
  return file;
}

uLong ZCALLBACK ReadMemory(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<sZipMemoryFile*>(stream);
  const uint64_t available = file->Position < file->Size ? file->Size - file->Position : 0;
  const uint64_t count = std::min<uint64_t>(size, available);
  if (count > 0) {
    std::memcpy(buffer, file->Data + file->Position, static_cast<size_t>(count));
  }
  file->Position += count;
  return static_cast<uLong>(count);
}

uLong ZCALLBACK WriteMemory(voidpf /*opaque*/, voidpf stream, const void* buffer, uLong size) {
  auto* file = static_cast<sZipMemoryFile*>(stream);
  if (file->Target == nullptr) {
    return 0;
  }
  const uint64_t end = file->Position + size;
  if (end > file->Target->size()) {
    file->Target->resize(static_cast<size_t>(end));
  }
  if (size > 0) {
    std::memcpy(file->Target->data() + file->Position, buffer, size);
  }
  file->Data = file->Target->data();
  file->Size = file->Target->size();
  file->Position = end;
  return size;
}

ZPOS64_T ZCALLBACK TellMemory(voidpf /*opaque*/, voidpf stream) {
  return static_cast<sZipMemoryFile*>(stream)->Position;
}

long ZCALLBACK SeekMemory(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<sZipMemoryFile*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = file->Position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = file->Size;
      break;
    default:
      return -1;
  }
  if (offset > file->Size || base > file->Size - offset) {
    return -1;
  }
  file->Position = base + offset;
  return 0;
}

int ZCALLBACK CloseMemory(voidpf /*opaque*/, voidpf /*stream*/) {
  return 0;
}

int ZCALLBACK MemoryError(voidpf /*opaque*/, voidpf /*stream*/) {
  return 0;
}

zlib_filefunc64_def MemoryFunctions(sZipMemoryFile& file) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenMemory;
  functions.zread_file = ReadMemory;
  functions.zwrite_file = WriteMemory;
  functions.ztell64_file = TellMemory;
  functions.zseek64_file = SeekMemory;
  functions.zclose_file = CloseMemory;
  functions.zerror_file = MemoryError;
  functions.opaque = &file;
  return functions;
}

// minizip wants a name to open; the memory functions ignore it.
constexpr char kMemoryName[] = "memory";

struct ZipCloser {
  void operator()(void* archive) const { zipClose(archive, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

bool AddEntry(zipFile archive, const std::string& name, const Bytes& content) {
  // A fixed time stamp keeps the archive the same for the same files.
  zip_fileinfo info{};
  info.tmz_date.tm_year = 2000;
  info.tmz_date.tm_mday = 1;
  if (zipOpenNewFileInZip64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
    return false;
  }
  const bool written =
      content.empty() ||
      zipWriteInFileInZip(archive, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK;
  return zipCloseFileInZip(archive) == ZIP_OK && written;
}

}  // namespace

cZipReader::cZipReader(const uint8_t* data, size_t length)
    : mFile(std::make_unique<sZipMemoryFile>()) {
  mFile->Data = data;
  mFile->Size = data != nullptr ? length : 0;
  zlib_filefunc64_def functions = MemoryFunctions(*mFile);
  mHandle = unzOpen2_64(kMemoryName, &functions);
}

cZipReader::~cZipReader() {
  if (mHandle != nullptr) {
    unzClose(mHandle);
  }
}

bool cZipReader::CurrentName(std::string& name) const {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(mHandle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  name.assign(info.size_filename, '\0');
  return unzGetCurrentFileInfo64(mHandle, &info, name.data(), static_cast<uLong>(name.size()),
                                 nullptr, 0, nullptr, 0) == UNZ_OK;
}

bool cZipReader::CurrentContent(Bytes& content) const {
  if (unzOpenCurrentFile(mHandle) != UNZ_OK) {
    return false;
  }
  Bytes bytes;
  uint8_t buffer[4096];
  bool ok = true;
  for (;;) {
    const int count = unzReadCurrentFile(mHandle, buffer, sizeof(buffer));
    if (count < 0 || bytes.size() + static_cast<size_t>(count) > kMaxEntryBytes) {
      ok = false;
      break;
    }
    if (count == 0) {
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  // Closing reports a CRC mismatch once the whole entry was read.
  if (unzCloseCurrentFile(mHandle) != UNZ_OK || !ok) {
    return false;
  }
  content = std::move(bytes);
  return true;
}

bool ExtractZipEntry(const Bytes& archive, const std::string& name, Bytes& content) {
  if (archive.empty()) {
    return false;
  }
  const cZipReader reader(archive);
  // An entry of exactly that name first: names that differ only in case are
  // separate entries, and a file just written must read back as written.
  constexpr int kExactCase = 1;
  constexpr int kIgnoreCase = 2;
  if (reader.Handle() == nullptr ||
      (unzLocateFile(reader.Handle(), name.c_str(), kExactCase) != UNZ_OK &&
       unzLocateFile(reader.Handle(), name.c_str(), kIgnoreCase) != UNZ_OK)) {
    return false;
  }
  return reader.CurrentContent(content);
}

bool AddZipEntry(const Bytes& archive, const std::string& name, const Bytes& content,
                 Bytes& result) {
  Bytes made;
  sZipMemoryFile target;
  target.Target = &made;
  zlib_filefunc64_def functions = MemoryFunctions(target);
  ZipHandle writer(zipOpen2_64(kMemoryName, APPEND_STATUS_CREATE, nullptr, &functions));
  if (!writer) {
    return false;
  }
  if (!archive.empty()) {
    const cZipReader reader(archive);
    if (reader.Handle() != nullptr) {
      int at = unzGoToFirstFile(reader.Handle());
      for (; at == UNZ_OK; at = unzGoToNextFile(reader.Handle())) {
        std::string entry;
        Bytes bytes;
        if (!reader.CurrentName(entry)) {
          return false;
        }
        if (entry == name) {
          continue;
        }
        if (!reader.CurrentContent(bytes) || !AddEntry(writer.get(), entry, bytes)) {
          return false;
        }
      }
      // A directory that ends early would lose the entries after it.
      if (at != UNZ_END_OF_LIST_OF_FILE) {
        return false;
      }
    }
  }
  if (!AddEntry(writer.get(), name, content)) {
    return false;
  }
  // Closing writes the central directory.
  if (zipClose(writer.release(), nullptr) != ZIP_OK) {
    return false;
  }
  result = std::move(made);
  return true;
}

}  // namespace CameraLibrary::Storage
