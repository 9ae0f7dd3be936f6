#include "cameralibrary/platform/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace CameraLibrary {

namespace {

// A raised but not real-time priority: a runaway device thread must not be
// able to starve the rest of the system.
constexpr int kRaisedNiceValue = -10;

}  // namespace

void RaiseCurrentThreadPriority() {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // Refusal (no privilege) is not an error: the thread runs at normal priority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kRaisedNiceValue);
}

cThread::~cThread() {
  Stop();
}

void cThread::Start(std::function<void(const std::atomic<bool>& stop)> body, ePriority priority) {
  Stop();
  mState = std::make_shared<sState>();
  mState->Running.store(true);
  // The thread records its own id before its body runs, so the body can ask
  // IsCurrent at once.
  mThread = std::thread([this, state = mState, body = std::move(body), priority] {
    mId.store(std::this_thread::get_id());
    if (priority == ePriority::Highest) {
      RaiseCurrentThreadPriority();
    }
    body(state->Stop);
    state->Running.store(false);
  });
}

void cThread::Stop() {
  mState->Stop.store(true);
  if (!mThread.joinable()) {
    return;
  }
  if (IsCurrent()) {
    mThread.detach();
  } else {
    mThread.join();
  }
  // Ids of ended threads are given to new ones.
  mId.store(std::thread::id());
}

}  // namespace CameraLibrary
