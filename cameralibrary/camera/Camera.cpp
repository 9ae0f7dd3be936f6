#include "cameralibrary/camera/Camera.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/CameraListener.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/camera/CommandLoop.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Identity.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

namespace {

// Health conditions raised by the camera base.
constexpr int kConditionAlive = 0;
constexpr int kConditionReceiving = 1;
constexpr int kConditionFrameQueueOverflow = 9;
constexpr int kConditionHostControllerError = 18;

constexpr double kOverflowReportSeconds = 1.0;
constexpr double kHostControllerErrorSeconds = 30.0;
constexpr double kSettingsQuietSeconds = 5.0;

constexpr auto kRestartDelay = std::chrono::milliseconds(50);

// The largest sensor side a configuration record may give: window
// coordinates are 16-bit.
constexpr int kMaxConfiguredImagerSize = 65536;

// Register reads wait this long for their reply.
constexpr int kRegisterReadLimitMs = 200;
constexpr int kWaitPollMs = 10;

// Shutdown waits at most this long for its last commands to reach the
// device.
constexpr int kShutdownDrainLimitMs = 500;
constexpr int kDrainPollMs = 2;

}  // namespace

// ------------------------------------------------------------------ identity

void sCameraIdentity::ToBytes(uint8_t bytes[16]) const {
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(First >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(Second >> (8 * i));
  }
}

sCameraIdentity sCameraIdentity::FromBytes(const uint8_t bytes[16]) {
  sCameraIdentity identity;
  for (int i = 0; i < 8; ++i) {
    identity.First |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    identity.Second |= static_cast<uint64_t>(bytes[8 + i]) << (8 * i);
  }
  return identity;
}

const char* StateName(int state) {
  switch (state) {
    case kStateUninitialized:
      return "Uninitialized";
    case kStateInitializingFPGA:
      return "Initializing FPGA";
    case kStateInitializingSettings:
      return "Initializing Settings";
    case kStateInitialized:
      return "Initialized";
    case kStateDisconnected:
      return "Disconnected";
    case kStateShutdown:
      return "Shutdown";
    default:
      return "Unknown";
  }
}

Camera::Camera() : mFramePool(*this) {
  // The identity packs the UUID's time fields (read as the big-endian numbers
  // they are) into the first value and its last eight bytes into the second.
  uint8_t uuid[16];
  NewSequentialUuid(uuid);
  const uint64_t timeLow =
      (static_cast<uint64_t>(uuid[0]) << 24) | (uuid[1] << 16) | (uuid[2] << 8) | uuid[3];
  const uint64_t timeMid = static_cast<uint64_t>((uuid[4] << 8) | uuid[5]);
  const uint64_t timeHigh = static_cast<uint64_t>((uuid[6] << 8) | uuid[7]);
  mIdentity.First = (timeLow << 32) | (timeMid << 16) | timeHigh;
  std::memcpy(&mIdentity.Second, uuid + 8, 8);

  uint8_t identity[16];
  mIdentity.ToBytes(identity);
  mHealth.SetCameraIdentity(identity);
  mHealth.SetInactiveText(kConditionReceiving, "Not Receiving Frames");
  mHealth.SetInactiveText(kConditionAlive, "Camera Is Dead");
  mStartupOption = cCameraLibraryStartupSettings::Instance().CameraOptionValue != 0;
}

Camera::~Camera() {
  StopDeviceThreads();
  // State 7 without telling the manager: nothing is attached any more, so
  // the illumination and display requests have nowhere to go.
  mState.store(kStateDisconnected);
}

void Camera::StopDeviceThreads() {
  // The command thread goes first: it is the one that talks to the input.
  StopCommandThread();
  if (cInputBase* input = DetachInput()) {
    input->Close();
  }
}

bool Camera::IsOnOwnThread() const {
  if (mCommandThread.IsCurrent()) {
    return true;
  }
  const cInputBase* input = mInput.load();
  return input != nullptr && input->IsInputThread();
}

void Camera::SetManager(cCameraHost* manager) {
  mManager.store(manager);
  SetClock(manager != nullptr ? &manager->Clock() : nullptr);
}

void Camera::SetClock(const cClock* clock) {
  mManagerClock.store(clock);
  mHealth.SetClocks(clock, clock);
}

cFrameSource::sFrameOrigin Camera::FrameOrigin() const {
  sFrameOrigin origin;
  origin.Serial = Serial();
  origin.ModelByte = Revision();
  if (HasCameraID()) {
    origin.CameraID = static_cast<uint32_t>(CameraID());
  }
  origin.IsCamera = IsCamera();
  origin.IsSyncDevice = IsSyncDevice();
  origin.IsMultiImager = IsMultiImager();
  origin.IsColorCamera = IsColorCamera();
  origin.IsBaseUnit = IsBaseUnit();
  origin.IsFilterSwitchAvailable = IsFilterSwitchAvailable();
  origin.IsSynchronizedMode = IsSynchronizedMode(VideoMode());
  origin.SupportsHardwareTimeInfo = SupportsHardwareTimeInfo();
  return origin;
}

void Camera::FrameImageSize(int& width, int& height) const {
  float scale = 1.0f;
  ImageSize(VideoMode(), width, height, scale);
}

double Camera::ManagerClockNow() const {
  const cClock* clock = mManagerClock.load();
  return clock != nullptr ? clock->Now() : 0.0;
}

std::string Camera::Name() const {
  std::lock_guard<std::mutex> lock(mTextLock);
  return mName;
}

void Camera::SetName(const std::string& name) {
  StoreText(mName, name);
}

std::string Camera::SerialText() const {
  std::lock_guard<std::mutex> lock(mTextLock);
  return mSerialText;
}

void Camera::SetSerialText(const std::string& text) {
  StoreText(mSerialText, text);
}

std::string Camera::Location() const {
  std::lock_guard<std::mutex> lock(mTextLock);
  return mLocation;
}

void Camera::DetectUpstreamHub() {
  cInputBase* input = mInput.load();
  if (input == nullptr || input->TransportType() != kTransportUSB) {
    return;
  }
  const int32_t kind = input->UpstreamHubKind();
  if (kind >= 0) {
    mUpstreamHubKind.store(kind);
  }
}

void Camera::StoreText(char (&field)[kTextCapacity], const std::string& text) {
  std::lock_guard<std::mutex> lock(mTextLock);
  std::snprintf(field, kTextCapacity, "%s", text.c_str());
}

// ------------------------------------------------------------------ state

void Camera::SetState(int state) {
  int previous = mState.load();
  do {
    if (state == previous || previous == kStateDisconnected) {
      return;
    }
  } while (!mState.compare_exchange_weak(previous, state));

  if (state == kStateDisconnected) {
    cCameraHost* manager = mManager.load();
    if (manager != nullptr && mInput.load() != nullptr) {
      manager->CameraDisconnected(*this);
    }
    return;
  }
  if (previous == kStateInitialized) {
    return;
  }
  cCameraHost* manager = mManager.load();
  if (state == kStateInitialized && manager != nullptr) {
    manager->CameraInitialized(*this);
  }
}

void Camera::MarkInitialized() {
  int previous = mState.load();
  do {
    if (previous == kStateInitialized || previous == kStateDisconnected) {
      return;
    }
  } while (!mState.compare_exchange_weak(previous, kStateInitialized));
  if (cCameraHost* manager = mManager.load()) {
    manager->CameraInitialized(*this);
  }
}

// ------------------------------------------------------------------ input callbacks

void Camera::OnDataReceived(const uint8_t* data, int32_t length) {
  const uint64_t now = HighResolutionTicks();
  OfferRawData(data, length);
  ProcessFramePacket(data, length, now, now);
}

void Camera::OnControlReceived(const uint8_t* data, int32_t length) {
  if (mObserveRawData.load()) {
    mModules.ForEach([&](cCameraModule& module) { module.OnControlPacket(*this, data, length); });
  }
}

void Camera::OnInputNotice(const uint8_t* notice, int32_t length) {
  mModules.ForEach([&](cCameraModule& module) { module.OnCameraNotice(*this, notice, length); });
}

void Camera::OnInputLost() {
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

void Camera::OnConfiguration(const cVirtualConfigurationData& configuration) {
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

void Camera::OnHostControllerError() {
  mHealth.Report(kConditionHostControllerError, kHostControllerErrorSeconds,
                 "Host Controller Error");
  mRestartPending.store(true);
}

void Camera::OnLinkValue(float /*value*/) {}

// ------------------------------------------------------------------ attach, start, stop

void Camera::AdoptInput(cInputBase* input) {
  mInput.store(input);
  input->Attach(this);
  mTransportType.store(input->TransportType());
  StoreText(mLocation, input->Location());
}

void Camera::OfferRawData(const uint8_t* data, int32_t length) {
  if (mObserveRawData.load()) {
    mModules.ForEach([&](cCameraModule& module) { module.OnDataPacket(*this, data, length); });
  }
}

void Camera::OfferOutgoingData(const uint8_t* data, int32_t length) {
  if (mObserveRawData.load()) {
    mModules.ForEach([&](cCameraModule& module) { module.OnOutgoingPacket(*this, data, length); });
  }
}

bool Camera::DecompressWithModules(const uint8_t* data, int32_t length, Frame& frame, int32_t width,
                                   int32_t height) {
  return mModules.First([&](cCameraModule& module) {
    return module.Decompress(*this, data, length, frame, width, height);
  });
}

bool Camera::DecompressToRGBAWithModules(const uint8_t* data, int32_t length, Frame& frame,
                                         int32_t width, int32_t height, uint8_t* buffer,
                                         int32_t bufferLength) {
  return mModules.First([&](cCameraModule& module) {
    return module.DecompressToRGBA(*this, data, length, frame, width, height, buffer, bufferLength);
  });
}

void Camera::StoreObjectModeSettings(const sObjectModeSettings& settings) {
  std::lock_guard<std::mutex> lock(mObjectModeLock);
  mObjectModeSettings = settings;
}

void Camera::AttachInput(cInputBase* input) {
  if (input == nullptr) {
    return;
  }
  AdoptInput(input);
  QueueCommand(std::make_shared<cCommand_Open>(0));
  QueueCommand(std::make_shared<cCommand_TurnVideoOff>());
  QueueCommand(std::make_shared<cCommand_ReadConfigData>());
  QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
  StartCommandThread();
}

cInputBase* Camera::DetachInput() {
  cInputBase* input = mInput.exchange(nullptr);
  if (input != nullptr) {
    input->Detach();
  }
  return input;
}

void Camera::OpenInput(int mode) {
  if (cInputBase* input = mInput.load()) {
    input->SetOpenMode(mode);
    input->Open();
  }
}

void Camera::Start() {
  mStarted.store(true);
  RestartFrameTimer();
}

void Camera::Stop(bool /*flag*/) {
  mStarted.store(false);
  mHasCameraIDFlag.store(false);
}

void Camera::Shutdown() {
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

std::shared_ptr<cCameraCommand> Camera::QueueCommand(std::shared_ptr<cCameraCommand> command) {
  if (!command) {
    return command;
  }
  command->SetCamera(this);
  mCommands.Push(command);
  return command;
}

bool Camera::WaitForCommand(const std::shared_ptr<cCameraCommand>& command, int limitMs) {
  if (!command) {
    return false;
  }
  for (int waited = 0;; waited += kWaitPollMs) {
    if (command->IsComplete()) {
      return true;
    }
    if (waited >= limitMs) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
}

bool Camera::WaitForQueueToEmpty(int limitMs) {
  // A marker behind everything queued: once it has run, so has the rest.
  auto marker = std::make_shared<cCommand_Barrier>();
  QueueCommand(marker);
  return WaitForCommand(marker, limitMs);
}

bool Camera::IsCommandQueueEmpty() const {
  return mCommands.IsEmpty();
}

int Camera::ReadRegister(int reg) {
  auto command = std::make_shared<cCommand_RegRead>(static_cast<uint8_t>(reg));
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
  if (!WaitForCommand(command, kRegisterReadLimitMs)) {
    // Given up: a reply that comes later must go to the command it answers.
    mCommands.Cancel(command.get());
    return 0;
  }
  return std::max(command->Value(), 0);
}

void Camera::ServiceRestartRequest() {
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

void Camera::StartCommandThread() {
  if (mCommandThread.IsRunning() || mCommands.IsClosed()) {
    return;
  }
  mCommandThread.Start([this](const std::atomic<bool>& stop) { CommandThread(stop); },
                       cThread::ePriority::Highest);
}

void Camera::StopCommandThread() {
  mCommandThread.RequestStop();
  mCommands.Wake();
  if (!mCommandThread.IsCurrent()) {
    mCommandThread.Stop();
  }
  mCommands.Close();
}

void Camera::CommandThread(const std::atomic<bool>& stop) {
  cCommandLoop::RunBase(*this, mCommands, stop);
}

// ------------------------------------------------------------------ device requests

int Camera::SendControlData(const uint8_t* data, int32_t length) {
  OfferOutgoingData(data, length);
  return SendToInput(data, length);
}

int Camera::SendToInput(const uint8_t* data, int32_t length) {
  cInputBase* input = mInput.load();
  if (input == nullptr) {
    return 0;
  }
  // A datagram of a command that awaits a reply is tracked until it leaves,
  // so that no answer reaches that command before the device has it.
  const uint64_t token = mCommands.TokenForSend();
  return token != 0 ? input->SendTrackedCommand(data, length, token)
                    : input->SendCommand(data, length);
}

void Camera::OnCommandSent(uint64_t token) {
  mCommands.CommandSent(token);
}

int Camera::SendCommandPacket(const uint8_t* data, int32_t length) {
  return SendControlData(data, length);
}

uint32_t Camera::ImageChecksum(const uint8_t* data, int32_t length) const {
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    sum = (sum + data[i]) ^ (static_cast<uint32_t>(data[i]) << 4);
  }
  return sum;
}

void Camera::IdentifyModel() {
  SetImagerSize(0, 0);
  SetCurrentWindow(Window());
}

void Camera::QueueInitializeCamera() {
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

void Camera::QueueInitializeCameraAgain() {
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

void Camera::InitializeSettings() {
  SetState(kStateInitializingSettings);
  mFramePool.Reset();
}

bool Camera::InputStopDataReader() {
  cInputBase* input = mInput.load();
  return input != nullptr && input->StopDataReader();
}

bool Camera::InputRestartDataReader() {
  cInputBase* input = mInput.load();
  return input != nullptr && input->RestartDataReader();
}

// ------------------------------------------------------------------ settings

void Camera::SetExposure(int value) {
  if (value == mExposure.load()) {
    return;
  }
  mExposure.store(value);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetExposure>(value));
  cCameraHost* manager = mManager.load();
  if (!HasNoTransport() && IsCamera() && manager != nullptr) {
    manager->ShareExposure();
  }
}

void Camera::SetThreshold(int value) {
  if (value == mThreshold.load()) {
    return;
  }
  QueueCommand(std::make_shared<cCommand_SetThreshold>(value));
}

void Camera::SetIntensity(int value) {
  if (value == mIntensity.load()) {
    return;
  }
  mIntensity.store(value);
  QueueCommand(std::make_shared<cCommand_SetIntensity>(value));
}

void Camera::SetShutterDelay(int value) {
  if (value == mShutterDelay.load()) {
    return;
  }
  mShutterDelay.store(value);
  QueueCommand(std::make_shared<cCommand_SetShutterDelay>(value));
}

void Camera::SetStrobeOffset(int value) {
  if (value == mStrobeOffset.load()) {
    return;
  }
  mStrobeOffset.store(value);
  QueueCommand(std::make_shared<cCommand_SetStrobeOffset>(value));
}

void Camera::SetFrameRate(int rate) {
  if (rate == mFrameRate.load()) {
    return;
  }
  mFrameRate.store(rate);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetFrameRate>(rate));
  cCameraHost* manager = mManager.load();
  if (IsCamera() && IsUSB() && !HasNoTransport() && manager != nullptr) {
    manager->ShareFrameRate(*this, false);
  }
}

void Camera::SetFrameDecimation(int value) {
  QueueCommand(std::make_shared<cCommand_SetFrameDecimation>(value));
}

void Camera::SetIRFilter(bool on) {
  mIRFilter.store(on);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetIRFilter>(on ? 1 : 0));
}

void Camera::SetVideoType(int mode) {
  mVideoMode.store(mode);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetVideoType>(mode));
}

void Camera::SetWindow(int left, int top, int right, int bottom) {
  QueueCommand(std::make_shared<cCommand_SetWindow>(left, right, top, bottom));
}

void Camera::SetObjectModeSettings(sObjectModeSettings& settings) {
  settings.Clamp();
  {
    std::lock_guard<std::mutex> lock(mObjectModeLock);
    if (settings == mObjectModeSettings) {
      return;
    }
    mObjectModeSettings = settings;
  }
  QueueCommand(std::make_shared<cCommand_SetObjectModeSettings>(settings));
}

sObjectModeSettings Camera::ObjectModeSettings() const {
  std::lock_guard<std::mutex> lock(mObjectModeLock);
  return mObjectModeSettings;
}

void Camera::SetNumeric(bool on, int value) {
  QueueCommand(std::make_shared<cCommand_SetNumeric>(on ? 1 : 0, value));
}

void Camera::SetImagerMode(int mode) {
  mImagerMode.store(mode);
  ImagerSetup();
}

void Camera::ApplyExposure(int value) {
  mExposure.store(value);
}

// The base camera sends nothing to a device: these defaults only keep the
// camera's own view of the settings. The device classes send them.
void Camera::ApplyThreshold(int value) {
  mThreshold.store(value);
}

void Camera::ApplyIntensity(int /*value*/) {}

void Camera::IlluminationOff() {}

void Camera::ApplyVideoType(int /*mode*/) {
  UpdateWindow();
}

void Camera::ApplyFrameRate(int /*rate*/) {}

void Camera::ApplyFrameDecimation(int /*value*/) {
  mFrameDecimation.store(0);
}

void Camera::ApplyGrayscaleDecimation(int value) {
  StoreGrayscaleDecimation(value);
}

void Camera::StoreGrayscaleDecimation(int value) {
  mGrayscaleDecimation.store(std::clamp(value, 0, 4));
  UpdateWindow();
}

void Camera::ApplyWindow(int left, int top, int right, int bottom) {
  RequestClippedWindow(left, top, right, bottom);
  UpdateWindow();
}

void Camera::UpdateWindow() {
  const Window requested = RequestedWindow();
  const uint16_t left = requested.Left;
  const uint16_t top = requested.Top;
  const uint16_t width = requested.Width();
  const uint16_t height = requested.Height();
  const int decimation = GrayscaleDecimation();
  int shift = 0;
  if (VideoMode() == 1 && decimation == 2) {
    shift = 1;
  } else if (VideoMode() == 1 && decimation == 4) {
    shift = 2;
  }
  Window current;
  current.Set(static_cast<uint16_t>(left >> shift), static_cast<uint16_t>(top >> shift),
              static_cast<uint16_t>(((width + left) >> shift) - 1),
              static_cast<uint16_t>(((height + top) >> shift) - 1));
  SetCurrentWindow(current);
}

Window Camera::RequestedWindow() const {
  std::lock_guard<std::mutex> lock(mWindowLock);
  return mRequestedWindow;
}

void Camera::SetRequestedWindow(const Window& window) {
  std::lock_guard<std::mutex> lock(mWindowLock);
  mRequestedWindow = window;
}

Window Camera::RequestClippedWindow(int left, int top, int right, int bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::max(std::min(right, ImagerWidth() - 1), left);
  bottom = std::max(std::min(bottom, ImagerHeight() - 1), top);
  Window requested;
  requested.Set(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                static_cast<uint16_t>(right), static_cast<uint16_t>(bottom));
  SetRequestedWindow(requested);
  return requested;
}

void Camera::SetCurrentWindow(const Window& window) {
  std::lock_guard<std::mutex> lock(mWindowLock);
  static_cast<Window&>(*this) = window;
}

Window Camera::CurrentWindow() const {
  std::lock_guard<std::mutex> lock(mWindowLock);
  return static_cast<const Window&>(*this);
}

void Camera::SetImagerSize(int width, int height) {
  mImagerWidthValue.store(width);
  mImagerHeightValue.store(height);
}

void Camera::DefaultWindow(int& left, int& top, int& right, int& bottom) const {
  left = 0;
  top = 0;
  right = ImagerWidth() - 1;
  bottom = ImagerHeight() - 1;
}

void Camera::ImageSize(int /*mode*/, int& width, int& height, float& scale) const {
  const Window current = CurrentWindow();
  width = current.Width();
  height = current.Height();
  scale = 1.0f;
}

void Camera::SetLightRingColor(int red, int green, int blue) {
  constexpr int kMaxLights = 20;
  const int count = std::min(LightRingCount(), kMaxLights);
  if (count <= 0) {
    return;
  }
  int levels[3 * kMaxLights];
  for (int i = 0; i < count; ++i) {
    levels[3 * i] = red;
    levels[3 * i + 1] = green;
    levels[3 * i + 2] = blue;
  }
  SetLightRing(count, levels);
}

void Camera::UpdateBlockingMask() {
  if (mBlockingMask) {
    mBlockingMask->UpdateMask();
  }
}

void Camera::SyncSettings(CameraLibrary::SyncSettings& settings) const {
  settings = CameraLibrary::SyncSettings::Default(mManager.load());
}

void Camera::ColorMatrix(float* values12) const {
  for (int i = 0; i < 12; ++i) {
    values12[i] = (i % 4 == i / 4) ? 1.0f : 0.0f;
  }
}

void Camera::ColorPrescalar(float& a, float& b, float& c, float& d) const {
  a = b = c = d = 1.0f;
}

void Camera::ColorEnhancement(float* values6) const {
  std::fill(values6, values6 + 6, 1.0f);
}

// ------------------------------------------------------------------ frames

bool Camera::ShouldDeliverFrame(const Frame& frame) const {
  if (frame.IsCorrupt() && !DeliverCorruptFrames()) {
    return false;
  }
  const int mode = frame.VideoMode();
  return frame.ObjectCount() > 0 || DeliverEmptyFrames() || mode == 1 || mode == 6 || mode == 3;
}

double Camera::SecondsSinceLastPacket() const {
  std::lock_guard<std::mutex> lock(mFrameTimerLock);
  return mFrameTimer.Seconds();
}

void Camera::RestartFrameTimer() {
  std::lock_guard<std::mutex> lock(mFrameTimerLock);
  mFrameTimer.Restart();
}

std::shared_ptr<Frame> Camera::GetNextFrame() {
  return mFramePool.PopFrame();
}

std::shared_ptr<Frame> Camera::GetLatestFrame() {
  std::shared_ptr<Frame> latest = mFramePool.PopFrame();
  if (!latest) {
    return latest;
  }
  while (std::shared_ptr<Frame> next = mFramePool.PopFrame()) {
    latest = std::move(next);  // the older frame goes back to the pool
  }
  return latest;
}

void Camera::DiscardQueuedFrames() {
  while (GetNextFrame()) {
  }
}

bool Camera::AllFramesReturned() const {
  return mFramePool.AllFramesReturned();
}

float Camera::DataRate() const {
  return mDataRate.Rate();
}

void Camera::AddModule(cCameraModule* module) {
  if (module == nullptr) {
    return;
  }
  module->OnAttach(*this);
  mModules.Add(module);
  DiscardQueuedFrames();
}

void Camera::RemoveModule(cCameraModule* module) {
  mModules.Remove(module);
}

void Camera::AddListener(cCameraListener* listener) {
  mListeners.Add(listener);
}

void Camera::RemoveListener(cCameraListener* listener) {
  mListeners.Remove(listener);
}

std::shared_ptr<Frame> Camera::TakeFrame() {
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

void Camera::NotifyFrameBuilt(Frame& frame) {
  mModules.ForEach([&](cCameraModule& module) { module.OnFrameBuilt(*this, frame); });
}

void Camera::DeliverFrame(const std::shared_ptr<Frame>& frame) {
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

void Camera::DrawModuleOverlays(const Frame& frame, Bitmap& bitmap) {
  mModules.ForEach([&](cCameraModule& module) { module.DrawOverlay(*this, frame, bitmap); });
}

void Camera::NotifyCameraEvent() {
  mModules.ForEach([&](cCameraModule& module) { module.OnCameraEvent(*this); });
}

void Camera::NotifySyncToggle() {
  mListeners.ForEach([&](cCameraListener& listener) { listener.SyncToggle(*this); });
}

}  // namespace CameraLibrary
