#pragma once

#include "cameralibrary/platform/Internal.h"

#include <mutex>

#include "cameralibrary/platform/CallsUnderWay.h"

namespace CameraLibrary {

// Where an object keeps the one listener it calls from its own threads.
// Replacing or clearing the listener waits until calls to the old one that
// other threads have under way have returned, so the old listener may be
// destroyed as soon as Set returns. A call made on the setting thread from
// inside a listener call is not waited for: it could never finish.
template <typename Listener>
class cListenerSlot {
 public:
  void Set(Listener* listener) {
    std::unique_lock<std::mutex> lock(mLock);
    mListener = listener;
    mCalls.WaitForOtherThreads(lock);
  }

  bool Empty() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mListener == nullptr;
  }

  // Runs call(listener) when a listener is set.
  template <typename Call>
  void Notify(Call&& call) {
    if (Listener* listener = Begin()) {
      sCallEnd end{this};
      call(*listener);
    }
  }

  // The listener's answer, or whenNone when no listener is set.
  template <typename Result, typename Call>
  Result Ask(Result whenNone, Call&& call) {
    if (Listener* listener = Begin()) {
      sCallEnd end{this};
      return call(*listener);
    }
    return whenNone;
  }

 private:
  struct sCallEnd {
    cListenerSlot* Slot;
    ~sCallEnd() { Slot->End(); }
  };

  Listener* Begin() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mListener != nullptr) {
      mCalls.Enter();
    }
    return mListener;
  }

  void End() {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mCalls.Leave();
    }
    mCalls.NotifyLeft();
  }

  mutable std::mutex mLock;
  Listener* mListener = nullptr;
  cCallsUnderWay mCalls;
};

}  // namespace CameraLibrary
