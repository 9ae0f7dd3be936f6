#include "CameraCaptureOptions.h"

#include <cmath>
#include <cstdlib>

#include "VideoModeArgument.h"

namespace Tools {

namespace {

constexpr long kMaxFrames = 100000000;

// A positive, finite number of seconds; false when text is not one.
bool ParseSeconds(const std::string& text, double& seconds) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0)) {
    return false;
  }
  seconds = value;
  return true;
}

}  // namespace

bool ParseCameraCaptureOptions(const std::vector<std::string>& arguments,
                               sCameraCaptureOptions& options, std::string& error) {
  bool secondsGiven = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      options.Help = true;
      return true;
    }
    const bool takesValue = argument == "--serial" || argument == "--seconds" ||
                            argument == "--frames" || argument == "--mode" ||
                            argument == "--output" || argument == "--wait";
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
    } else if (argument == "--seconds") {
      if (!ParseSeconds(value, options.Seconds)) {
        error = "--seconds: \"" + value + "\" is not a positive number of seconds";
        return false;
      }
      secondsGiven = true;
    } else if (argument == "--frames") {
      char* end = nullptr;
      const long frames = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || frames < 1 || frames > kMaxFrames) {
        error = "--frames: \"" + value + "\" is not a number of frames from 1 to 100000000";
        return false;
      }
      options.Frames = static_cast<int>(frames);
    } else if (argument == "--mode") {
      if (!ParseVideoMode(value, options.Mode)) {
        error = "--mode: \"" + value + "\" is not a video mode";
        return false;
      }
    } else if (argument == "--output") {
      if (value.empty()) {
        error = "--output needs a file name";
        return false;
      }
      options.Output = value;
    } else if (!ParseSeconds(value, options.WaitSeconds)) {
      error = "--wait: \"" + value + "\" is not a positive number of seconds";
      return false;
    }
  }
  if (secondsGiven && options.Frames != 0) {
    error = "--seconds and --frames cannot be used together";
    return false;
  }
  return true;
}

std::string CameraCaptureUsage(const std::string& program) {
  return "usage: " + program +
         " [--serial TEXT] [--seconds N | --frames N] [--mode MODE]\n"
         "       [--output FILE] [--wait SECONDS]\n"
         "  --serial TEXT    the network camera with this serial text (default: the first)\n"
         "  --seconds N      record for N seconds once the camera streams (default 10)\n"
         "  --frames N       record until N frames have come instead\n"
         "  --mode MODE      start the camera in this mode: segments, grayscale, objects\n"
         "                   (default), precision, mjpeg, video, or a mode number\n"
         "  --output FILE    the capture to write (default \"capture.pcap\"): the camera's\n"
         "                   datagrams both ways as IPv4/UDP packets in pcap format,\n"
         "                   which packet analysers open and frame-dump --replay replays\n"
         "  --wait SECONDS   how long to look for the camera (default 10)\n";
}

}  // namespace Tools
