#include "cameralibrary/camera/CameraDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/CameraListener.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/camera/CommandLoop.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

namespace {

// Health conditions raised by the camera base.
constexpr int kConditionFrameQueueOverflow = 9;
constexpr int kConditionHostControllerError = 18;

constexpr double kOverflowReportSeconds = 1.0;
constexpr double kHostControllerErrorSeconds = 30.0;

constexpr auto kRestartDelay = std::chrono::milliseconds(50);

// The largest sensor side a configuration record may give: window
// coordinates are 16-bit.
constexpr int kMaxConfiguredImagerSize = 65536;

// Register reads wait this long for their reply.
constexpr int kRegisterReadLimitMs = 200;

// Shutdown waits at most this long for its last commands to reach the
// device.
constexpr int kShutdownDrainLimitMs = 500;
constexpr int kDrainPollMs = 2;

}  // namespace

cCameraDevice::cCameraDevice() : mFramePool(*this) {}

cCameraDevice::~cCameraDevice() {
  StopDeviceThreads();
  // State 7 without telling the manager: nothing is attached any more, so
  // the illumination and display requests have nowhere to go.
  StoreStateQuietly(kStateDisconnected);
}

void cCameraDevice::StopDeviceThreads() {
  // The command thread goes first: it is the one that talks to the input.
  StopCommandThread();
  if (cInputBase* input = DetachInput()) {
    input->Close();
  }
}

bool cCameraDevice::IsOnOwnThread() const {
  if (mCommandThread.IsCurrent()) {
    return true;
  }
  const cInputBase* input = mInput.load();
  return input != nullptr && input->IsInputThread();
}

void cCameraDevice::SetManager(cCameraHost* manager) {
  mManager.store(manager);
  SetClock(manager != nullptr ? &manager->Clock() : nullptr);
}

void cCameraDevice::SetClock(const cClock* clock) {
  mManagerClock.store(clock);
  mHealth.SetClocks(clock, clock);
}

void cCameraDevice::DetectUpstreamHub() {
  cInputBase* input = mInput.load();
  if (input == nullptr || input->TransportType() != kTransportUSB) {
    return;
  }
  const int32_t kind = input->UpstreamHubKind();
  if (kind >= 0) {
    mUpstreamHubKind.store(kind);
  }
}

// ------------------------------------------------------------------ input callbacks

void cCameraDevice::OnDataReceived(const uint8_t* data, int32_t length) {
  const uint64_t now = HighResolutionTicks();
  OfferRawData(data, length);
  ProcessFramePacket(data, length, now, now);
}

void cCameraDevice::OnControlReceived(const uint8_t* data, int32_t length) {
  if (mObserveRawData.load()) {
    mModules.ForEach([&](cCameraModule& module) { module.OnControlPacket(*this, data, length); });
  }
}

void cCameraDevice::OnInputNotice(const uint8_t* notice, int32_t length) {
  mModules.ForEach([&](cCameraModule& module) { module.OnCameraNotice(*this, notice, length); });
}

void cCameraDevice::OnInputLost() {
  if (State() == kStateDisconnected) {
    return;
  }
  mCommands.Drain();
  const bool hasTransport = !HasNoTransport();
  SetState(kStateDisconnected);
  cCameraHost* manager = mManager.load();
  if (hasTransport && IsSyncDevice() && manager != nullptr) {
    manager->SyncDeviceLost(*this);
  }
}

void cCameraDevice::AbandonBringUp(const char* condition) {
  // The report must show although the camera is still young: a quiet period
  // hides passing errors, and this one is final.
  Health().Quiet(0);
  Health().Report(kConditionBringUpFailed, kBringUpFailedSeconds, condition);
  OnInputLost();
}

void cCameraDevice::OnConfiguration(const cVirtualConfigurationData& configuration) {
  // A record whose sensor is empty or wider than the 16-bit window
  // coordinates can hold describes no device: it is refused.
  if (configuration.ImagerWidth <= 0 || configuration.ImagerHeight <= 0 ||
      configuration.ImagerWidth > kMaxConfiguredImagerSize ||
      configuration.ImagerHeight > kMaxConfiguredImagerSize) {
    LogMessage("ignored a configuration record with a %d x %d sensor", configuration.ImagerWidth,
               configuration.ImagerHeight);
    return;
  }
  SetName(configuration.Name);
  mHardwareRevision.store(0);
  mModelVariant.store(configuration.ModelVariant);
  SetSerial(configuration.Serial);
  mRevision.store(configuration.Revision);
  mFrameRate.store(configuration.FrameRate);
  SetSerialText(std::to_string(configuration.Serial));
  mIdentityByte7.store(0);
  mInterfaceByte.store(0);
  mExposure.store(55);
  mThreshold.store(160);
  mIntensity.store(15);
  if (configuration.CameraID != 0) {
    mCameraIDValue.store(configuration.CameraID);
    mHasCameraIDFlag.store(true);
  }
  SetImagerSize(configuration.ImagerWidth, configuration.ImagerHeight);
  Window full;
  full.Set(0, 0, static_cast<uint16_t>(configuration.ImagerWidth - 1),
           static_cast<uint16_t>(configuration.ImagerHeight - 1));
  SetCurrentWindow(full);
  SetRequestedWindow(full);
  MarkInitialized();
}

void cCameraDevice::OnHostControllerError() {
  mHealth.Report(kConditionHostControllerError, kHostControllerErrorSeconds,
                 "Host Controller Error");
  mRestartPending.store(true);
}

void cCameraDevice::OnLinkValue(float /*value*/) {}

// ------------------------------------------------------------------ attach, start, stop

void cCameraDevice::AdoptInput(cInputBase* input) {
  mInput.store(input);
  input->Attach(this);
  mTransportType.store(input->TransportType());
  StoreText(mLocation, input->Location());
}

void cCameraDevice::OfferRawData(const uint8_t* data, int32_t length) {
  if (mObserveRawData.load()) {
    mModules.ForEach([&](cCameraModule& module) { module.OnDataPacket(*this, data, length); });
  }
}

void cCameraDevice::OfferOutgoingData(const uint8_t* data, int32_t length) {
  if (mObserveRawData.load()) {
    mModules.ForEach([&](cCameraModule& module) { module.OnOutgoingPacket(*this, data, length); });
  }
}

bool cCameraDevice::DecompressWithModules(const uint8_t* data, int32_t length, Frame& frame,
                                          int32_t width, int32_t height) {
  return mModules.First([&](cCameraModule& module) {
    return module.Decompress(*this, data, length, frame, width, height);
  });
}

bool cCameraDevice::DecompressToRGBAWithModules(const uint8_t* data, int32_t length, Frame& frame,
                                                int32_t width, int32_t height, uint8_t* buffer,
                                                int32_t bufferLength) {
  return mModules.First([&](cCameraModule& module) {
    return module.DecompressToRGBA(*this, data, length, frame, width, height, buffer, bufferLength);
  });
}

void cCameraDevice::AttachInput(cInputBase* input) {
  if (input == nullptr) {
    return;
  }
  AdoptInput(input);
  const sAttachSequence sequence = AttachSequence();
  QueueCommand(std::make_shared<cCommand_Open>(sequence.OpenMode));
  if (sequence.SoftReset) {
    QueueCommand(std::make_shared<cCommand_SoftReset>());
  } else {
    QueueCommand(std::make_shared<cCommand_TurnVideoOff>());
  }
  QueueCommand(std::make_shared<cCommand_ReadConfigData>());
  if (sequence.ReadStatus) {
    QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
  }
  StartCommandThread();
}

cInputBase* cCameraDevice::DetachInput() {
  cInputBase* input = nullptr;
  {
    // Whoever sends through the input finishes first: the owner may free
    // the input once it has been let go of.
    std::unique_lock<std::mutex> lock(mSendLock);
    input = mInput.exchange(nullptr);
    mSends.WaitForOtherThreads(lock);
  }
  if (input != nullptr) {
    input->Detach();
  }
  return input;
}

void cCameraDevice::OpenInput(int mode) {
  if (cInputBase* input = mInput.load()) {
    input->SetOpenMode(mode);
    input->Open();
  }
}

void cCameraDevice::Start() {
  mStarted.store(true);
  RestartFrameTimer();
}

void cCameraDevice::Stop(bool /*flag*/) {
  mStarted.store(false);
  mHasCameraIDFlag.store(false);
}

void cCameraDevice::Shutdown() {
  if (mCommandThread.IsCurrent()) {
    // The command thread cannot wait for itself: the last requests go out
    // directly, and the thread ends when it returns from this command.
    IlluminationOff();
    ApplyNumeric(false, 0);
    mCommandThread.RequestStop();
  } else {
    // The command thread stays the only writer: the last requests are
    // queued behind whatever is pending, and the thread is given a bounded
    // time to send them before it is stopped.
    if (mCommandThread.IsRunning() && !IsDisconnected()) {
      QueueCommand(std::make_shared<cCommand_IlluminationOff>());
      QueueCommand(std::make_shared<cCommand_SetNumeric>(0, 0));
      cSteadyClock clock;
      cStopwatch waited(clock);
      WaitForQueueToEmpty(kShutdownDrainLimitMs);
      // A transport that delivers commands later (a network connection
      // waits for each acknowledgement) gets the rest of the time.
      cInputBase* input = mInput.load();
      while (input != nullptr && input->PendingCommands() > 0 &&
             waited.Seconds() * 1000 < kShutdownDrainLimitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPollMs));
      }
    }
    StopCommandThread();
  }
  if (cInputBase* input = DetachInput()) {
    input->Close();
  }
  // The input is detached, so the manager is not told.
  SetState(kStateDisconnected);
}

// ------------------------------------------------------------------ command queue

std::shared_ptr<cCameraCommand> cCameraDevice::QueueCommand(
    std::shared_ptr<cCameraCommand> command) {
  if (!command) {
    return command;
  }
  command->SetCamera(this);
  mCommands.Push(command);
  return command;
}

bool cCameraDevice::WaitForQueueToEmpty(int limitMs) {
  // A marker behind everything queued: once it has run, so has the rest.
  auto marker = std::make_shared<cCommand_Barrier>();
  QueueCommand(marker);
  return WaitForCommand(marker, limitMs);
}

bool cCameraDevice::IsCommandQueueEmpty() const {
  return mCommands.IsEmpty();
}

int cCameraDevice::ReadRegister(int reg) {
  auto command = std::make_shared<cCommand_RegRead>(static_cast<uint8_t>(reg));
  // A read given up a moment ago holds back reads until its late reply
  // could no longer come: that time does not count against this read.
  const int limitMs =
      kRegisterReadLimitMs + static_cast<int>(mCommands.HeldFor(command->ReplyCode()).count());
  if (mCommandThread.IsCurrent()) {
    // On the command thread a queued read would wait behind this very call:
    // send it now and wait for the reply.
    command->SetCamera(this);
    cInputBase* input = mInput.load();
    if (input != nullptr && !input->IsPlayback()) {
      mCommands.AwaitReply(command);
    }
    command->Execute();
  } else {
    QueueCommand(command);
  }
  if (!WaitForCommand(command, limitMs)) {
    // Given up: a reply that comes later must go to the command it answers.
    mCommands.Cancel(command.get());
    return 0;
  }
  return std::max(command->Value(), 0);
}

void cCameraDevice::ServiceRestartRequest() {
  if (!mRestartPending.exchange(false)) {
    return;
  }
  if (mRestartEnabled.load() && !IsDisconnected()) {
    std::this_thread::sleep_for(kRestartDelay);
    InputStopDataReader();
    InputRestartDataReader();
  }
}

// ------------------------------------------------------------------ command thread

namespace {
thread_local bool tOnCommandThread = false;
}  // namespace

bool cCameraDevice::OnAnyCommandThread() {
  return tOnCommandThread;
}

void cCameraDevice::StartCommandThread() {
  if (mCommandThread.IsRunning() || mCommands.IsClosed()) {
    return;
  }
  // Named after its device, so that a log line about it says whose it is.
  const cInputBase* input = mInput.load();
  const std::string serial = input != nullptr ? input->SerialString() : std::string();
  mCommandThread.Start(
      serial.empty() ? "command" : "command " + serial,
      [this](const std::atomic<bool>& stop) {
        tOnCommandThread = true;
        CommandThread(stop);
      },
      cThread::ePriority::Highest);
}

std::shared_ptr<cCameraCommand> cCameraDevice::OnCommandThread(std::function<void()> work) {
  if (mCommandThread.IsCurrent() || (!mCommandThread.IsRunning() && !mCommands.IsClosed())) {
    work();
    return nullptr;
  }
  return QueueCommand(std::make_shared<cCommand_Run>(std::move(work)));
}

void cCameraDevice::StopCommandThread() {
  mCommandThread.RequestStop();
  mCommands.Wake();
  if (!mCommandThread.IsCurrent()) {
    mCommandThread.Stop();
  }
  mCommands.Close();
}

void cCameraDevice::CommandThread(const std::atomic<bool>& stop) {
  cCommandLoop::RunBase(*this, mCommands, stop);
}

// ------------------------------------------------------------------ device requests

int cCameraDevice::SendControlData(const uint8_t* data, int32_t length) {
  OfferOutgoingData(data, length);
  return SendToInput(data, length);
}

int cCameraDevice::SendToInput(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) {
    return 0;
  }
  if (!OnAnyCommandThread()) {
    if (mCommands.IsClosed()) {
      return 0;  // stopped for good: nothing more goes to the device
    }
    if (mCommandThread.IsRunning()) {
      ++mOffThreadWrites;
      std::vector<uint8_t> copy(data, data + length);
      OnCommandThread([this, copy = std::move(copy)] {
        SendToInput(copy.data(), static_cast<int32_t>(copy.size()));
      });
      return length;
    }
  }
  cInputBase* input = nullptr;
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    input = mInput.load();
    if (input == nullptr) {
      return 0;
    }
    mSends.Enter();
  }
  // A datagram of a command that awaits a reply is tracked until it leaves,
  // so that no answer reaches that command before the device has it.
  const uint64_t token = mCommands.TokenForSend();
  const int sent = token != 0 ? input->SendTrackedCommand(data, length, token)
                              : input->SendCommand(data, length);
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    mSends.Leave();
  }
  mSends.NotifyLeft();
  return sent;
}

void cCameraDevice::OnCommandSent(uint64_t token, uint8_t sequence) {
  mCommands.CommandSent(token, sequence);
}

int cCameraDevice::SendCommandPacket(const uint8_t* data, int32_t length) {
  return SendControlData(data, length);
}

uint32_t cCameraDevice::ImageChecksum(const uint8_t* data, int32_t length) const {
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    sum = (sum + data[i]) ^ (static_cast<uint32_t>(data[i]) << 4);
  }
  return sum;
}

void cCameraDevice::IdentifyModel() {
  SetImagerSize(0, 0);
  SetCurrentWindow(Window());
}

void cCameraDevice::QueueInitializeCamera() {
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

void cCameraDevice::QueueInitializeCameraAgain() {
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

void cCameraDevice::InitializeSettings() {
  SetState(kStateInitializingSettings);
  mFramePool.Reset();
}

bool cCameraDevice::InputStopDataReader() {
  cInputBase* input = mInput.load();
  return input != nullptr && input->StopDataReader();
}

bool cCameraDevice::InputRestartDataReader() {
  cInputBase* input = mInput.load();
  return input != nullptr && input->RestartDataReader();
}

void cCameraDevice::SetImagerMode(int mode) {
  mImagerMode.store(mode);
  OnCommandThread([this] { ImagerSetup(); });
}

void cCameraDevice::ApplyExposure(int value) {
  mExposure.store(value);
}

// The base camera sends nothing to a device: these defaults only keep the
// camera's own view of the settings. The device classes send them.
void cCameraDevice::ApplyThreshold(int value) {
  mThreshold.store(value);
}

void cCameraDevice::ApplyIntensity(int /*value*/) {}

void cCameraDevice::IlluminationOff() {}

void cCameraDevice::ApplyVideoType(int /*mode*/) {
  UpdateWindow();
}

void cCameraDevice::ApplyFrameRate(int /*rate*/) {}

void cCameraDevice::ApplyFrameDecimation(int /*value*/) {
  mFrameDecimation.store(0);
}

void cCameraDevice::ApplyGrayscaleDecimation(int value) {
  StoreGrayscaleDecimation(value);
}

void cCameraDevice::ApplyWindow(int left, int top, int right, int bottom) {
  RequestClippedWindow(left, top, right, bottom);
  UpdateWindow();
}

double cCameraDevice::SecondsSinceLastPacket() const {
  std::lock_guard<std::mutex> lock(mFrameTimerLock);
  return mFrameTimer.Seconds();
}

void cCameraDevice::RestartFrameTimer() {
  std::lock_guard<std::mutex> lock(mFrameTimerLock);
  mFrameTimer.Restart();
}

std::shared_ptr<Frame> cCameraDevice::GetNextFrame() {
  return mFramePool.PopFrame();
}

std::shared_ptr<Frame> cCameraDevice::GetLatestFrame() {
  std::shared_ptr<Frame> latest = mFramePool.PopFrame();
  if (!latest) {
    return latest;
  }
  while (std::shared_ptr<Frame> next = mFramePool.PopFrame()) {
    latest = std::move(next);  // the older frame goes back to the pool
  }
  return latest;
}

void cCameraDevice::DiscardQueuedFrames() {
  while (GetNextFrame()) {
  }
}

bool cCameraDevice::AllFramesReturned() const {
  return mFramePool.AllFramesReturned();
}

float cCameraDevice::DataRate() const {
  return mDataRate.Rate();
}

void cCameraDevice::AddModule(cCameraModule* module) {
  if (module == nullptr) {
    return;
  }
  module->OnAttach(*this);
  mModules.Add(module);
  DiscardQueuedFrames();
}

void cCameraDevice::RemoveModule(cCameraModule* module) {
  mModules.Remove(module);
}

void cCameraDevice::AddListener(cCameraListener* listener) {
  mListeners.Add(listener);
}

void cCameraDevice::RemoveListener(cCameraListener* listener) {
  mListeners.Remove(listener);
}

std::shared_ptr<Frame> cCameraDevice::TakeFrame() {
  std::shared_ptr<Frame> frame = mFramePool.TakeFrame();
  if (frame) {
    return frame;
  }
  mHealth.Report(kConditionFrameQueueOverflow, kOverflowReportSeconds, "Frame Queue Overflow");
  LogDebug(eLogCategory::Frames, "%s: every frame is in use; a frame is dropped",
           SerialText().c_str());
  mListeners.ForEach([&](cCameraListener& listener) { listener.FrameQueueOverflow(*this); });
  mModules.ForEach([&](cCameraModule& module) { module.OnFrameQueueOverflow(*this); });
  return nullptr;
}

void cCameraDevice::NotifyFrameBuilt(Frame& frame) {
  mModules.ForEach([&](cCameraModule& module) { module.OnFrameBuilt(*this, frame); });
}

void cCameraDevice::DeliverFrame(const std::shared_ptr<Frame>& frame) {
  if (!frame) {
    return;
  }
  mLastFrameID.store(frame->FrameID());
  // Every module is asked, even after one has taken the frame.
  bool consumed = false;
  mModules.ForEach(
      [&](cCameraModule& module) { consumed = module.ConsumeFrame(*this, frame) || consumed; });
  if (consumed) {
    return;
  }
  mFramePool.PushFrame(frame);
  mListeners.ForEach([&](cCameraListener& listener) { listener.FrameAvailable(*this); });
}

void cCameraDevice::DrawModuleOverlays(const Frame& frame, Bitmap& bitmap) {
  mModules.ForEach([&](cCameraModule& module) { module.DrawOverlay(*this, frame, bitmap); });
}

void cCameraDevice::NotifyCameraEvent() {
  mModules.ForEach([&](cCameraModule& module) { module.OnCameraEvent(*this); });
}

void cCameraDevice::NotifySyncToggle() {
  mListeners.ForEach([&](cCameraListener& listener) { listener.SyncToggle(*this); });
}

}  // namespace CameraLibrary
