/*
 * Parses camera-list's arguments by handing ReadEachOption a lambda that knows this tool's
 * options, then rejects combinations that make no sense together. The lambda returns true for a
 * flag it has set, the reader's result for an option that takes a value from the cursor, and
 * nullopt for anything else, which leaves that argument to ReadEachOption. The combination checks
 * run only after a successful read without --help.
 */
#include "CameraListOptions.h"

#include <optional>

#include "OptionReading.h"

namespace Tools {

bool ParseCameraListOptions(const std::vector<std::string>& arguments, sCameraListOptions& options,
                            std::string& error) {
  // The lambda captures options and error by reference, so each reader it calls fills the fields
  // and the message directly.
  const auto readOption = [&](const std::string& option,
                              cOptionCursor& cursor) -> std::optional<bool> {
    if (option == "--json") {
      options.Json = true;
      return true;
    }
    if (option == "--stats") {
      options.Stats = true;
      return true;
    }
    if (option == "--once") {
      options.Once = true;
      return true;
    }
    if (option == "--mode") {
      // ModeGiven is set before the value is read, so the later checks see it even if no mode
      // value follows.
      options.ModeGiven = true;
      return ReadVideoMode(cursor, options.Mode, error);
    }
    if (option == "--wait") {
      return ReadSeconds(cursor, true, options.WaitSeconds, error);
    }
    if (option == "--simulate") {
      return ReadSimulatedKinds(cursor, options.SimulatedKinds, error);
    }
    return std::nullopt;
  };
  const bool read = ReadEachOption(arguments, options.Help, error, readOption);
  // A failed read or --help returns at once, so "--help --once" succeeds without the --stats check
  // below.
  if (!read || options.Help) {
    return read;
  }
  // For example, "--once" or "--mode video" without "--stats" fails here.
  if ((options.Once || options.ModeGiven) && !options.Stats) {
    error = "--once and --mode go with --stats";
    return false;
  }
  // "--stats --json" is refused because the statistics are printed as lines or as a table.
  if (options.Stats && options.Json) {
    error = "--stats prints lines or a table, not JSON: leave out --json";
    return false;
  }
  return true;
}

// The default wait of 5 seconds named here matches WaitSeconds' initial value.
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
