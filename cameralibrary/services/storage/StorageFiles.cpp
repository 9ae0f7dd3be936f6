/*
 * Maps named files onto a device store's content. Each operation reads the whole store through
 * ReadContent, then either picks one file out with FindFile or builds a new archive in WriteFile
 * and writes it back. A legacy record is taken as the calibration file when reading. Before any
 * write, the legacy record is wrapped as that archive entry, so it is kept beside the new file.
 * The archive is checked against MaxContentBytes before WriteStorage, so an archive too large for
 * the store is never sent to the device.
 */
#include "cameralibrary/services/storage/StorageFiles.h"

#include <algorithm>
#include <cstring>

#include "cameralibrary/services/storage/ZipArchive.h"

namespace CameraLibrary::Storage {

namespace {

// The first bytes of a legacy calibration record.
constexpr uint8_t kLegacyMarker[2] = {0xFF, 0x88};

// Two bytes are needed before the marker can be compared, so shorter content, including empty
// content, is treated as an archive.
bool IsLegacyRecord(const Bytes& content) {
  return content.size() >= sizeof(kLegacyMarker) && content[0] == kLegacyMarker[0] &&
         content[1] == kLegacyMarker[1];
}

// The store's whole content; false when it could not be read.
bool ReadContent(cDeviceDataStorageBase& storage, Bytes& content) {
  // The 16 is only the first segment's capacity; the serializer grows to hold the whole store.
  Core::cSerializer scratch(16);
  if (!storage.ReadStorage(scratch)) {
    return false;
  }
  content = SerializerContent(scratch);
  return true;
}

bool FindFile(const Bytes& content, const std::string& name, Bytes& file) {
  if (IsLegacyRecord(content) && name == kCalibrationFileName) {
    file = content;
    return true;
  }
  return ExtractZipEntry(content, name, file);
}

bool WriteFile(cDeviceDataStorageBase& storage, const std::string& name, const Bytes& file) {
  Bytes content;
  if (!ReadContent(storage, content)) {
    return false;
  }
  if (IsLegacyRecord(content)) {
    Bytes archive;
    if (!AddZipEntry(Bytes{}, kCalibrationFileName, content, archive)) {
      return false;
    }
    content = std::move(archive);
  }
  Bytes archive;
  if (!AddZipEntry(content, name, file, archive) ||
      archive.size() > static_cast<size_t>(storage.MaxContentBytes())) {
    return false;
  }
  Core::cSerializer source(16);
  source.Write(archive.data(), archive.size());
  return storage.WriteStorage(source);
}

}  // namespace

eFileRead ReadStorageFile(cDeviceDataStorageBase& storage, const std::string& name,
                          Core::cSerializer& target) {
  Bytes content;
  if (!ReadContent(storage, content)) {
    return eFileRead::Failed;
  }
  Bytes file;
  if (!FindFile(content, name, file)) {
    return eFileRead::Missing;
  }
  target.Write(file.data(), file.size());
  return eFileRead::Found;
}

int32_t ReadStorageFileToBuffer(cDeviceDataStorageBase& storage, const std::string& name,
                                uint8_t* buffer, int32_t length) {
  Bytes content;
  Bytes file;
  if (!ReadContent(storage, content) || !FindFile(content, name, file)) {
    return 0;
  }
  // A negative length counts as 0, so the call only measures the file. For example, a 300-byte
  // file with length 128 copies 128 bytes and returns 300.
  const size_t copied = std::min(file.size(), static_cast<size_t>(std::max(length, 0)));
  if (buffer != nullptr && copied > 0) {
    std::memcpy(buffer, file.data(), copied);
  }
  return static_cast<int32_t>(file.size());
}

bool WriteStorageFile(cDeviceDataStorageBase& storage, const std::string& name,
                      const Core::cSerializer& source) {
  return WriteFile(storage, name, SerializerContent(source));
}

bool WriteStorageFileFromBuffer(cDeviceDataStorageBase& storage, const std::string& name,
                                const uint8_t* data, int32_t length) {
  // A null pointer is accepted only for an empty file; any length of 0 or less stores an empty
  // file.
  if (data == nullptr && length > 0) {
    return false;
  }
  const Bytes file = length > 0 ? Bytes(data, data + length) : Bytes{};
  return WriteFile(storage, name, file);
}

}  // namespace CameraLibrary::Storage
