#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace CameraLibrary {

// A thread owned by one object, which stops and joins it. The body receives
// a stop flag to poll. Joining is refused from the thread itself, so an
// owner torn down on its own thread cannot deadlock: the thread is detached
// instead (its flags live on with it), and the body must then not touch its
// owner after returning.
class cThread {
 public:
  enum class ePriority { Normal, Highest };

  cThread() = default;
  ~cThread();
  cThread(const cThread&) = delete;
  cThread& operator=(const cThread&) = delete;

  // Starts body on a new thread; Highest asks for a raised scheduling
  // priority and carries on quietly when the system refuses it.
  void Start(std::function<void(const std::atomic<bool>& stop)> body,
             ePriority priority = ePriority::Normal);
  // Sets the stop flag; the body sees it at its next check.
  void RequestStop() { mState->Stop.store(true); }
  // Requests a stop and waits for the body to return.
  void Stop();
  bool IsRunning() const { return mState->Running.load(); }
  bool StopRequested() const { return mState->Stop.load(); }
  // Whether the caller is this thread. Other threads may ask while the owner
  // stops it, so the id is kept apart from the std::thread being joined.
  bool IsCurrent() const { return mId.load() == std::this_thread::get_id(); }

 private:
  struct sState {
    std::atomic<bool> Stop{false};
    std::atomic<bool> Running{false};
  };
  std::shared_ptr<sState> mState = std::make_shared<sState>();
  std::thread mThread;
  // The running thread's id; empty once it has been joined or let go.
  std::atomic<std::thread::id> mId{};
};

// Raises the calling thread's scheduling priority where the system allows it.
void RaiseCurrentThreadPriority();

}  // namespace CameraLibrary
