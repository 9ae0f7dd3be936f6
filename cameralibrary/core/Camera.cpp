#include "core/Camera.h"

#include "core/Frame.h"
#include "services/blockcontrol/BlockControlBase.h"

namespace CameraLibrary {

Camera::Camera(const cClock* managerClock) : mManagerClock(managerClock), mHealth(managerClock) {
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

}  // namespace CameraLibrary
