// Command answers from emulated cameras across real network namespaces: a
// reply or a "finished without data" acknowledgement reaches only a command
// whose datagram has gone out, and a reply that comes again late reaches no
// command sent after the one it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EmulatedCameraRig.h"
#include "cameralibrary/camera/CameraCommand.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/devices/network/CameraRev26.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::Eventually;

constexpr const char* kSerial = "M2001";
// Threshold commands (type 13) are acknowledged late by the emulator.
constexpr const char* kThresholdType = "13";
constexpr const char* kAckDelayMs = "400";
constexpr uint16_t kStatusType = 28;
constexpr uint16_t kHardwareTimeType = 67;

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

// The device sends the reply to one class of command once more, right before
// its answers to the next command: the host has sent that command by then.
// A revision 30 camera answers both status reads and hardware time queries.
struct sLateReplyCase {
  const char* Name;
  uint16_t LateType;
};
void PrintTo(const sLateReplyCase& c, std::ostream* out) {
  *out << c.Name;
}

class NetworkLateReplyTest : public ::testing::TestWithParam<sLateReplyCase> {
 protected:
  static constexpr const char* kImagingSerial = "F3001";

  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "needs root to make network namespaces";
    }
    ASSERT_TRUE(mRig.Start({"--device", std::string("revision=30,serial=") + kImagingSerial,
                            "--late-reply-of", std::to_string(GetParam().LateType)}));
    // Bring-up runs with the late replies too.
    mCamera = mRig.WaitForCamera(
        kImagingSerial, [](const Camera& camera) { return camera.IsInitialized(); }, 30s);
    ASSERT_NE(mCamera, nullptr) << "the camera was not initialised";
    mFamily = dynamic_cast<CameraRev26*>(mCamera.get());
    ASSERT_NE(mFamily, nullptr);
  }

  void TearDown() override { mCamera.reset(); }

  Testing::cEmulatedCameraRig mRig;
  std::shared_ptr<Camera> mCamera;
  CameraRev26* mFamily = nullptr;
};

// A status read and a hardware time query, one right behind the other, in
// both orders: each gets its own reply, whichever reply comes again.
TEST_P(NetworkLateReplyTest, EachCommandGetsItsOwnReply) {
  for (int round = 0; round < 3; ++round) {
    const bool statusFirst = round % 2 == 0;
    uint64_t tag = 1000 + static_cast<uint64_t>(round);
    auto probe = std::make_shared<cStatusProbe>();
    if (statusFirst) {
      mCamera->QueueCommand(probe);
      ASSERT_TRUE(mCamera->QueryHardwareTime(tag));
    } else {
      ASSERT_TRUE(mCamera->QueryHardwareTime(tag));
      mCamera->QueueCommand(probe);
    }
    // A command after both, so that the late copy of the second reply has
    // a command to overtake too.
    auto after = std::make_shared<cStatusProbe>();
    mCamera->QueueCommand(after);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_TRUE(Eventually([&] { return probe->IsComplete() && after->IsComplete(); }, 10s));
    EXPECT_EQ(probe->mReplyType.load(), kStatusType);
    EXPECT_EQ(after->mReplyType.load(), kStatusType);
    ASSERT_TRUE(Eventually([&] { return mFamily->LastHardwareTime().Value == tag; }, 10s))
        << "the hardware time query did not get its reply";
    EXPECT_TRUE(mFamily->LastHardwareTime().Valid);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, NetworkLateReplyTest,
                         ::testing::Values(sLateReplyCase{"StatusReply", kStatusType},
                                           sLateReplyCase{"HardwareTimeReply", kHardwareTimeType}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace CameraLibrary
