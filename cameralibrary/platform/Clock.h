#pragma once

#include "cameralibrary/platform/Internal.h"

#include <chrono>
#include <cstdint>

namespace CameraLibrary {

// A monotonic source of time in seconds. The camera manager's clock, which
// stamps every frame and every health report, is one; tests inject their own
// so that timing rules can be checked without sleeping.
class cClock {
 public:
  virtual ~cClock() = default;
  virtual double Now() const = 0;
};

// Seconds elapsed since the object was constructed, from the high-resolution
// monotonic counter.
class cSteadyClock final : public cClock {
 public:
  cSteadyClock();
  double Now() const override;

 private:
  std::chrono::steady_clock::time_point mStart;
};

// The high-resolution monotonic counter's current value: the arrival stamp
// of a packet.
inline uint64_t HighResolutionTicks() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Microseconds since 1970 on the wall clock: the time stamps of captures.
inline int64_t WallClockMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Measures the time since it was (re)started, on a given clock.
class cStopwatch {
 public:
  explicit cStopwatch(const cClock& clock);
  void Restart();
  double Seconds() const;
  // Moves the stopwatch to another clock and restarts it there.
  void SetClock(const cClock& clock);

 private:
  const cClock* mClock;
  double mStart;
};

}  // namespace CameraLibrary
