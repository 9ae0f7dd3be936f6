#pragma once

#include <string>
#include <vector>

namespace CameraLibrary {
class cUsbDriver;
}

namespace Tools {

// The udev rules file that grants users access to our USB devices.
inline constexpr const char* kUdevRulesFile = "packaging/udev/70-camera-viewbench.rules";

// Paths of the present devices of both interface classes (our two vendor
// IDs) that the driver refuses to open for lack of permission. Each device
// is opened once and closed again at once.
std::vector<std::string> InaccessibleUsbDevices(CameraLibrary::cUsbDriver& driver);

// The line that tells the user why the device at path is not listed and
// what to do about it.
std::string NoPermissionLine(const std::string& path);

}  // namespace Tools
