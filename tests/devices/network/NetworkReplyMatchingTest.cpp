// Command answers from an emulated revision 11 camera across real network
// namespaces: a reply or a "finished without data" acknowledgement reaches
// only a command whose datagram has gone out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedCameraRig.h"
#include "cameralibrary/camera/CameraCommand.h"
#include "cameralibrary/camera/CameraDevice.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::Eventually;

constexpr const char* kSerial = "M2001";
// Threshold commands (type 13) are acknowledged late by the emulator.
constexpr const char* kThresholdType = "13";
constexpr const char* kAckDelayMs = "400";
constexpr uint16_t kStatusType = 28;

// A status read that records how it was completed.
class cStatusProbe : public cDeferredCameraCommand {
 public:
  int ReplyCode() const override { return 0x20; }
  void Execute() override { mCamera->RequestCameraStatus(); }
  void OnReply(const uint8_t* data, int32_t length) override {
    if (data != nullptr && length >= 2) {
      mReplyType.store(static_cast<uint16_t>(data[0] | (data[1] << 8)));
    }
    Complete();
  }
  void OnNoReply() override {
    mEmpty.store(true);
    Complete();
  }

  std::atomic<int> mReplyType{-1};
  std::atomic<bool> mEmpty{false};
};

class NetworkReplyMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "needs root to make network namespaces";
    }
    ASSERT_TRUE(mRig.Start({"--device", std::string("revision=11,serial=") + kSerial,
                            "--delay-ack-of", std::string(kThresholdType) + "," + kAckDelayMs}));
    mCamera = mRig.WaitForCamera(
        kSerial, [](const Camera& camera) { return camera.IsInitialized(); }, 30s);
    ASSERT_NE(mCamera, nullptr) << "the camera was not initialised";
  }

  void TearDown() override { mCamera.reset(); }

  Testing::cEmulatedCameraRig mRig;
  std::shared_ptr<Camera> mCamera;
};

// The threshold command is acknowledged without reply data while the status
// read behind it waits in the input's queue: that acknowledgement must not
// complete the read, which gets the device's real status reply.
TEST_F(NetworkReplyMatchingTest, AStatusReadQueuedBehindALateAcknowledgementGetsItsReply) {
  for (int round = 0; round < 2; ++round) {
    const size_t before = mRig.Emulator().Lines().size();
    mCamera->SetThreshold(120 + round);
    auto probe = std::make_shared<cStatusProbe>();
    mCamera->QueueCommand(probe);
    ASSERT_TRUE(Eventually([&] { return probe->IsComplete(); }, 10s)) << "round " << round;
    EXPECT_FALSE(probe->mEmpty.load()) << "round " << round;
    EXPECT_EQ(probe->mReplyType.load(), kStatusType) << "round " << round;
    // The device had both commands, the threshold first.
    const std::string threshold = mRig.Emulator().WaitForLine(
        std::string("command ") + kSerial + " 13 " + std::to_string(120 + round), 1s, before);
    const std::string status =
        mRig.Emulator().WaitForLine(std::string("command ") + kSerial + " 28 ", 1s, before);
    EXPECT_FALSE(threshold.empty());
    EXPECT_FALSE(status.empty());
  }
}

}  // namespace
}  // namespace CameraLibrary
