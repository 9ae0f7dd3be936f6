/*
 * Lists present devices that the system refuses to open for lack of permission. Each path of both
 * interface classes is opened once, and its handle drops at the end of that loop step, closing the
 * device before the next one opens.
 */
#include "cameralibrary/transport/usb/UsbAccess.h"

#include <memory>

#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/usb/UsbDriver.h"
#include "cameralibrary/transport/usb/UsbStatus.h"

namespace CameraLibrary {

std::vector<std::string> InaccessibleUsbDevices(cUsbDriver& driver) {
  std::vector<std::string> refused;
  for (int interfaceClass = 0; interfaceClass < cUsbDriver::kInterfaceClasses; ++interfaceClass) {
    for (const std::string& path : driver.PresentDevices(interfaceClass)) {
      std::unique_ptr<cUsbDriverHandle> handle;
      // Only an access-denied status counts, so a device missing or failing for another reason is
      // left out.
      if (driver.Open(path, handle) == kUsbStatusAccessDenied) {
        refused.push_back(path);
      }
    }
  }
  return refused;
}

std::vector<std::string> InaccessibleUsbDevices() {
  std::shared_ptr<cUsbDriver> driver = cCameraLibraryStartupSettings::Instance().UsbDriver;
  if (!driver) {
    driver = MakeLibUsbDriver();
  }
  // With no driver in the settings and libusb unavailable, the list is empty.
  return driver ? InaccessibleUsbDevices(*driver) : std::vector<std::string>();
}

}  // namespace CameraLibrary
