#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CameraLibrary::Storage {

using Bytes = std::vector<uint8_t>;

// ZIP archives held in memory, read and written through minizip. The store
// of a USB camera keeps its named files in one such archive.

// The uncompressed bytes of the entry called name: the entry of exactly that
// name, or else the first whose name differs only in letter case.
// False, with content left alone, when the archive cannot be read, has no
// such entry, or the entry is damaged or larger than kMaxEntryBytes.
bool ExtractZipEntry(const Bytes& archive, const std::string& name, Bytes& content);

// A new archive: every entry of archive whose name is not exactly name (letter
// case counts), in order, then name with content. An empty or unreadable
// archive contributes no entries. False when an entry of a readable archive
// cannot be copied or the new archive cannot be made; result is then left
// alone.
bool AddZipEntry(const Bytes& archive, const std::string& name, const Bytes& content,
                 Bytes& result);

// Entries are never unpacked beyond this size: a few kilobytes of store may
// not expand into unbounded memory.
constexpr uint64_t kMaxEntryBytes = 16u << 20;

// An archive in memory as minizip's file functions see it (ZipArchive.cpp).
struct sZipMemoryFile;

// A ZIP archive in memory opened for reading through minizip. The bytes are
// read where they are, never copied or changed, and must outlive the reader.
class cZipReader {
 public:
  cZipReader(const uint8_t* data, size_t length);
  explicit cZipReader(const Bytes& archive) : cZipReader(archive.data(), archive.size()) {}
  ~cZipReader();
  cZipReader(const cZipReader&) = delete;
  cZipReader& operator=(const cZipReader&) = delete;

  // minizip's handle of the archive (an unzFile); null when the bytes are not
  // a readable archive.
  void* Handle() const { return mHandle; }

  // The name of the current entry; false when it cannot be read.
  bool CurrentName(std::string& name) const;
  // The uncompressed bytes of the current entry, checked against its CRC;
  // false when the entry is damaged or larger than kMaxEntryBytes.
  bool CurrentContent(Bytes& content) const;

 private:
  std::unique_ptr<sZipMemoryFile> mFile;
  void* mHandle = nullptr;
};

}  // namespace CameraLibrary::Storage
