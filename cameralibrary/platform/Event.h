#pragma once

#include "cameralibrary/platform/Internal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace CameraLibrary {

// A manual-reset event: once set it stays set, releasing every waiter, until
// it is reset.
class cEvent {
 public:
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until the event is set or the timeout passes; true when set.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mLock;
  std::condition_variable mChanged;
  bool mSet = false;
};

}  // namespace CameraLibrary
