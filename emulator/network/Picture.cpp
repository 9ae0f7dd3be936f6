/*
 * Finds, for one row, the column spans inside a window that may hold non-zero pixels. It clips the
 * window to the picture and to the recorded regions, then sorts and merges the spans. BlankPicture
 * makes the zeroed pictures the scene draws into.
 */
#include "Picture.h"

#include <algorithm>

namespace DeviceEmulator {

void sPicture::ScanRanges(int y, const sBox& window,
                          std::vector<std::pair<int, int>>& ranges) const {
  ranges.clear();
  const int left = std::max(window.Left, 0);
  const int right = std::min(window.Right, Width - 1);
  // A row outside the clipped window, or a window that clips to nothing, leaves ranges empty.
  if (y < std::max(window.Top, 0) || y > std::min(window.Bottom, Height - 1) || left > right) {
    return;
  }
  if (Regions.empty()) {
    ranges.emplace_back(left, right);
    return;
  }
  for (const sBox& region : Regions) {
    if (y >= region.Top && y <= region.Bottom) {
      const int start = std::max(region.Left, left);
      const int end = std::min(region.Right, right);
      if (start <= end) {
        ranges.emplace_back(start, end);
      }
    }
  }
  std::sort(ranges.begin(), ranges.end());
  // Overlapping or touching ranges become one.
  size_t kept = 0;
  // Merges in place: [2,5] and [6,9] touch and become [2,9], while [2,5] and [7,9] stay apart.
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first <= ranges[kept].second + 1) {
      ranges[kept].second = std::max(ranges[kept].second, ranges[i].second);
    } else {
      ranges[++kept] = ranges[i];
    }
  }
  if (!ranges.empty()) {
    ranges.resize(kept + 1);
  }
}

sPicture BlankPicture(int width, int height) {
  sPicture picture;
  picture.Width = width;
  picture.Height = height;
  picture.Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return picture;
}

}  // namespace DeviceEmulator
