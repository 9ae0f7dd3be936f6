#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <mutex>

#include "cameralibrary/platform/Clock.h"

namespace CameraLibrary {

// The received data rate of a camera over its last ten frame packets.
// Some devices deliver on more than one reader thread, so the meter is
// guarded by its own lock.
class DataRateMeter {
 public:
  static constexpr int kSampleCapacity = 10;
  // A rate is shown only while its newest sample is younger than this.
  static constexpr double kStaleSeconds = 1.0;

  // clock times the samples; none: the meter's own steady clock.
  explicit DataRateMeter(const cClock* clock = nullptr);

  // One packet of the given size received now.
  void AddSample(int32_t bytes);
  // Bytes per second; 0 with no sample or when the newest is stale.
  float Rate() const;

 private:
  struct sSample {
    double Time = 0;
    int32_t Bytes = 0;
  };

  cSteadyClock mOwnClock;
  const cClock& mClock;
  mutable std::mutex mLock;
  int32_t mSampleCount = 0;
  int64_t mTotalBytes = 0;
  int32_t mNewest = -1;
  double mRate = 0;
  sSample mSamples[kSampleCapacity];
};

}  // namespace CameraLibrary
