#pragma once

#include <string>

namespace Tools {

// The udev rules file that grants users access to our USB devices.
inline constexpr const char* kUdevRulesFile = "packaging/udev/70-camera-viewbench.rules";

// The line that tells the user why the device at path is not listed and
// what to do about it.
std::string NoPermissionLine(const std::string& path);

}  // namespace Tools
