#pragma once

#include <cstdint>

namespace CameraLibrary {

// The common base of a camera's blocking-mask controls: the image is divided
// into square blocks, each blocked or free. The base blocks nothing.
class cBlockControlBase {
 public:
  virtual ~cBlockControlBase();
  // Whether the pixel at (x, y) lies on a blocked block.
  virtual bool IsPixelBlocked(uint32_t x, uint32_t y) const;
  // Sends the edited mask to the camera.
  virtual void UpdateMask() {}
};

}  // namespace CameraLibrary
