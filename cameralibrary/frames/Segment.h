#pragma once

#include <cstdint>

namespace CameraLibrary {

class Object;

// One horizontal run of above-threshold pixels. Segments of one object are
// chained through Next; Owner is the object the run was joined to.
struct Segment {
  int16_t Row = 0;
  int16_t Start = 0;
  int16_t Length = 0;
  // Sub-pixel weight sum for the half-pixel and weighted moment rules. For a
  // hardware run from x1 to x2 in half-pixel units: (x1 + x2) * (x2 - x1 + 1).
  int32_t CenterSum = 0;
  // Run weight for those rules; for a hardware run (x2 - x1 + 1).
  int32_t Weight = 0;
  Segment* Next = nullptr;
  Object* Owner = nullptr;

  // Last column of the run.
  int End() const { return Start + Length - 1; }

  void Init(int row, int firstColumn, int lastColumn) {
    Row = static_cast<int16_t>(row);
    Start = static_cast<int16_t>(firstColumn);
    Length = static_cast<int16_t>(lastColumn - firstColumn + 1);
    Next = nullptr;
    Owner = nullptr;
  }

  void Clear() { *this = Segment(); }
};

}  // namespace CameraLibrary
