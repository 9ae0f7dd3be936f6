#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Picture.h"

namespace DeviceEmulator {

// One marker as the scene places it: a bright disc with a soft rim.
struct sMarker {
  double X = 0;  // centre; pixel (x, y) is centred on the coordinates (x, y)
  double Y = 0;
  double Radius = 0;
  uint8_t Peak = 0;
};

// What the emulated cameras see: a few markers on a dark background, each
// circling a place of its own, so that they never touch each other or the
// picture's edge. Everything follows from the frame number alone, so that a
// test can draw any frame again. The layout suits pictures of a few hundred
// pixels and more (the sensor is 832 x 832).
class cScene {
 public:
  cScene(int width, int height) : mWidth(width), mHeight(height) {}

  std::vector<sMarker> Markers(uint32_t frame) const;
  // Draws frame into picture, which keeps its pixels between calls: only
  // the regions drawn last time are cleared (a picture of another size is
  // made anew). picture.Regions becomes the boxes drawn. Markers for which
  // hidden answers true are left out.
  void Render(uint32_t frame, sPicture& picture,
              const std::function<bool(const sMarker&)>& hidden = {}) const;

  // The pixel value at distance from a marker's centre: the peak inside
  // Radius - 1, falling linearly to 0 at Radius + 1.
  static uint8_t Profile(const sMarker& marker, double distance);

 private:
  int mWidth;
  int mHeight;
};

}  // namespace DeviceEmulator
