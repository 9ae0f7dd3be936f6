#pragma once

#include <memory>
#include <vector>

namespace CameraLibrary {
class cSimulatedUsbDriver;
}

namespace Emulator::Usb {

// Makes a simulated USB driver with a model of each kind plugged in (serial
// numbers 1, 2, ... in list order; kinds without a model are skipped) and
// makes it the driver the camera library reaches USB devices through. Call
// it before the camera manager is first used. The returned driver is the
// one the start-up settings now hold.
std::shared_ptr<CameraLibrary::cSimulatedUsbDriver> UseSimulatedUsbDevices(
    const std::vector<int>& kinds);

}  // namespace Emulator::Usb
