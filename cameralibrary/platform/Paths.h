#pragma once

#include "cameralibrary/platform/Internal.h"

#include <string>

namespace CameraLibrary {

// The directory of the running program's executable, without a trailing
// slash; empty when it cannot be found.
std::string ExecutableDirectory();

// Whether a file exists and can be opened for reading.
bool FileReadable(const std::string& path);

// The whole contents of a file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents);

}  // namespace CameraLibrary
