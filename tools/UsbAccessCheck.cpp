#include "UsbAccessCheck.h"

#include <memory>

#include "cameralibrary/transport/usb/UsbDriver.h"
#include "cameralibrary/transport/usb/UsbStatus.h"

namespace Tools {

std::vector<std::string> InaccessibleUsbDevices(CameraLibrary::cUsbDriver& driver) {
  std::vector<std::string> refused;
  for (int interfaceClass = 0; interfaceClass < CameraLibrary::cUsbDriver::kInterfaceClasses;
       ++interfaceClass) {
    for (const std::string& path : driver.PresentDevices(interfaceClass)) {
      std::unique_ptr<CameraLibrary::cUsbDriverHandle> handle;
      if (driver.Open(path, handle) == CameraLibrary::kUsbStatusAccessDenied) {
        refused.push_back(path);
      }
    }
  }
  return refused;
}

std::string NoPermissionLine(const std::string& path) {
  return "USB device " + path + " is present but cannot be opened: permission denied. Install " +
         kUdevRulesFile + " (see the README) and plug the device in again.";
}

}  // namespace Tools
