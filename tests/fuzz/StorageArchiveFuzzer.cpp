// The named-file layer over whatever a device's store holds: reading an
// entry and adding a file never crash, never unpack beyond the entry limit,
// and a file added to any content reads back as written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cameralibrary/services/storage/ZipArchive.h"

namespace {

using CameraLibrary::Storage::Bytes;

void Check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes content(data, data + size);
  for (const char* name : {"calibration.cal", "notes.txt"}) {
    Bytes file;
    if (CameraLibrary::Storage::ExtractZipEntry(content, name, file)) {
      Check(file.size() <= CameraLibrary::Storage::kMaxEntryBytes);
    }
  }
  const Bytes added = {1, 2, 3, 4, 5};
  Bytes archive;
  if (CameraLibrary::Storage::AddZipEntry(content, "calibration.cal", added, archive)) {
    Bytes file;
    Check(CameraLibrary::Storage::ExtractZipEntry(archive, "calibration.cal", file));
    Check(file == added);
  }
  return 0;
}
