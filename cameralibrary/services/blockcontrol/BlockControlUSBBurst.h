#pragma once

#include "cameralibrary/platform/Internal.h"

#include "cameralibrary/services/blockcontrol/BlockControlBase.h"

namespace CameraLibrary {

// Clears the camera's mask, then sends the runs of blocked blocks as 32-bit
// big-endian records (row in bits 31-22, first column in bits 21-11, last
// column in bits 10-0), up to 127 records per chunk. Pixels are never
// reported as blocked: the camera applies the mask itself.
class cBlockControlUSBBurst : public cBlockControlBase {
 public:
  static constexpr size_t kRecordsPerChunk = 127;

  using cBlockControlBase::cBlockControlBase;

  bool IsPixelBlocked(uint32_t x, uint32_t y) const override;
  void UpdateMask() override;
};

}  // namespace CameraLibrary
