/*
 * Forces each object-mode setting into its allowed range, and compares two settings records field
 * by field.
 */
#include "cameralibrary/frames/ObjectModeSettings.h"

#include <algorithm>
#include <cmath>

namespace CameraLibrary {

void sObjectModeSettings::Clamp() {
  // Values outside a range move to its nearer end: an F1 of 0 becomes 1, and 60 becomes 56.
  F1 = std::clamp(F1, 1, 56);
  F2 = std::clamp(F2, 1, 56);
  F3 = std::clamp(F3, 0, 255);
  F4 = std::clamp(F4, 0, 255);
  F5 = std::clamp(F5, 1, 64);
  F6 = std::clamp(F6, 0, 15);
  F7 = std::clamp(F7, 1, 8);
  F8 = std::clamp(F8, 0, 3);
  F9 = std::clamp(F9, 1, 64);
  F10 = std::clamp(F10, 0, 2);
  // std::clamp would pass a NaN straight through, since every comparison with it is false, so NaN
  // is mapped to 0.0 first.
  F11 = std::isnan(F11) ? 0.0f : std::clamp(F11, 0.0f, 3.5f);
}

bool sObjectModeSettings::operator==(const sObjectModeSettings& other) const {
  return F1 == other.F1 && F2 == other.F2 && F3 == other.F3 && F4 == other.F4 && F5 == other.F5 &&
         F6 == other.F6 && F7 == other.F7 && F8 == other.F8 && F9 == other.F9 && F10 == other.F10 &&
         F11 == other.F11;
}

}  // namespace CameraLibrary
