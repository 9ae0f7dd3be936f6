#pragma once

#include <cstdint>

namespace CameraLibrary {

// A 36-byte orientation record sent by inertial base units, kept verbatim in
// the frames they belong to.
struct OrientationSample {
  float Rotation[4] = {0, 0, 0, 1};  // x, y, z, w; normalised
  uint8_t SampleFlags[4] = {};
  int32_t SampleFlagCount = 0;
  int32_t SampleTag = 0;
  int32_t SampleCounter = 0;
  int32_t SampleTag2 = 0;
};
static_assert(sizeof(OrientationSample) == 36, "the record is 36 bytes on the wire");

}  // namespace CameraLibrary
