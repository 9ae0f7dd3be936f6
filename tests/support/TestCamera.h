#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"

namespace CameraLibrary::Testing {

// A camera whose identity, window and frame-path flags a test sets directly:
// the base USB camera with a packet format (the base devices' by default).
class cTestCamera : public cUsbCamera {
 public:
  explicit cTestCamera(const cClock* managerClock = nullptr,
                       eUsbFrameFormat format = eUsbFrameFormat::FooterChecked)
      : cUsbCamera(format) {
    if (managerClock != nullptr) {
      SetClock(managerClock);
    }
  }

  // The frame path, which tests drive as a decoder would.
  using cCameraDevice::CommandQueue;
  using cCameraDevice::CountPacket;
  using cCameraDevice::DeliverFrame;
  using cCameraDevice::NotifyFrameBuilt;
  using cCameraDevice::TakeFrame;

  void SetWindowTo(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
    Window window;
    window.Set(left, top, right, bottom);
    SetCurrentWindow(window);
  }
  // Lends the input without the attach dialogue or a command thread, so that
  // Apply operations write straight to it.
  void AttachInputWithoutDialogue(cInputBase* input) {
    mInput.store(input);
    input->Attach(this);
  }
  void SetRevision(uint8_t revision) { mRevision = revision; }
  void SetHardwareRevision(uint8_t revision) { mHardwareRevision = revision; }
  void SetCameraIDTo(int id) {
    mCameraIDValue = id;
    mHasCameraIDFlag = true;
  }
  void SetDeliverCorruptFrames(bool deliver) { mDeliverCorruptFrames = deliver; }
  void SetFilterMaskedObjects(bool filter) { mFilterMaskedObjects = filter; }
  using Camera::SetBlockingMask;
  void SetPixelWeight(std::function<int(int)> weight) { mPixelWeight = std::move(weight); }
  void SetSyncDevice(bool sync) { mSyncDevice = sync; }

  int PixelWeight(int value) const override {
    return mPixelWeight ? mPixelWeight(value) : cUsbCamera::PixelWeight(value);
  }
  bool IsSyncDevice() const override { return mSyncDevice; }
  void DecompressMJPEG(Frame& frame) override {
    ++DecompressCalls;
    cUsbCamera::DecompressMJPEG(frame);
  }

  std::atomic<int> DecompressCalls{0};

 private:
  std::function<int(int)> mPixelWeight;
  bool mSyncDevice = false;
};

}  // namespace CameraLibrary::Testing
