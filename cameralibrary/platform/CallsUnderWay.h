#pragma once

#include "cameralibrary/platform/Internal.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace CameraLibrary {

// The calls that threads have under way into objects an owner calls from
// its own threads (listeners, modules), so that detaching such an object can
// wait until no call into it is left. Every operation but NotifyLeft runs
// with the owner's lock held, the one it passes to WaitForOtherThreads.
class cCallsUnderWay {
 public:
  cCallsUnderWay() { mCallers.reserve(kExpectedCallers); }

  // Records a call of the calling thread.
  void Enter() { mCallers.push_back(std::this_thread::get_id()); }
  // Forgets one call of the calling thread; then, outside the owner's lock,
  // NotifyLeft.
  void Leave() {
    auto mine = std::find(mCallers.begin(), mCallers.end(), std::this_thread::get_id());
    if (mine != mCallers.end()) {
      mCallers.erase(mine);
    }
  }
  void NotifyLeft() { mIdle.notify_all(); }

  // Waits until no other thread has a call under way. Calls of the waiting
  // thread itself (it detaches from inside a call) are not waited for: they
  // could never finish.
  void WaitForOtherThreads(std::unique_lock<std::mutex>& ownerLock) {
    const std::thread::id self = std::this_thread::get_id();
    mIdle.wait(ownerLock, [&] {
      return std::all_of(mCallers.begin(), mCallers.end(),
                         [&](std::thread::id caller) { return caller == self; });
    });
  }

 private:
  // Room reserved so that recording a call does not allocate in the steady
  // state.
  static constexpr size_t kExpectedCallers = 8;
  std::condition_variable mIdle;
  std::vector<std::thread::id> mCallers;
};

}  // namespace CameraLibrary
