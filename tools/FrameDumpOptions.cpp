#include "FrameDumpOptions.h"

#include "OptionReading.h"
#include "usb/SimulatedDevices.h"

namespace Tools {

namespace {

// A frame count large enough for any recording, small enough that the
// numbered file names stay one width.
constexpr long kMaxCount = 999999;

}  // namespace

bool ParseFrameDumpOptions(const std::vector<std::string>& arguments, sFrameDumpOptions& options,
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
    if (option == "--as-fast-as-possible") {
      options.AsFastAsPossible = true;
    } else if (option == "--serial") {
      read = cursor.TakeValue("a serial text", value, error) &&
             ReadText(option, value, "a serial text", options.Serial, error);
    } else if (option == "--mode") {
      read = cursor.TakeValue("a video mode", value, error) &&
             ReadVideoMode(option, value, options.Mode, error);
      options.ModeGiven = true;
    } else if (option == "--replay") {
      read = cursor.TakeValue("a capture file", value, error) &&
             ReadText(option, value, "a capture file", options.ReplayFile, error);
    } else if (option == "--count") {
      read = cursor.TakeValue("a number of frames", value, error) &&
             ReadCount(option, value, 1, kMaxCount, "frames", options.Count, error);
    } else if (option == "--output") {
      read = cursor.TakeValue("a directory", value, error) &&
             ReadText(option, value, "a directory", options.OutputDirectory, error);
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
