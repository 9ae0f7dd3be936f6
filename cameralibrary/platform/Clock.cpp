/*
 * Implements a steady clock that counts seconds from its own construction, and a stopwatch that
 * reads elapsed time from whichever cClock it points at. That clock must outlive the stopwatch.
 */
#include "cameralibrary/platform/Clock.h"

namespace CameraLibrary {

cSteadyClock::cSteadyClock() : mStart(std::chrono::steady_clock::now()) {}

double cSteadyClock::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

cStopwatch::cStopwatch(const cClock& clock) : mClock(&clock), mStart(clock.Now()) {}

void cStopwatch::Restart() {
  mStart = mClock->Now();
}

double cStopwatch::Seconds() const {
  return mClock->Now() - mStart;
}

void cStopwatch::SetClock(const cClock& clock) {
  mClock = &clock;
  mStart = clock.Now();
}

}  // namespace CameraLibrary
