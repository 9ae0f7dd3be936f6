#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

namespace CameraLibrary {

// A lens as the distortion model of type 1 describes it: one focal length in
// pixels for x and y, and three radial terms.
struct sLensModel {
  float FocalLength;
  float K1;
  float K2;
  float K3;
};

// The values of the model: its type, the focal length in x and y, the
// principal point, the three radial terms.
constexpr int kDistortionModelValues = 8;

// Writes the model of type 1 for the lens on a sensor of width x height
// pixels, its principal point at the integer halves of the two. False, with
// nothing written, when parameters is null or count leaves no room for every
// value.
bool FillDistortionModel(const sLensModel& lens, int width, int height, float* parameters,
                         int32_t count);

}  // namespace CameraLibrary
