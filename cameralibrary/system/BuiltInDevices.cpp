/*
 * Fills one revision factory through the USB registration, then the network one, and returns it by
 * value.
 */
#include "cameralibrary/system/BuiltInDevices.h"

#include "cameralibrary/devices/network/NetworkDevices.h"
#include "cameralibrary/devices/usb/UsbDevices.h"

namespace CameraLibrary {

cRevisionFactory BuiltInRevisionFactory() {
  cRevisionFactory factory;
  RegisterUsbDevices(factory);
  RegisterNetworkDevices(factory);
  return factory;
}

}  // namespace CameraLibrary
