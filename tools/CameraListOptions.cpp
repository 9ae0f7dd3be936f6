#include "CameraListOptions.h"

#include <cstdlib>

#include "VideoModeArgument.h"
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
    } else if (argument == "--stats") {
      options.Stats = true;
    } else if (argument == "--once") {
      options.Once = true;
    } else if (argument == "--mode") {
      if (!hasValue) {
        error = "--mode needs a video mode";
        return false;
      }
      options.ModeGiven = true;
      if (!ParseVideoMode(arguments[++i], options.Mode)) {
        error = "--mode: \"" + arguments[i] + "\" is not a video mode";
        return false;
      }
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
  if ((options.Once || options.ModeGiven) && !options.Stats) {
    error = "--once and --mode go with --stats";
    return false;
  }
  if (options.Stats && options.Json) {
    error = "--stats prints lines or a table, not JSON: leave out --json";
    return false;
  }
  return true;
}

std::string CameraListUsage(const std::string& program) {
  return "usage: " + program +
         " [--wait SECONDS] [--json] [--simulate KIND[,KIND...]]\n"
         "       [--stats [--once] [--mode MODE]]\n"
         "  --wait SECONDS   how long to look for devices before listing (default 5)\n"
         "  --json           print a JSON array of objects instead of lines\n"
         "  --simulate KINDS list simulated USB devices of these device kinds instead of\n"
         "                   real USB devices (no hardware or permissions needed; kind 0\n"
         "                   is the base camera)\n"
         "  --stats          start the cameras and show, every second until interrupted,\n"
         "                   frames per second sent and delivered, dropped packets,\n"
         "                   resends, frame-queue overflows and active health conditions\n"
         "  --once           with --stats: show them once, over one second, and exit\n"
         "  --mode MODE      with --stats: the video mode to start in (default objects;\n"
         "                   segments, grayscale, objects, precision, mjpeg, video or a\n"
         "                   number)\n";
}

}  // namespace Tools
