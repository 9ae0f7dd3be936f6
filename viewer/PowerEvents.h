#pragma once

#include <functional>
#include <memory>

// System suspend and resume for the viewer's window layer: systemd-logind's
// PrepareForSleep signal on the system bus, watched from a background thread.
// While the system is awake the watcher holds a logind "sleep" delay
// inhibitor, so that logind waits for the viewer before the system sleeps:
// the inhibitor is released only once the GUI thread reports that its
// Suspend handler has returned.

namespace Viewer {

class cPowerEvents {
 public:
  // Hands a PrepareForSleep signal over to the GUI thread: true when the
  // system is about to sleep, false when it has woken up. Called on the
  // watcher's thread (or on the thread that injects a signal); returns false
  // when the signal could not be handed over.
  using Deliver = std::function<bool(bool sleeping)>;

  // Starts watching. Without a system bus (or without logind on it) the
  // watcher logs that once and does nothing more; injected signals still
  // take the whole path.
  explicit cPowerEvents(Deliver deliver);
  // Stops the watcher's thread and joins it; releases any inhibitor.
  ~cPowerEvents();
  cPowerEvents(const cPowerEvents&) = delete;
  cPowerEvents& operator=(const cPowerEvents&) = delete;

  // Called by the GUI thread once the Suspend handler has returned: releases
  // the inhibitor that held the system awake for it.
  void SuspendHandled();

  // Takes a PrepareForSleep(sleeping) signal as if it had come from logind.
  void InjectPrepareForSleep(bool sleeping);

 private:
  struct sState;
  std::unique_ptr<sState> mState;
};

// Hands a PrepareForSleep signal to the watcher that the open viewer window
// runs, as if logind had sent it. Returns false when no watcher is running.
// For tests and diagnostics.
bool InjectPrepareForSleep(bool sleeping);

}  // namespace Viewer
