#pragma once

#include "cameralibrary/platform/Internal.h"

#include "cameralibrary/services/blockcontrol/BlockControlBase.h"

namespace CameraLibrary {

// Sends the mask as runs of blocked blocks, three 16-bit little-endian values
// per run (row with bit 15 set, first column, last column), in chunks of up
// to 718 values. Pixels are tested against the sent mask.
class cBlockControlRLE : public cBlockControlBase {
 public:
  // A chunk is sent once it holds this many values (a run adds three, so a
  // chunk never holds more than kChunkSendValues + 2).
  static constexpr size_t kChunkSendValues = 716;
  static constexpr uint16_t kRowFlag = 0x8000;

  using cBlockControlBase::cBlockControlBase;

  bool IsPixelBlocked(uint32_t x, uint32_t y) const override;
  // Sends nothing while the camera has no device behind it; the mask is
  // taken as sent either way.
  void UpdateMask() override;
};

}  // namespace CameraLibrary
