/*
 * Implements the manual-reset event with one mutex guarding the flag.
 */
#include "cameralibrary/platform/Event.h"

namespace CameraLibrary {

void cEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mSet = true;
  }
  // Notifying after the lock is released lets woken waiters take it at once. Wait's predicate
  // rechecks mSet, so spurious wakeups and a Set made before Wait are both handled.
  mChanged.notify_all();
}

void cEvent::Reset() {
  std::lock_guard<std::mutex> lock(mLock);
  mSet = false;
}

bool cEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mSet;
}

bool cEvent::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mLock);
  return mChanged.wait_for(lock, timeout, [this] { return mSet; });
}

}  // namespace CameraLibrary
