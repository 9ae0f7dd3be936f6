// Emulated cameras of revisions 29 to 33 on a real network (needs root): each
// is brought up with and without uploads, streams every mode it supports
// against the emulator's ground truth and its scene drawn again, follows
// window changes, and answers the family's light ring and hardware time
// commands; one camera of each network revision streams together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "cameralibrary/devices/network/CameraRev26.h"
#include "cameralibrary/frames/Frame.h"
#include "network/Picture.h"
#include "network/Scene.h"
#include "support/Eventually.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using DeviceEmulator::cScene;
using DeviceEmulator::sPicture;
using Testing::Eventually;

constexpr int kSegmentMode = 0;
constexpr int kGrayscaleMode = 1;
constexpr int kObjectMode = 2;
constexpr int kPrecisionMode = 4;
constexpr int kMJPEGMode = 6;

struct sRevision {
  int Revision;
  int Width;
  int Height;
  int MJPEGDecimation;
  bool Precision;
};

constexpr sRevision kRevisions[] = {
    {29, 2048, 2048, 4, false}, {30, 1664, 1088, 2, false}, {31, 1280, 1024, 2, true},
    {32, 1280, 1024, 2, true},  {33, 1280, 1024, 2, true},
};

std::string SerialOf(const sRevision& r) {
  return "F" + std::to_string(r.Revision) + "01";
}

struct sTruthFrame {
  std::string Mode;
  std::vector<std::pair<double, double>> Markers;
};

// The emulator's truth file: each frame's mode and marker centres, by
// frame counter.
std::map<uint32_t, sTruthFrame> ReadTruth(const std::string& path) {
  std::map<uint32_t, sTruthFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string serial, mode;
    uint32_t counter = 0;
    size_t count = 0;
    if (!(words >> serial >> counter >> mode >> count)) {
      continue;
    }
    std::vector<std::pair<double, double>> markers;
    double x = 0, y = 0, roundness = 0, brightness = 0;
    while (markers.size() < count && (words >> x >> y >> roundness >> brightness)) {
      markers.emplace_back(x, y);
    }
    if (markers.size() == count) {
      frames[counter] = {mode, markers};
    }
  }
  return frames;
}

class ImagingFamilyTest : public ::testing::TestWithParam<sRevision> {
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

  // Starts the emulator with the revision's device and waits for its camera.
  bool BringUp(const std::string& stamps) {
    const sRevision& r = GetParam();
    if (!mRig.Start({"--device",
                     "revision=" + std::to_string(r.Revision) + ",serial=" + SerialOf(r) +
                         ",stamps=" + stamps,
                     "--truth", mDirectory.File("truth.txt")})) {
      return false;
    }
    mCamera = mRig.WaitForCamera(
        SerialOf(r), [](const Camera& camera) { return camera.IsInitialized(); }, 30s);
    return mCamera != nullptr;
  }

  // `count` delivered frames of the mode (earlier ones are let go).
  std::vector<std::shared_ptr<Frame>> Collect(int mode, size_t count) {
    mCamera->SetVideoType(mode);
    std::vector<std::shared_ptr<Frame>> frames;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (frames.size() < count && std::chrono::steady_clock::now() < end) {
      std::shared_ptr<Frame> frame = mCamera->GetNextFrame();
      if (!frame) {
        std::this_thread::sleep_for(2ms);
      } else if (frame->VideoMode() == mode && !frame->IsCorrupt()) {
        frames.push_back(std::move(frame));
      }
    }
    EXPECT_EQ(frames.size(), count) << "too few frames in mode " << mode;
    return frames;
  }

  // Whether the grayscale frame's image is its window of the picture of one
  // of the grayscale frames the emulator sent.
  bool ShowsASentPicture(const Frame& frame, const cScene& scene) {
    std::this_thread::sleep_for(300ms);  // the truth file is flushed every 0.1 s
    const auto truth = ReadTruth(mDirectory.File("truth.txt"));
    const uint8_t* image = frame.Image();
    if (image == nullptr) {
      return false;
    }
    for (auto sent = truth.rbegin(); sent != truth.rend(); ++sent) {
      if (sent->second.Mode != "grayscale") {
        continue;
      }
      sPicture picture;
      scene.Render(sent->first, picture);
      bool same = true;
      for (int y = 0; y < frame.Height() && same; ++y) {
        const uint8_t* row = picture.Row(frame.Top() + y) + frame.Left();
        same = std::equal(row, row + frame.Width(),
                          image + static_cast<size_t>(y) * static_cast<size_t>(frame.Width()));
      }
      if (same) {
        return true;
      }
    }
    return false;
  }

  CameraLibrary::Testing::cScratchDirectory mDirectory{"imaging-family"};
  Testing::cEmulatedCameraRig mRig;
  std::shared_ptr<Camera> mCamera;
};

// Matching stamps: begin and end datagrams only; differing stamps: both
// images go up whole. Either way the camera comes up with its sensor.
TEST_P(ImagingFamilyTest, UploadsOnlyWhatTheDevicesStampsSayIsOld) {
  const sRevision& r = GetParam();
  for (const std::string stamps : {"match", "differ"}) {
    SCOPED_TRACE(stamps);
    ASSERT_TRUE(BringUp(stamps)) << "not initialised";
    EXPECT_EQ(mCamera->ImagerWidth(), r.Width);
    EXPECT_EQ(mCamera->ImagerHeight(), r.Height);
    const std::string serial = SerialOf(r);
    auto& emulator = mRig.Emulator();
    // The device logs the FPGA upload, its last, as its end datagram comes:
    // the camera may be ready before that line has reached the test.
    emulator.WaitForLine((stamps == "match" ? "upload-skipped " : "upload ") + serial + " fpga",
                         10s);
    EXPECT_TRUE(emulator.LinesStartingWith("upload-error").empty());
    EXPECT_TRUE(emulator.LinesStartingWith("upload-differs").empty());
    for (const char* kind : {"firmware", "fpga"}) {
      const size_t skipped =
          emulator.LinesStartingWith("upload-skipped " + serial + " " + kind).size();
      const size_t uploaded = emulator.LinesStartingWith("upload " + serial + " " + kind).size();
      EXPECT_EQ(skipped, stamps == "match" ? 1u : 0u) << kind;
      EXPECT_EQ(uploaded, stamps == "match" ? 0u : 1u) << kind;
    }
    mCamera.reset();
    mRig.Stop();
  }
}

// Every supported mode streams: objects where the emulator drew its
// markers, grayscale pixel for pixel, MJPEG decimated; a window reaches the
// device and the frames follow it.
TEST_P(ImagingFamilyTest, StreamsEveryModeAndFollowsItsWindow) {
  const sRevision& r = GetParam();
  ASSERT_TRUE(BringUp("match"));
  mCamera->SetFrameRate(30);
  mCamera->SetThreshold(200);
  mCamera->QueueCommand(std::make_shared<cCommand_Start>());

  // Objects against the ground truth.
  const auto objects = Collect(kObjectMode, 5);
  ASSERT_FALSE(objects.empty());
  std::map<uint32_t, sTruthFrame> truth;
  ASSERT_TRUE(Eventually(
      [&] {
        truth = ReadTruth(mDirectory.File("truth.txt"));
        return truth.count(objects.back()->FrameID()) > 0;
      },
      5s));
  for (const auto& frame : objects) {
    const auto found = truth.find(frame->FrameID());
    ASSERT_NE(found, truth.end()) << "frame " << frame->FrameID();
    ASSERT_EQ(frame->ObjectCount(), found->second.Markers.size());
    for (const auto& [x, y] : found->second.Markers) {
      double nearest = INFINITY;
      for (uint32_t i = 0; i < frame->ObjectCount(); ++i) {
        const Object& object = frame->Object(static_cast<int>(i));
        nearest = std::min(nearest, std::hypot(object.X() - x, object.Y() - y));
      }
      EXPECT_LT(nearest, 0.05) << "marker at " << x << ", " << y;
    }
  }

  // Segments and precision give the same markers as objects.
  std::vector<int> otherModes = {kSegmentMode};
  if (r.Precision) {
    otherModes.push_back(kPrecisionMode);
  }
  for (int mode : otherModes) {
    const auto frames = Collect(mode, 2);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()->ObjectCount(), objects.back()->ObjectCount()) << "mode " << mode;
  }

  // Grayscale: the picture of one of the grayscale frames the emulator sent
  // (grayscale frames carry no frame ID the host reads), whole.
  const cScene scene(r.Width, r.Height);
  auto grayscale = Collect(kGrayscaleMode, 1);
  ASSERT_EQ(grayscale.size(), 1u);
  EXPECT_EQ(grayscale[0]->Width(), r.Width);
  EXPECT_EQ(grayscale[0]->Height(), r.Height);
  EXPECT_TRUE(ShowsASentPicture(*grayscale[0], scene));

  // MJPEG, decimated by the revision's factor.
  const auto mjpeg = Collect(kMJPEGMode, 1);
  ASSERT_EQ(mjpeg.size(), 1u);
  EXPECT_EQ(mjpeg[0]->Width(), r.Width / r.MJPEGDecimation);
  EXPECT_EQ(mjpeg[0]->Height(), r.Height / r.MJPEGDecimation);

  // A window: the device is told, and grayscale frames show just it.
  mCamera->SetWindow(100, 64, 611, 319);
  const std::string serial = SerialOf(r);
  EXPECT_FALSE(mRig.Emulator().WaitForLine("window " + serial + " 100 64 611 319", 5s).empty());
  ASSERT_TRUE(Eventually(
      [&] {
        grayscale = Collect(kGrayscaleMode, 1);
        return !grayscale.empty() && grayscale[0]->Width() == 512 && grayscale[0]->Height() == 256;
      },
      10s));
  EXPECT_TRUE(ShowsASentPicture(*grayscale[0], scene));
}

// The light ring reaches the device in the family's levels and codes, and
// a hardware time query is answered.
TEST_P(ImagingFamilyTest, LightRingAndHardwareTime) {
  const sRevision& r = GetParam();
  ASSERT_TRUE(BringUp("match"));
  const std::string serial = SerialOf(r);
  mCamera->SetLightRingColor(255, 0, 0);
  EXPECT_FALSE(mRig.Emulator().WaitForLine("lightring " + serial + " ", 5s).empty());

  auto* family = dynamic_cast<CameraRev26*>(mCamera.get());
  ASSERT_NE(family, nullptr);
  uint64_t value = 77;
  ASSERT_TRUE(mCamera->QueryHardwareTime(value));
  ASSERT_TRUE(Eventually([&] { return family->LastHardwareTime().Valid; }, 5s));
  EXPECT_GT(family->LastHardwareTime().Seconds, 0.0);
  EXPECT_FALSE(mRig.Emulator().WaitForLine("hardwaretime " + serial + " ", 5s).empty());
}

INSTANTIATE_TEST_SUITE_P(Revisions, ImagingFamilyTest, ::testing::ValuesIn(kRevisions),
                         [](const auto& info) {
                           return "Revision" + std::to_string(info.param.Revision);
                         });

// One camera of each network revision on one segment: all come up and
// stream objects at once. When another device on the segment is lost, the
// manager numbers the cameras 1 to 6 in the order of their serial numbers.
TEST(ImagingFamilyMixedTest, EveryNetworkRevisionStreamsTogether) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  Testing::cEmulatedCameraRig rig;
  std::vector<std::string> arguments = {"--device", "revision=11,serial=M1101"};
  std::vector<std::string> serials = {"M1101"};
  for (const sRevision& r : kRevisions) {
    arguments.push_back("--device");
    arguments.push_back("revision=" + std::to_string(r.Revision) + ",serial=" + SerialOf(r));
    serials.push_back(SerialOf(r));
  }
  ASSERT_TRUE(rig.Start(arguments));
  // A seventh device, played by an emulator process of its own so that it
  // can be taken away alone.
  auto other = std::make_unique<Testing::cEmulatorProcess>(
      rig.Network(),
      std::vector<std::string>{"--device", "revision=11,serial=M9901,mac=02:00:5e:00:99:01"});
  ASSERT_TRUE(other->Ready());
  ASSERT_NE(rig.WaitForCamera(
                "M9901", [](const Camera& c) { return c.IsInitialized(); }, 60s),
            nullptr);

  std::vector<std::shared_ptr<Camera>> cameras;
  for (const std::string& serial : serials) {
    auto camera = rig.WaitForCamera(
        serial, [](const Camera& c) { return c.IsInitialized(); }, 60s);
    ASSERT_NE(camera, nullptr) << serial;
    camera->SetFrameRate(30);
    camera->SetThreshold(200);
    camera->SetVideoType(kObjectMode);
    camera->QueueCommand(std::make_shared<cCommand_Start>());
    cameras.push_back(camera);
  }
  for (size_t i = 0; i < cameras.size(); ++i) {
    EXPECT_TRUE(Eventually(
        [&] {
          const std::shared_ptr<Frame> frame = cameras[i]->GetNextFrame();
          return frame && frame->VideoMode() == kObjectMode && frame->ObjectCount() == 5;
        },
        10s))
        << serials[i];
  }

  // The serials' numbers rise in the order listed, so the IDs follow it.
  other.reset();
  EXPECT_TRUE(Eventually(
      [&] {
        for (size_t i = 0; i < cameras.size(); ++i) {
          if (!cameras[i]->HasCameraID() || cameras[i]->CameraID() != static_cast<int>(i + 1)) {
            return false;
          }
        }
        return true;
      },
      20s));
  for (size_t i = 0; i < cameras.size(); ++i) {
    EXPECT_EQ(cameras[i]->CameraID(), static_cast<int>(i + 1)) << serials[i];
  }
}

}  // namespace
}  // namespace CameraLibrary
