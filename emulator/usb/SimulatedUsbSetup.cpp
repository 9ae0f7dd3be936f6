#include "usb/SimulatedUsbSetup.h"

#include <cstdint>

#include "core/StartupSettings.h"
#include "usb/SimulatedDevices.h"

namespace Emulator::Usb {

std::shared_ptr<CameraLibrary::cSimulatedUsbDriver> UseSimulatedUsbDevices(
    const std::vector<int>& kinds) {
  auto driver = std::make_shared<CameraLibrary::cSimulatedUsbDriver>();
  uint32_t serial = 1;
  for (const int kind : kinds) {
    if (auto device = MakeSimulatedUsbDevice(kind, serial++)) {
      driver->Plug(std::move(device));
    }
  }
  CameraLibrary::cCameraLibraryStartupSettings& settings =
      CameraLibrary::cCameraLibraryStartupSettings::Instance();
  settings.UsbDriver = driver;
  // A revision 15 unit is taken for one only under the firmware override.
  if (NeedsFirmwareOverride(kinds)) {
    settings.FirmwareOverride = 1;
  }
  return driver;
}

}  // namespace Emulator::Usb
