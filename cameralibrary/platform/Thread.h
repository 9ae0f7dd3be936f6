#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace CameraLibrary {

// A named thread owned by one object, which stops and joins it. The body
// receives a stop flag to poll. Joining is refused from the thread itself, so
// an owner torn down on its own thread cannot deadlock: the thread is
// detached instead (its flags live on with it), and the body must then not
// touch its owner after returning.
//
// A join is bounded: a thread that has not ended within the limit of its
// stop request is named in a log line and let go (detached) instead of being
// waited on for good. That only happens when something is already broken (a
// body that no longer looks at its flag, a thread that vanished under
// exit()); the limit is long enough that a healthy body always ends first,
// since a thread let go may still use its owner.
class cThread {
 public:
  enum class ePriority { Normal, Highest };
  using Body = std::function<void(const std::atomic<bool>& stop)>;

  // How long Stop waits unless told otherwise: far beyond what any body
  // takes to see its flag and finish the step it is in.
  static constexpr std::chrono::milliseconds kStopLimit{10000};

  cThread() = default;
  // Stops the thread (bounded as Stop).
  ~cThread();
  cThread(const cThread&) = delete;
  cThread& operator=(const cThread&) = delete;

  // Starts body on a new thread called name (in log lines and, cut to the
  // system's 15 characters, in the process's thread list); Highest asks for
  // a raised scheduling priority and carries on quietly when the system
  // refuses it.
  void Start(std::string name, Body body, ePriority priority = ePriority::Normal);
  // Sets the stop flag; the body sees it at its next check.
  void RequestStop() { mState->Stop.store(true); }
  // Requests a stop and waits for the body to return, at most limit. True
  // when it returned (or no thread runs); false when the thread was let go
  // (logged).
  bool Stop(std::chrono::milliseconds limit = kStopLimit);
  bool IsRunning() const { return mState->Running.load(); }
  bool StopRequested() const { return mState->Stop.load(); }
  // Whether the caller is this thread. Other threads may ask while the owner
  // stops it, so the id is kept apart from the std::thread being joined.
  bool IsCurrent() const { return mId.load() == std::this_thread::get_id(); }

 private:
  // Shared with the running thread, which touches nothing else of its
  // cThread: a thread let go may outlive the object that started it.
  struct sState {
    std::string Name;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Running{false};
    // Set once the owner has recorded the thread's id: the body waits for
    // it, so that it can ask IsCurrent at once.
    std::atomic<bool> Published{false};
    std::mutex EndLock;
    std::condition_variable EndChanged;
    bool Ended = false;
  };
  std::shared_ptr<sState> mState = std::make_shared<sState>();
  std::thread mThread;
  // The running thread's id; empty once it has been joined or let go.
  std::atomic<std::thread::id> mId{};
};

// Raises the calling thread's scheduling priority where the system allows it.
void RaiseCurrentThreadPriority();

}  // namespace CameraLibrary
