#pragma once

#include <cstdint>
#include <cstdlib>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/frames/Frame.h"

namespace FuzzChecks {

// What a reader of a delivered frame relies on: the image covers the frame's
// size, the image can be read to its end (decompressed on demand if need be)
// and every object can be measured. A broken promise aborts the run.
inline void CheckFrame(CameraLibrary::Camera& camera, CameraLibrary::Frame& frame) {
  const int64_t pixels = static_cast<int64_t>(frame.Width()) * frame.Height();
  if (frame.ImageSize() > 0 && (frame.Image() == nullptr || frame.ImageSize() < pixels)) {
    std::abort();
  }
  if (uint8_t* image = frame.ImageData(camera); image != nullptr && frame.ImageSize() > 0) {
    volatile uint8_t last = image[frame.ImageSize() - 1];
    (void)last;
  }
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    frame.Object(static_cast<int>(i)).ComputeRoundness(camera, frame);
  }
}

}  // namespace FuzzChecks
