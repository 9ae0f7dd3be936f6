/*
 * Places the markers for a frame number and draws them into a reusable picture. Markers maps the
 * frame to positions on fixed elliptical paths. Render clears only the boxes listed in
 * picture.Regions from the last call, draws each visible marker within its bounding box and
 * records the new boxes. ScanRanges and the next Render both rely on Regions covering every
 * non-zero pixel.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace DeviceEmulator {

namespace {

// Each marker circles a centre (given as fractions of the picture's size)
// on an ellipse, once per period. The centres are at least 0.35 of the
// picture apart and orbits plus radii stay below 0.11 of it.
struct sPath {
  double CentreX;
  double CentreY;
  double OrbitX;
  double OrbitY;
  double PeriodFrames;
  double Phase;
  double Radius;
  uint8_t Peak;
};

constexpr sPath kPaths[] = {
    {0.25, 0.25, 0.090, 0.060, 360, 0.0, 4.5, 255},
    {0.75, 0.25, 0.060, 0.090, 500, 1.3, 6.0, 250},
    {0.50, 0.50, 0.085, 0.085, 440, 2.1, 8.25, 240},
    {0.25, 0.75, 0.070, 0.050, 610, 4.0, 10.0, 255},
    {0.75, 0.75, 0.050, 0.080, 280, 5.2, 12.5, 235},
};

// The soft rim: from full brightness at Radius - 1 to none at Radius + 1.
constexpr double kRimHalfWidth = 1.0;

}  // namespace

std::vector<sMarker> cScene::Markers(uint32_t frame) const {
  std::vector<sMarker> markers;
  const double size = std::min(mWidth, mHeight);
  for (const sPath& path : kPaths) {
    // fmod keeps the angle bounded for large frame numbers. Frame 720 on a 360-frame path gives an
    // angle equal to Phase, the same place as frame 0.
    const double angle =
        2 * std::numbers::pi * std::fmod(frame, path.PeriodFrames) / path.PeriodFrames + path.Phase;
    sMarker marker;
    // Centres scale with each side, orbits with the shorter side. On 832 x 832 the first path
    // circles (208, 208) with semi-axes of about 74.9 and 49.9 pixels.
    marker.X = path.CentreX * mWidth + path.OrbitX * size * std::cos(angle);
    marker.Y = path.CentreY * mHeight + path.OrbitY * size * std::sin(angle);
    marker.Radius = path.Radius;
    marker.Peak = path.Peak;
    markers.push_back(marker);
  }
  return markers;
}

uint8_t cScene::Profile(const sMarker& marker, double distance) {
  // cover runs from 1 at distance Radius - 1 down to 0 at Radius + 1. With Radius 4.5 and Peak
  // 255, distance 4.5 gives cover 0.5, and 127.5 rounds to 128.
  const double cover =
      std::clamp((marker.Radius + kRimHalfWidth - distance) / (2 * kRimHalfWidth), 0.0, 1.0);
  return static_cast<uint8_t>(std::lround(marker.Peak * cover));
}

void cScene::Render(uint32_t frame, sPicture& picture,
                    const std::function<bool(const sMarker&)>& hidden) const {
  const size_t pixels = static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight);
  // A picture of another size is replaced. With no recorded regions the whole picture is cleared;
  // otherwise only those boxes are, and Render clipped them to the picture when it drew them.
  if (picture.Width != mWidth || picture.Height != mHeight || picture.Pixels.size() != pixels) {
    picture = BlankPicture(mWidth, mHeight);
  } else if (picture.Regions.empty()) {
    std::fill(picture.Pixels.begin(), picture.Pixels.end(), 0);
  } else {
    for (const sBox& region : picture.Regions) {
      for (int y = region.Top; y <= region.Bottom; ++y) {
        std::memset(picture.Pixels.data() + static_cast<size_t>(y) * mWidth + region.Left, 0,
                    static_cast<size_t>(region.Width()));
      }
    }
  }
  // Regions is rebuilt below, so a hidden marker gets no box. Its pixels from the last frame were
  // already cleared above.
  picture.Regions.clear();
  for (const sMarker& marker : Markers(frame)) {
    if (hidden && hidden(marker)) {
      continue;
    }
    // Each box reaches one pixel past the radius to take in the rim. Floor and ceil keep partly
    // covered pixels inside it, and the box is clipped to the picture.
    const double reach = marker.Radius + kRimHalfWidth;
    sBox box;
    box.Left = std::max(0, static_cast<int>(std::floor(marker.X - reach)));
    box.Top = std::max(0, static_cast<int>(std::floor(marker.Y - reach)));
    box.Right = std::min(mWidth - 1, static_cast<int>(std::ceil(marker.X + reach)));
    box.Bottom = std::min(mHeight - 1, static_cast<int>(std::ceil(marker.Y + reach)));
    if (box.Empty()) {
      continue;
    }
    // Inside the core every pixel has the peak; only the rim needs the
    // distance.
    const double core = std::max(0.0, marker.Radius - kRimHalfWidth);
    const double core2 = core * core;
    const double reach2 = reach * reach;
    for (int y = box.Top; y <= box.Bottom; ++y) {
      uint8_t* row = picture.Pixels.data() + static_cast<size_t>(y) * mWidth;
      const double dy2 = (y - marker.Y) * (y - marker.Y);
      for (int x = box.Left; x <= box.Right; ++x) {
        const double d2 = (x - marker.X) * (x - marker.X) + dy2;
        // Pixels at or beyond reach would have value 0, so they are skipped.
        if (d2 >= reach2) {
          continue;
        }
        const uint8_t value = d2 <= core2 ? marker.Peak : Profile(marker, std::sqrt(d2));
        // Taking the maximum keeps the brighter value where discs overlap.
        row[x] = std::max(row[x], value);
      }
    }
    picture.Regions.push_back(box);
  }
}

}  // namespace DeviceEmulator
