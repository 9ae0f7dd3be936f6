#include "CameraListOptions.h"

#include <cstdlib>

#include "usb/SimulatedDevices.h"

namespace Tools {

bool ParseCameraListOptions(const std::vector<std::string>& arguments, sCameraListOptions& options,
                            std::string& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--help") {
      options.Help = true;
      return true;
    }
    if (argument == "--json") {
      options.Json = true;
    } else if (argument == "--wait") {
      if (!hasValue) {
        error = "--wait needs a number of seconds";
        return false;
      }
      const std::string& value = arguments[++i];
      char* end = nullptr;
      const double wait = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(wait >= 0)) {
        error = "--wait: \"" + value + "\" is not a number of seconds";
        return false;
      }
      options.WaitSeconds = wait;
    } else if (argument == "--simulate") {
      if (!hasValue) {
        error = "--simulate needs a list of device kinds";
        return false;
      }
      if (!Emulator::Usb::AppendSimulatedKinds(arguments[++i], options.SimulatedKinds, error)) {
        return false;
      }
    } else {
      error = "unknown argument \"" + argument + "\"";
      return false;
    }
  }
  return true;
}

std::string CameraListUsage(const std::string& program) {
  return "usage: " + program +
         " [--wait SECONDS] [--json] [--simulate KIND[,KIND...]]\n"
         "  --wait SECONDS   how long to look for devices before listing (default 5)\n"
         "  --json           print a JSON array of objects instead of lines\n"
         "  --simulate KINDS list simulated USB devices of these device kinds instead of\n"
         "                   real USB devices (no hardware or permissions needed; kind 0\n"
         "                   is the base camera)\n";
}

}  // namespace Tools
