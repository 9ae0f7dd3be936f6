#pragma once

#include "cameralibrary/platform/Internal.h"

#include <memory>
#include <vector>

#include "cameralibrary/platform/Clock.h"

namespace CameraLibrary {

class cCameraCommand;
class cCameraDevice;

// Watches a camera's bring-up from its command thread, for every family
// alike. Each step of the bring-up is a command that asks the device for
// something (its configuration, its status, a validation), and the step's
// answer queues what comes next. A step fails when its answer never comes
// (its wait ran out, or a later reply showed it lost), or when the answer
// leads nowhere: it came too short to use or was a stray, and the queue
// stands empty for kStepIdleSeconds with the camera not initialised. A
// failed step is asked again, once; when the step asked again fails too,
// the camera is given up with the step named (health condition 12, a log
// line, the device treated as lost).
class cBringUpWatch {
 public:
  static constexpr double kStepIdleSeconds = 1.5;

  cBringUpWatch();

  // Whether command is a step asked again that is no longer wanted (the
  // bring-up got past it meanwhile): it is then dropped unrun, since asking
  // an initialised device for its configuration would stop it.
  bool IsStaleRetry(const cCameraDevice& camera,
                    const std::shared_ptr<cCameraCommand>& command, bool live);
  // A command has run, and its wait for a reply (if any) has ended. live:
  // the camera talks to a device (not a replay).
  void OnCommandRun(cCameraDevice& camera, const std::shared_ptr<cCameraCommand>& command,
                    bool live);
  // The queue stands empty and nothing awaits it.
  void OnIdle(cCameraDevice& camera, bool live);

 private:
  // Whether the bring-up is over or not to be watched.
  static bool StandsDown(const cCameraDevice& camera, bool live);
  // Asks the step again, or gives the camera up when it was asked again
  // already.
  void StepFailed(cCameraDevice& camera, const std::shared_ptr<cCameraCommand>& step,
                  bool wasRetry);

  cSteadyClock mClock;
  cStopwatch mIdle{mClock};
  // The last step run whose answer may still lead nowhere, and whether it
  // was a step asked again.
  std::shared_ptr<cCameraCommand> mStep;
  bool mStepWasRetry = false;
  // Steps asked again that have not run yet.
  std::vector<std::shared_ptr<cCameraCommand>> mRetries;
};

}  // namespace CameraLibrary
