/*
 * Fills sCameraCaptureOptions from camera-capture's arguments and gives its usage text.
 * ParseCameraCaptureOptions hands ReadEachOption a lambda that recognises each option and reads
 * its value into the options with the shared readers. The rule between options is checked only
 * after every argument has been read.
 */
#include "CameraCaptureOptions.h"

#include <optional>

#include "OptionReading.h"

namespace Tools {

namespace {

// The upper bound for --frames, with 1 as the lower bound given to ReadCount.
constexpr long kMaxFrames = 100000000;

}  // namespace

bool ParseCameraCaptureOptions(const std::vector<std::string>& arguments,
                               sCameraCaptureOptions& options, std::string& error) {
  // Seconds already holds its default of 10, so its value cannot show whether --seconds was given;
  // this flag records that it was.
  bool secondsGiven = false;
  // Returns nullopt for an option this lambda does not know, otherwise the result of reading that
  // option's value.
  const auto readOption = [&](const std::string& option,
                              cOptionCursor& cursor) -> std::optional<bool> {
    if (option == "--serial") {
      return ReadText(cursor, "a serial text", options.Serial, error);
    }
    if (option == "--seconds") {
      secondsGiven = true;
      return ReadSeconds(cursor, false, options.Seconds, error);
    }
    if (option == "--frames") {
      return ReadCount(cursor, 1, kMaxFrames, "frames", options.Frames, error);
    }
    if (option == "--mode") {
      return ReadVideoMode(cursor, options.Mode, error);
    }
    if (option == "--output") {
      return ReadText(cursor, "a file name", options.Output, error);
    }
    if (option == "--wait") {
      return ReadSeconds(cursor, false, options.WaitSeconds, error);
    }
    if (option == "--usb") {
      options.Usb = true;
      return true;
    }
    // --simulate also sets Usb, so simulated devices always mean a USB capture, whether or not
    // --usb is given as well.
    if (option == "--simulate") {
      options.Usb = true;
      return ReadSimulatedKinds(cursor, options.SimulatedKinds, error);
    }
    return std::nullopt;
  };
  const bool read = ReadEachOption(arguments, options.Help, error, readOption);
  // A failed read or --help returns here, so the conflict check below runs only on a complete
  // command line; with --help the result is true.
  if (!read || options.Help) {
    return read;
  }
  // The check runs after all arguments, so the order does not matter: both "--seconds 5 --frames
  // 100" and "--frames 100 --seconds 5" fail here.
  if (secondsGiven && options.Frames != 0) {
    error = "--seconds and --frames cannot be used together";
    return false;
  }
  return true;
}

std::string CameraCaptureUsage(const std::string& program) {
  return "usage: " + program +
         " [--serial TEXT] [--seconds N | --frames N] [--mode MODE]\n"
         "       [--output FILE] [--wait SECONDS] [--usb | --simulate KIND[,KIND...]]\n"
         "  --serial TEXT    the camera with this serial text (default: the first)\n"
         "  --seconds N      record for N seconds once the camera streams (default 10)\n"
         "  --frames N       record until N frames have come instead\n"
         "  --mode MODE      start the camera in this mode: segments, grayscale, objects\n"
         "                   (default), precision, mjpeg, video, or a mode number\n"
         "  --output FILE    the capture to write (default \"capture.pcap\"): the camera's\n"
         "                   datagrams both ways as IPv4/UDP packets in pcap format,\n"
         "                   which packet analysers open and frame-dump --replay replays\n"
         "  --wait SECONDS   how long to look for the camera (default 10)\n"
         "  --usb            a USB camera instead of a network one: the transfers of\n"
         "                   every USB device, both ways, go into a pcap file of link\n"
         "                   type USB with the Linux usbmon header (not replayable)\n"
         "  --simulate KINDS like --usb, with simulated USB devices of these device\n"
         "                   kinds (no hardware or permissions needed)\n";
}

}  // namespace Tools
