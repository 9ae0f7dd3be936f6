#pragma once

#include "cameralibrary/platform/Internal.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/platform/Singleton.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/usb/InputUSB.h"
#include "cameralibrary/transport/usb/USBCameraManager.h"

namespace CameraLibrary {

// The USB transport as the camera manager sees it: one input per device
// record, the device kind from the product named in the device path, and
// inputs given back once their camera has let go of them.
class cInputManagerUSB : public cInputManager, public Singleton<cInputManagerUSB> {
 public:
  // A manager over usb, which must outlive it.
  explicit cInputManagerUSB(cUSBCameraManager& usb);
  ~cInputManagerUSB() override;

  void Refresh() override;
  cInputBase* Input(int32_t index) override;
  int32_t InputCount() override;
  void InputKind(int32_t index, DeviceKind& kind) override;
  std::string Name() const override { return "USB Device"; }
  // Closes the input's device and destroys the input, once its camera has
  // let go of it.
  bool RemoveInput(cInputBase* input) override;
  void ScanDevices() override;

  // The kind code for a device path: 0 for a product the table lacks.
  static int32_t KindOfPath(const std::string& path);

  // Shows every transfer of every input, present and future, to observer
  // (none: to nothing).
  void SetTransferObserver(std::shared_ptr<cTransferObserver> observer);

 private:
  friend class Singleton<cInputManagerUSB>;
  // Over the process's USB discovery.
  cInputManagerUSB();

  cUSBCameraManager& mUsb;
  std::mutex mInputsLock;
  std::vector<std::unique_ptr<cInputUSB>> mInputs;
  std::shared_ptr<cTransferObserver> mTransferObserver;
};

}  // namespace CameraLibrary
