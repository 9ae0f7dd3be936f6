// Lists the devices the camera library finds: starts the camera manager,
// waits, and prints one line per device, tab-separated: display name,
// serial text, state name, location (a USB device's path, a network
// device's address). Before that it tells on standard error of each USB
// device of ours that is present but may not be opened for lack of
// permission. With --simulate the library runs on the simulated USB driver
// with models of the given device kinds plugged in.
//
//   camera-list [--wait SECONDS] [--json] [--simulate KIND[,KIND...]]
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraListOptions.h"
#include "UsbAccessCheck.h"
#include "core/Camera.h"
#include "core/CameraManager.h"
#include "core/StartupSettings.h"
#include "transport/usb/UsbDriver.h"
#include "usb/SimulatedUsbSetup.h"

namespace {

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  Tools::sCameraListOptions options;
  std::string error;
  if (!Tools::ParseCameraListOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                                     error)) {
    std::fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(),
                 Tools::CameraListUsage(argv[0]).c_str());
    return 2;
  }
  if (options.Help) {
    std::printf("%s", Tools::CameraListUsage(argv[0]).c_str());
    return 0;
  }
  const bool json = options.Json;

  // The driver the library will use: simulated devices, or libusb. The
  // permission check runs before the manager claims any device.
  std::shared_ptr<CameraLibrary::cUsbDriver> driver;
  if (!options.SimulatedKinds.empty()) {
    driver = Emulator::Usb::UseSimulatedUsbDevices(options.SimulatedKinds);
  } else {
    driver = CameraLibrary::MakeLibUsbDriver();
    CameraLibrary::cCameraLibraryStartupSettings::Instance().UsbDriver = driver;
  }
  if (driver) {
    for (const std::string& path : Tools::InaccessibleUsbDevices(*driver)) {
      std::fprintf(stderr, "%s\n", Tools::NoPermissionLine(path).c_str());
    }
  }

  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.WaitSeconds));

  if (json) {
    std::printf("[");
  }
  bool first = true;
  for (const auto& camera : manager.Cameras()) {
    const std::string name = camera->Name();
    const std::string serial = camera->SerialText();
    const std::string state = CameraLibrary::StateName(camera->State());
    const std::string location = camera->Location();
    if (json) {
      std::printf("%s\n  {\"name\": %s, \"serial\": %s, \"state\": %s, \"location\": %s}",
                  first ? "" : ",", JsonText(name).c_str(), JsonText(serial).c_str(),
                  JsonText(state).c_str(), JsonText(location).c_str());
    } else {
      std::printf("%s\t%s\t%s\t%s\n", name.c_str(), serial.c_str(), state.c_str(),
                  location.c_str());
    }
    first = false;
  }
  if (json) {
    std::printf("%s]\n", first ? "" : "\n");
  }
  std::fflush(stdout);
  manager.Shutdown();
  return 0;
}
