#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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
  // The option moved to last (also once its value is taken).
  const std::string& Option() const { return mArguments[mOptionIndex]; }
  // Takes the value after the option. False, with error saying that the
  // option needs what (for example "a number of seconds"), when the
  // arguments end first.
  bool TakeValue(const char* what, std::string& value, std::string& error);

 private:
  const std::vector<std::string>& mArguments;
  size_t mIndex = 0;        // the argument read last
  size_t mOptionIndex = 0;  // the option moved to last
  bool mStarted = false;
};

// Reads every argument with read, which is given each option and the cursor
// for its value and answers true when it took the option, false when it
// refused it (error set) and nothing when it does not know it. --help sets
// help and ends the reading. False, with error set, at the first option
// refused or not known.
bool ReadEachOption(const std::vector<std::string>& arguments, bool& help, std::string& error,
                    const std::function<std::optional<bool>(const std::string& option,
                                                            cOptionCursor& cursor)>& read);

// Checked readers of an option's value, taken from the cursor. Each names
// the option (and the refused value) in error when the value is missing or
// is not what the option takes.

// Text that must not be empty; what says what the option needs.
bool ReadText(cOptionCursor& cursor, const char* what, std::string& text, std::string& error);
// A whole number of unit from least to most.
bool ReadCount(cOptionCursor& cursor, long least, long most, const char* unit, int& count,
               std::string& error);
// A finite number of seconds: above zero, or zero or more when zeroAllowed.
bool ReadSeconds(cOptionCursor& cursor, bool zeroAllowed, double& seconds, std::string& error);
// A video mode by name or number.
bool ReadVideoMode(cOptionCursor& cursor, int& mode, std::string& error);
// A list of simulated device kinds, added to kinds.
bool ReadSimulatedKinds(cOptionCursor& cursor, std::vector<int>& kinds, std::string& error);

}  // namespace Tools
