#include "CameraListOptions.h"

#include "OptionReading.h"
#include "usb/SimulatedDevices.h"

namespace Tools {

bool ParseCameraListOptions(const std::vector<std::string>& arguments, sCameraListOptions& options,
                            std::string& error) {
  cOptionCursor cursor(arguments);
  while (cursor.Next()) {
    const std::string& option = cursor.Option();
    std::string value;
    bool read = true;
    if (option == "--help") {
      options.Help = true;
      return true;
    }
    if (option == "--json") {
      options.Json = true;
    } else if (option == "--stats") {
      options.Stats = true;
    } else if (option == "--once") {
      options.Once = true;
    } else if (option == "--mode") {
      options.ModeGiven = true;
      read = cursor.TakeValue("a video mode", value, error) &&
             ReadVideoMode(option, value, options.Mode, error);
    } else if (option == "--wait") {
      read = cursor.TakeValue("a number of seconds", value, error) &&
             ReadSeconds(option, value, true, options.WaitSeconds, error);
    } else if (option == "--simulate") {
      read = cursor.TakeValue("a list of device kinds", value, error) &&
             Emulator::Usb::AppendSimulatedKinds(value, options.SimulatedKinds, error);
    } else {
      error = "unknown argument \"" + option + "\"";
      return false;
    }
    if (!read) {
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
