// Emulated sync devices (revisions 23, 34) and a base unit (revision 38) on a
// real network (needs root): brought up with and without uploads, their sync
// settings programmed, timing frames at the programmed rate against the
// emulator's ground truth, and orientation samples in the right frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedCameraRig.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/frames/Frame.h"
#include "support/Eventually.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::Eventually;

std::string SerialOf(int revision) {
  return "S" + std::to_string(revision) + "01";
}

class NetSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "needs root to make network namespaces";
    }
    ASSERT_TRUE(mDirectory.Made());
  }
  void TearDown() override {
    mCamera.reset();
    mRig.Stop();
  }

  bool BringUp(int revision, const std::string& stamps) {
    if (!mRig.Start({"--device",
                     "revision=" + std::to_string(revision) + ",serial=" + SerialOf(revision) +
                         ",stamps=" + stamps,
                     "--truth", mDirectory.File("truth.txt")})) {
      return false;
    }
    mCamera = mRig.WaitForCamera(
        SerialOf(revision), [](const Camera& camera) { return camera.IsInitialized(); }, 30s);
    return mCamera != nullptr;
  }

  // The truth lines of one kind ("timing", "orientation", "base"), their
  // words after the kind, by frame counter.
  std::multimap<uint32_t, std::vector<std::string>> Truth(const std::string& kind) {
    std::multimap<uint32_t, std::vector<std::string>> lines;
    std::ifstream in(mDirectory.File("truth.txt"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string serial, what;
      uint32_t counter = 0;
      if (!(words >> serial >> counter >> what) || what != kind) {
        continue;
      }
      std::vector<std::string> rest;
      for (std::string word; words >> word;) {
        rest.push_back(word);
      }
      lines.emplace(counter, rest);
    }
    return lines;
  }

  // count consecutive delivered frames.
  std::vector<std::shared_ptr<Frame>> Collect(size_t count) {
    std::vector<std::shared_ptr<Frame>> frames;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (frames.size() < count && std::chrono::steady_clock::now() < end) {
      std::shared_ptr<Frame> frame = mCamera->GetNextFrame();
      if (!frame) {
        std::this_thread::sleep_for(1ms);
      } else {
        frames.push_back(std::move(frame));
      }
    }
    EXPECT_EQ(frames.size(), count) << "too few frames";
    return frames;
  }

  CameraLibrary::Testing::cScratchDirectory mDirectory{"net-sync"};
  Testing::cEmulatedCameraRig mRig;
  std::shared_ptr<Camera> mCamera;
};

// Matching images: begin and end datagrams only; otherwise the images go up
// whole and are checked byte for byte by the device.
TEST_F(NetSyncTest, UploadsWhatTheDeviceLacks) {
  struct sCase {
    int Revision;
    std::vector<std::string> Images;
  };
  const sCase cases[] = {{23, {"firmware", "fpga"}}, {34, {"fpga"}}, {38, {"firmware"}}};
  for (const sCase& c : cases) {
    for (const std::string stamps : {"match", "differ"}) {
      SCOPED_TRACE(std::to_string(c.Revision) + " " + stamps);
      ASSERT_TRUE(BringUp(c.Revision, stamps)) << "not initialised";
      const std::string serial = SerialOf(c.Revision);
      auto& emulator = mRig.Emulator();
      // The device logs its last upload as the end datagram comes: the
      // camera may be ready before that line has reached the test.
      emulator.WaitForLine(
          (stamps == "match" ? "upload-skipped " : "upload ") + serial + " " + c.Images.back(),
          10s);
      EXPECT_TRUE(emulator.LinesStartingWith("upload-error").empty());
      EXPECT_TRUE(emulator.LinesStartingWith("upload-differs").empty());
      for (const std::string& kind : c.Images) {
        EXPECT_EQ(emulator.LinesStartingWith("upload-skipped " + serial + " " + kind).size(),
                  stamps == "match" ? 1u : 0u)
            << kind;
        EXPECT_EQ(emulator.LinesStartingWith("upload " + serial + " " + kind).size(),
                  stamps == "match" ? 0u : 1u)
            << kind;
      }
      EXPECT_FALSE(mCamera->IsCamera());
      EXPECT_EQ(mCamera->IsSyncDevice(), c.Revision != 38);
      EXPECT_EQ(mCamera->IsBaseUnit(), c.Revision == 38);
      EXPECT_EQ(mCamera->Name().rfind("Rev " + std::to_string(c.Revision), 0), 0u)
          << mCamera->Name();
      mCamera.reset();
      mRig.Stop();
    }
  }
}

// The manager's settings reach the device as programmed; the frames come at
// the rate the camera sets, by the device's own clock, and carry what the
// device sent.
TEST_F(NetSyncTest, TimingFramesAtTheProgrammedRate) {
  for (int revision : {23, 34}) {
    SCOPED_TRACE(revision);
    ASSERT_TRUE(BringUp(revision, "match"));
    const std::string serial = SerialOf(revision);
    auto& emulator = mRig.Emulator();
    // Bring-up applies the default record: internal clock, no outputs.
    EXPECT_FALSE(emulator
                     .WaitForLine("syncsettings " + serial +
                                      " mode 0 input 0 level 0 divider 0 offset 0 aux 0 auxlevel 0"
                                      " parameter 0 rate 1000 outputs 00 00 00 00 00 00 00 00",
                                  5s)
                     .empty());

    SyncSettings settings = mRig.Manager().CurrentSyncSettings();
    settings.Mode = 1;
    settings.InputSelect = 11;
    settings.InputLevel = 2;
    settings.Divider = 2;
    settings.InternalOffset = 40.5f;
    settings.AuxInputSelect = 11;
    settings.AuxInputLevel = 6;
    settings.InputParameter = 3;
    settings.InternalRate = 150.0f;
    settings.SyncOptionLow = 8;
    settings.SyncOptionHigh = 1;
    settings.Output2Source = 7;
    mRig.Manager().SetSyncSettings(settings);
    const std::string programmed =
        revision == 23 ? " mode 1 input 4 level 2 divider 2 offset 40 aux 4 auxlevel 3"
                         " parameter 3 rate 150 outputs 61 20 00 00 00 00 00 00"
                       : " mode 1 input 2 level 2 divider 2 offset 40 aux 2 auxlevel 3"
                         " parameter 3 rate 150 outputs 61 20 00 00 00 00 00 00";
    EXPECT_FALSE(emulator.WaitForLine("syncsettings " + serial + programmed, 5s).empty());
    mRig.Manager().SetSyncSettings(mRig.Manager().DefaultSyncSettings());

    ASSERT_TRUE(mCamera->SetTextParameter("syncout2", "exposure"));
    EXPECT_FALSE(emulator.WaitForLine("register " + serial + " 110 9", 5s).empty());

    mCamera->SetFrameRate(200);
    mCamera->QueueCommand(std::make_shared<cCommand_Start>());
    const auto frames = Collect(60);
    ASSERT_GE(frames.size(), 2u);
    std::this_thread::sleep_for(300ms);  // the truth file is flushed every 0.1 s
    const auto truth = Truth("timing");
    // The frames that came after the rate took effect: ticks per frame by
    // the device clock.
    for (size_t i = 1; i < frames.size(); ++i) {
      const Frame& frame = *frames[i];
      EXPECT_FALSE(frame.IsCorrupt());
      EXPECT_EQ(frame.FrameID(), frames[i - 1]->FrameID() + 1) << "frames go missing";
      const uint64_t ticks = frame.HardwareTimeStamp() - frames[i - 1]->HardwareTimeStamp();
      EXPECT_NEAR(static_cast<double>(ticks), 1e6 / 200, 1.0) << "frame " << frame.FrameID();
      const auto sent = truth.find(frame.FrameID());
      ASSERT_NE(sent, truth.end()) << "no truth for " << frame.FrameID();
      const std::vector<std::string>& words = sent->second;
      EXPECT_EQ(std::to_string(frame.HardwareTimeStamp()), words[0]);
      const size_t levels = revision == 34 ? 9 : words.size() - 2;
      for (size_t l = 0; l < levels; ++l) {
        EXPECT_EQ(std::to_string(frame.SyncLevel(static_cast<int>(l))), words[2 + l]);
      }
      if (revision == 34) {
        ASSERT_EQ(frame.SyncPairCount(), 10u);
        EXPECT_EQ(words[11], "tagged");
        EXPECT_EQ(std::to_string(frame.SyncLevel(9)), words[12]);
        EXPECT_EQ(frame.SyncCode(9), 12);
      } else {
        EXPECT_EQ(frame.SyncPairCount(), levels);
      }
    }
    // The device's hardware time answers the query.
    uint64_t value = 17;
    ASSERT_TRUE(mCamera->QueryHardwareTime(value));
    auto* device = dynamic_cast<CameraRev11*>(mCamera.get());
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(Eventually([&] { return device->LastHardwareTime().Valid; }, 5s));
    EXPECT_EQ(device->LastHardwareTime().Value, 17u);
    mCamera.reset();
    mRig.Stop();
  }
}

// Each base unit frame carries the two samples of its counter, rotations as
// the devices held them (one sent as angles, one as a quaternion).
TEST_F(NetSyncTest, OrientationSamplesInTheirFrames) {
  ASSERT_TRUE(BringUp(38, "match"));
  mCamera->SetFrameRate(100);
  mCamera->QueueCommand(std::make_shared<cCommand_Start>());
  const auto frames = Collect(40);
  std::this_thread::sleep_for(300ms);
  const auto truth = Truth("orientation");
  size_t checked = 0;
  for (const std::shared_ptr<Frame>& frame : frames) {
    EXPECT_FALSE(frame->IsCorrupt());
    EXPECT_TRUE(frame->IsBaseUnit());
    ASSERT_EQ(frame->SourceRecords().size(), 2u) << "frame " << frame->FrameID();
    for (const OrientationSample& sample : frame->SourceRecords()) {
      EXPECT_EQ(static_cast<uint32_t>(sample.SampleCounter), frame->FrameID());
      bool found = false;
      const auto [first, last] = truth.equal_range(frame->FrameID());
      for (auto it = first; it != last; ++it) {
        const std::vector<std::string>& w = it->second;  // device number q... button
        if (std::stoi(w[0]) != sample.SampleTag || std::stoi(w[1]) != sample.SampleTag2) {
          continue;
        }
        found = true;
        for (int i = 0; i < 4; ++i) {
          EXPECT_NEAR(sample.Rotation[i], std::stod(w[2 + static_cast<size_t>(i)]), 2e-5)
              << "device " << w[0] << " component " << i;
        }
        const int button = std::stoi(w[6]);
        EXPECT_EQ(sample.SampleFlagCount, button < 0 ? 0 : 1);
        if (button >= 0) {
          EXPECT_EQ(sample.SampleFlags[0], button);
        }
      }
      EXPECT_TRUE(found) << "sample " << sample.SampleTag2 << " was not sent";
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2 * frames.size());
}

}  // namespace
}  // namespace CameraLibrary
