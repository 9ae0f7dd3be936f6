/*
 * Sends the edit plane to the camera as 18-block words, making one bridge call only for each word
 * that differs from the sent plane. It then commits the edit and grows the effective plane by one
 * block around interior blocked blocks, and that grown plane is what IsPixelBlocked tests.
 */
#include "cameralibrary/services/blockcontrol/BlockControlMask.h"

namespace CameraLibrary {

bool cBlockControlMask::IsPixelBlocked(uint32_t x, uint32_t y) const {
  return PixelBlockedIn(mEffectivePlane, x, y);
}

int32_t cBlockControlMask::WordOf(const tPlane& plane, uint32_t row, uint32_t word) const {
  int32_t value = 0;
  const uint32_t first = word * kColumnsPerWord;
  for (uint32_t i = 0; i < kColumnsPerWord; ++i) {
    if (BlockIn(plane, first + i, row)) {
      // Column 18w + i goes to bit 17 - i; columns past the plane read as free.
      value |= int32_t{1} << (kColumnsPerWord - 1 - i);
    }
  }
  return value;
}

void cBlockControlMask::GrowEffectivePlaneLocked() {
  // Only interior blocks are grown, so the 3 x 3 neighbourhood always stays inside the plane.
  for (uint32_t row = 1; row + 1 < Rows(); ++row) {
    for (uint32_t column = 1; column + 1 < Columns(); ++column) {
      if (!BlockIn(mSentPlane, column, row)) {
        continue;
      }
      for (uint32_t r = row - 1; r <= row + 1; ++r) {
        for (uint32_t c = column - 1; c <= column + 1; ++c) {
          SetBlockIn(mEffectivePlane, c, r, true);
        }
      }
    }
  }
}

void cBlockControlMask::UpdateMask() {
  tBridgeCalls calls;
  {
    std::lock_guard lock(mMutex);
    const uint32_t wordsPerRow =
        Columns() / kColumnsPerWord + (Columns() % kColumnsPerWord ? 1 : 0);
    for (uint32_t row = 0; row < Rows(); ++row) {
      for (uint32_t word = 0; word < wordsPerRow; ++word) {
        const int32_t edited = WordOf(mEditPlane, row, word);
        if (edited == WordOf(mSentPlane, row, word)) {
          continue;
        }
        const auto index = static_cast<int32_t>(row * wordsPerRow + word);
        calls.push_back(
            [index, edited](cCameraBridge& bridge) { bridge.SetBlockingMaskChunk(index, edited); });
      }
    }
    CommitEditLocked();
    // Growing must follow CommitEditLocked, which resets the effective plane to the sent plane.
    GrowEffectivePlaneLocked();
  }
  SendToBridge(calls);
}

}  // namespace CameraLibrary
