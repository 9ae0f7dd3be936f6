#include "core/Camera.h"

#include <algorithm>

#include "core/CameraListener.h"
#include "core/Frame.h"
#include "services/blockcontrol/BlockControlBase.h"
#include "services/modules/CameraModule.h"

namespace CameraLibrary {

namespace {

constexpr int kConditionFrameQueueOverflow = 9;
constexpr double kOverflowReportSeconds = 1.0;

}  // namespace

Camera::Camera(const cClock* managerClock)
    : mManagerClock(managerClock), mHealth(managerClock, managerClock), mFramePool(*this) {
  mHealth.SetInactiveText(1, "Not Receiving Frames");
  mHealth.SetInactiveText(0, "Camera Is Dead");
}

Camera::~Camera() = default;

bool Camera::IsSynchronizedMode(int /*mode*/) const {
  return true;
}
int Camera::CameraID() const {
  return mCameraIDValue;
}
bool Camera::HasCameraID() const {
  return mHasCameraIDFlag;
}
bool Camera::IsFilterSwitchAvailable() const {
  return false;
}
bool Camera::IsCamera() const {
  return true;
}
bool Camera::IsMultiImager() const {
  return false;
}
bool Camera::IsSyncDevice() const {
  return false;
}
bool Camera::IsBaseUnit() const {
  return false;
}

void Camera::ImageSize(int /*mode*/, int& width, int& height, float& scale) const {
  width = Width();
  height = Height();
  scale = 1.0f;
}

bool Camera::IsColorCamera() const {
  return false;
}
bool Camera::SupportsHardwareTimeInfo() const {
  return false;
}
void Camera::DecompressMJPEG(Frame& /*frame*/) {}

bool Camera::ShouldDeliverFrame(const Frame& frame) const {
  if (frame.IsCorrupt() && !mDeliverCorruptFrames) {
    return false;
  }
  const int mode = frame.VideoMode();
  return frame.ObjectCount() > 0 || mDeliverEmptyFrames || mode == 1 || mode == 6 || mode == 3;
}

int Camera::PixelWeight(int value) const {
  return value;
}

double Camera::ManagerClockNow() const {
  return mManagerClock != nullptr ? mManagerClock->Now() : 0.0;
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
  {
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    if (std::find(mModules.begin(), mModules.end(), module) == mModules.end()) {
      mModules.push_back(module);
    }
  }
  DiscardQueuedFrames();
}

void Camera::RemoveModule(cCameraModule* module) {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  mModules.erase(std::remove(mModules.begin(), mModules.end(), module), mModules.end());
}

void Camera::AddListener(cCameraListener* listener) {
  std::lock_guard<std::mutex> lock(mListenerLock);
  if (listener != nullptr &&
      std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end()) {
    mListeners.push_back(listener);
  }
}

void Camera::RemoveListener(cCameraListener* listener) {
  std::lock_guard<std::mutex> lock(mListenerLock);
  mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), listener), mListeners.end());
}

std::shared_ptr<Frame> Camera::TakeFrame() {
  std::shared_ptr<Frame> frame = mFramePool.TakeFrame();
  if (frame) {
    return frame;
  }
  mHealth.Report(kConditionFrameQueueOverflow, kOverflowReportSeconds, "Frame Queue Overflow");
  {
    std::lock_guard<std::mutex> lock(mListenerLock);
    for (cCameraListener* listener : mListeners) {
      listener->FrameQueueOverflow(*this);
    }
  }
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->OnFrameQueueOverflow(*this);
  }
  return nullptr;
}

void Camera::NotifyFrameBuilt(Frame& frame) {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->OnFrameBuilt(*this, frame);
  }
}

void Camera::DeliverFrame(const std::shared_ptr<Frame>& frame) {
  if (!frame) {
    return;
  }
  mLastFrameID.store(frame->FrameID());
  bool consumed = false;
  {
    // Every module is asked, even after one has taken the frame.
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    for (cCameraModule* module : mModules) {
      consumed = module->ConsumeFrame(*this, frame) || consumed;
    }
  }
  if (consumed) {
    return;
  }
  mFramePool.PushFrame(frame);
  std::lock_guard<std::mutex> lock(mListenerLock);
  for (cCameraListener* listener : mListeners) {
    listener->FrameAvailable(*this);
  }
}

}  // namespace CameraLibrary
