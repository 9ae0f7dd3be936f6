#pragma once

#include <string>
#include <vector>

namespace CameraLibrary {

// The USB devices of the library's two vendors that are present but that
// this process may not open (permission denied), by device path, as seen
// through the USB driver of the start-up settings (libusb when none is set).
// Each device is opened once and closed again at once; a device in use is
// not refused. Ask before the camera manager takes the devices, or after.
std::vector<std::string> InaccessibleUsbDevices();

}  // namespace CameraLibrary
