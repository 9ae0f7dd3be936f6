#include "cameralibrary/camera/CommandLoop.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cameralibrary/camera/BringUpWatch.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/CommandQueue.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

namespace {

// Health conditions of the command thread.
constexpr int kConditionAlive = 0;
constexpr int kConditionReceiving = 1;
constexpr int kConditionLargeQueue = 10;

constexpr double kHeartbeatSeconds = 0.5;
constexpr double kNetworkFrameHeartbeatSeconds = 8.0;
constexpr int kLargeQueueCommands = 50;

constexpr auto kBaseStartDelay = std::chrono::milliseconds(20);
constexpr auto kUnsupportedPoll = std::chrono::milliseconds(500);
constexpr auto kStopPoll = std::chrono::milliseconds(100);
constexpr int kQueueWaitMs = 100;
constexpr auto kDeferredPoll = std::chrono::milliseconds(1);
constexpr double kReplyTimeoutSeconds = 3.0;

// Whether unsupported devices are allowed: by the settings of the camera's
// manager, or the process's start-up settings for a camera without one.
bool UnsupportedDevicesAllowed(const cCameraDevice& camera) {
  if (const cCameraHost* manager = camera.Manager()) {
    return manager->AllowsUnsupportedDevices();
  }
  return cCameraLibraryStartupSettings::Instance().AllowUnsupportedDevices != 0;
}

// Waits while the camera is unsupported and unsupported devices are not
// allowed; false when asked to stop meanwhile.
bool PassStartupGate(const cCameraDevice& camera, const std::atomic<bool>& stop) {
  while (!camera.IsSupported() && !UnsupportedDevicesAllowed(camera)) {
    for (auto waited = std::chrono::milliseconds(0); waited < kUnsupportedPoll;
         waited += kStopPoll) {
      if (stop.load()) {
        return false;
      }
      std::this_thread::sleep_for(kStopPoll);
    }
  }
  return !stop.load();
}

// The heartbeats: "Alive" means the thread runs, also while idle.
void ReportHealth(cCameraDevice& camera, const cCommandQueue& queue, double frameHeartbeat) {
  HealthMonitor& health = camera.Health();
  health.Report(kConditionAlive, kHeartbeatSeconds, "Alive");
  if (camera.HasNoTransport() || !camera.IsStarted()) {
    health.Report(kConditionReceiving, frameHeartbeat, "Receiving Frame Data");
  }
  if (queue.Count() > kLargeQueueCommands) {
    health.Report(kConditionLargeQueue, kHeartbeatSeconds, "Large Camera Command Queue");
  }
}

bool IsLive(const cCameraDevice& camera) {
  const cInputBase* input = camera.Input();
  return input != nullptr && !input->IsPlayback();
}

bool IsPlayback(const cCameraDevice& camera) {
  const cInputBase* input = camera.Input();
  return input != nullptr && input->IsPlayback();
}

// Waits for the device's answer to a deferred command: three seconds of
// silence mean the device is gone, except for a bring-up step, which ends
// unanswered for the bring-up watch to ask again. A stop request or a
// disconnection ends the wait.
void AwaitCompletion(cCameraDevice& camera, cCameraCommand& command,
                     const std::atomic<bool>& stop) {
  cSteadyClock clock;
  cStopwatch waited(clock);
  while (!command.IsComplete() && !stop.load() && !camera.IsDisconnected()) {
    if (waited.Seconds() > kReplyTimeoutSeconds) {
      const char* step = command.BringUpStep();
      LogMessage("camera %s did not answer its %s within %.0f seconds", camera.SerialText().c_str(),
                 step != nullptr ? step : "command", kReplyTimeoutSeconds);
      command.OnNoReply();
      if (step == nullptr) {
        camera.OnInputLost();
      }
      command.Complete();
      return;
    }
    std::this_thread::sleep_for(kDeferredPoll);
  }
}

bool IsHardwareTimeQuery(const cCameraCommand& command) {
  return dynamic_cast<const cCommand_QueryHardwareTimeInfo*>(&command) != nullptr;
}

}  // namespace

void cCommandLoop::RunBase(cCameraDevice& camera, cCommandQueue& queue,
                           const std::atomic<bool>& stop) {
  std::this_thread::sleep_for(kBaseStartDelay);
  if (!PassStartupGate(camera, stop)) {
    return;
  }
  // Deferred commands that wait for the queue itself to run empty (a
  // deferred settings initialisation): they are checked once the queue is
  // drained, never waited for on this thread, which must empty the queue.
  std::vector<std::shared_ptr<cCameraCommand>> awaitingQueue;
  cBringUpWatch bringUp;

  while (!stop.load()) {
    queue.WaitForWork(kQueueWaitMs);
    ReportHealth(camera, queue, kHeartbeatSeconds);
    while (!stop.load()) {
      std::shared_ptr<cCameraCommand> command = queue.PopNext();
      if (!command) {
        break;
      }
      ReportHealth(camera, queue, kHeartbeatSeconds);
      const bool live = IsLive(camera);
      if (bringUp.IsStaleRetry(camera, command, live)) {
        command->Complete();
        continue;
      }
      const bool expectsReply = command->ReplyCode() != 0;
      if (expectsReply && live) {
        queue.AwaitReply(command);
      }
      camera.NotifyCameraEvent();
      command->Execute();

      if (command->IsDeferred() && live && !command->IsComplete()) {
        if (expectsReply) {
          AwaitCompletion(camera, *command, stop);
        } else {
          awaitingQueue.push_back(command);
        }
      }
      bringUp.OnCommandRun(camera, command, live);
    }
    std::erase_if(awaitingQueue, [](const auto& command) { return command->IsComplete(); });
    if (awaitingQueue.empty() && !stop.load()) {
      bringUp.OnIdle(camera, IsLive(camera));
    }
    camera.ServiceRestartRequest();
  }
}

void cCommandLoop::RunNetwork(cCameraDevice& camera, cCommandQueue& queue,
                              const std::atomic<bool>& stop) {
  if (!PassStartupGate(camera, stop)) {
    return;
  }
  while (!stop.load()) {
    queue.WaitForWork(kQueueWaitMs);
    ReportHealth(camera, queue, kNetworkFrameHeartbeatSeconds);
    while (!stop.load()) {
      std::shared_ptr<cCameraCommand> command = queue.PopNext();
      if (!command) {
        break;
      }
      ReportHealth(camera, queue, kNetworkFrameHeartbeatSeconds);
      if (!IsHardwareTimeQuery(*command)) {
        camera.NotifyCameraEvent();
      }
      // A command awaiting a reply takes its place in the awaited-reply
      // queue before it runs, but is answered only once the input has sent
      // its datagram: the input sends one command at a time, after those
      // queued before it.
      uint64_t token = 0;
      if (command->ExpectsReply() && IsLive(camera)) {
        token = queue.AwaitReplyOnceSent(command);
      }
      command->Execute();
      if (token != 0) {
        queue.EndExecution(token);
      }
      if (command->ExpectsReply() && IsPlayback(camera)) {
        // A replay has no device to answer: the command ends as one the
        // device left unanswered, so that the camera's bring-up takes the
        // path that needs no answer instead of waiting.
        command->OnNoReply();
        command->Complete();
      }
    }
  }
}

}  // namespace CameraLibrary
