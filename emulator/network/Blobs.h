#pragma once

#include <cstdint>
#include <vector>

#include "Picture.h"

namespace DeviceEmulator {

// A horizontal run of pixels, inclusive columns.
struct sSpan {
  int Row = 0;
  int Start = 0;
  int End = 0;
};

// The runs of pixels brighter than threshold inside window, row by row and
// left to right within a row. threshold is clamped to 0..255.
void FindSpans(const sPicture& picture, const sBox& window, int threshold,
               std::vector<sSpan>& spans);

// A group of 8-connected pixels brighter than the threshold, as the device
// reports it: centroid and second moments weighted by the pixel values.
struct sBlob {
  double X = 0;
  double Y = 0;
  // The ratio of the minor to the major axis of the weighted second
  // moments: 1 for a disc (and for a single pixel), towards 0 for a line.
  double Roundness = 0;
  // The sum of the group's pixel values.
  int64_t BrightnessSum = 0;
  int PixelCount = 0;
};

// The blobs of picture inside window, in the order of their first pixel
// (row by row). The moments are summed exactly in integers.
std::vector<sBlob> FindBlobs(const sPicture& picture, const sBox& window, int threshold);

}  // namespace DeviceEmulator
