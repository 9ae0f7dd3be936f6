/*
 * Maps video-mode names to numbers and back through one table, kModeNames. ParseVideoMode and
 * VideoModeArgumentName both search it, so a name given on the command line and a name printed
 * back agree.
 */
#include "VideoModeArgument.h"

#include <cstdlib>

namespace Tools {

namespace {

struct sModeName {
  const char* Name;
  int Mode;
};
constexpr sModeName kModeNames[] = {
    {"segments", 0}, {"grayscale", 1}, {"objects", 2}, {"precision", 4}, {"mjpeg", 6}, {"video", 9},
};
// Modes are small numbers; the camera itself says which it supports.
constexpr long kLargestMode = 99;

}  // namespace

bool ParseVideoMode(const std::string& text, int& mode) {
  for (const sModeName& entry : kModeNames) {
    if (text == entry.Name) {
      mode = entry.Mode;
      return true;
    }
  }
  // Names are tried first. After that, only one or two decimal digits pass: "07" gives 7, while
  // "100", "-1" and "+3" are refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 2) {
    return false;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > kLargestMode) {
    return false;
  }
  mode = static_cast<int>(value);
  return true;
}

std::string VideoModeArgumentName(int mode) {
  for (const sModeName& entry : kModeNames) {
    if (entry.Mode == mode) {
      return entry.Name;
    }
  }
  // A mode with no name comes back as digits, for example 3 as "3", which ParseVideoMode reads
  // back as the same mode for any mode up to 99.
  return std::to_string(mode);
}

}  // namespace Tools
