/*
 * Turns frame-dump's arguments into an sFrameDumpOptions and supplies its usage text.
 * ParseFrameDumpOptions gives ReadEachOption a lambda that recognises each frame-dump option and
 * passes its value to the shared checked readers, which write straight into options and error.
 * Once every argument is read, it checks the option combinations that no single option can judge.
 * Fields not named on the command line keep the values they had, which are the struct's defaults
 * for a fresh one.
 */
#include "FrameDumpOptions.h"

#include <optional>

#include "OptionReading.h"

namespace Tools {

namespace {

// A frame count large enough for any recording, small enough that the
// numbered file names stay one width.
constexpr long kMaxCount = 999999;

}  // namespace

bool ParseFrameDumpOptions(const std::vector<std::string>& arguments, sFrameDumpOptions& options,
                           std::string& error) {
  // The lambda answers nullopt for an option it does not know, so ReadEachOption reports it as
  // unknown; a reader's true or false passes through as taken or refused.
  const auto readOption = [&](const std::string& option,
                              cOptionCursor& cursor) -> std::optional<bool> {
    // A flag with no value: the cursor is not advanced, so the next argument is read as an option.
    if (option == "--as-fast-as-possible") {
      options.AsFastAsPossible = true;
      return true;
    }
    if (option == "--serial") {
      return ReadText(cursor, "a serial text", options.Serial, error);
    }
    if (option == "--mode") {
      // ModeGiven is set before the value is checked, so it is true even when ReadVideoMode
      // refuses it, but the whole parse then fails anyway.
      options.ModeGiven = true;
      return ReadVideoMode(cursor, options.Mode, error);
    }
    if (option == "--replay") {
      return ReadText(cursor, "a capture file", options.ReplayFile, error);
    }
    if (option == "--count") {
      // Limits run from 1 to kMaxCount, so "--count 0" and "--count 1000000" are both refused with
      // the range in error.
      return ReadCount(cursor, 1, kMaxCount, "frames", options.Count, error);
    }
    if (option == "--output") {
      return ReadText(cursor, "a directory", options.OutputDirectory, error);
    }
    if (option == "--wait") {
      // Passing true allows zero, so "--wait 0" is accepted.
      return ReadSeconds(cursor, true, options.WaitSeconds, error);
    }
    if (option == "--simulate") {
      return ReadSimulatedKinds(cursor, options.SimulatedKinds, error);
    }
    return std::nullopt;
  };
  // A successful read with Help set returns at once and skips the combination checks; --help also
  // stops reading, so "--help --replay" never reaches the --replay option.
  const bool read = ReadEachOption(arguments, options.Help, error, readOption);
  if (!read || options.Help) {
    return read;
  }
  // These checks run only after all options are read, so the order does not matter:
  // "--as-fast-as-possible --replay cap" is accepted.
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

// The defaults stated in this text are those of sFrameDumpOptions's initialisers: objects, 10
// frames, "frames" and 10 seconds.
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
