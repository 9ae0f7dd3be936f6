#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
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

}  // namespace CameraLibrary::Storage
