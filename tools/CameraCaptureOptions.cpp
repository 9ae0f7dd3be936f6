#include "CameraCaptureOptions.h"

#include "OptionReading.h"

namespace Tools {

namespace {

constexpr long kMaxFrames = 100000000;

}  // namespace

bool ParseCameraCaptureOptions(const std::vector<std::string>& arguments,
                               sCameraCaptureOptions& options, std::string& error) {
  bool secondsGiven = false;
  cOptionCursor cursor(arguments);
  while (cursor.Next()) {
    const std::string& option = cursor.Option();
    std::string value;
    bool read = true;
    if (option == "--help") {
      options.Help = true;
      return true;
    }
    if (option == "--serial") {
      read = cursor.TakeValue("a serial text", value, error) &&
             ReadText(option, value, "a serial text", options.Serial, error);
    } else if (option == "--seconds") {
      read = cursor.TakeValue("a number of seconds", value, error) &&
             ReadSeconds(option, value, false, options.Seconds, error);
      secondsGiven = true;
    } else if (option == "--frames") {
      read = cursor.TakeValue("a number of frames", value, error) &&
             ReadCount(option, value, 1, kMaxFrames, "frames", options.Frames, error);
    } else if (option == "--mode") {
      read = cursor.TakeValue("a video mode", value, error) &&
             ReadVideoMode(option, value, options.Mode, error);
    } else if (option == "--output") {
      read = cursor.TakeValue("a file name", value, error) &&
             ReadText(option, value, "a file name", options.Output, error);
    } else if (option == "--wait") {
      read = cursor.TakeValue("a number of seconds", value, error) &&
             ReadSeconds(option, value, false, options.WaitSeconds, error);
    } else {
      error = "unknown argument \"" + option + "\"";
      return false;
    }
    if (!read) {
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
