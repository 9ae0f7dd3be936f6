// Bringing an emulated revision 11 camera up across real network namespaces:
// a camera is Initialized only once its device has acknowledged what it was
// sent, says which step a silent device failed, and gets through a link that
// loses, duplicates and reorders datagrams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedCameraRig.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/frames/Frame.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatedCameraRig;
using Testing::Words;

constexpr const char* kSerial = "M1001";
constexpr int kChunkBytes = 1448;

// Small replacement images in the working directory keep the uploads short:
// a camera firmware of two chunks (four commands with begin and end) and an
// FPGA configuration of one chunk (three commands).
constexpr int kFirmwareCommands = 4;
constexpr int kFPGACommands = 3;

// Runs the test in a directory of its own that holds the replacement images
// (unless CAMLIB_BRINGUP_FULL_IMAGES is set: the built-in images then go up,
// for bring-up figures at full size).
class NetworkBringUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "needs root to make network namespaces";
    }
    ASSERT_TRUE(mDirectory.Made());
    if (std::getenv("CAMLIB_BRINGUP_FULL_IMAGES") == nullptr) {
      std::ofstream(mDirectory.File("camerarev11.ebin")) << std::string(2 * kChunkBytes, 'f');
      std::ofstream(mDirectory.File("camerarev11.ebit")) << std::string(kChunkBytes, 'g');
    }
  }

  void TearDown() override { mRig.Stop(); }

  // The camera of the emulated device, once the manager has made it.
  std::shared_ptr<Camera> AnyCamera() {
    return mRig.WaitForCamera(
        kSerial, [](const Camera&) { return true; }, 30s);
  }

  // Seconds from the device taking its address to its camera being
  // Initialized; negative when that did not happen within limit.
  double TimeBringUp(std::chrono::milliseconds limit) {
    std::shared_ptr<Camera> camera = mRig.WaitForCamera(
        kSerial, [](const Camera& c) { return c.IsInitialized(); }, limit);
    const auto initialized = std::chrono::steady_clock::now();
    const auto assigned = mRig.Emulator().LinesStartingWith(std::string("assigned ") + kSerial);
    if (!camera || assigned.empty()) {
      return -1;
    }
    return std::chrono::duration<double>(initialized - assigned.back().Time).count();
  }

  CameraLibrary::Testing::cWorkingDirectory mDirectory{"network-bringup"};
  cEmulatedCameraRig mRig;
};

TEST_F(NetworkBringUpTest, AcknowledgingDeviceReachesInitializedWithNothingOutstanding) {
  ASSERT_TRUE(mRig.Start({"--device", std::string("revision=11,serial=") + kSerial}));
  std::shared_ptr<Camera> camera = mRig.WaitForCamera(
      kSerial, [](const Camera& c) { return c.IsInitialized(); }, 30s);
  ASSERT_NE(camera, nullptr);
  // Every bring-up command reached the device and was acknowledged before
  // the camera said it was ready.
  ASSERT_NE(DeviceOf(*camera).Input(), nullptr);
  EXPECT_EQ(DeviceOf(*camera).Input()->PendingCommands(), 0);
  EXPECT_EQ(dynamic_cast<CameraRev11&>(*camera).BringUpFailure(), "");
}

// A device that stops acknowledging after some commands, and the step whose
// commands it left unacknowledged.
struct sSilentStep {
  int Acknowledged;
  const char* Step;
};

class NetworkBringUpFailureTest : public NetworkBringUpTest,
                                  public ::testing::WithParamInterface<sSilentStep> {};

TEST_P(NetworkBringUpFailureTest, UnacknowledgedStepIsNamedAndTheCameraIsNeverInitialized) {
  const sSilentStep& silent = GetParam();
  testing::internal::CaptureStderr();
  const bool started = mRig.Start({"--device", std::string("revision=11,serial=") + kSerial,
                                   "--acknowledge", std::to_string(silent.Acknowledged)});
  std::shared_ptr<Camera> camera = started ? AnyCamera() : nullptr;
  bool everInitialized = false;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::seconds(static_cast<int>(CameraRev11::kBringUpStallSeconds) + 20);
  while (camera && !camera->IsDisconnected() && std::chrono::steady_clock::now() < end) {
    everInitialized = everInitialized || camera->IsInitialized();
    std::this_thread::sleep_for(2ms);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(camera, nullptr);

  EXPECT_FALSE(everInitialized);
  EXPECT_TRUE(camera->IsDisconnected()) << "state " << camera->State();
  EXPECT_EQ(dynamic_cast<CameraRev11&>(*camera).BringUpFailure(), silent.Step);
  EXPECT_TRUE(camera->Health().IsActive(CameraRev11::kConditionBringUpFailed));
  EXPECT_NE(log.find(std::string("network camera ") + kSerial + " acknowledged nothing of its " +
                     silent.Step),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(std::string(kSerial) + " is ready"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NetworkBringUpFailureTest,
    ::testing::Values(sSilentStep{0, "camera firmware upload"},
                      sSilentStep{kFirmwareCommands, "FPGA configuration upload"},
                      sSilentStep{kFirmwareCommands + kFPGACommands, "settings"}));

// The sequence numbers of the commands the device carried out, in order.
std::vector<int> ExecutedSequences(const Testing::cEmulatorProcess& emulator) {
  std::vector<int> sequences;
  for (const auto& line : emulator.LinesStartingWith(std::string("command ") + kSerial + " ")) {
    const std::vector<std::string> words = Words(line.Text);
    if (words.size() == 5) {
      sequences.push_back(std::stoi(words[4]));
    }
  }
  return sequences;
}

TEST_F(NetworkBringUpTest, FaultyLinkStillBringsTheCameraUpWithEveryCommandCarriedOutOnce) {
  // The clean link first, for the figure.
  ASSERT_TRUE(mRig.Start({"--device", std::string("revision=11,serial=") + kSerial}));
  const double clean = TimeBringUp(60s);
  ASSERT_GE(clean, 0) << "no bring-up on a clean link";
  mRig.Stop();

  ASSERT_TRUE(mRig.Start({"--device", std::string("revision=11,serial=") + kSerial,
                          "--drop-datagrams", "0.1", "--duplicate-datagrams", "0.1",
                          "--reorder-datagrams", "0.1", "--fault-seed", "7"}));
  const double faulty = TimeBringUp(std::getenv("CAMLIB_BRINGUP_FULL_IMAGES") ? 1800s : 180s);
  ASSERT_GE(faulty, 0) << "no bring-up with 10 % of datagrams dropped, duplicated and reordered";
  std::shared_ptr<Camera> camera = mRig.WaitForCamera(
      kSerial, [](const Camera& c) { return c.IsInitialized(); }, 1s);
  ASSERT_NE(camera, nullptr);
  const auto* input = DeviceOf(*camera).Input();
  ASSERT_NE(input, nullptr);
  std::printf("bring-up from address to Initialized: clean link %.3f s, faulty link %.3f s\n",
              clean, faulty);

  // Frames keep coming through the faults, second after second.
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  ASSERT_FALSE(mRig.Emulator().WaitForLine(std::string("streaming ") + kSerial, 60s).empty());
  for (int second = 0; second < 5; ++second) {
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
      if (camera->GetNextFrame()) {
        ++frames;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    EXPECT_GT(frames, 10) << "second " << second;
  }

  // Both images arrived whole, and the device carried out every command the
  // host sent exactly once: the sequence numbers run on without a gap or a
  // repeat (the host sends the next command only after an acknowledgement).
  EXPECT_TRUE(mRig.Emulator().LinesStartingWith("upload-error").empty());
  EXPECT_EQ(
      mRig.Emulator().LinesStartingWith(std::string("upload ") + kSerial + " firmware").size(), 1u);
  EXPECT_EQ(mRig.Emulator().LinesStartingWith(std::string("upload ") + kSerial + " fpga").size(),
            1u);
  const std::vector<int> sequences = ExecutedSequences(mRig.Emulator());
  ASSERT_FALSE(sequences.empty());
  EXPECT_EQ(sequences.front(), 2);
  for (size_t i = 1; i < sequences.size(); ++i) {
    const int expected = sequences[i - 1] == 255 ? 1 : sequences[i - 1] + 1;
    ASSERT_EQ(sequences[i], expected) << "after command " << i;
  }
  // The faults did happen: some commands were heard more than once.
  EXPECT_FALSE(mRig.Emulator().LinesStartingWith(std::string("repeat ") + kSerial).empty());
  std::printf("commands carried out: %zu, heard again: %zu\n", sequences.size(),
              mRig.Emulator().LinesStartingWith(std::string("repeat ") + kSerial).size());
}

}  // namespace
}  // namespace CameraLibrary
