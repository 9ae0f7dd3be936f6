#include "FrameDumpOptions.h"

#include <cstdlib>

#include "VideoModeArgument.h"
#include "usb/SimulatedDevices.h"

namespace Tools {

namespace {

// A frame count large enough for any recording, small enough that the
// numbered file names stay one width.
constexpr long kMaxCount = 999999;

}  // namespace

bool ParseFrameDumpOptions(const std::vector<std::string>& arguments, sFrameDumpOptions& options,
                           std::string& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      options.Help = true;
      return true;
    }
    if (argument == "--as-fast-as-possible") {
      options.AsFastAsPossible = true;
      continue;
    }
    const bool takesValue = argument == "--serial" || argument == "--mode" ||
                            argument == "--count" || argument == "--output" ||
                            argument == "--wait" || argument == "--simulate" ||
                            argument == "--replay";
    if (!takesValue) {
      error = "unknown argument \"" + argument + "\"";
      return false;
    }
    if (i + 1 >= arguments.size()) {
      error = argument + " needs a value";
      return false;
    }
    const std::string& value = arguments[++i];
    if (argument == "--serial") {
      if (value.empty()) {
        error = "--serial needs a serial text";
        return false;
      }
      options.Serial = value;
    } else if (argument == "--mode") {
      if (!ParseVideoMode(value, options.Mode)) {
        error = "--mode: \"" + value + "\" is not a video mode";
        return false;
      }
      options.ModeGiven = true;
    } else if (argument == "--replay") {
      if (value.empty()) {
        error = "--replay needs a capture file";
        return false;
      }
      options.ReplayFile = value;
    } else if (argument == "--count") {
      char* end = nullptr;
      const long count = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || count < 1 || count > kMaxCount) {
        error = "--count: \"" + value + "\" is not a number of frames from 1 to 999999";
        return false;
      }
      options.Count = static_cast<int>(count);
    } else if (argument == "--output") {
      if (value.empty()) {
        error = "--output needs a directory";
        return false;
      }
      options.OutputDirectory = value;
    } else if (argument == "--wait") {
      char* end = nullptr;
      const double wait = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(wait >= 0)) {
        error = "--wait: \"" + value + "\" is not a number of seconds";
        return false;
      }
      options.WaitSeconds = wait;
    } else if (!Emulator::Usb::AppendSimulatedKinds(value, options.SimulatedKinds, error)) {
      return false;
    }
  }
  if (options.AsFastAsPossible && options.ReplayFile.empty()) {
    error = "--as-fast-as-possible needs --replay";
    return false;
  }
  if (!options.ReplayFile.empty() && !options.SimulatedKinds.empty()) {
    error = "--replay and --simulate cannot be used together";
    return false;
  }
  return true;
}

std::string FrameDumpUsage(const std::string& program) {
  return "usage: " + program +
         " [--serial TEXT] [--mode MODE] [--count N] [--output DIR]\n"
         "       [--wait SECONDS] [--simulate KIND[,KIND...]]\n"
         "       [--replay FILE [--as-fast-as-possible]]\n"
         "  --serial TEXT    the camera with this serial text (default: the first ready)\n"
         "  --mode MODE      segments, grayscale, objects (default), precision, mjpeg,\n"
         "                   video, or a mode number\n"
         "  --count N        frames to write (default 10)\n"
         "  --output DIR     where to write (default \"frames\"; made if missing):\n"
         "                   frames.jsonl, one JSON line per frame, and in image modes\n"
         "                   frame-000001.png, frame-000002.png, ...\n"
         "  --wait SECONDS   how long to look for the camera (default 10)\n"
         "  --simulate KINDS use simulated USB devices of these device kinds instead of\n"
         "                   real devices (no hardware or permissions needed)\n"
         "  --replay FILE    take the frames from a capture made by camera-capture\n"
         "                   instead of live devices (without --mode: every mode)\n"
         "  --as-fast-as-possible  replay without the recorded pauses\n";
}

}  // namespace Tools
