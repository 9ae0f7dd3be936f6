// How cameras end: their threads stop before any part of them is destroyed,
// and a camera is never destroyed on one of its own threads.
#include "cameralibrary/camera/CameraLifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "cameralibrary/camera/CameraCommand.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "support/Eventually.h"
#include "support/ScriptedInput.h"
#include "support/ScriptedUsbDevice.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cScriptedInput;
using Testing::cScriptedUsbDevice;
using Testing::cTestCamera;
using Testing::Eventually;

// What a camera of the test saw, kept outside it so it can be read after the
// camera is gone.
struct sWitness {
  std::atomic<int> Calls{0};
  std::atomic<int> CallsAfterMembersWent{0};
  std::atomic<bool> Destroyed{false};
  std::atomic<std::thread::id> DestroyedOn{};
};

// A member whose destruction takes a while, as the members of a device
// class (decoders, buffers, sockets) may.
struct sSlowMember {
  explicit sSlowMember(sWitness& witness) : Witness(witness) {}
  ~sSlowMember() {
    Gone.store(true);
    std::this_thread::sleep_for(400ms);
  }
  sWitness& Witness;
  std::atomic<bool> Gone{false};
};

// Two levels below Camera: a device class derived from the network camera
// base, with an override the command thread calls at every pass.
class cDerivedNetworkCamera : public CameraRev11 {
 public:
  explicit cDerivedNetworkCamera(sWitness& witness) : mWitness(witness), mMember(witness) {}
  bool HasNoTransport() const override {
    ++mWitness.Calls;
    if (mMember.Gone.load()) {
      ++mWitness.CallsAfterMembersWent;
    }
    return CameraRev11::HasNoTransport();
  }

 private:
  sWitness& mWitness;
  sSlowMember mMember;
};

TEST(CameraLifetimeTest, ThreadsStopBeforeADerivedClassLosesItsMembers) {
  sWitness witness;
  cScriptedInput input(kTransportEthernet, "Device://10.1.2.4:13100/M7");
  input.Serial = "M7";
  std::shared_ptr<Camera> camera = MakeCamera<cDerivedNetworkCamera>(witness);
  DeviceOf(*camera).AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return witness.Calls.load() >= 3; }))
      << "the command thread never ran";
  camera.reset();
  EXPECT_EQ(witness.CallsAfterMembersWent.load(), 0);
  EXPECT_EQ(input.Listener(), nullptr);
  EXPECT_EQ(input.CloseCount(), 1);
}

// A USB camera that records where it was destroyed.
class cRecordingCamera : public cTestCamera {
 public:
  explicit cRecordingCamera(sWitness& witness) : mWitness(witness) {}
  ~cRecordingCamera() override {
    mWitness.DestroyedOn.store(std::this_thread::get_id());
    mWitness.Destroyed.store(true);
  }

 private:
  sWitness& mWitness;
};

// A command that holds a camera and lets it go while it runs, on the
// camera's own command thread.
class cCommand_LetGo : public cCameraCommand {
 public:
  explicit cCommand_LetGo(std::shared_ptr<Camera> camera) : mHeld(std::move(camera)) {}
  void Execute() override {
    RanOn.store(std::this_thread::get_id());
    mHeld.reset();
  }
  std::atomic<std::thread::id> RanOn{};

 private:
  std::shared_ptr<Camera> mHeld;
};

TEST(CameraLifetimeTest, ACameraReleasedOnItsOwnCommandThreadIsDestroyedElsewhere) {
  sWitness witness;
  cScriptedInput input;
  cScriptedUsbDevice device(input);
  std::shared_ptr<Camera> camera = MakeCamera<cRecordingCamera>(witness);
  DeviceOf(*camera).AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera->IsInitialized(); }));

  auto letGo = std::make_shared<cCommand_LetGo>(camera);
  camera->QueueCommand(letGo);
  camera.reset();  // the command now holds the last reference
  ASSERT_TRUE(Eventually([&] { return witness.Destroyed.load(); }));
  EXPECT_NE(witness.DestroyedOn.load(), letGo->RanOn.load());
  EXPECT_NE(witness.DestroyedOn.load(), std::thread::id());
  EXPECT_EQ(input.Listener(), nullptr);
  cCameraReleaser::Instance().Flush();
}

TEST(CameraLifetimeTest, ACameraReleasedElsewhereIsDestroyedAtOnce) {
  sWitness witness;
  std::shared_ptr<Camera> camera = MakeCamera<cRecordingCamera>(witness);
  camera.reset();
  EXPECT_TRUE(witness.Destroyed.load());
  EXPECT_EQ(witness.DestroyedOn.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace CameraLibrary
