#pragma once

#include <cstdint>

namespace CameraLibrary {

// Parameters of a device's object-mode processing: ten integers and one
// float, named by position, sent field by field by the revisions that
// support them. Each has a default and a range it is clamped to.
struct sObjectModeSettings {
  int32_t F1 = 1;    // 1 .. 56
  int32_t F2 = 56;   // 1 .. 56
  int32_t F3 = 48;   // 0 .. 255
  int32_t F4 = 255;  // 0 .. 255
  int32_t F5 = 64;   // 1 .. 64
  int32_t F6 = 4;    // 0 .. 15
  int32_t F7 = 1;    // 1 .. 8
  int32_t F8 = 1;    // 0 .. 3
  int32_t F9 = 64;   // 1 .. 64
  int32_t F10 = 1;   // 0 .. 2
  float F11 = 0.5f;  // 0.0 .. 3.5

  virtual ~sObjectModeSettings() = default;
  // Position 2 through the record's own operations.
  virtual void SetF2(int32_t value) { F2 = value; }
  virtual int32_t GetF2() const { return F2; }

  // Brings every value into its range (a NaN F11 becomes its low end).
  void Clamp();
  // All ten integers equal and the floats equal (a NaN is never equal).
  bool operator==(const sObjectModeSettings& other) const;
};

}  // namespace CameraLibrary
