/*
 * Keeps a ring of up to ten timed packet sizes and a running byte total, and recomputes bytes per
 * second on each AddSample. Rate returns that figure under the same lock, or 0 when the newest
 * sample is a second or more old.
 */
#include "cameralibrary/camera/DataRateMeter.h"

namespace CameraLibrary {

DataRateMeter::DataRateMeter(const cClock* clock) : mClock(clock != nullptr ? *clock : mOwnClock) {}

void DataRateMeter::AddSample(int32_t bytes) {
  std::lock_guard<std::mutex> lock(mLock);
  const double now = mClock.Now();
  const int index = (mNewest + 1) % kSampleCapacity;
  int oldest = 0;
  if (mSampleCount >= kSampleCapacity) {
    oldest = (index + 1) % kSampleCapacity;
    mTotalBytes -= mSamples[index].Bytes;
  } else {
    ++mSampleCount;
  }
  mSamples[index] = {now, bytes};
  mTotalBytes += bytes;
  // The span runs from the oldest sample in the ring, whose bytes count too.
  const double span = now - mSamples[oldest].Time;
  // The first sample has zero span, so the rate stays 0 until a later sample arrives at a
  // different time.
  if (span > 0) {
    mRate = static_cast<double>(mTotalBytes) / span;
  }
  mNewest = index;
}

float DataRateMeter::Rate() const {
  std::lock_guard<std::mutex> lock(mLock);
  if (mNewest < 0 || mClock.Now() - mSamples[mNewest].Time >= kStaleSeconds) {
    return 0.0f;
  }
  return static_cast<float>(mRate);
}

}  // namespace CameraLibrary
