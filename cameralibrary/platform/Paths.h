#pragma once

#include "cameralibrary/platform/Internal.h"

#include <string>

namespace CameraLibrary {

// The directory of the running program's executable, without a trailing
// slash; empty when it cannot be found.
std::string ExecutableDirectory();

// Whether a regular file exists and can be opened for reading (a directory
// of that name is no file).
bool FileReadable(const std::string& path);

// The whole contents of a regular file; false when there is none or it
// cannot be read to its end.
bool ReadWholeFile(const std::string& path, std::string& contents);

}  // namespace CameraLibrary
