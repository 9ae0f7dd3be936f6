#include "OptionReading.h"

#include <cmath>
#include <cstdlib>

#include "VideoModeArgument.h"

namespace Tools {

bool cOptionCursor::Next() {
  if (mStarted) {
    ++mIndex;
  }
  mStarted = true;
  return mIndex < mArguments.size();
}

bool cOptionCursor::TakeValue(const char* what, std::string& value, std::string& error) {
  if (mIndex + 1 >= mArguments.size()) {
    error = Option() + " needs " + what;
    return false;
  }
  value = mArguments[++mIndex];
  return true;
}

bool ReadText(const std::string& option, const std::string& value, const char* what,
              std::string& text, std::string& error) {
  if (value.empty()) {
    error = option + " needs " + what;
    return false;
  }
  text = value;
  return true;
}

bool ReadCount(const std::string& option, const std::string& value, long least, long most,
               const char* unit, int& count, std::string& error) {
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || number < least || number > most) {
    error = option + ": \"" + value + "\" is not a number of " + unit + " from " +
            std::to_string(least) + " to " + std::to_string(most);
    return false;
  }
  count = static_cast<int>(number);
  return true;
}

bool ReadSeconds(const std::string& option, const std::string& value, bool zeroAllowed,
                 double& seconds, std::string& error) {
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  const bool inRange = zeroAllowed ? number >= 0 : number > 0;
  if (value.empty() || *end != '\0' || !std::isfinite(number) || !inRange) {
    error = option + ": \"" + value + "\" is not a " + (zeroAllowed ? "" : "positive ") +
            "number of seconds";
    return false;
  }
  seconds = number;
  return true;
}

bool ReadVideoMode(const std::string& option, const std::string& value, int& mode,
                   std::string& error) {
  if (!ParseVideoMode(value, mode)) {
    error = option + ": \"" + value + "\" is not a video mode";
    return false;
  }
  return true;
}

}  // namespace Tools
