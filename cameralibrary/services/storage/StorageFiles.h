#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <string>

#include "cameralibrary/services/serializer/Serializer.h"
#include "cameralibrary/services/storage/DeviceDataStorage.h"

// Named files in a device's store, for the cameras that carry one: their
// storage file operations are these functions over the camera's storage
// object. The store's content is a ZIP archive of the files, or a legacy
// calibration record (content starting FF 88) that is the file
// "calibration.cal" as a whole. Nothing is cached: every operation reads the
// whole store again.
namespace CameraLibrary::Storage {

constexpr char kCalibrationFileName[] = "calibration.cal";

enum class eFileRead {
  Found,    // the file's bytes were appended to the target
  Missing,  // the store was read and holds no such file
  Failed,   // the store could not be read; the target is unchanged
};

// Appends the file called name to target. An archive entry of exactly that
// name is taken first, else one whose name differs only in letter case; the
// legacy record is found only as exactly "calibration.cal".
eFileRead ReadStorageFile(cDeviceDataStorageBase& storage, const std::string& name,
                          Core::cSerializer& target);

// Copies at most length bytes of the file to buffer; returns the file's
// size (0 when it is missing or the store could not be read).
int32_t ReadStorageFileToBuffer(cDeviceDataStorageBase& storage, const std::string& name,
                                uint8_t* buffer, int32_t length);

// Stores source as the file called name, replacing an entry of exactly that
// name and keeping every other file (a legacy record becomes the archive's
// "calibration.cal"). False, with the store unchanged, when the store could
// not be read, the archive could not be made, or it does not fit the store.
bool WriteStorageFile(cDeviceDataStorageBase& storage, const std::string& name,
                      const Core::cSerializer& source);
bool WriteStorageFileFromBuffer(cDeviceDataStorageBase& storage, const std::string& name,
                                const uint8_t* data, int32_t length);

}  // namespace CameraLibrary::Storage
