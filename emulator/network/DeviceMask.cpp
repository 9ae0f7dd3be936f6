/*
 * Keeps a device's blocking mask as two pixel planes. Runs from data commands are marked into the
 * pending plane, and the end command copies that plane over the active one, which IsBlocked,
 * BlockedCount and PackedPlane read. A begin clears only the pending plane, so the old mask stays
 * in force while a new one arrives. The row and any half-read run carry over from one data
 * datagram to the next in mRow and mRunStart.
 */
#include "DeviceMask.h"

#include <algorithm>

#include "DeviceProtocol.h"

namespace DeviceEmulator {

cDeviceMask::cDeviceMask(int width, int height)
    : mWidth(std::max(width, 0)),
      mHeight(std::max(height, 0)),
      mActive(static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight), false),
      mPending(mActive.size(), false) {}

bool cDeviceMask::Apply(int32_t code, const uint8_t* data, size_t length) {
  switch (code) {
    case kMaskBegin:
      std::fill(mPending.begin(), mPending.end(), false);
      mRow = -1;
      mRunStart = -1;
      return true;
    case kMaskData: {
      // An odd length leaves a byte that is not a whole u16 value, so the whole datagram is
      // refused and nothing from it is marked.
      if (length % 2 != 0) {
        return false;
      }
      for (size_t i = 0; i + 1 < length; i += 2) {
        const int value = data[i] | (data[i + 1] << 8);
        // Example: bytes 05 80 give 0x8005, which is row 5; bytes 0A 00 then 14 00 mark columns 10
        // to 20 of row 5. A row word also drops any first column still waiting for its last.
        if ((value & 0x8000) != 0) {
          mRow = value & 0x7FFF;
          mRunStart = -1;
        } else if (mRunStart < 0) {
          mRunStart = value;
        } else {
          Mark(mPending, mRow, mRunStart, value);
          mRunStart = -1;
        }
      }
      return true;
    }
    case kMaskEnd:
      mActive = mPending;
      return true;
    case kMaskEnable:
      mEnabled = true;
      return true;
    case kMaskDisable:
      mEnabled = false;
      return true;
    case kMaskClear:
      std::fill(mActive.begin(), mActive.end(), false);
      std::fill(mPending.begin(), mPending.end(), false);
      return true;
    default:
      return false;
  }
}

void cDeviceMask::Mark(std::vector<bool>& plane, int row, int first, int last) const {
  if (row < 0 || row >= mHeight) {
    return;
  }
  // Columns are clipped to the sensor width. A run whose first column is after its last marks
  // nothing, and so does a run on a row never named (mRow still -1).
  first = std::max(first, 0);
  last = std::min(last, mWidth - 1);
  for (int x = first; x <= last; ++x) {
    plane[static_cast<size_t>(row) * static_cast<size_t>(mWidth) + static_cast<size_t>(x)] = true;
  }
}

bool cDeviceMask::IsBlocked(int x, int y) const {
  if (!mEnabled || x < 0 || y < 0 || x >= mWidth || y >= mHeight) {
    return false;
  }
  return mActive[static_cast<size_t>(y) * static_cast<size_t>(mWidth) + static_cast<size_t>(x)];
}

size_t cDeviceMask::BlockedCount() const {
  return static_cast<size_t>(std::count(mActive.begin(), mActive.end(), true));
}

std::vector<uint8_t> cDeviceMask::PackedPlane() const {
  const size_t bytesPerRow = (static_cast<size_t>(mWidth) + 7) / 8;
  std::vector<uint8_t> plane(bytesPerRow * static_cast<size_t>(mHeight), 0);
  for (int y = 0; y < mHeight; ++y) {
    for (int x = 0; x < mWidth; ++x) {
      if (mActive[static_cast<size_t>(y) * static_cast<size_t>(mWidth) + static_cast<size_t>(x)]) {
        plane[static_cast<size_t>(y) * bytesPerRow + static_cast<size_t>(x) / 8] |=
            static_cast<uint8_t>(1u << (x % 8));
      }
    }
  }
  return plane;
}

}  // namespace DeviceEmulator
