#include "cameralibrary/platform/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

namespace {

// A raised but not real-time priority: a runaway device thread must not be
// able to starve the rest of the system.
constexpr int kRaisedNiceValue = -10;

// Linux keeps 15 characters of a thread's name.
constexpr size_t kSystemNameLength = 15;

}  // namespace

void RaiseCurrentThreadPriority() {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // Refusal (no privilege) is not an error: the thread runs at normal priority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kRaisedNiceValue);
}

cThread::~cThread() {
  Stop();
}

void cThread::Start(std::string name, Body body, ePriority priority) {
  Stop();
  mState = std::make_shared<sState>();
  mState->Name = std::move(name);
  mState->Running.store(true);
  mThread = std::thread([state = mState, body = std::move(body), priority] {
    state->Published.wait(false);
    (void)pthread_setname_np(pthread_self(), state->Name.substr(0, kSystemNameLength).c_str());
    if (priority == ePriority::Highest) {
      RaiseCurrentThreadPriority();
    }
    body(state->Stop);
    state->Running.store(false);
    {
      std::lock_guard<std::mutex> lock(state->EndLock);
      state->Ended = true;
    }
    state->EndChanged.notify_all();
  });
  mId.store(mThread.get_id());
  mState->Published.store(true);
  mState->Published.notify_all();
}

bool cThread::Stop(std::chrono::milliseconds limit) {
  mState->Stop.store(true);
  if (!mThread.joinable()) {
    return true;
  }
  if (IsCurrent()) {
    mThread.detach();
    mId.store(std::thread::id());
    return true;
  }
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mState->EndLock);
    ended = mState->EndChanged.wait_for(lock, limit, [this] { return mState->Ended; });
  }
  if (!ended) {
    // Waiting on would hang the caller (a shutdown) for good; the thread is
    // left to whatever keeps it.
    LogMessage("thread \"%s\" did not end within %.1f s of its stop request; left running",
               mState->Name.c_str(), std::chrono::duration<double>(limit).count());
    mThread.detach();
    mId.store(std::thread::id());
    return false;
  }
  // The body has returned: only the thread's own ending is left to wait for.
  mThread.join();
  // Ids of ended threads are given to new ones.
  mId.store(std::thread::id());
  return true;
}

}  // namespace CameraLibrary
