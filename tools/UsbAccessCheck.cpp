/*
 * Builds the permission-denied message for one USB device path, naming kUdevRulesFile.
 */
#include "UsbAccessCheck.h"

namespace Tools {

std::string NoPermissionLine(const std::string& path) {
  return "USB device " + path + " is present but cannot be opened: permission denied. Install " +
         kUdevRulesFile + " (see the README) and plug the device in again.";
}

}  // namespace Tools
