#include "cameralibrary/services/storage/ZipArchive.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace CameraLibrary::Storage {

namespace {

// One archive in memory as minizip's file functions see it: a byte vector
// and a position. A reading archive never changes the vector.
struct sMemoryFile {
  Bytes* Data = nullptr;
  uint64_t Position = 0;
};

voidpf ZCALLBACK OpenMemory(voidpf opaque, const void* /*name*/, int /*mode*/) {
  auto* file = static_cast<sMemoryFile*>(opaque);
  file->Position = 0;
  return file;
}

uLong ZCALLBACK ReadMemory(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<sMemoryFile*>(stream);
  const uint64_t available =
      file->Position < file->Data->size() ? file->Data->size() - file->Position : 0;
  const uint64_t count = std::min<uint64_t>(size, available);
  if (count > 0) {
    std::memcpy(buffer, file->Data->data() + file->Position, static_cast<size_t>(count));
  }
  file->Position += count;
  return static_cast<uLong>(count);
}

uLong ZCALLBACK WriteMemory(voidpf /*opaque*/, voidpf stream, const void* buffer, uLong size) {
  auto* file = static_cast<sMemoryFile*>(stream);
  const uint64_t end = file->Position + size;
  if (end > file->Data->size()) {
    file->Data->resize(static_cast<size_t>(end));
  }
  if (size > 0) {
    std::memcpy(file->Data->data() + file->Position, buffer, size);
  }
  file->Position = end;
  return size;
}

ZPOS64_T ZCALLBACK TellMemory(voidpf /*opaque*/, voidpf stream) {
  return static_cast<sMemoryFile*>(stream)->Position;
}

long ZCALLBACK SeekMemory(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<sMemoryFile*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = file->Position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = file->Data->size();
      break;
    default:
      return -1;
  }
  if (offset > file->Data->size() || base > file->Data->size() - offset) {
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

zlib_filefunc64_def MemoryFunctions(sMemoryFile& file) {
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

struct UnzipCloser {
  void operator()(void* archive) const { unzClose(archive); }
};
using UnzipHandle = std::unique_ptr<void, UnzipCloser>;

struct ZipCloser {
  void operator()(void* archive) const { zipClose(archive, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// An archive opened for reading over bytes that outlive it.
class cReader {
 public:
  explicit cReader(const Bytes& archive) : mBytes(archive) {
    mFile.Data = &mBytes;
    zlib_filefunc64_def functions = MemoryFunctions(mFile);
    mHandle.reset(unzOpen2_64(kMemoryName, &functions));
  }
  unzFile Handle() const { return mHandle.get(); }

  // The name of the current entry; false when it cannot be read.
  bool CurrentName(std::string& name) const {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(Handle(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    name.assign(info.size_filename, '\0');
    return unzGetCurrentFileInfo64(Handle(), &info, name.data(), static_cast<uLong>(name.size()),
                                   nullptr, 0, nullptr, 0) == UNZ_OK;
  }

  // The uncompressed bytes of the current entry, checked against its CRC.
  bool CurrentContent(Bytes& content) const {
    if (unzOpenCurrentFile(Handle()) != UNZ_OK) {
      return false;
    }
    Bytes bytes;
    uint8_t buffer[4096];
    bool ok = true;
    for (;;) {
      const int count = unzReadCurrentFile(Handle(), buffer, sizeof(buffer));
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
    if (unzCloseCurrentFile(Handle()) != UNZ_OK || !ok) {
      return false;
    }
    content = std::move(bytes);
    return true;
  }

 private:
  // minizip's functions take a non-const stream; the reader only reads.
  Bytes mBytes;
  sMemoryFile mFile;
  UnzipHandle mHandle;
};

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

bool ExtractZipEntry(const Bytes& archive, const std::string& name, Bytes& content) {
  if (archive.empty()) {
    return false;
  }
  const cReader reader(archive);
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
  sMemoryFile target;
  target.Data = &made;
  zlib_filefunc64_def functions = MemoryFunctions(target);
  ZipHandle writer(zipOpen2_64(kMemoryName, APPEND_STATUS_CREATE, nullptr, &functions));
  if (!writer) {
    return false;
  }
  if (!archive.empty()) {
    const cReader reader(archive);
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
