/*
 * Turns a lens description and a sensor size into the eight values of distortion model type 1,
 * written into the caller's array.
 */
#include "cameralibrary/devices/DistortionModel.h"

#include <algorithm>

namespace CameraLibrary {

bool FillDistortionModel(const sLensModel& lens, int width, int height, float* parameters,
                         int32_t count) {
  if (parameters == nullptr || count < kDistortionModelValues) {
    return false;
  }
  // The halves use integer division before conversion: a 1281 x 1025 sensor gives a principal
  // point of 640, 512.
  const float values[kDistortionModelValues] = {1.0f,
                                                lens.FocalLength,
                                                lens.FocalLength,
                                                static_cast<float>(width / 2),
                                                static_cast<float>(height / 2),
                                                lens.K1,
                                                lens.K2,
                                                lens.K3};
  std::copy(values, values + kDistortionModelValues, parameters);
  return true;
}

}  // namespace CameraLibrary
