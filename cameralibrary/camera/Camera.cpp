/*
 * Holds the camera state that device families share: identity, name and serial text, cached
 * settings, the requested and current windows, and health conditions. Each setter compares with
 * its cached value, stores it, may quiet health reporting, and queues a command for the command
 * thread. For cameras on a transport, some setters also ask the manager to share the value. State
 * changes go through atomic compare-exchange loops, and the manager hears only of real transitions
 * into Initialized or Disconnected. Text fields sit in fixed buffers guarded by mTextLock, and
 * windows are guarded by mWindowLock.
 */
#include "cameralibrary/camera/Camera.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Identity.h"
#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

namespace {

// Health conditions the camera base names: its heartbeats.
constexpr int kConditionAlive = 0;
constexpr int kConditionReceiving = 1;

// Seconds of quieted health reporting after an exposure, frame rate, IR filter or video mode
// change.
constexpr double kSettingsQuietSeconds = 5.0;

// Commands are polled this often while they are waited for.
constexpr int kWaitPollMs = 10;

}  // namespace

// ------------------------------------------------------------------ identity

void sCameraIdentity::ToBytes(uint8_t bytes[16]) const {
  // Each value goes out least significant byte first. First = 0x0102 gives bytes[0] = 0x02,
  // bytes[1] = 0x01 and zeros for the rest, and FromBytes reverses this.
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

// Unlisted values give "Unknown" rather than failing.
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

Camera::Camera() {
  // The identity packs the UUID's time fields (read as the big-endian numbers
  // they are) into the first value and its last eight bytes into the second.
  uint8_t uuid[16];
  NewSequentialUuid(uuid);
  // With uuid bytes 01 02 03 04 05 06 07 08 this gives timeLow 0x01020304, timeMid 0x0506 and
  // timeHigh 0x0708, so First becomes 0x0102030405060708.
  const uint64_t timeLow =
      (static_cast<uint64_t>(uuid[0]) << 24) | (uuid[1] << 16) | (uuid[2] << 8) | uuid[3];
  const uint64_t timeMid = static_cast<uint64_t>((uuid[4] << 8) | uuid[5]);
  const uint64_t timeHigh = static_cast<uint64_t>((uuid[6] << 8) | uuid[7]);
  mIdentity.First = (timeLow << 32) | (timeMid << 16) | timeHigh;
  // Copied in host byte order, unlike First, which is built from big-endian fields.
  std::memcpy(&mIdentity.Second, uuid + 8, 8);

  uint8_t identity[16];
  mIdentity.ToBytes(identity);
  mHealth.SetCameraIdentity(identity);
  mHealth.SetInactiveText(kConditionReceiving, "Not Receiving Frames");
  mHealth.SetInactiveText(kConditionAlive, "Camera Is Dead");
  // Read once here, so later changes to the start-up settings do not reach an existing camera.
  mStartupOption = cCameraLibraryStartupSettings::Instance().CameraOptionValue != 0;
}

Camera::~Camera() = default;

cFrameSource::sFrameOrigin Camera::FrameOrigin() const {
  sFrameOrigin origin;
  origin.Serial = Serial();
  origin.ModelByte = Revision();
  // Without a camera ID, origin keeps its default CameraID.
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
  // Gives 0 until a manager clock is set, and the atomic load lets another thread set it.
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

void Camera::StoreText(char (&field)[kTextCapacity], const std::string& text) {
  std::lock_guard<std::mutex> lock(mTextLock);
  // snprintf cuts longer text to kTextCapacity - 1 characters and always terminates the buffer.
  std::snprintf(field, kTextCapacity, "%s", text.c_str());
}

// ------------------------------------------------------------------ state

void Camera::SetState(int state) {
  // Disconnected is terminal, so nothing replaces it. A failed exchange reloads previous, and both
  // checks then run again on the fresh value.
  int previous = mState.load();
  do {
    if (state == previous || previous == kStateDisconnected) {
      return;
    }
  } while (!mState.compare_exchange_weak(previous, state));

  if (state == kStateDisconnected) {
    cCameraHost* manager = mManager.load();
    // The manager hears of a disconnect only while an input is attached.
    if (manager != nullptr && mInput.load() != nullptr) {
      manager->CameraDisconnected(*this);
    }
    return;
  }
  // Leaving Initialized notifies no one. Entering it from any other state notifies once:
  // InitializingSettings to Initialized notifies, while Initialized to InitializingSettings does
  // not.
  if (previous == kStateInitialized) {
    return;
  }
  cCameraHost* manager = mManager.load();
  if (state == kStateInitialized && manager != nullptr) {
    manager->CameraInitialized(*this);
  }
}

void Camera::MarkInitialized() {
  // Same guarded exchange as SetState, but only toward Initialized, and it notifies without
  // checking for an input.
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

void Camera::StoreObjectModeSettings(const sObjectModeSettings& settings) {
  std::lock_guard<std::mutex> lock(mObjectModeLock);
  mObjectModeSettings = settings;
}

bool Camera::WaitForCommand(const std::shared_ptr<cCameraCommand>& command, int limitMs) {
  if (!command) {
    return false;
  }
  // Polls every 10 ms. With limitMs 25 the checks come at 0, 10, 20 and 30 ms before it gives up,
  // so a wait can pass the limit by up to one poll. A limit of 0 checks once.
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

// ------------------------------------------------------------------ settings

void Camera::SetExposure(int value) {
  // An equal value queues nothing. The cached value is stored before queuing, so readers see it at
  // once.
  if (value == mExposure.load()) {
    return;
  }
  mExposure.store(value);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetExposure>(value));
  cCameraHost* manager = mManager.load();
  // Sharing happens only for cameras on a transport with a manager set.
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
  // Sharing happens only for USB cameras on a transport.
  if (IsCamera() && IsUSB() && !HasNoTransport() && manager != nullptr) {
    manager->ShareFrameRate(*this, false);
  }
}

void Camera::SetFrameDecimation(int value) {
  // Unlike the compared setters, this one and SetIRFilter, SetVideoType, SetWindow and SetNumeric
  // queue a command on every call, repeats included.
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
  // Clamps the caller's object in place, so the caller sees the clamped values. Only a change
  // after clamping is stored and queued, and the compare and store share one lock.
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

void Camera::StoreGrayscaleDecimation(int value) {
  // Values outside 0 to 4 are pinned to the nearest end, and the current window is then
  // recomputed.
  mGrayscaleDecimation.store(std::clamp(value, 0, 4));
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
  // Only video mode 1 with decimation 2 or 4 shrinks the window; any other mode or decimation
  // keeps it at full size.
  if (VideoMode() == 1 && decimation == 2) {
    shift = 1;
  } else if (VideoMode() == 1 && decimation == 4) {
    shift = 2;
  }
  Window current;
  // Left 100, top 40, width 400 and height 300 at decimation 2 give left 50, top 20, right (500 >>
  // 1) - 1 = 249 and bottom (340 >> 1) - 1 = 169.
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
  // Right and bottom are never below left and top, so left 100 with right 50 becomes a window one
  // column wide.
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
  // The current window is the camera's own Window base, assigned under mWindowLock.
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
  // The mode is ignored; the size always comes from the current window.
  const Window current = CurrentWindow();
  width = current.Width();
  height = current.Height();
  scale = 1.0f;
}

void Camera::SetLightRingColor(int red, int green, int blue) {
  constexpr int kMaxLights = 20;
  // At most 20 lights fit the stack buffer of 60 levels, and a count of zero or less sends
  // nothing.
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
    // i % 4 == i / 4 holds for elements 0, 5 and 10, so this is a 3 x 4 identity with its fourth
    // column at zero.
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
  // Corrupt frames are dropped unless they are allowed. Otherwise a frame goes out when it has
  // objects or is in mode 1, 3 or 6, and an empty frame of any other mode goes out only when
  // DeliverEmptyFrames allows it.
  if (frame.IsCorrupt() && !DeliverCorruptFrames()) {
    return false;
  }
  const int mode = frame.VideoMode();
  return frame.ObjectCount() > 0 || DeliverEmptyFrames() || mode == 1 || mode == 6 || mode == 3;
}

}  // namespace CameraLibrary
