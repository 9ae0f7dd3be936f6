// One emulated device of every announced later imaging revision (49 to 73)
// on one network segment, played by one emulator process (needs root): each
// comes up through the factory's kind for its revision and variant, with the
// images the device expects (uploads checked byte for byte), and reports
// the characteristics of its class; the cameras stream objects together,
// and the largest sensor streams whole grayscale and decimated MJPEG
// pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedCameraRig.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/network/CameraRev49.h"
#include "cameralibrary/frames/Frame.h"
#include "support/Eventually.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::Eventually;

constexpr int kObjectMode = 2;
constexpr int kGrayscaleMode = 1;
constexpr int kMJPEGMode = 6;

// What the cameras of one class report.
struct sModel {
  const char* Name;  // the first model's display name
  int Width, Height;
  double WidthMM, HeightMM;
  int DefaultRate;
  int Decimation;
  int Ring;
  float Focal, K1;
  bool IsCamera;
};

constexpr sModel kRev49 = {"Rev 49", 2048, 2048, 11.264, 11.264, 180, 1, 16, 2170.0f, 0.1f, true};
constexpr sModel kRev50 = {"Rev 50", 2048, 1088, 11.264, 5.984, 360, 1, 16, 1244.0f, 0.365f, true};
constexpr sModel kRev54 = {"Rev 54", 2048, 2048, 11.264, 11.264, 180, 1, 16, 2170.0f, 0.1f, true};
constexpr sModel kRev55 = {"Rev 55", 4096, 3072, 22.528, 16.896, 180, 2, 20, 2170.0f, 0.1f, true};
constexpr sModel kRev56 = {"Rev 56", 4096, 3072, 22.528, 16.896, 180, 2, 20, 2170.0f, 0.1f, true};
constexpr sModel kRev60 = {"Rev 60", 2048, 2048, 11.264, 11.264, 180, 1, 16, 2170.0f, 0.1f, true};
constexpr sModel kRev66 = {"Rev 66", 2048, 1088, 11.264, 5.984, 360, 1, 16, 1244.0f, 0.365f, true};
constexpr sModel kRev67 = {"Rev 67", 2048, 1088, 11.264, 5.984, 360, 1, 16, 1244.0f, 0.365f, true};
constexpr sModel kRev68 = {"Rev 68", 2048, 2048, 11.264, 11.264, 180, 1, 16, 2170.0f, 0.1f, true};
constexpr sModel kRev69 = {"Rev 69", 2048, 2048, 11.264, 11.264, 180, 1, 16, 2170.0f, 0.1f, true};
constexpr sModel kRev51 = {"Rev 51", 1280, 1024,     6.144,     4.9152, 240,
                           1,        12,   1201.47f, 0.125655f, true};
constexpr sModel kRev52 = {"Rev 52", 1280, 1024,     6.144,      4.9152, 240,
                           1,        12,   760.265f, 0.0857678f, true};
constexpr sModel kRev53 = {"Rev 53", 1280, 1024,     6.144,     4.9152, 240,
                           1,        1,    1201.47f, 0.125655f, true};
constexpr sModel kRev57 = {"Rev 57", 1280, 1024,     6.144,     4.9152, 240,
                           1,        12,   1201.47f, 0.125655f, false};
constexpr sModel kRev58 = {"Rev 58", 1280, 1024,     6.144,     4.9152, 240,
                           1,        12,   1201.47f, 0.125655f, false};

// One device: what it announces, whether its stamps are those of the
// host's images, and what the camera built for it reports.
struct sDevice {
  int Revision;
  int Variant;
  int ModelOption;
  bool StampsMatch;
  const char* Serial;
  const sModel* Model;
  bool SecondModel;  // named after the class's second model
  // Whether the host uploads the firmware and the FPGA image (otherwise
  // their begin and end only).
  bool FirmwareUploaded;
  bool FPGAUploaded;
};

// Devices whose stamps differ get new firmware and keep their FPGA image;
// revision 58's firmware carries no stamp and always goes up, and its FPGA
// image follows its own stamp.
// clang-format off
const sDevice kDevices[] = {
    {49, 0, 0, true, "M4901", &kRev49, false, false, false},
    {50, 16, 2, false, "M5001", &kRev50, true, true, false},
    {51, 0, 0, true, "M5101", &kRev51, false, false, false},
    {52, 0, 2, true, "M5201", &kRev52, true, false, false},
    {53, 0, 0, false, "M5301", &kRev53, false, true, false},
    {54, 16, 0, true, "M5401", &kRev54, false, false, false},
    {55, 0, 6, false, "M5501", &kRev55, true, true, false},
    {56, 0, 0, true, "M5601", &kRev56, false, false, false},
    {57, 0, 0, true, "B1234", &kRev57, false, false, false},
    {58, 0, 0, false, "B5801", &kRev58, false, true, true},
    {59, 18, 0, false, "M5901", &kRev49, false, true, false},
    {60, 0, 0, true, "M6001", &kRev60, false, false, false},
    {61, 18, 2, false, "M6101", &kRev54, true, true, false},
    {62, 16, 0, true, "M6201", &kRev60, false, false, false},
    {63, 17, 0, true, "M6301", &kRev50, false, false, false},
    {64, 0, 0, true, "M6401", &kRev55, false, false, false},
    {65, 16, 0, true, "M6501", &kRev56, false, false, false},
    {66, 16, 0, false, "M6601", &kRev67, false, true, false},
    {68, 0, 0, true, "M6801", &kRev68, false, false, false},
    {69, 18, 0, true, "M6901", &kRev69, false, false, false},
    {70, 0, 0, false, "M7001", &kRev66, false, true, false},
    {72, 16, 0, true, "M7201", &kRev68, false, false, false},
    {73, 0, 2, true, "M7301", &kRev69, true, false, false},
};
// clang-format on

std::string ExpectedName(const sDevice& d) {
  const std::string model = std::string(d.Model->Name) +
                            (d.Model->IsCamera ? " Imaging Camera" : " Base Unit") +
                            (d.SecondModel ? " (Model 2)" : "");
  if (d.Revision == 57) {
    return model + " " + d.Serial;
  }
  return model + " #" + std::string(d.Serial).substr(1);
}

// The newest frame of the mode that arrives within limit; none otherwise.
std::shared_ptr<Frame> FrameOfMode(Camera& camera, int mode, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::shared_ptr<Frame> frame = camera.GetNextFrame();
    if (!frame) {
      std::this_thread::sleep_for(2ms);
    } else if (frame->VideoMode() == mode && !frame->IsCorrupt()) {
      return frame;
    }
  }
  return nullptr;
}

TEST(LaterImagingEndToEnd, EveryAnnouncedRevisionComesUpAsItsClass) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  Testing::cEmulatedCameraRig rig;
  std::vector<std::string> arguments;
  for (const sDevice& d : kDevices) {
    arguments.push_back("--device");
    arguments.push_back("revision=" + std::to_string(d.Revision) + ",serial=" + d.Serial +
                        ",variant=" + std::to_string(d.Variant) +
                        ",model=" + std::to_string(d.ModelOption) +
                        ",stamps=" + (d.StampsMatch ? "match" : "differ"));
  }
  ASSERT_TRUE(rig.Start(arguments));

  std::vector<std::shared_ptr<Camera>> cameras;
  for (const sDevice& d : kDevices) {
    SCOPED_TRACE(d.Serial);
    std::shared_ptr<Camera> camera = rig.WaitForCamera(
        d.Serial, [](const Camera& c) { return c.IsInitialized(); }, 120s);
    ASSERT_NE(camera, nullptr) << "revision " << d.Revision << " not initialised";
    cameras.push_back(camera);

    const sModel& m = *d.Model;
    EXPECT_EQ(camera->HardwareRevision(), d.Revision);
    EXPECT_EQ(camera->ImagerWidth(), m.Width);
    EXPECT_EQ(camera->ImagerHeight(), m.Height);
    EXPECT_DOUBLE_EQ(camera->ImagerWidthMM(), m.WidthMM);
    EXPECT_DOUBLE_EQ(camera->ImagerHeightMM(), m.HeightMM);
    EXPECT_EQ(camera->MaximumFrameRate(), 1000);
    EXPECT_EQ(camera->DefaultFrameRate(), m.DefaultRate);
    EXPECT_EQ(camera->LightRingCount(), m.Ring);
    EXPECT_EQ(camera->IsCamera(), m.IsCamera);
    EXPECT_EQ(camera->IsBaseUnit(), !m.IsCamera);
    EXPECT_EQ(camera->Name(), ExpectedName(d));
    const Window window = camera->CurrentWindow();
    EXPECT_EQ(window.Right, m.Width - 1);
    EXPECT_EQ(window.Bottom, m.Height - 1);
    float model[8] = {};
    ASSERT_TRUE(camera->GetDistortionModel(model, 8));
    EXPECT_EQ(model[1], m.Focal);
    EXPECT_EQ(model[5], m.K1);
    auto* family = dynamic_cast<CameraRev26*>(camera.get());
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->MJPEGDecimation(false), m.Decimation);

    // The images the device expects, by its variant: every upload checked.
    auto& emulator = rig.Emulator();
    // The device logs the FPGA upload, its last, as its end datagram comes:
    // the camera may be ready before that line has reached the test.
    emulator.WaitForLine(
        std::string(d.FPGAUploaded ? "upload " : "upload-skipped ") + d.Serial + " fpga", 10s);
    EXPECT_TRUE(emulator.LinesStartingWith(std::string("upload-error ") + d.Serial).empty());
    EXPECT_TRUE(emulator.LinesStartingWith(std::string("upload-differs ") + d.Serial).empty());
    for (const auto& [kind, uploaded] :
         {std::pair<std::string, bool>{"firmware", d.FirmwareUploaded}, {"fpga", d.FPGAUploaded}}) {
      const std::string what = std::string(d.Serial) + " " + kind;
      EXPECT_EQ(emulator.LinesStartingWith("upload " + what).size(), uploaded ? 1u : 0u) << kind;
      EXPECT_EQ(emulator.LinesStartingWith("upload-skipped " + what).size(), uploaded ? 0u : 1u)
          << kind;
    }
  }
  EXPECT_EQ(cameras[8]->Serial(), 0x40000000u | 1234u) << "the base unit's serial is marked";

  // Every camera streams objects: the emulator's five markers.
  for (const std::shared_ptr<Camera>& camera : cameras) {
    camera->SetFrameRate(30);
    camera->SetThreshold(200);
    camera->SetVideoType(kObjectMode);
    camera->QueueCommand(std::make_shared<cCommand_Start>());
  }
  for (size_t i = 0; i < cameras.size(); ++i) {
    EXPECT_TRUE(Eventually(
        [&] {
          const std::shared_ptr<Frame> frame = cameras[i]->GetNextFrame();
          return frame && frame->VideoMode() == kObjectMode && frame->ObjectCount() == 5;
        },
        15s))
        << kDevices[i].Serial;
  }
  for (size_t i = 0; i < cameras.size(); ++i) {
    if (kDevices[i].Revision != 55) {
      cameras[i]->QueueCommand(std::make_shared<cCommand_Stop>(false));
    }
  }

  // The largest sensor: whole grayscale pictures, and MJPEG at half size.
  Camera& large = *cameras[6];
  large.SetVideoType(kGrayscaleMode);
  const std::shared_ptr<Frame> grayscale = FrameOfMode(large, kGrayscaleMode, 30s);
  ASSERT_NE(grayscale, nullptr);
  EXPECT_EQ(grayscale->Width(), 4096);
  EXPECT_EQ(grayscale->Height(), 3072);
  large.SetVideoType(kMJPEGMode);
  const std::shared_ptr<Frame> mjpeg = FrameOfMode(large, kMJPEGMode, 30s);
  ASSERT_NE(mjpeg, nullptr);
  EXPECT_EQ(mjpeg->Width(), 2048);
  EXPECT_EQ(mjpeg->Height(), 1536);
}

}  // namespace
}  // namespace CameraLibrary
