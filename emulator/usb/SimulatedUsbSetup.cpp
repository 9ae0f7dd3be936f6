#include "usb/SimulatedUsbSetup.h"

#include <cstdint>
#include <cstdlib>

#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "usb/SimulatedDevices.h"
#include "usb/TruthFile.h"

namespace Emulator::Usb {

std::shared_ptr<CameraLibrary::cSimulatedUsbDriver> UseSimulatedUsbDevices(
    const std::vector<int>& kinds) {
  auto driver = std::make_shared<CameraLibrary::cSimulatedUsbDriver>();
  // What the devices show goes to a truth file when its path is given.
  std::shared_ptr<cTruthFile> truth;
  if (const char* path = std::getenv(cTruthFile::kEnvironmentVariable)) {
    truth = std::make_shared<cTruthFile>(path);
  }
  uint32_t serial = 1;
  for (const int kind : kinds) {
    if (auto device = MakeSimulatedUsbDevice(kind, serial++)) {
      if (auto* model = dynamic_cast<cBaseUsbDevice*>(device.get()); model != nullptr && truth) {
        model->SetTruthFile(truth);
      }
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
