// The revision 7 family of USB tracking cameras (revisions 7, 8, 12, 14, 15
// and 25) against the family's simulated device, through the camera
// manager, the USB transport and the simulated driver: the bring-up with the
// revision's FPGA image, every video mode decoded and compared with what the
// device showed, the settings reaching the device, and the rules of the
// revisions (intensity tables, frame-rate steps, imager parameters, the
// illumination drive, image variants, camera IDs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/CameraRev21.h"
#include "cameralibrary/devices/usb/CameraRev7.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "support/ScratchDirectory.h"
#include "usb/Rev7FamilyDevice.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Emulator::Usb::cRev7FamilyDevice;
using Testing::Eventually;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint8_t kBackground = 16;
constexpr uint8_t kDiscLevel = 220;
constexpr double kCentroidTolerance = 0.01;
constexpr int kPrecisionMargin = 5;

Bytes BuiltInImage(int revision, int variant) {
  const ImageRef image = ResourceManager::Instance().Find(revision, variant);
  return image.Data != nullptr ? Bytes(image.Data, image.Data + image.Length) : Bytes{};
}

struct sRevisionCase {
  const char* Name;
  int Kind;
  int Revision;
  int ImageKey;
  int ImageVariant;
  bool MJPEG;
  const char* ModelName;
};

const sRevisionCase kRevisions[] = {
    {"Rev7", 4, 7, 7, 0, false, kModelNameRev7},
    {"Rev8", 5, 8, 7, 0, false, kModelNameRev8},
    {"Rev12", 9, 12, 12, 0, true, kModelNameRev12},
    {"Rev14", 11, 14, 14, 0, true, kModelNameRev14},
    {"Rev15", 12, 15, 15, 0, true, kModelNameRev12},
    {"Rev25", 20, 25, 14, 1, true, kModelNameRev25},
};

class Rev7FamilyTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override { Stop(); }

  // Unplugs the unit and stops the manager, for a next one.
  void Replug() {
    mDriver->Unplug(mPath);
    Stop();
  }

  std::string mPath;

  // Starts the manager (with the firmware override for revision 15, which
  // shares revision 12's product) and plugs one unit in.
  std::shared_ptr<cRev7FamilyDevice> PlugUnit(int revision, uint32_t serial,
                                              uint8_t modelVariant = 0) {
    cCameraLibraryStartupSettings settings;
    settings.FirmwareOverride = revision == 15 ? 1 : 0;
    Start(BuiltInRevisionFactory(), settings);
    const cRev7FamilyDevice::sRevision* row = cRev7FamilyDevice::FindRevision(revision);
    EXPECT_NE(row, nullptr);
    auto device = std::make_shared<cRev7FamilyDevice>(
        *row, serial, static_cast<uint8_t>(serial % 250 + 1), modelVariant);
    mPath = mDriver->Plug(device);
    return device;
  }

  // Frames of one video mode, with what the device showed in each.
  struct sSeenFrame {
    std::shared_ptr<CameraLibrary::Frame> Shown;
    cBaseUsbDevice::sTruthFrame Truth;
  };
  static std::vector<sSeenFrame> FramesOfMode(Camera& camera, const cBaseUsbDevice& device,
                                              int mode, size_t count) {
    camera.SetVideoType(mode);
    std::vector<std::shared_ptr<Frame>> frames;
    Eventually(
        [&] {
          while (std::shared_ptr<Frame> frame = camera.GetNextFrame()) {
            if (frame->VideoMode() == mode && !frame->IsCorrupt()) {
              frames.push_back(frame);
            }
          }
          return frames.size() >= count + 2;
        },
        5s);
    // The first frames of a mode may come from before the device switched.
    std::vector<sSeenFrame> seen;
    const std::vector<cBaseUsbDevice::sTruthFrame> truth = device.TruthLog();
    for (size_t i = 2; i < frames.size() && seen.size() < count; ++i) {
      for (const auto& shown : truth) {
        // At 100 frames per second the frame ID is the packet counter.
        if (shown.Counter == frames[i]->FrameID() && shown.VideoMode == mode) {
          seen.push_back({frames[i], shown});
          break;
        }
      }
    }
    return seen;
  }
};

// The runs of a disc as the device draws it: rows y - r .. y + r, each
// spanning the pixels within r of the centre.
std::vector<std::tuple<int, int, int>> DiscRuns(const cBaseUsbDevice::sTruthDisc& disc) {
  std::vector<std::tuple<int, int, int>> runs;
  for (int dy = -disc.Radius; dy <= disc.Radius; ++dy) {
    const int half = static_cast<int>(std::floor(std::sqrt(disc.Radius * disc.Radius - dy * dy)));
    runs.emplace_back(disc.Y + dy, disc.X - half, 2 * half + 1);
  }
  return runs;
}

Bytes Picture(const cBaseUsbDevice::sTruthFrame& truth) {
  Bytes pixels(static_cast<size_t>(kWidth) * kHeight, kBackground);
  for (const auto& disc : truth.Discs) {
    for (const auto& [row, start, length] : DiscRuns(disc)) {
      std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(row) * kWidth + start, length,
                  kDiscLevel);
    }
  }
  return pixels;
}

// Each disc is one object at its centre. Precision mode leaves the last
// columns and rows of the window out of its pixels and refinement, so its
// discs near the edge are only counted (margin).
void ExpectObjectsAtDiscs(const Frame& frame, const cBaseUsbDevice::sTruthFrame& truth,
                          int margin = 0) {
  ASSERT_EQ(frame.ObjectCount(), truth.Discs.size()) << "frame " << frame.FrameID();
  for (const auto& disc : truth.Discs) {
    if (disc.X - disc.Radius < margin || disc.X + disc.Radius >= kWidth - margin ||
        disc.Y - disc.Radius < margin || disc.Y + disc.Radius >= kHeight - margin) {
      continue;
    }
    bool found = false;
    for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
      const Object& object = frame.Object(static_cast<int>(i));
      found = found || (std::abs(object.X() - disc.X) <= kCentroidTolerance &&
                        std::abs(object.Y() - disc.Y) <= kCentroidTolerance);
    }
    if (!found) {
      testing::Message objects;
      for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
        objects << " (" << frame.Object(static_cast<int>(i)).X() << ", "
                << frame.Object(static_cast<int>(i)).Y() << ")";
      }
      ADD_FAILURE() << "no object at " << disc.X << ", " << disc.Y << " in frame "
                    << frame.FrameID() << " of mode " << frame.VideoMode() << "; objects"
                    << objects;
    }
  }
}

class Rev7FamilyRevisionTest : public Rev7FamilyTest,
                               public ::testing::WithParamInterface<sRevisionCase> {};

TEST_P(Rev7FamilyRevisionTest, ComesUpWithItsImageAndDecodesEveryModeAsTheDeviceShowedIt) {
  const sRevisionCase& c = GetParam();
  auto device = PlugUnit(c.Revision, 4321);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->Name(), std::string(c.ModelName) + " #4321");
  EXPECT_EQ(device->UploadedImage(), BuiltInImage(c.ImageKey, c.ImageVariant));
  EXPECT_EQ(camera->ImagerWidth(), kWidth);
  EXPECT_EQ(camera->ImagerHeight(), kHeight);

  camera->QueueCommand(std::make_shared<cCommand_Start>());
  // Segments: every run exactly, and one object per disc at its centre.
  for (const auto& seen : FramesOfMode(*camera, *device, 0, 3)) {
    std::set<std::tuple<int, int, int>> expected;
    for (const auto& disc : seen.Truth.Discs) {
      for (const auto& run : DiscRuns(disc)) {
        expected.insert(run);
      }
    }
    std::set<std::tuple<int, int, int>> decoded;
    for (int i = 0; i < seen.Shown->SegmentCount(); ++i) {
      const Segment& segment = seen.Shown->Segment(i);
      decoded.emplace(segment.Row, segment.Start, segment.Length);
    }
    EXPECT_EQ(decoded, expected);
    ExpectObjectsAtDiscs(*seen.Shown, seen.Truth);
  }
  // Grayscale: the whole imager, pixel for pixel.
  auto frames = FramesOfMode(*camera, *device, 1, 2);
  ASSERT_FALSE(frames.empty());
  for (const auto& seen : frames) {
    ASSERT_EQ(seen.Shown->ImageSize(), kWidth * kHeight);
    EXPECT_TRUE(std::equal(seen.Shown->Image(), seen.Shown->Image() + kWidth * kHeight,
                           Picture(seen.Truth).begin()));
  }
  // Objects (split in two and merged again by the device) and precision
  // runs: one object per disc at its centre.
  for (const int mode : {2, 4}) {
    frames = FramesOfMode(*camera, *device, mode, 3);
    ASSERT_FALSE(frames.empty()) << "mode " << mode;
    for (const auto& seen : frames) {
      ExpectObjectsAtDiscs(*seen.Shown, seen.Truth, mode == 4 ? kPrecisionMargin : 0);
    }
  }
  if (c.MJPEG) {
    frames = FramesOfMode(*camera, *device, 6, 2);
    ASSERT_FALSE(frames.empty());
    for (const auto& seen : frames) {
      ASSERT_EQ(seen.Shown->ImageSize(), kWidth * kHeight);
      EXPECT_EQ(seen.Shown->MJPEGQuality(), 100);
      const Bytes expected = Picture(seen.Truth);
      double error = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        error += std::abs(seen.Shown->Image()[i] - expected[i]);
      }
      EXPECT_LT(error / static_cast<double>(expected.size()), 2.0);
      for (const auto& disc : seen.Truth.Discs) {
        EXPECT_GT(seen.Shown->Image()[disc.Y * kWidth + disc.X], 180);
      }
    }
  }
}

TEST_P(Rev7FamilyRevisionTest, SettingsReachTheDeviceAndModesItLacksAreRefused) {
  const sRevisionCase& c = GetParam();
  auto device = PlugUnit(c.Revision, 777);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);

  // The defaults the camera set while initialising.
  EXPECT_EQ(device->Threshold(), c.Revision >= 12 ? 200 : 150);
  EXPECT_EQ(device->ImagerRegister(0x0B), 55);
  EXPECT_EQ(device->Register(32, 16), 100);
  EXPECT_EQ(device->Register(20, 15), 0);  // the imager access window is closed

  camera->SetExposure(300);
  camera->SetThreshold(90);
  EXPECT_TRUE(Eventually([&] { return device->ImagerRegister(0x0B) == 300; }));
  EXPECT_TRUE(Eventually([&] { return device->Threshold() == 90; }));
  camera->SetFrameRate(50);
  const int written = c.Revision == 14 ? 60 : 50;
  EXPECT_TRUE(Eventually([&] { return device->Register(32, 16) == written; }))
      << device->Register(32, 16);

  // Video modes the revision does not have leave the device's mode alone.
  camera->SetVideoType(2);
  ASSERT_TRUE(Eventually([&] { return device->Register(3, 3) == 2; }));
  for (const int mode : {3, 5, c.MJPEG ? 7 : 6}) {
    EXPECT_FALSE(camera->IsVideoTypeSupported(mode)) << mode;
    camera->SetVideoType(mode);
  }
  camera->SetExposure(301);  // queued behind the refused modes
  ASSERT_TRUE(Eventually([&] { return device->ImagerRegister(0x0B) == 301; }));
  EXPECT_EQ(device->Register(3, 3), 2);
}

INSTANTIATE_TEST_SUITE_P(Revisions, Rev7FamilyRevisionTest, ::testing::ValuesIn(kRevisions),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------ revision rules

TEST_F(Rev7FamilyTest, Revision7MapsIntensityThroughItsTablesAndReportsTheUnitsCameraID) {
  auto device = PlugUnit(7, 90000);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_TRUE(camera->HasCameraID());
  EXPECT_EQ(camera->CameraID(), device->UnitCameraID());

  camera->QueueCommand(std::make_shared<cCommand_SetIntensity>(5));
  EXPECT_TRUE(Eventually([&] { return device->Register(4, 15) == 10; }));
  camera->SetIntensity(5);
  camera->SetContinuousIR(true);  // sends the intensity again through the other table
  EXPECT_TRUE(Eventually([&] { return device->Register(4, 15) == 2; })) << device->Register(4, 15);

  // Imager parameters: names in any case; the fraction spans the range.
  auto& family = dynamic_cast<CameraRev7&>(*camera);
  EXPECT_TRUE(family.SetParameter("AECRATE", 0.5f));
  EXPECT_TRUE(Eventually([&] { return device->ImagerRegister(0xA6) == 7; }));
  EXPECT_TRUE(family.SetParameter("aecfunc", 1.0f));
  EXPECT_TRUE(Eventually([&] { return device->ImagerRegister(0xA8) == 0; }));
  EXPECT_TRUE(family.SetParameter("AcPixels", 1.0f));
  EXPECT_TRUE(Eventually([&] { return device->ImagerRegister(0xB0) == 0xFF; }))
      << "8-bit imager register writes keep the low byte";
  device->ClearCommandLog();
  EXPECT_FALSE(family.SetParameter("gain", 0.5f));
  EXPECT_TRUE(device->CommandLog().empty());
}

TEST_F(Rev7FamilyTest, Revision8HasNoCameraIDAndSwitchesItsOutputOn) {
  auto device = PlugUnit(8, 90001);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_FALSE(camera->HasCameraID());
  EXPECT_EQ(camera->CameraID(), 0);
  EXPECT_EQ(device->OutputBits() & 0x20, 0x20);
  EXPECT_EQ(device->Register(34, 16), 1);
  // The byte-pair form: no combined imager writes reach the device.
  EXPECT_EQ(device->CommandsReceived(0x26), 0);
}

TEST_F(Rev7FamilyTest, Revision12IntensityFrameRateAndIlluminationDrive) {
  auto device = PlugUnit(12, 200000);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  // Not behind the hub: the drive is the calibration value (byte 19), sent
  // once however often high power is asked for.
  EXPECT_FALSE(camera->IsHighPowerModeAvailable());
  EXPECT_EQ(device->IlluminationDrive(), 106);
  camera->SetHighPowerMode(true);
  camera->SetHighPowerMode(true);
  camera->SetExposure(99);
  ASSERT_TRUE(Eventually([&] { return device->ImagerRegister(0x0B) == 99; }));
  int drives = 0;
  for (const Bytes& command : device->CommandLog()) {
    drives += command.size() >= 2 && command[0] == 0x23 && command[1] == 0x5C;
  }
  EXPECT_EQ(drives, 1);
  EXPECT_FALSE(camera->HighPowerMode());

  camera->QueueCommand(std::make_shared<cCommand_SetIntensity>(20));
  camera->SetIntensity(20);
  EXPECT_TRUE(Eventually([&] { return device->Register(4, 15) == 31; }));
  camera->SetFrameRate(60);
  EXPECT_TRUE(Eventually([&] { return device->Register(32, 16) == 100; }));
  camera->SetFrameRate(25);
  EXPECT_TRUE(Eventually([&] { return device->Register(32, 16) == 25; }));
  EXPECT_EQ(camera->ActualFrameRate(), 25);
}

TEST_F(Rev7FamilyTest, Revision14StepsItsFrameRateUpTo120) {
  auto device = PlugUnit(14, 200001);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  const struct {
    int Rate;
    int Written;
  } steps[] = {{45, 60}, {110, 110}, {20, 30}, {90, 100}, {150, 120}};
  for (const auto& step : steps) {
    camera->QueueCommand(std::make_shared<cCommand_SetFrameRate>(step.Rate));
    EXPECT_TRUE(Eventually([&] { return device->Register(32, 16) == step.Written; }))
        << step.Rate << " wrote " << device->Register(32, 16);
  }
  EXPECT_TRUE(camera->IsFrameRateValid(90));
  EXPECT_FALSE(camera->IsFrameRateValid(100));
}

TEST_F(Rev7FamilyTest, TheModelVariantChoosesTheImageAndTheFilterSwitch) {
  const struct {
    int Revision;
    uint8_t Variant;
    int ImageVariant;
    bool FilterSwitch;
  } cases[] = {{12, 14, 2, true}, {12, 9, 1, false}, {14, 5, 1, false}, {14, 12, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "revision " << c.Revision << " variant " << +c.Variant);
    auto device = PlugUnit(c.Revision, 300000 + c.Variant, c.Variant);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(device->UploadedImage(), BuiltInImage(c.Revision, c.ImageVariant));
    EXPECT_EQ(camera->IsFilterSwitchAvailable(), c.FilterSwitch);
    Replug();
  }
}

// Revisions 7 and 8 share one lens, revision 12 and its descendants another,
// revision 21 has its own with a third radial term; the principal point is
// the sensor's centre.
TEST(Rev7FamilyLens, EachLineGivesItsDistortionModel) {
  const struct {
    const char* Name;
    std::shared_ptr<Camera> Made;
    float Values[8];
  } cases[] = {
      {"Rev7", MakeCamera<CameraRev7>(), {1, 759.0f, 759.0f, 320, 240, 0.0424f, 0.08109f, 0}},
      {"Rev8", MakeCamera<CameraRev8>(), {1, 759.0f, 759.0f, 320, 240, 0.0424f, 0.08109f, 0}},
      {"Rev14", MakeCamera<CameraRev14>(), {1, 740.0f, 740.0f, 320, 240, 0.1429f, -0.1577f, 0}},
      {"Rev21",
       MakeCamera<CameraRev21>(),
       {1, 1206.0f, 1206.0f, 640, 512, 0.148853f, -0.247609f, 0.105524f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DeviceOf(*c.Made).IdentifyModel();
    float model[8] = {};
    ASSERT_TRUE(c.Made->GetDistortionModel(model, 8));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(model[i], c.Values[i]) << "value " << i;
    }
    EXPECT_FALSE(c.Made->GetDistortionModel(model, 7));
  }
}

// A replacement file in the working directory, named for the revision and
// its model variant, goes up instead of the built-in image.
TEST_F(Rev7FamilyTest, TheReplacementFileOfTheRevisionAndVariantIsUploaded) {
  const struct {
    int Revision;
    uint8_t Variant;
    const char* File;
  } cases[] = {
      {7, 0, "camerarev7.bit"},
      {8, 0, "camerarev8.bit"},
      {12, 0, "camerarev12.bit"},
      {12, 10, "camerarev12lattice.bit"},
      {12, 13, "camerarev12lattice12.bit"},
      {14, 0, "camerarev14.bit"},
      {14, 5, "camerarev14iz.bit"},
      {14, 8, "camerarev14lattice.bit"},
      {14, 12, "camerarev14lattice12.bit"},
      {15, 0, "camerarev15.bit"},
      {25, 0, "camerarev14iz.bit"},
  };
  const Bytes replacement = {0x52, 0x45, 0x50, 0x4C, 0x41, 0x43, 0x45, 0x44};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "revision " << c.Revision << " variant " << +c.Variant);
    Testing::cWorkingDirectory directory("rev7-replacement");
    directory.Write(c.File, replacement);
    auto device = PlugUnit(c.Revision, 310000 + c.Revision * 100 + c.Variant, c.Variant);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(device->UploadedImage(), replacement);
    EXPECT_TRUE(camera->CustomBitstream());
    Replug();
  }
}

TEST_F(Rev7FamilyTest, AKeptMJPEGFrameIsWrittenAsAJPEGFileThatOtherDecodersRead) {
  auto device = PlugUnit(12, 200002);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  camera->SetDecompressOnDemand(true);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  auto frames = FramesOfMode(*camera, *device, 6, 1);
  ASSERT_EQ(frames.size(), 1u);
  const Frame& frame = *frames[0].Shown;

  const int size = camera->JPEGFileSize(frame);
  ASSERT_GT(size, 0);
  Bytes file(static_cast<size_t>(size));
  EXPECT_EQ(camera->WriteJPEGFile(frame, file.data(), size - 1), 0) << "no room, nothing written";
  ASSERT_EQ(camera->WriteJPEGFile(frame, file.data(), size), size);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file.back(), 0xD9);

  // libjpeg's own tool decodes the file to the picture the device showed.
  const std::string jpeg = testing::TempDir() + "rev12-frame.jpg";
  const std::string pgm = testing::TempDir() + "rev12-frame.pgm";
  {
    std::ofstream out(jpeg, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
  }
  ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile " + pgm + " " + jpeg).c_str()), 0);
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  ASSERT_EQ(magic, "P5");
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  Bytes decoded(static_cast<size_t>(kWidth) * kHeight);
  in.read(reinterpret_cast<char*>(decoded.data()), static_cast<std::streamsize>(decoded.size()));
  const Bytes expected = Picture(frames[0].Truth);
  double error = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    error += std::abs(decoded[i] - expected[i]);
  }
  EXPECT_LT(error / static_cast<double>(expected.size()), 2.0);
  std::remove(jpeg.c_str());
  std::remove(pgm.c_str());
}

}  // namespace
}  // namespace CameraLibrary
