#pragma once

#include <cstdint>

namespace CameraLibrary {

// A rectangle of sensor pixels with inclusive coordinates. The base of every
// Camera (its current window: the region the device sends) and the type of
// every window value.
struct Window {
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Right = 0;
  uint16_t Bottom = 0;

  // Computed in 16-bit unsigned arithmetic: an inverted window wraps.
  uint16_t Width() const { return static_cast<uint16_t>(Right - Left + 1); }
  uint16_t Height() const { return static_cast<uint16_t>(Bottom - Top + 1); }

  void Set(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
    Left = left;
    Top = top;
    Right = right;
    Bottom = bottom;
  }

  bool operator==(const Window&) const = default;
};

}  // namespace CameraLibrary
