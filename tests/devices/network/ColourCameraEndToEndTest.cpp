// Emulated colour video cameras (revisions 36 and 37) on a real network
// (needs root): bring-up with its image order and initial colour settings,
// every colour setting reaching the device, the filter switch of revision
// 37, and a picture decoded from the device's real H.264 against the scene
// the emulator drew. Without a network, the characteristics that need no
// device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedCameraRig.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/network/CameraRev36.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/services/modules/ModuleVideoDecompressorLibav.h"
#include "network/ColourDevice.h"
#include "network/Scene.h"
#include "support/Eventually.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatorProcess;
using Testing::Eventually;

constexpr int kVideoMode = 9;

// The lines of the emulator that start with prefix, as text.
std::vector<std::string> Texts(const cEmulatorProcess& emulator, const std::string& prefix) {
  std::vector<std::string> texts;
  for (const auto& line : emulator.LinesStartingWith(prefix)) {
    texts.push_back(line.Text);
  }
  return texts;
}

// Index of the first line starting with prefix, or -1.
int IndexOf(const std::vector<cEmulatorProcess::sLine>& lines, const std::string& prefix,
            size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].Text.rfind(prefix, 0) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---------------------------------------------------------------- no device

TEST(ColourCameraTest, ResolutionTableAndIndicesOutsideIt) {
  std::shared_ptr<CameraRev37> camera = MakeCamera<CameraRev37>();
  EXPECT_EQ(camera->ColorResolutionCount(), 4);
  const int expected[][3] = {{0, 1920, 1080}, {1, 1280, 720}, {2, 960, 540},
                             {3, 512, 272},   {4, 0, 0},      {-1, 0, 0}};
  for (const auto& row : expected) {
    int width = -1;
    int height = -1;
    camera->ColorResolutionSize(row[0], width, height);
    EXPECT_EQ(width, row[1]) << "index " << row[0];
    EXPECT_EQ(height, row[2]) << "index " << row[0];
  }
}

// The compressed picture is what follows the 36-byte frame header: none
// when the payload is the header alone, none outside the video modes, and
// nothing written into too small a buffer.
TEST(ColourCameraTest, CompressedPictureOfAFrame) {
  std::shared_ptr<CameraRev36> camera = MakeCamera<CameraRev36>(1);
  Frame frame(*camera);
  std::vector<uint8_t> payload(36 + 5);
  for (size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>(i);
  }
  struct sCase {
    int Mode;
    int32_t Stored;
    int Size;
  };
  const sCase cases[] = {{9, 41, 5}, {10, 41, 5}, {9, 36, 0}, {9, 20, 0}, {6, 41, 0}, {9, 0, 0}};
  for (const sCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.Mode) + ", stored " + std::to_string(c.Stored));
    frame.SetVideoMode(c.Mode);
    frame.StoreCompressed(nullptr, 0);  // a stored payload is kept until released
    frame.StoreCompressed(c.Stored > 0 ? payload.data() : nullptr, c.Stored);
    EXPECT_EQ(camera->JPEGFileSize(frame), c.Size);
    uint8_t out[8] = {};
    EXPECT_EQ(camera->WriteJPEGFile(frame, out, sizeof(out)), c.Size);
    if (c.Size > 0) {
      EXPECT_EQ(out[0], 36);
      EXPECT_EQ(out[4], 40);
      EXPECT_EQ(camera->WriteJPEGFile(frame, out, c.Size - 1), 0);
    }
  }
  // No stored payload: nothing for the modules, nothing decoded.
  cModuleVideoDecompressorLibav module;
  camera->AddModule(&module);
  frame.StoreCompressed(nullptr, 0);
  std::vector<uint8_t> pixels(16 * 16 * 4, 0xAB);
  EXPECT_FALSE(
      camera->DecompressVideo(frame, pixels.data(), 16, 16, static_cast<int32_t>(pixels.size())));
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0xAB; }));
  camera->RemoveModule(&module);
}

// A revision 36 camera on a scripted input, started without bring-up.
class cScriptedColourCamera : public CameraRev36 {
 public:
  cScriptedColourCamera() : CameraRev36(1) {}
  using CameraRev36::AdoptInput;
  void StartNow() { SetStarted(true); }
};

// Revision 36 sends 16-bit grayscale: a 64 x 48 image is 6144 bytes, and
// the 8-bit size of 3072 bytes makes a corrupt frame (not delivered).
TEST(ColourCameraTest, GrayscaleSizeFollowsTheBitDepth) {
  Testing::cScriptedInput input(kTransportEthernet, "Device://10.1.2.4:13100/C3699");
  cScriptedColourCamera camera;
  camera.AdoptInput(&input);
  camera.StartNow();
  for (int bytesPerPixel : {2, 1}) {
    std::vector<uint8_t> gray(22 + 64 * 48 * bytesPerPixel, 7);
    const uint16_t header[] = {0x1001, 0x8000, 0, 0, 0, 0, 63, 47};
    for (size_t i = 0; i < 8; ++i) {
      gray[2 * i] = static_cast<uint8_t>(header[i]);
      gray[2 * i + 1] = static_cast<uint8_t>(header[i] >> 8);
    }
    // The window sits at bytes 8-15; bytes 4-7 are not read.
    input.DeliverData(gray);
    std::shared_ptr<Frame> frame = camera.GetLatestFrame();
    if (bytesPerPixel == 2) {
      ASSERT_TRUE(frame);
      EXPECT_FALSE(frame->IsCorrupt());
      EXPECT_EQ(frame->ImageSize(), 64 * 48 * 2);
    } else {
      EXPECT_FALSE(frame) << "a frame of the 8-bit size was delivered";
    }
  }
  camera.DetachInput();
}

// ---------------------------------------------------------------- emulated devices

struct sColourDevice {
  int Revision;
  int Variant;
  const char* Serial;
};

class ColourCameraEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "needs root to make network namespaces";
    }
  }
  void TearDown() override {
    mCamera.reset();
    mRig.Stop();
  }

  bool BringUp(const sColourDevice& device, const std::string& stamps = "match") {
    if (!mRig.Start({"--device",
                     "revision=" + std::to_string(device.Revision) + ",serial=" + device.Serial +
                         ",variant=" + std::to_string(device.Variant) + ",stamps=" + stamps})) {
      return false;
    }
    mSerial = device.Serial;
    mCamera = mRig.WaitForCamera(
        device.Serial, [](const Camera& camera) { return camera.IsInitialized(); }, 60s);
    if (mCamera) {
      mCamera->QueueCommand(std::make_shared<cCommand_Start>());
    }
    return mCamera != nullptr;
  }

  // Waits for the colour line of the device with these words after it.
  bool SawColour(const std::string& words) {
    return !mRig.Emulator().WaitForLine("colour " + mSerial + " " + words, 5s).empty();
  }

  Testing::cEmulatedCameraRig mRig;
  std::shared_ptr<Camera> mCamera;
  std::string mSerial;
};

// Revision 37 sends FPGA image 1 before image 0; a camera firmware upload
// leaves both FPGA images to the firmware (begin and end only).
TEST_F(ColourCameraEndToEndTest, BringUpUploadsInTheRevisionsOrder) {
  struct sCase {
    sColourDevice Device;
    const char* Stamps;
  };
  const sCase cases[] = {
      {{36, 0, "C3601"}, "match"}, {{37, 0, "C3701"}, "match"}, {{37, 0, "C3702"}, "differ"}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(std::string(c.Device.Serial) + " stamps " + c.Stamps);
    ASSERT_TRUE(BringUp(c.Device, c.Stamps)) << "not initialised";
    EXPECT_TRUE(mCamera->IsColorCamera());
    EXPECT_EQ(mCamera->VideoMode(), kVideoMode);
    const std::string serial = c.Device.Serial;
    const auto lines = mRig.Emulator().Lines();
    EXPECT_TRUE(Texts(mRig.Emulator(), "upload-error").empty());
    EXPECT_TRUE(Texts(mRig.Emulator(), "upload-differs").empty());
    const bool firmware = std::string(c.Stamps) == "differ";
    EXPECT_EQ(Texts(mRig.Emulator(), "upload " + serial + " firmware ").size(), firmware ? 1u : 0u);
    EXPECT_EQ(Texts(mRig.Emulator(), "upload " + serial + " fpga").size(), 0u);
    const int image0 = IndexOf(lines, "upload-skipped " + serial + " fpga ");
    EXPECT_GE(image0, 0);
    if (c.Device.Revision == 37) {
      const int image1 = IndexOf(lines, "upload-skipped " + serial + " fpga1 ");
      EXPECT_GE(image1, 0);
      EXPECT_LT(image1, image0);
    } else {
      EXPECT_TRUE(Texts(mRig.Emulator(), "upload-skipped " + serial + " fpga1").empty());
    }
    // The device streams video from the start; revision 37 also says so.
    EXPECT_FALSE(mRig.Emulator().WaitForLine("streaming " + serial + " video", 10s).empty());
    mCamera.reset();
    mRig.Stop();
  }
}

// Settings initialisation gives the device the revision's colour settings,
// and the camera keeps what it sent.
TEST_F(ColourCameraEndToEndTest, InitialColourSettingsReachTheDevice) {
  ASSERT_TRUE(BringUp({37, 0, "C3703"}));
  for (const char* words :
       {"compression 1 0.200000003 0.300000012", "enhancement 0 0 0 0 0 0", "gamma 0.454545408",
        "prescale 1.30835295 1 1 1.90062904",
        "matrix 1.58015597 -0.309313297 -0.0689766407 -0.249775395 1.23666203 0.195177004 "
        "-0.00794368144 -0.880939484 1.89880598 -0.00999999978 -0.00999999978 -0.00999999978",
        "resolution 0 1920 1080"}) {
    EXPECT_TRUE(SawColour(words)) << words;
  }
  EXPECT_FLOAT_EQ(mCamera->ColorGamma(), 0.4545454f);
  EXPECT_EQ(mCamera->ColorCompressionMode(), 1);
  EXPECT_EQ(mCamera->ColorResolution(), 0);
  EXPECT_EQ(mCamera->Serial() >> 28, 0x3u);
  EXPECT_NE(mCamera->Name().find("Rev 37 Colour Camera #"), std::string::npos);
  int width = 0, height = 0;
  float scale = 0;
  mCamera->ImageSize(6, width, height, scale);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(scale, 1.0f);
}

// Each colour setter stores its values and its command carries them to the
// device.
TEST_F(ColourCameraEndToEndTest, EveryColourSettingReachesTheDevice) {
  ASSERT_TRUE(BringUp({37, 0, "C3704"}));
  const float matrix[12] = {2, 0, 0, 0, 3, 0, 0, 0, 4, 0.5f, -0.5f, 0.25f};
  const float enhancement[6] = {1, 2, 3, 4, 5, 6};
  mCamera->SetColorMatrix(matrix);
  mCamera->SetColorGamma(0.75f);
  mCamera->SetColorPrescalar(1.5f, 1.25f, 1.125f, 2.0f);
  mCamera->SetColorCompression(0, 0.9f, 0.5f);
  mCamera->SetColorEnhancement(enhancement);
  mCamera->SetColorResolution(2);
  for (const char* words :
       {"matrix 2 0 0 0 3 0 0 0 4 0.5 -0.5 0.25", "gamma 0.75", "prescale 1.5 1.25 1.125 2",
        "compression 0 0.899999976 0.5", "enhancement 1 2 3 4 5 6", "resolution 2 960 540"}) {
    EXPECT_TRUE(SawColour(words)) << words;
  }
  float stored[12] = {};
  mCamera->ColorMatrix(stored);
  EXPECT_TRUE(std::equal(stored, stored + 12, matrix));
  float a = 0, b = 0, c = 0, d = 0;
  mCamera->ColorPrescalar(a, b, c, d);
  EXPECT_EQ(std::vector<float>({a, b, c, d}), std::vector<float>({1.5f, 1.25f, 1.125f, 2.0f}));
  EXPECT_EQ(mCamera->ColorResolution(), 2);
  EXPECT_FLOAT_EQ(mCamera->ColorCompressionQuality(), 0.9f);
  EXPECT_TRUE(Texts(mRig.Emulator(), "colour-error").empty());
}

// Without a filter switch revision 37 streams video only: marker modes are
// refused and never sent, and the frame rate may go to 1000. With one, the
// marker modes stream, cap the rate at 250, and switching the filter sends
// its command followed by the prescale factors for the filter.
TEST_F(ColourCameraEndToEndTest, FilterSwitchDecidesTheMarkerModes) {
  for (int variant : {0, 2}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    const std::string serial = "C37F" + std::to_string(variant);
    ASSERT_TRUE(BringUp({37, variant, serial.c_str()}));
    const bool filter = variant == 2;
    EXPECT_EQ(mCamera->IsFilterSwitchAvailable(), filter);
    EXPECT_NE(mCamera->Name().find(filter ? "with Filter Switch" : "Colour Camera #"),
              std::string::npos);
    for (int mode : {0, 1, 2, 4, 6}) {
      EXPECT_EQ(mCamera->IsVideoTypeSupported(mode), filter && (mode == 0 || mode == 2)) << mode;
    }
    EXPECT_TRUE(mCamera->IsVideoTypeSupported(9));
    EXPECT_TRUE(mCamera->IsVideoTypeSupported(10));
    EXPECT_EQ(mCamera->MaximumFrameRate(), 1000);

    mRig.Emulator().ForgetLines();
    mCamera->SetVideoType(0);
    ASSERT_TRUE(Eventually([&] { return mCamera->QueuedCommandCount() == 0; }));
    if (filter) {
      EXPECT_FALSE(mRig.Emulator().WaitForLine("streaming " + serial + " segments", 5s).empty());
      EXPECT_EQ(mCamera->MaximumFrameRate(), 250);
      mCamera->SetIRFilter(true);
      const std::string after = mRig.Emulator().WaitForLine(
          "colour " + serial + " prescale 1 1.03499997 1.03499997 1.04100001", 5s);
      ASSERT_FALSE(after.empty());
      const auto lines = mRig.Emulator().Lines();
      const int filterCommand = IndexOf(lines, "command " + serial + " 15 1 ");
      const int prescale = IndexOf(lines, "colour " + serial + " prescale 1 1.03");
      EXPECT_GE(filterCommand, 0);
      EXPECT_LT(filterCommand, prescale);
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(Texts(mRig.Emulator(), "command " + serial + " 17 ").empty());
      EXPECT_EQ(mCamera->MaximumFrameRate(), 1000);
    }
    mCamera.reset();
    mRig.Stop();
  }
}

// A frame's picture decoded from the device's H.264 matches the scene the
// emulator drew for its frame counter, within the codec's error; software
// object mode (10) streams the same video, its frames marked 10.
TEST_F(ColourCameraEndToEndTest, DecodedPictureMatchesTheScene) {
  ASSERT_TRUE(BringUp({37, 0, "C3705"}));
  constexpr int kWidth = 512;
  constexpr int kHeight = 272;
  mCamera->SetColorResolution(3);
  ASSERT_TRUE(SawColour("resolution 3"));
  cModuleVideoDecompressorLibav module;
  mCamera->SetDecompressOnDemand(true);
  mCamera->AddModule(&module);
  std::this_thread::sleep_for(300ms);  // frames of the old size pass
  for (int mode : {9, 10}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    mCamera->SetVideoType(mode);
    mCamera->DiscardQueuedFrames();
    std::shared_ptr<Frame> frame;
    ASSERT_TRUE(Eventually(
        [&] {
          frame = mCamera->GetNextFrame();
          return frame && frame->VideoMode() == mode && frame->CompressedSize() > 36;
        },
        10s));
    EXPECT_GT(mCamera->JPEGFileSize(*frame), 0);
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    ASSERT_TRUE(mCamera->DecompressVideo(*frame, rgba.data(), kWidth, kHeight,
                                         static_cast<int32_t>(rgba.size())));

    const DeviceEmulator::cScene scene(1920, 1080);
    std::vector<uint8_t> truth;
    DeviceEmulator::RenderColourPicture(scene, 1920, 1080, frame->FrameID(), kWidth, kHeight,
                                        truth);
    // Mean error over the picture, and over the discs' insides (away from
    // their rims, which 4:2:0 sampling blurs into the background).
    auto same = [&](size_t a, size_t b) {
      return std::equal(truth.begin() + 3 * a, truth.begin() + 3 * a + 3, truth.begin() + 3 * b);
    };
    auto inside = [&](int x, int y) {
      constexpr int kMargin = 3;
      const size_t p = static_cast<size_t>(y) * kWidth + x;
      if (x < kMargin || y < kMargin || x >= kWidth - kMargin || y >= kHeight - kMargin) {
        return false;
      }
      for (int dy = -kMargin; dy <= kMargin; dy += kMargin) {
        for (int dx = -kMargin; dx <= kMargin; dx += kMargin) {
          if (!same(p, static_cast<size_t>(y + dy) * kWidth + x + dx)) {
            return false;
          }
        }
      }
      return !std::equal(truth.begin() + 3 * p, truth.begin() + 3 * p + 3,
                         DeviceEmulator::kColourBackground.begin());
    };
    double total = 0;
    double discTotal = 0;
    int discPixels = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const size_t p = static_cast<size_t>(y) * kWidth + x;
        int error = 0;
        for (int c = 0; c < 3; ++c) {
          error += std::abs(static_cast<int>(rgba[4 * p + c]) - truth[3 * p + c]);
        }
        total += error / 3.0;
        if (inside(x, y)) {
          discTotal += error / 3.0;
          ++discPixels;
        }
      }
    }
    ASSERT_GT(discPixels, 50) << "no disc in the scene";
    EXPECT_LT(total / (kWidth * kHeight), 4.0);
    EXPECT_LT(discTotal / discPixels, 20.0);
  }
  mCamera->RemoveModule(&module);
}

}  // namespace
}  // namespace CameraLibrary
