#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace CameraLibrary {

// Float-to-integer conversions for values derived from device data. A plain
// cast of a NaN, an infinity or an out-of-range value is undefined behaviour;
// these truncate toward zero like the cast, map NaN to 0 and saturate at the
// limits of the target type.
template <typename Integer>
Integer TruncateTo(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  constexpr double kLow = static_cast<double>(std::numeric_limits<Integer>::min());
  // The largest value of a 64-bit type is not representable as a double; the
  // first double at or above it is the upper bound of the range.
  constexpr double kHighExclusive =
      static_cast<double>(std::numeric_limits<Integer>::max() / 2 + 1) * 2.0;
  if (value <= kLow) {
    return std::numeric_limits<Integer>::min();
  }
  if (value >= kHighExclusive) {
    return std::numeric_limits<Integer>::max();
  }
  return static_cast<Integer>(value);
}

}  // namespace CameraLibrary
