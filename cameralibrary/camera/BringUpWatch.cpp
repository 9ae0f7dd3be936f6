/*
 * Follows each bring-up step that the command thread reports. OnCommandRun keeps an answered step
 * in mStep. OnIdle fails that step once the queue has stood idle for kStepIdleSeconds, while a
 * step that ended unanswered fails at once. StepFailed either queues the step's Again() command or
 * abandons the camera. Queued retries are kept in mRetries until they run, so IsStaleRetry can
 * drop one the bring-up no longer needs. Every command run and every queued retry restarts mIdle,
 * so idle time counts from the last activity.
 */
#include "cameralibrary/camera/BringUpWatch.h"

#include <algorithm>
#include <string>

#include "cameralibrary/camera/CameraCommand.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

cBringUpWatch::cBringUpWatch() = default;

bool cBringUpWatch::StandsDown(const cCameraDevice& camera, bool live) {
  // Any one of these ends the watch, and a replay (live false) is never watched.
  return !live || camera.IsInitialized() || camera.IsDisconnected() || camera.IsBringUpHeld();
}

bool cBringUpWatch::IsStaleRetry(const cCameraDevice& camera,
                                 const std::shared_ptr<cCameraCommand>& command, bool live) {
  const auto retry = std::find(mRetries.begin(), mRetries.end(), command);
  if (retry == mRetries.end() || !StandsDown(camera, live)) {
    return false;
  }
  mRetries.erase(retry);
  return true;
}

void cBringUpWatch::OnCommandRun(cCameraDevice& camera,
                                 const std::shared_ptr<cCameraCommand>& command, bool live) {
  mIdle.Restart();
  // Commands that are not bring-up steps only restart the idle clock.
  if (command->BringUpStep() == nullptr) {
    return;
  }
  const auto retry = std::find(mRetries.begin(), mRetries.end(), command);
  const bool wasRetry = retry != mRetries.end();
  if (wasRetry) {
    mRetries.erase(retry);
  }
  // A newer step replaces any pending one, even when the checks below then drop it.
  mStep.reset();
  if (StandsDown(camera, live) || !command->IsComplete()) {
    return;
  }
  // Complete but unanswered means the wait ran out or the reply was lost, so it fails now rather
  // than after the idle wait.
  if (!command->WasAnswered()) {
    StepFailed(camera, command, wasRetry);
    return;
  }
  // Answered: whether the answer leads anywhere shows once the queue runs
  // empty.
  mStep = command;
  mStepWasRetry = wasRetry;
}

void cBringUpWatch::OnIdle(cCameraDevice& camera, bool live) {
  if (!mStep) {
    return;
  }
  if (StandsDown(camera, live)) {
    mStep.reset();
    return;
  }
  if (mIdle.Seconds() < kStepIdleSeconds) {
    return;
  }
  std::shared_ptr<cCameraCommand> step = std::move(mStep);
  StepFailed(camera, step, mStepWasRetry);
}

void cBringUpWatch::StepFailed(cCameraDevice& camera,
                               const std::shared_ptr<cCameraCommand>& step, bool wasRetry) {
  const std::string name = step->BringUpStep();
  // A retry that fails gets no Again(), so a step is asked at most twice before the camera is
  // given up.
  std::shared_ptr<cCameraCommand> again = wasRetry ? nullptr : step->Again();
  if (again) {
    LogMessage("camera %s: its %s led nowhere; asking again", camera.SerialText().c_str(),
               name.c_str());
    mRetries.push_back(again);
    mIdle.Restart();
    camera.QueueCommand(std::move(again));
    return;
  }
  LogMessage("camera %s: its %s led nowhere twice; the camera is given up",
             camera.SerialText().c_str(), name.c_str());
  // Cleared first so that no pending step or queued retry outlives the abandoned bring-up.
  mStep.reset();
  mRetries.clear();
  const std::string condition = name + " Failed";
  camera.AbandonBringUp(condition.c_str());
}

}  // namespace CameraLibrary
