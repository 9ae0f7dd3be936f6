#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetworkHarness.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"

namespace CameraLibrary::Testing {

// A test network whose device namespace runs the emulator, and the library
// with one camera manager over its network transport in the host namespace.
// Torn down in the order the parts depend on each other.
class cEmulatedCameraRig {
 public:
  cEmulatedCameraRig() = default;
  ~cEmulatedCameraRig() { Stop(); }
  cEmulatedCameraRig(const cEmulatedCameraRig&) = delete;
  cEmulatedCameraRig& operator=(const cEmulatedCameraRig&) = delete;

  // Starts the emulator with these arguments, then the library; false (with
  // a test failure) when either did not start.
  bool Start(const std::vector<std::string>& emulatorArguments) {
    mNetwork = std::make_unique<cTestNetwork>();
    if (!mNetwork->Ready()) {
      ADD_FAILURE() << mNetwork->Error();
      return false;
    }
    mEmulator = std::make_unique<cEmulatorProcess>(*mNetwork, emulatorArguments);
    if (!mEmulator->Ready()) {
      ADD_FAILURE() << "the emulator did not start";
      return false;
    }
    cNamespaceScope scope(mNetwork->HostNamespace());
    if (!scope.Entered()) {
      ADD_FAILURE() << "cannot enter the host namespace";
      return false;
    }
    mInputs = std::make_unique<cInputManagerEthernet>();
    mManager = std::make_unique<CameraManager>(cCameraLibraryStartupSettings(),
                                               std::vector<cInputManager*>{mInputs.get()},
                                               BuiltInRevisionFactory());
    mManager->Start();
    return true;
  }

  void Stop() {
    if (mManager) {
      mManager->Shutdown();
    }
    mManager.reset();
    mInputs.reset();  // inputs first, then the network they live in
    mEmulator.reset();
    mNetwork.reset();
  }

  // The manager's camera with this serial that pick accepts, polled until
  // limit; none after it.
  template <typename Pick>
  std::shared_ptr<Camera> WaitForCamera(const std::string& serial, Pick pick,
                                        std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      for (const std::shared_ptr<Camera>& camera : mManager->Cameras()) {
        if (camera->SerialText() == serial && pick(*camera)) {
          return camera;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return nullptr;
  }

  cTestNetwork& Network() { return *mNetwork; }
  cEmulatorProcess& Emulator() { return *mEmulator; }
  CameraManager& Manager() { return *mManager; }
  cInputManagerEthernet& Transport() { return *mInputs; }

 private:
  std::unique_ptr<cTestNetwork> mNetwork;
  std::unique_ptr<cEmulatorProcess> mEmulator;
  std::unique_ptr<cInputManagerEthernet> mInputs;
  std::unique_ptr<CameraManager> mManager;
};

}  // namespace CameraLibrary::Testing
