#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

namespace CameraLibrary {

// The two USB vendor IDs our devices carry. Device kinds are told apart by
// their product IDs under these vendors. The udev rules file
// packaging/udev/70-camera-viewbench.rules repeats both values to grant
// access without root: change it with them.
constexpr uint16_t kPrimaryVendorId = 0x3A7C;
constexpr uint16_t kSecondaryVendorId = 0x3A7D;

// Product IDs the transport itself tests (the device-kind table has the
// rest).
constexpr uint16_t kProductLargeTransfers = 0x012A;  // larger data transfers
constexpr uint16_t kProductHub = 0x0117;             // primary vendor's hub
constexpr uint16_t kProductSecondaryHub = 0x0003;    // secondary vendor's hub

}  // namespace CameraLibrary
