// The two oldest USB tracking cameras against their device model, through
// the camera manager, the USB transport and the simulated driver: the
// bring-up of each revision with its upload and identity, the firmware
// check of revision 5, the frames each revision decodes compared with what
// the model showed, and the settings commands that reach the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "usb/Rev5Device.h"

namespace CameraLibrary {
namespace {

using Emulator::Usb::cBaseUsbDevice;
using Emulator::Usb::cRev5Device;
using Testing::Eventually;
using Bytes = std::vector<uint8_t>;
using Log = std::vector<Bytes>;
using Run = std::tuple<int, int, int>;  // row, first column, last column

constexpr uint32_t kSerial = 3141;
constexpr int kWidth = 353;
constexpr int kHeight = 288;

Bytes BuiltInImage(int revision) {
  const ImageRef image = ResourceManager::Instance().Find(revision, 0);
  return image.Data != nullptr ? Bytes(image.Data, image.Data + image.Length) : Bytes{};
}

// The runs of a frame as the model drew it, sorted.
std::vector<Run> TruthRuns(const cBaseUsbDevice::sTruthFrame& truth) {
  std::vector<Run> runs;
  for (const auto& disc : truth.Discs) {
    for (const auto& run : Emulator::Usb::Disc(disc.X, disc.Y, disc.Radius)) {
      runs.emplace_back(run.Row, run.First, run.Last);
    }
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

std::vector<Run> DecodedRuns(const Frame& frame) {
  std::vector<Run> runs;
  for (int i = 0; i < frame.SegmentCount(); ++i) {
    const Segment& segment = frame.Segment(i);
    runs.emplace_back(segment.Row, segment.Start, segment.End());
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

// Every object sits on the centre of one of the discs (whole discs have
// their centroid there), one object per disc.
bool CentroidsMatch(const Frame& frame, const cBaseUsbDevice::sTruthFrame& truth) {
  if (frame.ObjectCount() != truth.Discs.size()) {
    return false;
  }
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    const Object& object = frame.Object(static_cast<int>(i));
    const bool onADisc = std::any_of(truth.Discs.begin(), truth.Discs.end(), [&](const auto& d) {
      return std::abs(object.X() - d.X) <= 0.01 && std::abs(object.Y() - d.Y) <= 0.01;
    });
    if (!onADisc) {
      return false;
    }
  }
  return true;
}

Bytes TruthImage(const cBaseUsbDevice::sTruthFrame& truth) {
  Bytes image(static_cast<size_t>(kWidth) * kHeight, 16);
  for (const auto& [row, first, last] : TruthRuns(truth)) {
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(row * kWidth + first), last - first + 1,
                220);
  }
  return image;
}

// The number of frames of a kind checked against the model.
constexpr int kFramesChecked = 12;

class cNoticeListener : public CameraManagerListener {
 public:
  void OnDeviceNotice(int code, int value, const std::string& serial) override {
    std::lock_guard<std::mutex> lock(mLock);
    mNotices.emplace_back(code, value, serial);
  }
  std::vector<std::tuple<int, int, std::string>> Notices() {
    std::lock_guard<std::mutex> lock(mLock);
    return mNotices;
  }

 private:
  std::mutex mLock;
  std::vector<std::tuple<int, int, std::string>> mNotices;
};

class Rev5Rev6Test : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override {
    if (mManager) {
      mManager->SetListener(nullptr);
    }
    Stop();
  }

  std::shared_ptr<Camera> BringUp(int revision,
                                  uint8_t firmware = cRev5Device::kSupportedFirmware) {
    Start();
    mManager->SetListener(&mListener);
    mDevice = std::make_shared<cRev5Device>(revision, kSerial);
    mDevice->SetFirmwareVersion(firmware);
    mPath = mDriver->Plug(mDevice);
    return InitializedCamera();
  }

  // Runs everything queued on the camera so far.
  static void Drain(Camera& camera) {
    ASSERT_TRUE(
        camera.WaitForCommand(camera.QueueCommand(std::make_shared<cCommand_Barrier>()), 5000));
  }

  // Takes frames of the mode and checks each against the model's truth:
  // check(frame, truth) must hold for one of the frames the model sent
  // with that frame counter (any, for match-by-content: counter -1).
  template <typename Check>
  void ExpectFramesMatch(Camera& camera, int mode, bool byCounter, Check check) {
    int checked = 0;
    const bool enough = Eventually(
        [&] {
          const std::shared_ptr<Frame> frame = camera.GetNextFrame();
          if (!frame || frame->VideoMode() != mode || frame->IsEmpty()) {
            return checked >= kFramesChecked;
          }
          const auto truth = mDevice->TruthLog();
          const bool matched = std::any_of(truth.rbegin(), truth.rend(), [&](const auto& t) {
            return (!byCounter || (t.Counter & 0xFF) == frame->FrameID()) && check(*frame, t);
          });
          EXPECT_TRUE(matched) << "mode " << mode << " frame " << frame->FrameID();
          ++checked;
          return checked >= kFramesChecked;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(enough) << "mode " << mode << ": " << checked << " frames";
  }

  cNoticeListener mListener;
  std::shared_ptr<cRev5Device> mDevice;
  std::string mPath;
};

// ------------------------------------------------------------------ bring-up

TEST_F(Rev5Rev6Test, EachRevisionComesUpWithItsImageAndIdentity) {
  for (const int revision : {5, 6}) {
    SCOPED_TRACE(revision);
    const std::shared_ptr<Camera> camera = BringUp(revision);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->Name(), "Rev " + std::to_string(revision) + " Tracking Camera #3141");
    EXPECT_EQ(camera->ImagerWidth(), kWidth);
    EXPECT_EQ(camera->ImagerHeight(), kHeight);
    EXPECT_EQ(camera->CurrentWindow().Right, kWidth - 1);
    EXPECT_EQ(camera->CurrentWindow().Bottom, kHeight - 1);

    // The image in chunks of 60 (revision 5) or 255 bytes.
    const Bytes image = BuiltInImage(revision);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(mDevice->UploadedImage(), image);
    const size_t chunk = revision == 5 ? 60 : 255;
    size_t uploaded = 0;
    for (const Bytes& command : mDevice->CommandLog()) {
      if (command[0] == 0x1C) {
        EXPECT_EQ(command[1], std::min(chunk, image.size() - uploaded));
        uploaded += command[1];
      }
    }
    EXPECT_EQ(uploaded, image.size());

    EXPECT_EQ(camera->Threshold(), 150);
    EXPECT_EQ(camera->Exposure(), 55);
    EXPECT_EQ(camera->Intensity(), 15);
    EXPECT_TRUE(camera->IsVideoTypeSupported(0));
    EXPECT_EQ(camera->IsVideoTypeSupported(1), revision == 6);
    EXPECT_EQ(camera->IsVideoTypeSupported(2), revision == 6);
    EXPECT_FALSE(camera->IsVideoTypeSupported(6));
    if (revision == 5) {
      // The firmware is asked before any status read; the settings stay
      // the device's own.
      const Log log = mDevice->CommandLog();
      const auto version = std::find(log.begin(), log.end(), Bytes{0x16});
      const auto status = std::find(log.begin(), log.end(), Bytes{0x1D});
      EXPECT_LT(version, status);
      EXPECT_EQ(mDevice->Threshold(), 0);
      EXPECT_EQ(mDevice->CommandsReceived(0x23), 0);
      float distortion[8] = {};
      ASSERT_TRUE(camera->GetDistortionModel(distortion, 8));
      EXPECT_EQ(std::vector<float>(distortion, distortion + 8),
                (std::vector<float>{1, 425, 426, 176, 144, -0.373921f, 0.419047f, 0}));
    } else {
      EXPECT_EQ(mDevice->Threshold(), 150);
      EXPECT_EQ(mDevice->Exposure(), 55);
      EXPECT_EQ(mDevice->Register(4, 15), 0);     // illumination off
      EXPECT_EQ(mDevice->Register(32, 16), 100);  // frame rate
      EXPECT_EQ(mDevice->Register(3, 3), 0);      // segments
      EXPECT_FALSE(camera->GetDistortionModel(nullptr, 0));
    }
    mManager->SetListener(nullptr);
    Stop();
    mDriver->Unplug(mPath);
  }
}

TEST_F(Rev5Rev6Test, Revision5WithAnotherFirmwareStopsAfterTheNotice) {
  BringUp(5, 2);
  EXPECT_TRUE(Eventually([&] { return !mListener.Notices().empty(); }));
  EXPECT_EQ(mListener.Notices(),
            (std::vector<std::tuple<int, int, std::string>>{{4096, 2, "3141"}}));
  const auto cameras = mManager->Cameras();
  ASSERT_EQ(cameras.size(), 1u);
  Drain(*cameras[0]);
  EXPECT_FALSE(cameras[0]->IsInitialized());
  EXPECT_EQ(mDevice->CommandsReceived(0x1D), 0);
  EXPECT_EQ(mDevice->CommandsReceived(0x1B), 0);
}

// A configuration record too short to identify the device: asked once
// more, then the camera is given up with the step named.
TEST_F(Rev5Rev6Test, Revision5WithAShortConfigurationRecordIsGivenUpNamingTheStep) {
  Start();
  mDevice = std::make_shared<cRev5Device>(5, kSerial);
  cBaseUsbDevice::sFaults faults;
  faults.ConfigRecordBytes = 6;
  mDevice->SetFaults(faults);
  mPath = mDriver->Plug(mDevice);
  std::shared_ptr<Camera> camera;
  ASSERT_TRUE(Eventually([&] {
    const auto cameras = mManager->Cameras();
    camera = cameras.empty() ? nullptr : cameras.front();
    return camera != nullptr;
  }));
  ASSERT_TRUE(Eventually([&] { return camera->IsDisconnected(); }, std::chrono::seconds(10)));
  EXPECT_STREQ(camera->Health().Condition(12).Text, "Configuration Read Failed");
  EXPECT_EQ(mDevice->CommandsReceived(0x17), 2);
  EXPECT_TRUE(Retired());
}

// ------------------------------------------------------------------ frames

TEST_F(Rev5Rev6Test, Revision5SegmentsMatchWhatTheDeviceShowed) {
  const std::shared_ptr<Camera> camera = BringUp(5);
  ASSERT_NE(camera, nullptr);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  // The chunk stream carries no frame counter: frames are matched by
  // content.
  ExpectFramesMatch(*camera, 0, false, [](const Frame& frame, const auto& truth) {
    return DecodedRuns(frame) == TruthRuns(truth) && CentroidsMatch(frame, truth);
  });
}

TEST_F(Rev5Rev6Test, Revision6FramesOfEachModeMatchWhatTheDeviceShowed) {
  const std::shared_ptr<Camera> camera = BringUp(6);
  ASSERT_NE(camera, nullptr);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  ExpectFramesMatch(*camera, 0, true, [](const Frame& frame, const auto& truth) {
    return DecodedRuns(frame) == TruthRuns(truth) && CentroidsMatch(frame, truth);
  });
  camera->SetVideoType(2);
  ExpectFramesMatch(*camera, 2, true, [](const Frame& frame, const auto& truth) {
    return CentroidsMatch(frame, truth);
  });
  camera->SetVideoType(1);
  camera->SetDeliverEmptyFrames(true);
  int grayscale = 0;
  EXPECT_TRUE(Eventually(
      [&] {
        const std::shared_ptr<Frame> frame = camera->GetNextFrame();
        if (!frame || frame->VideoMode() != 1) {
          return false;
        }
        const auto truth = mDevice->TruthLog();
        const Bytes image(frame->Image(), frame->Image() + frame->ImageSize());
        EXPECT_TRUE(std::any_of(truth.begin(), truth.end(),
                                [&](const auto& t) {
                                  return (t.Counter & 0xFF) == frame->FrameID() &&
                                         image == TruthImage(t);
                                }))
            << "frame " << frame->FrameID();
        return ++grayscale >= 3;
      },
      std::chrono::seconds(10)));
}

// ------------------------------------------------------------------ settings

TEST_F(Rev5Rev6Test, Revision6SettingsReachTheDevice) {
  const std::shared_ptr<Camera> camera = BringUp(6);
  ASSERT_NE(camera, nullptr);
  mDevice->ClearCommandLog();
  camera->SetExposure(300);
  camera->SetThreshold(99);
  camera->SetIntensity(7);
  Drain(*camera);
  EXPECT_EQ(mDevice->CommandLog(), (Log{{0x23, 0x40, 0x1C, 0x2C, 0, 0},
                                        {0x23, 0x40, 0x1D, 0x01, 0, 0},
                                        {0x15, 99, 0x01, 0x00},
                                        {0x19, 4, 15, 0, 7}}));
  EXPECT_EQ(mDevice->Exposure(), 300);
  EXPECT_EQ(mDevice->Threshold(), 99);
}

TEST_F(Rev5Rev6Test, Revision5DrivesItsIlluminationAndOutputsWithOneCommand) {
  const std::shared_ptr<Camera> camera = BringUp(5);
  ASSERT_NE(camera, nullptr);
  mDevice->ClearCommandLog();
  camera->SetIntensity(0);
  camera->SetExposure(80);  // kept by the camera, not sent
  Drain(*camera);
  EXPECT_EQ(mDevice->CommandLog(), (Log{{0x10, 0x00, 0x80}}));
  EXPECT_EQ(camera->Exposure(), 80);

  mDevice->ClearCommandLog();
  camera->SetIntensity(5);
  Drain(*camera);
  DeviceOf(*camera).RevisionOperationC(0x03, true);
  DeviceOf(*camera).RevisionOperationC(0x01, false);
  DeviceOf(*camera).RevisionOperationC(0x100, true);  // beyond the output bits: nothing
  DeviceOf(*camera).RevisionOperationE(0x50);
  // Sent from the test's thread, the commands go out on the command thread.
  Drain(*camera);
  EXPECT_EQ(mDevice->CommandLog(), (Log{{0x10, 0x80, 0x80},
                                        {0x10, 0x80, 0x80},
                                        {0x10, 0x03, 0x03},
                                        {0x10, 0x00, 0x01},
                                        {0x10, 0x50, 0x70}}));
  EXPECT_EQ(mDevice->Outputs(), 0x80 | 0x50 | 0x02);

  // Shut down: illumination off, then the FPGA held in reset.
  mDevice->ClearCommandLog();
  mManager->SetListener(nullptr);
  Stop();
  EXPECT_EQ(mDevice->CommandLog(), (Log{{0x10, 0x00, 0x80}, {0x1B}}));
}

}  // namespace
}  // namespace CameraLibrary
