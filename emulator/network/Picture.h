#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace DeviceEmulator {

// A rectangle of pixels with inclusive bounds, as frame windows are given.
struct sBox {
  int Left = 0;
  int Top = 0;
  int Right = -1;
  int Bottom = -1;

  int Width() const { return Right - Left + 1; }
  int Height() const { return Bottom - Top + 1; }
  bool Empty() const { return Right < Left || Bottom < Top; }
};

// An 8-bit picture of the sensor, row by row. Regions lists where non-zero
// pixels may be (the scene knows what it drew), so that the payload
// builders look only there; an empty list means anywhere.
struct sPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
  std::vector<sBox> Regions;

  sBox Whole() const { return sBox{0, 0, Width - 1, Height - 1}; }
  uint8_t At(int x, int y) const {
    return Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)];
  }
  const uint8_t* Row(int y) const {
    return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width);
  }
  // The column ranges (inclusive, ascending, disjoint) of row y inside
  // window that may hold non-zero pixels.
  void ScanRanges(int y, const sBox& window, std::vector<std::pair<int, int>>& ranges) const;
};

// A picture of the given size with every pixel zero.
sPicture BlankPicture(int width, int height);

}  // namespace DeviceEmulator
