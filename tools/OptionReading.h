#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tools {

// Walks a tool's arguments: each option in turn and, for those that take
// one, the value after it.
class cOptionCursor {
 public:
  explicit cOptionCursor(const std::vector<std::string>& arguments) : mArguments(arguments) {}

  // Moves to the next option; false after the last.
  bool Next();
  const std::string& Option() const { return mArguments[mIndex]; }
  // Takes the value after the option. False, with error saying that the
  // option needs what (for example "a number of seconds"), when the
  // arguments end first.
  bool TakeValue(const char* what, std::string& value, std::string& error);

 private:
  const std::vector<std::string>& mArguments;
  size_t mIndex = 0;
  bool mStarted = false;
};

// Checked readers of option values. Each names the option (and the refused
// value) in error when the value is not what the option takes.

// Text that must not be empty; what says what the option needs.
bool ReadText(const std::string& option, const std::string& value, const char* what,
              std::string& text, std::string& error);
// A whole number of unit from least to most.
bool ReadCount(const std::string& option, const std::string& value, long least, long most,
               const char* unit, int& count, std::string& error);
// A finite number of seconds: above zero, or zero or more when zeroAllowed.
bool ReadSeconds(const std::string& option, const std::string& value, bool zeroAllowed,
                 double& seconds, std::string& error);
// A video mode by name or number.
bool ReadVideoMode(const std::string& option, const std::string& value, int& mode,
                   std::string& error);

}  // namespace Tools
