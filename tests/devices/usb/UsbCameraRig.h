#pragma once

// A camera manager run over the USB transport and the simulated USB driver,
// for tests that plug simulated devices in and watch their cameras.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/usb/InputManagerUSB.h"
#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "cameralibrary/transport/usb/USBCameraManager.h"
#include "support/Eventually.h"
#include "usb/BaseUsbDevice.h"

namespace CameraLibrary::Testing {

class cUsbCameraRig {
 public:
  static constexpr int kObjectMode = 2;
  static constexpr std::chrono::seconds kBringUpLimit{10};

  // Starts the manager with the library's revision classes, or with the
  // given factory, and the given start-up settings.
  void Start(cRevisionFactory factory = BuiltInRevisionFactory(),
             const cCameraLibraryStartupSettings& settings = cCameraLibraryStartupSettings()) {
    mUsb = std::make_unique<cUSBCameraManager>(mDriver);
    mInputs = std::make_unique<cInputManagerUSB>(*mUsb);
    mManager = std::make_unique<CameraManager>(settings, std::vector<cInputManager*>{mInputs.get()},
                                               std::move(factory));
    mManager->Start();
  }

  // Shuts the manager down; nothing of the devices is left open.
  void Stop() {
    if (mManager) {
      mManager->Shutdown();
    }
    mManager.reset();
    mInputs.reset();
    mUsb.reset();
    EXPECT_EQ(mDriver->OpenHandles(), 0);
    EXPECT_EQ(mDriver->PendingReads(), 0);
  }

  // The one live camera once it is initialised; null when none comes up.
  std::shared_ptr<Camera> InitializedCamera() {
    std::shared_ptr<Camera> camera;
    Eventually(
        [&] {
          const auto cameras = mManager->Cameras();
          camera = cameras.size() == 1 ? cameras[0] : nullptr;
          return camera && camera->IsInitialized();
        },
        kBringUpLimit);
    return camera && camera->IsInitialized() ? camera : nullptr;
  }

  // Starts object mode and waits for a frame with objects.
  static bool Streams(Camera& camera) {
    camera.SetVideoType(kObjectMode);
    camera.QueueCommand(std::make_shared<cCommand_Start>());
    return Eventually(
        [&] {
          const std::shared_ptr<Frame> frame = camera.GetNextFrame();
          return frame && frame->ObjectCount() > 0;
        },
        std::chrono::seconds(5));
  }

  bool Retired(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return Eventually(
        [&] { return mManager->Cameras().empty() && mManager->PendingShutdownCount() == 0; },
        limit);
  }

  std::shared_ptr<cSimulatedUsbDriver> mDriver = std::make_shared<cSimulatedUsbDriver>();
  std::unique_ptr<cUSBCameraManager> mUsb;
  std::unique_ptr<cInputManagerUSB> mInputs;
  std::unique_ptr<CameraManager> mManager;
};

}  // namespace CameraLibrary::Testing
