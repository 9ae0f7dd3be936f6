// Frames from an emulated revision 11 camera across real network namespaces,
// in every video mode, checked against what the emulator drew: its ground
// truth file for marker centroids, and its scene drawn again here for the
// pixels (the scene is a function of the frame number alone).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetworkHarness.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"
#include "cameralibrary/services/blockcontrol/BlockControlRLE.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/services/serializer/Serializer.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "network/Picture.h"
#include "network/Scene.h"
#include "network/Sha256.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using DeviceEmulator::cScene;
using DeviceEmulator::sPicture;
using Testing::cEmulatorProcess;
using Testing::cNamespaceScope;
using Testing::cTestNetwork;
using Testing::Eventually;

constexpr const char* kSerial = "M1001";
constexpr int kSensor = 832;

// Video modes as the camera takes them.
constexpr int kSegmentMode = 0;
constexpr int kGrayscaleMode = 1;
constexpr int kObjectMode = 2;
constexpr int kPrecisionMode = 4;
constexpr int kMJPEGMode = 6;

struct sMarker {
  double X = 0;
  double Y = 0;
};

// One line of the emulator's truth file.
struct sTruthFrame {
  std::string Mode;
  std::vector<sMarker> Markers;
};

// The truth file as written so far, by frame counter.
std::map<uint32_t, sTruthFrame> ReadTruth(const std::string& path) {
  std::map<uint32_t, sTruthFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string serial;
    uint32_t counter = 0;
    sTruthFrame frame;
    size_t count = 0;
    if (!(words >> serial >> counter >> frame.Mode >> count)) {
      continue;  // a line still being written
    }
    bool whole = true;
    for (size_t i = 0; i < count && whole; ++i) {
      sMarker marker;
      double roundness = 0;
      double brightness = 0;
      whole = static_cast<bool>(words >> marker.X >> marker.Y >> roundness >> brightness);
      frame.Markers.push_back(marker);
    }
    if (whole) {
      frames[counter] = frame;
    }
  }
  return frames;
}

sPicture Render(uint32_t counter) {
  sPicture picture;
  cScene(kSensor, kSensor).Render(counter, picture);
  return picture;
}

// Whether the frame's image holds exactly the picture's window.
bool ImageEquals(const Frame& frame, const uint8_t* image, const sPicture& picture) {
  for (int y = 0; y < frame.Height(); ++y) {
    const uint8_t* expected = picture.Row(frame.Top() + y) + frame.Left();
    if (!std::equal(expected, expected + frame.Width(),
                    image + static_cast<size_t>(y) * static_cast<size_t>(frame.Width()))) {
      return false;
    }
  }
  return true;
}

// The library, with one camera manager over its network transport, in the
// host namespace of a test network whose device namespace runs the emulator.
class NetworkFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "needs root to make network namespaces";
    }
    ASSERT_TRUE(mDirectory.Made());
    mTruthPath = mDirectory.File("truth.txt");
  }

  void TearDown() override {
    if (mManager) {
      mManager->Shutdown();
    }
    mCamera.reset();
    mManager.reset();
    mInputs.reset();  // inputs first, then the network they live in
    mEmulator.reset();
    mNetwork.reset();
  }

  // Starts the emulator with one camera (and these extra arguments) and the
  // library, and waits until the camera is initialised.
  void Start(const std::vector<std::string>& extra) {
    mNetwork = std::make_unique<cTestNetwork>();
    ASSERT_TRUE(mNetwork->Ready()) << mNetwork->Error();
    std::vector<std::string> arguments = {"--device", std::string("revision=11,serial=") + kSerial,
                                          "--truth", mTruthPath};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    mEmulator = std::make_unique<cEmulatorProcess>(*mNetwork, arguments);
    ASSERT_TRUE(mEmulator->Ready()) << "the emulator did not start";
    {
      cNamespaceScope scope(mNetwork->HostNamespace());
      ASSERT_TRUE(scope.Entered());
      mInputs = std::make_unique<cInputManagerEthernet>();
      mManager = std::make_unique<CameraManager>(cCameraLibraryStartupSettings(),
                                                 std::vector<cInputManager*>{mInputs.get()},
                                                 BuiltInRevisionFactory());
      mManager->Start();
    }
    ASSERT_TRUE(Eventually(
        [&] {
          for (const auto& camera : mManager->Cameras()) {
            if (camera->SerialText() == kSerial && camera->IsInitialized()) {
              mCamera = camera;
              return true;
            }
          }
          return false;
        },
        30s))
        << "the camera was not initialised";
    mCamera->SetThreshold(200);
    mCamera->QueueCommand(std::make_shared<cCommand_Start>());
  }

  // Switches to mode and collects `count` delivered frames of it (frames of
  // the mode before are let go); fails when they do not come in time.
  std::vector<std::shared_ptr<Frame>> Collect(int mode, size_t count) {
    mCamera->SetVideoType(mode);
    std::vector<std::shared_ptr<Frame>> frames;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (frames.size() < count && std::chrono::steady_clock::now() < end) {
      std::shared_ptr<Frame> frame = mCamera->GetNextFrame();
      if (!frame) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (frame->VideoMode() == mode) {
        frames.push_back(std::move(frame));
      }
    }
    EXPECT_EQ(frames.size(), count) << "too few frames in mode " << mode;
    return frames;
  }

  // The truth once it holds every frame up to counter.
  std::map<uint32_t, sTruthFrame> TruthThrough(uint32_t counter) {
    std::map<uint32_t, sTruthFrame> truth;
    Eventually(
        [&] {
          truth = ReadTruth(mTruthPath);
          return !truth.empty() && truth.rbegin()->first >= counter;
        },
        5s);
    return truth;
  }

  CameraLibrary::Testing::cScratchDirectory mDirectory{"network-frames"};
  std::string mTruthPath;
  std::unique_ptr<cTestNetwork> mNetwork;
  std::unique_ptr<cEmulatorProcess> mEmulator;
  std::unique_ptr<cInputManagerEthernet> mInputs;
  std::unique_ptr<CameraManager> mManager;
  std::shared_ptr<Camera> mCamera;
};

// The largest distance from a truth marker to the nearest object, and
// whether the counts agree.
double WorstCentroidError(const Frame& frame, const sTruthFrame& truth) {
  if (frame.ObjectCount() != truth.Markers.size()) {
    return INFINITY;
  }
  double worst = 0;
  for (const sMarker& marker : truth.Markers) {
    double nearest = INFINITY;
    for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
      const Object& object = frame.Object(static_cast<int>(i));
      nearest = std::min(nearest, std::hypot(object.X() - marker.X, object.Y() - marker.Y));
    }
    worst = std::max(worst, nearest);
  }
  return worst;
}

// Runs of pixels above threshold, row by row, as (row, first, last).
std::vector<std::array<int, 3>> RunsAbove(const sPicture& picture, int threshold) {
  std::vector<std::array<int, 3>> runs;
  for (int y = 0; y < picture.Height; ++y) {
    const uint8_t* row = picture.Row(y);
    for (int x = 0; x < picture.Width; ++x) {
      if (row[x] > threshold) {
        const int first = x;
        while (x + 1 < picture.Width && row[x + 1] > threshold) {
          ++x;
        }
        runs.push_back({y, first, x});
      }
    }
  }
  return runs;
}

// A decompressed MJPEG frame against the picture the emulator drew for it.
// Compression loses a little around the markers and nothing on the black
// around them; a wrong table or a picture of another frame would be far off.
void ExpectDecompressedPicture(const Frame& frame, const uint8_t* image) {
  ASSERT_NE(image, nullptr);
  const sPicture picture = Render(frame.FrameID());
  double sum = 0;
  int worst = 0;
  size_t counted = 0;
  for (const auto& region : picture.Regions) {
    for (int y = std::max(region.Top, frame.Top()); y <= std::min(region.Bottom, frame.Bottom());
         ++y) {
      for (int x = std::max(region.Left, frame.Left()); x <= std::min(region.Right, frame.Right());
           ++x) {
        const int got = image[static_cast<size_t>(y - frame.Top()) * frame.Width() +
                              static_cast<size_t>(x - frame.Left())];
        const int error = std::abs(got - picture.At(x, y));
        sum += error;
        worst = std::max(worst, error);
        ++counted;
      }
    }
  }
  ASSERT_GT(counted, 0u);
  EXPECT_LT(sum / static_cast<double>(counted), 4.0) << "frame " << frame.FrameID();
  EXPECT_LT(worst, 48) << "frame " << frame.FrameID();
}

TEST_F(NetworkFramesTest, EveryVideoModeDeliversWhatTheCameraDrew) {
  Start({});
  ASSERT_NE(mCamera, nullptr);
  constexpr size_t kFrames = 20;

  {
    SCOPED_TRACE("objects");
    const auto frames = Collect(kObjectMode, kFrames);
    ASSERT_FALSE(frames.empty());
    const auto truth = TruthThrough(frames.back()->FrameID());
    for (const auto& frame : frames) {
      EXPECT_FALSE(frame->IsCorrupt());
      const auto line = truth.find(frame->FrameID());
      ASSERT_NE(line, truth.end()) << "frame " << frame->FrameID() << " is not in the truth";
      EXPECT_EQ(line->second.Mode, "objects");
      EXPECT_GT(line->second.Markers.size(), 0u);
      EXPECT_LE(WorstCentroidError(*frame, line->second), 0.01) << "frame " << frame->FrameID();
    }
  }
  {
    SCOPED_TRACE("segments");
    const auto frames = Collect(kSegmentMode, kFrames);
    const int threshold = mCamera->Threshold();
    for (const auto& frame : frames) {
      EXPECT_FALSE(frame->IsCorrupt());
      std::vector<std::array<int, 3>> got;
      for (int i = 0; i < frame->SegmentCount(); ++i) {
        const Segment& segment = frame->Segment(i);
        got.push_back({segment.Row, segment.Start, segment.End()});
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, RunsAbove(Render(frame->FrameID()), threshold))
          << "frame " << frame->FrameID();
      EXPECT_GT(frame->ObjectCount(), 0u);
    }
  }
  {
    SCOPED_TRACE("precision");
    const auto frames = Collect(kPrecisionMode, kFrames);
    for (const auto& frame : frames) {
      EXPECT_FALSE(frame->IsCorrupt());
      // Every non-zero pixel travels, so the image is the picture itself.
      ASSERT_NE(frame->Image(), nullptr);
      EXPECT_TRUE(ImageEquals(*frame, frame->Image(), Render(frame->FrameID())))
          << "frame " << frame->FrameID();
      // The host refines centroids from the pixels around each object,
      // soft rim included, so it finds where the scene put the marker more
      // closely than the device's above-threshold centroid (the truth file,
      // about 0.1 pixel off) does.
      sTruthFrame placed;
      for (const auto& marker : cScene(kSensor, kSensor).Markers(frame->FrameID())) {
        placed.Markers.push_back({marker.X, marker.Y});
      }
      EXPECT_LE(WorstCentroidError(*frame, placed), 0.03) << "frame " << frame->FrameID();
    }
  }
  {
    SCOPED_TRACE("grayscale");
    const auto frames = Collect(kGrayscaleMode, kFrames);
    ASSERT_FALSE(frames.empty());
    // Grayscale frames carry no frame ID the host reads: each must be the
    // picture of one of the grayscale frames the camera sent.
    std::this_thread::sleep_for(300ms);  // the truth file is flushed every 0.1 s
    const auto truth = ReadTruth(mTruthPath);
    std::vector<uint32_t> sent;
    for (const auto& [counter, line] : truth) {
      if (line.Mode == "grayscale") {
        sent.push_back(counter);
      }
    }
    for (const auto& frame : frames) {
      EXPECT_FALSE(frame->IsCorrupt());
      EXPECT_EQ(frame->Width(), kSensor);
      EXPECT_EQ(frame->Height(), kSensor);
      ASSERT_NE(frame->Image(), nullptr);
      const bool found = std::any_of(sent.rbegin(), sent.rend(), [&](uint32_t counter) {
        return ImageEquals(*frame, frame->Image(), Render(counter));
      });
      EXPECT_TRUE(found) << "a grayscale frame matches none of the " << sent.size()
                         << " pictures sent";
    }
  }
  {
    SCOPED_TRACE("MJPEG");
    const auto frames = Collect(kMJPEGMode, kFrames);
    for (const auto& frame : frames) {
      EXPECT_FALSE(frame->IsCorrupt());
      ExpectDecompressedPicture(*frame, frame->ImageData(*mCamera));
    }
  }
}

TEST_F(NetworkFramesTest, FramesKeptCompressedDecompressOnTwoThreadsAtOnce) {
  // Two application threads open frames that were kept compressed while
  // the stream goes on: they share the camera's decoder, and each picture
  // must still come out whole.
  Start({});
  mCamera->SetDecompressOnDemand(true);
  const std::vector<std::shared_ptr<Frame>> kept = Collect(kMJPEGMode, 16);
  ASSERT_EQ(kept.size(), 16u);
  for (const auto& frame : kept) {
    ASSERT_GT(frame->CompressedSize(), 0) << "frame " << frame->FrameID() << " not kept compressed";
  }
  std::vector<const uint8_t*> images(kept.size());
  std::vector<std::thread> readers;
  for (size_t half = 0; half < 2; ++half) {
    readers.emplace_back([&, half] {
      for (size_t i = half; i < kept.size(); i += 2) {
        images[i] = kept[i]->ImageData(*mCamera);
      }
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    ExpectDecompressedPicture(*kept[i], images[i]);
  }
}

// A fault the emulator does to 5 % of the fragments (or frames) it sends.
// Delays are left out: fragments carry an index but nothing the host reads
// to tell their frame, so a first fragment held back past its frame's end
// starts a frame that the next frame's later fragments complete when that
// frame's own first fragment is lost.
struct sFaultCase {
  const char* Name;
  std::vector<std::string> Arguments;
  // Whether the library sees broken frames (condition 25); a bad window is
  // seen only when the frame is decoded, and makes a corrupt frame.
  bool ReportsDroppedPackets;
};

class NetworkFaultTest : public NetworkFramesTest,
                         public ::testing::WithParamInterface<sFaultCase> {};

TEST_P(NetworkFaultTest, BrokenFramesAreNotDeliveredAndTheStreamGoesOn) {
  Start(GetParam().Arguments);
  ASSERT_NE(mCamera, nullptr);
  // MJPEG frames span a few fragments each: many arrive whole, many do not.
  mCamera->SetVideoType(kMJPEGMode);
  size_t delivered = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  bool reported = false;
  const bool wantReport = GetParam().ReportsDroppedPackets;
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end &&
         !((reported || !wantReport) && delivered >= 100)) {
    reported = reported || mCamera->Health().IsActive(25);
    std::shared_ptr<Frame> frame = mCamera->GetNextFrame();
    if (!frame) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    if (frame->VideoMode() != kMJPEGMode) {
      continue;
    }
    ASSERT_FALSE(frame->IsCorrupt()) << "frame " << frame->FrameID();
    ASSERT_EQ(frame->Width(), kSensor);
    ASSERT_EQ(frame->Height(), kSensor);
    const uint8_t* image = frame->ImageData(*mCamera);
    ASSERT_NE(image, nullptr);
    // A frame put together from fragments of two frames, or with a gap,
    // would not decode to its own picture.
    const sPicture picture = Render(frame->FrameID());
    int worst = 0;
    for (const auto& region : picture.Regions) {
      for (int y = region.Top; y <= region.Bottom; ++y) {
        for (int x = region.Left; x <= region.Right; ++x) {
          worst = std::max(
              worst, std::abs(image[static_cast<size_t>(y) * kSensor + x] - picture.At(x, y)));
        }
      }
    }
    ASSERT_LT(worst, 48) << "frame " << frame->FrameID() << " is not its own picture";
    first = delivered == 0 ? frame->FrameID() : first;
    last = frame->FrameID();
    ++delivered;
  }
  if (wantReport) {
    EXPECT_TRUE(reported) << "broken frames were not reported (condition 25)";
  }
  EXPECT_GE(delivered, 100u) << "the stream did not go on";
  // Some frames were lost on the way: not every ID between first and last came.
  EXPECT_LT(delivered, static_cast<size_t>(last - first + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NetworkFaultTest,
    ::testing::Values(sFaultCase{"Drop", {"--drop-fragments", "0.05"}, true},
                      sFaultCase{"Duplicate", {"--duplicate-fragments", "0.05"}, true},
                      sFaultCase{"Reorder", {"--reorder-fragments", "0.05"}, true},
                      sFaultCase{"Truncate", {"--truncate-fragments", "0.05"}, true},
                      sFaultCase{"CorruptWindow", {"--corrupt-windows", "0.05"}, false}),
    [](const ::testing::TestParamInfo<sFaultCase>& info) { return info.param.Name; });

// The code a 32-bit command value shows in the emulator's command lines.
std::string FloatCode(float value) {
  int32_t code;
  std::memcpy(&code, &value, sizeof(code));
  return std::to_string(code);
}

TEST_F(NetworkFramesTest, MJPEGCapsTheFrameRateAndLeavingItSendsTheRateAgain) {
  Start({});
  if (HasFatalFailure()) {
    return;
  }
  const std::string prefix = std::string("command ") + kSerial + " ";
  const std::string rate200 = prefix + "10 " + FloatCode(200.0f);
  const std::string rate125 = prefix + "10 " + FloatCode(125.0f);
  const std::string toMJPEG = prefix + "17 " + std::to_string(0x1003);
  const std::string toObjects = prefix + "17 " + std::to_string(0x1005);
  mCamera->SetFrameRate(200);
  ASSERT_FALSE(mEmulator->WaitForLine(rate200, 5s).empty());

  // Entering MJPEG: the capped rate goes out before the mode.
  size_t from = mEmulator->Lines().size();
  mCamera->SetVideoType(6);
  ASSERT_FALSE(mEmulator->WaitForLine(toMJPEG, 5s, from).empty());
  std::vector<std::string> sent;
  for (size_t i = from; i < mEmulator->Lines().size(); ++i) {
    sent.push_back(mEmulator->Lines()[i].Text);
  }
  const auto capped = std::find_if(sent.begin(), sent.end(), [&](const std::string& line) {
    return line.rfind(rate125, 0) == 0;
  });
  const auto mode = std::find_if(sent.begin(), sent.end(), [&](const std::string& line) {
    return line.rfind(toMJPEG, 0) == 0;
  });
  EXPECT_TRUE(capped < mode) << "the rate was not capped before MJPEG began";
  EXPECT_EQ(mCamera->FrameRate(), 125);

  // Leaving MJPEG: the rate goes out again after the mode.
  from = mEmulator->Lines().size();
  mCamera->SetVideoType(2);
  const std::string modeLine = mEmulator->WaitForLine(toObjects, 5s, from);
  ASSERT_FALSE(modeLine.empty());
  size_t modeIndex = from;
  while (mEmulator->Lines()[modeIndex].Text != modeLine) {
    ++modeIndex;
  }
  EXPECT_FALSE(mEmulator->WaitForLine(rate125, 5s, modeIndex + 1).empty())
      << "the rate was not sent again after leaving MJPEG";
}

TEST_F(NetworkFramesTest, AReplacementImageInTheWorkingDirectoryIsUploaded) {
  // The built-in FPGA image with every hundredth byte changed.
  std::ifstream builtIn(std::string(CAMLIB_IMAGE_DIR) + "/R11.img", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(builtIn)),
                          std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  size_t changed = 0;
  for (size_t i = 0; i < bytes.size(); i += 100) {
    bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    ++changed;
  }
  const std::string replacement = mDirectory.File("camerarev11.ebit");
  std::ofstream(replacement, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string digest;
  ASSERT_EQ(Testing::RunProgram({"sha256sum", replacement}, &digest), 0);
  digest = digest.substr(0, 64);

  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(mDirectory.Path());
  Start({});
  std::filesystem::current_path(previous);
  ASSERT_NE(mCamera, nullptr);

  const std::string upload = mEmulator->WaitForLine(std::string("upload ") + kSerial + " fpga", 5s);
  EXPECT_EQ(upload, std::string("upload ") + kSerial + " fpga " + std::to_string(bytes.size()) +
                        " " + digest);
  EXPECT_TRUE(mCamera->CustomBitstream());
  EXPECT_DOUBLE_EQ(mCamera->CustomBitstreamRatio(),
                   static_cast<double>(changed) / static_cast<double>(bytes.size()));
}

// The object count of each of `count` frames in objects mode, and whether
// any object lay inside the box.
struct sObjectCounts {
  std::vector<uint32_t> Counts;
  bool AnyInBox = false;
};

// The line the emulator writes once its mask is in force: blocked pixels
// and the SHA-256 of the mask as a bit plane, as the host's control keeps
// it (bit x mod 8 of byte y * 104 + x / 8).
std::string MaskLine(const cBlockControlBase& mask) {
  std::vector<uint8_t> plane(mask.PlaneSize(), 0);
  size_t blocked = 0;
  for (uint32_t row = 0; row < mask.Rows(); ++row) {
    for (uint32_t column = 0; column < mask.Columns(); ++column) {
      if (mask.EditBlock(column, row)) {
        plane[row * mask.BytesPerRow() + column / 8] |= static_cast<uint8_t>(1u << (column % 8));
        ++blocked;
      }
    }
  }
  return std::string("mask ") + kSerial + " " + std::to_string(blocked) + " pixels blocked " +
         DeviceEmulator::cSha256::HexOf(plane.data(), plane.size());
}

// A blocking mask over the whole path of one marker's centre, built,
// serialised, loaded into the camera's control and sent as runs:
// the device ends up with the host's mask pixel for pixel, stops reporting
// that marker (the library's own filter is off, so what disappears is what
// the device left out), and clearing the mask brings it back.
TEST_F(NetworkFramesTest, ABlockingMaskHidesAMarkerOnTheDeviceUntilItIsCleared) {
  Start({});
  ASSERT_NE(mCamera, nullptr);
  cBlockControlBase* mask = mCamera->BlockingMask();
  ASSERT_NE(mask, nullptr) << "revision 11 has a blocking-mask control";
  mCamera->SetFilterMaskedObjects(false);

  // The box around every place the first marker's centre goes.
  double left = kSensor, top = kSensor, right = 0, bottom = 0;
  const cScene scene(kSensor, kSensor);
  for (uint32_t frame = 0; frame < 3000; ++frame) {
    const DeviceEmulator::sMarker marker = scene.Markers(frame).front();
    left = std::min(left, marker.X);
    right = std::max(right, marker.X);
    top = std::min(top, marker.Y);
    bottom = std::max(bottom, marker.Y);
  }
  const auto x1 = static_cast<uint32_t>(left) - 1, y1 = static_cast<uint32_t>(top) - 1;
  const auto x2 = static_cast<uint32_t>(right) + 2, y2 = static_cast<uint32_t>(bottom) + 2;
  const size_t markers = scene.Markers(0).size();

  auto sample = [&](size_t count) {
    sObjectCounts result;
    for (const auto& frame : Collect(kObjectMode, count)) {
      result.Counts.push_back(frame->ObjectCount());
      for (uint32_t i = 0; i < frame->ObjectCount(); ++i) {
        const Object& object = frame->Object(static_cast<int>(i));
        result.AnyInBox |=
            object.X() >= x1 && object.X() <= x2 && object.Y() >= y1 && object.Y() <= y2;
      }
    }
    return result;
  };
  auto settlesAt = [&](uint32_t count) {
    return Eventually([&] { return sample(1).Counts.front() == count; }, 5s);
  };

  ASSERT_TRUE(settlesAt(static_cast<uint32_t>(markers)));
  const sObjectCounts before = sample(20);
  EXPECT_TRUE(before.AnyInBox);

  // The mask is built on a control of its own (the marker's box, and a
  // scatter of runs across the top rows, where no marker goes: enough runs
  // for several chunks), saved, loaded into the camera's control and sent.
  cBlockControlRLE built(nullptr, kSensor, kSensor, 1);
  built.AddRectangle(x1, y1, x2, y2);
  for (uint32_t i = 0; i < 1500; ++i) {
    built.SetBlock((i * 97) % kSensor, (i * 31) % 60, true);
  }
  built.UpdateMask();
  Core::cSerializer saved(16);
  built.SaveMask(saved);
  saved.Rewind();
  ASSERT_TRUE(mask->LoadMask(saved));
  mCamera->UpdateBlockingMask();
  EXPECT_EQ(mEmulator->WaitForLine(std::string("mask ") + kSerial + " ", 5s), MaskLine(*mask));
  ASSERT_TRUE(settlesAt(static_cast<uint32_t>(markers - 1)));
  const sObjectCounts masked = sample(40);
  EXPECT_FALSE(masked.AnyInBox);
  EXPECT_EQ(std::count(masked.Counts.begin(), masked.Counts.end(), markers - 1), 40);

  mask->ClearMask();
  ASSERT_TRUE(settlesAt(static_cast<uint32_t>(markers)));
  const sObjectCounts cleared = sample(20);
  EXPECT_EQ(std::count(cleared.Counts.begin(), cleared.Counts.end(), markers), 20);
}

}  // namespace
}  // namespace CameraLibrary
