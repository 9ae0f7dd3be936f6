#pragma once

#include <atomic>

#include "cameralibrary/platform/Clock.h"

namespace CameraLibrary::Testing {

// A clock that moves only when told to, so timing rules are tested without
// sleeping.
class cFakeClock final : public cClock {
 public:
  explicit cFakeClock(double start = 0) : mNow(start) {}
  double Now() const override { return mNow.load(); }
  void Set(double seconds) { mNow.store(seconds); }
  void Advance(double seconds) { mNow.store(mNow.load() + seconds); }

 private:
  std::atomic<double> mNow;
};

}  // namespace CameraLibrary::Testing
