/*
 * Collects numbered fragments into one fixed buffer. Append copies each in-order fragment after
 * the last one and widens the tick bounds, Finish reports whether the frame came through whole,
 * and Reset readies the next frame while keeping the counters. A refused fragment breaks the
 * frame, and every later Append refuses until Reset.
 */
#include "cameralibrary/devices/network/NetFrameAssembler.h"

#include <cstring>

#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

cFrameAssembler::cFrameAssembler(int32_t capacity)
    : mBuffer(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity))),
      mCapacity(capacity) {}

void cFrameAssembler::Break(int32_t length) {
  mBytesDropped += static_cast<uint64_t>(length > 0 ? length : 0);
  mBroken = true;
  ++mFramesBroken;
}

bool cFrameAssembler::Append(int32_t index, const uint8_t* bytes, int32_t length, uint64_t ticks) {
  if (mBroken) {
    Break(length);
    return false;
  }
  // The sum is taken in 64 bits so it cannot overflow. With capacity 1000 and 900 bytes used, a
  // 200-byte fragment needs 1100 and is refused.
  if (index != mNextIndex || length < 0 || static_cast<int64_t>(mUsed) + length > mCapacity) {
    ++mFragmentsRefused;
    // Logged once per frame: later fragments of a broken frame go by above.
    LogDebug(
        eLogCategory::Frames,
        "frame fragment %d refused (%d expected, %d bytes onto %d of %d); the frame is dropped",
        static_cast<int>(index), static_cast<int>(mNextIndex), static_cast<int>(length),
        static_cast<int>(mUsed), static_cast<int>(mCapacity));
    Break(length);
    return false;
  }
  if (length > 0) {
    std::memcpy(mBuffer.get() + mUsed, bytes, static_cast<size_t>(length));
  }
  mUsed += length;
  ++mNextIndex;
  ++mFragmentsAccepted;
  mBytesAccepted += static_cast<uint64_t>(length);
  // Zero means unset, so the first fragment's tick starts both bounds and later ticks widen them.
  if (mFirstTicks == 0 || mFirstTicks > ticks) {
    mFirstTicks = ticks;
  }
  if (mLastTicks == 0 || mLastTicks < ticks) {
    mLastTicks = ticks;
  }
  return true;
}

bool cFrameAssembler::Finish() {
  if (mBroken) {
    return false;
  }
  // mCompleted makes repeated Finish calls count a frame once.
  if (!mCompleted) {
    mCompleted = true;
    ++mFramesCompleted;
  }
  return true;
}

// The counters and the buffer's bytes survive; only the position, the state and the tick bounds
// restart.
void cFrameAssembler::Reset() {
  mNextIndex = 0;
  mUsed = 0;
  mBroken = false;
  mCompleted = false;
  mFirstTicks = 0;
  mLastTicks = 0;
}

}  // namespace CameraLibrary
