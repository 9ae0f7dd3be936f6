#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace CameraLibrary {

// Device paths name a device's vendor and product as "vid_xxxx&pid_xxxx"
// (lower-case hexadecimal), after a prefix that says where the device is:
//   "usb:<bus>-<port path>@<address>/vid_3a7c&pid_0127" (libusb)
//   "sim:<plug number>/vid_3a7c&pid_0127"               (simulated devices)
// A device plugged in again gets a new path (a new bus address or plug
// number), so a path names one attachment of one device.

// "vid_xxxx&pid_xxxx" for vendor and product.
std::string ProductText(uint16_t vendor, uint16_t product);
// location + "/" + ProductText(vendor, product).
std::string MakeDevicePath(std::string_view location, uint16_t vendor, uint16_t product);
// Whether path contains ProductText(vendor, product), ignoring ASCII case.
bool PathNamesProduct(std::string_view path, uint16_t vendor, uint16_t product);
// Whether path names vendor ("vid_xxxx&pid_"), ignoring ASCII case.
bool PathNamesVendor(std::string_view path, uint16_t vendor);
// Same length and the same characters once ASCII letters are folded.
bool SamePath(std::string_view a, std::string_view b);

}  // namespace CameraLibrary
