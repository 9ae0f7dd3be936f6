#pragma once

#include <cstdint>

namespace CameraLibrary {

// A camera's blocking mask as frames and the camera base use it: which
// pixels lie on blocked blocks, and sending the blocks changed since the
// last update to the device. The block controls implement it.
class cBlockingMask {
 public:
  virtual ~cBlockingMask() = default;
  virtual bool IsPixelBlocked(uint32_t x, uint32_t y) const = 0;
  virtual void UpdateMask() = 0;
};

}  // namespace CameraLibrary
