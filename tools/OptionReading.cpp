/*
 * Walks a tool's argument list with a cursor and reads option values through checked readers.
 * ReadEachOption drives cOptionCursor::Next and hands each option to the caller's reader, which
 * calls one of the Read functions. Those take the value with TakeValue and report a failure in
 * error. Because TakeValue moves the cursor onto the value, the next Next lands on the argument
 * after it.
 */
#include "OptionReading.h"

#include <cmath>
#include <cstdlib>

#include "VideoModeArgument.h"
#include "usb/SimulatedDevices.h"

namespace Tools {

// The first call stays at index 0, and later calls step past the argument read last, whether an
// option or its value. For {"--count","5","--help"}, Next gives 0, TakeValue gives 1, and Next
// gives 2.
bool cOptionCursor::Next() {
  if (mStarted) {
    ++mIndex;
  }
  mStarted = true;
  mOptionIndex = mIndex;
  return mIndex < mArguments.size();
}

// The value must exist after the option, so an option that is the last argument is refused here.
bool cOptionCursor::TakeValue(const char* what, std::string& value, std::string& error) {
  if (mIndex + 1 >= mArguments.size()) {
    error = Option() + " needs " + what;
    return false;
  }
  // The pre-increment leaves mIndex on the value while mOptionIndex still points at the option, so
  // Option() keeps naming it in error messages.
  value = mArguments[++mIndex];
  return true;
}

bool ReadEachOption(const std::vector<std::string>& arguments, bool& help, std::string& error,
                    const std::function<std::optional<bool>(const std::string& option,
                                                            cOptionCursor& cursor)>& read) {
  cOptionCursor cursor(arguments);
  while (cursor.Next()) {
    const std::string& option = cursor.Option();
    // --help is checked before the reader runs, so no tool's reader can take it, and arguments
    // after it are never examined.
    if (option == "--help") {
      help = true;
      return true;
    }
    const std::optional<bool> taken = read(option, cursor);
    if (!taken.has_value()) {
      error = "unknown argument \"" + option + "\"";
      return false;
    }
    if (!*taken) {
      return false;
    }
  }
  return true;
}

// An empty argument ("") is refused with the same message as a missing one.
bool ReadText(cOptionCursor& cursor, const char* what, std::string& text, std::string& error) {
  std::string value;
  if (!cursor.TakeValue(what, value, error)) {
    return false;
  }
  if (value.empty()) {
    error = cursor.Option() + " needs " + what;
    return false;
  }
  text = value;
  return true;
}

bool ReadCount(cOptionCursor& cursor, long least, long most, const char* unit, int& count,
               std::string& error) {
  std::string value;
  if (!cursor.TakeValue((std::string("a number of ") + unit).c_str(), value, error)) {
    return false;
  }
  // Checking end rejects trailing text: for "12x", end stops at 'x'. The empty test is needed
  // because strtol on "" leaves end at a '\0'.
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || number < least || number > most) {
    error = cursor.Option() + ": \"" + value + "\" is not a number of " + unit + " from " +
            std::to_string(least) + " to " + std::to_string(most);
    return false;
  }
  count = static_cast<int>(number);
  return true;
}

bool ReadSeconds(cOptionCursor& cursor, bool zeroAllowed, double& seconds, std::string& error) {
  std::string value;
  if (!cursor.TakeValue("a number of seconds", value, error)) {
    return false;
  }
  char* end = nullptr;
  // strtod also accepts forms like "1e3" and "inf". For "inf", inRange holds but isfinite fails;
  // for "nan", every comparison is false, so inRange fails too.
  const double number = std::strtod(value.c_str(), &end);
  const bool inRange = zeroAllowed ? number >= 0 : number > 0;
  if (value.empty() || *end != '\0' || !std::isfinite(number) || !inRange) {
    error = cursor.Option() + ": \"" + value + "\" is not a " + (zeroAllowed ? "" : "positive ") +
            "number of seconds";
    return false;
  }
  seconds = number;
  return true;
}

bool ReadVideoMode(cOptionCursor& cursor, int& mode, std::string& error) {
  std::string value;
  if (!cursor.TakeValue("a video mode", value, error)) {
    return false;
  }
  if (!ParseVideoMode(value, mode)) {
    error = cursor.Option() + ": \"" + value + "\" is not a video mode";
    return false;
  }
  return true;
}

// The && short-circuits, so nothing is appended to kinds when the value is missing.
bool ReadSimulatedKinds(cOptionCursor& cursor, std::vector<int>& kinds, std::string& error) {
  std::string value;
  return cursor.TakeValue("a list of device kinds", value, error) &&
         Emulator::Usb::AppendSimulatedKinds(value, kinds, error);
}

}  // namespace Tools
