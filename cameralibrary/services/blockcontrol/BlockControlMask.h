#pragma once

#include "cameralibrary/platform/Internal.h"

#include "cameralibrary/services/blockcontrol/BlockControlBase.h"

namespace CameraLibrary {

// Sends the mask as 18-bit words, one per 18 columns of a row, and only the
// words that differ from what was last sent. Pixels are tested against the
// sent mask grown by one block around every interior blocked block.
class cBlockControlMask : public cBlockControlBase {
 public:
  static constexpr uint32_t kColumnsPerWord = 18;

  using cBlockControlBase::cBlockControlBase;

  bool IsPixelBlocked(uint32_t x, uint32_t y) const override;
  void UpdateMask() override;

 private:
  // Word w of row: the block of column 18w at bit 17 down to 18w + 17 at bit 0.
  int32_t WordOf(const tPlane& plane, uint32_t row, uint32_t word) const;
  void GrowEffectivePlaneLocked();
};

}  // namespace CameraLibrary
