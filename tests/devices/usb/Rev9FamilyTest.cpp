// The compact-packet USB family (revisions 9, 18 and 35) against its
// simulated devices, through the camera manager, the USB transport and the
// simulated driver: the bring-up with and without an FPGA upload, the
// firmware check, the settings as the device receives them, the output
// word, and every video mode decoded and compared with what the device's
// scene showed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/CameraRev9.h"
#include "usb/Rev9FamilyDevice.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Emulator::Usb::cRev9FamilyDevice;
using Emulator::Usb::Disc;
using Emulator::Usb::sRun;
using Testing::Eventually;
using Bytes = std::vector<uint8_t>;
using Log = std::vector<Bytes>;
using sTruthFrame = cBaseUsbDevice::sTruthFrame;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

Bytes BuiltInImage(int revision) {
  const ImageRef image = ResourceManager::Instance().Find(revision, 0);
  return image.Data != nullptr ? Bytes(image.Data, image.Data + image.Length) : Bytes{};
}

// The status record's checksum of an image: a 32-bit accumulator,
// (accumulator + b) XOR (b << 4) for each byte, low 16 bits.
uint16_t Checksum(const Bytes& image) {
  uint32_t accumulator = 0;
  for (const uint8_t b : image) {
    accumulator = (accumulator + b) ^ (static_cast<uint32_t>(b) << 4);
  }
  return static_cast<uint16_t>(accumulator);
}

std::shared_ptr<cRev9FamilyDevice> MakeDevice(int revision, uint32_t serial, bool imageRuns) {
  cBaseUsbDevice::sIdentity identity = cRev9FamilyDevice::IdentityOf(revision, serial);
  const Bytes image = BuiltInImage(revision);
  identity.RunningChecksum =
      imageRuns ? Checksum(image) : static_cast<uint16_t>(Checksum(image) ^ 0x5A5A);
  return std::make_shared<cRev9FamilyDevice>(revision, identity);
}

// Position of the first command equal to the given one; -1 when absent.
long Find(const Log& log, const Bytes& command) {
  const auto found = std::find(log.begin(), log.end(), command);
  return found == log.end() ? -1 : found - log.begin();
}

bool HasInOrder(const Log& log, const Log& commands) {
  auto at = log.begin();
  for (const Bytes& command : commands) {
    at = std::find(at, log.end(), command);
    if (at == log.end()) {
      return false;
    }
    ++at;
  }
  return true;
}

class cNoticeRecorder : public CameraManagerListener {
 public:
  void OnDeviceNotice(int code, int value, const std::string& serial) override {
    std::lock_guard<std::mutex> lock(mLock);
    mNotices.emplace_back(code, value, serial);
  }
  std::vector<std::tuple<int, int, std::string>> Notices() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mNotices;
  }

 private:
  mutable std::mutex mLock;
  std::vector<std::tuple<int, int, std::string>> mNotices;
};

class Rev9FamilyTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override {
    if (mManager) {
      mManager->SetListener(nullptr);
    }
    Stop();
  }

  void PullOut(const std::string& path) {
    mDriver->Unplug(path);
    ASSERT_TRUE(Retired());
  }

  cNoticeRecorder mNotices;
};

// ------------------------------------------------------------------ bring-up

// From plug-in to "Initialized": revisions 9 and 18 identify themselves,
// pass the firmware check, read their status and upload their own image in
// chunks of 60 bytes when the device runs another; revision 35 reads its
// configuration only. Each ends with the family's initial settings on the
// device.
TEST_F(Rev9FamilyTest, EachRevisionComesUpWithItsOwnDialogue) {
  const struct {
    const char* Name;
    int Revision;
    bool ImageRuns;
    bool Uploads;
    const char* ModelName;
  } cases[] = {
      {"9, other image running", 9, false, true, "Rev 9 Tracking Camera"},
      {"9, its image running", 9, true, false, "Rev 9 Tracking Camera"},
      {"18, other image running", 18, false, true, "Rev 18 Tracking Camera"},
      {"35", 35, false, false, "Rev 9 Tracking Camera"},
  };
  Start();
  uint32_t serial = 7000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = MakeDevice(c.Revision, ++serial, c.ImageRuns);
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->Name(), std::string(c.ModelName) + " #" + std::to_string(serial));
    EXPECT_EQ(camera->ImagerWidth(), kWidth);
    EXPECT_EQ(camera->ImagerHeight(), kHeight);
    EXPECT_EQ(camera->NativeFrameRate(), 120);

    const Log log = device->CommandLog();
    const Bytes image = BuiltInImage(c.Revision);
    if (c.Revision == 35) {
      // The configuration read alone: no firmware check, status or upload.
      EXPECT_EQ(log.front(), Bytes{0x17});
      EXPECT_EQ(device->CommandsReceived(0x16), 0);
      EXPECT_EQ(device->CommandsReceived(0x1D), 0);
      EXPECT_EQ(device->CommandsReceived(0x1B), 0);
      EXPECT_EQ(device->Register(5, 16), 300);  // threshold 150, doubled
      EXPECT_EQ(device->Exposure(), 120);
      EXPECT_EQ(device->Register(9, 16), 1);
    } else {
      // Configuration, then the firmware check, then the status read.
      EXPECT_TRUE(HasInOrder(log, {{0x12}, {0x13}, {0x17}, {0x16}, {0x12}, {0x13}, {0x1D}}));
      ASSERT_FALSE(image.empty());
      EXPECT_EQ(device->CommandsReceived(0x1B), c.Uploads ? 1 : 0);
      if (c.Uploads) {
        EXPECT_EQ(device->UploadedImage(), image);
        const long start = Find(log, {0x1B});
        ASSERT_GE(start, 0);
        for (size_t i = static_cast<size_t>(start) + 1; i < log.size() && log[i][0] == 0x1C; ++i) {
          EXPECT_LE(log[i][1], 60);
        }
        EXPECT_EQ(device->CommandsReceived(0x1C), static_cast<int>((image.size() + 59) / 60));
        // No validation: the FPGA-ready register, the status and imager
        // check requests, then the settings.
        EXPECT_TRUE(HasInOrder(log, {{0x1B}, {0x19, 5, 16, 0x10, 0x00}, {0x1D}, {0x20}}));
      }
      EXPECT_EQ(device->Threshold(), 150);
      EXPECT_EQ(device->Exposure(), 479);
      EXPECT_EQ(device->Register(9, 16), 0x0501);  // intensity 10
      // Output bits 0x33 cleared, light level 255 (code 0): word 0.
      EXPECT_GE(Find(log, {0x19, 4, 16, 0x00, 0x00}), 0);
    }
    EXPECT_EQ(device->Register(3, 16), 5);  // weighted segments
    EXPECT_EQ(camera->VideoMode(), 5);
    PullOut(path);
  }
}

// A firmware reply other than the known three-byte record with 3 in its
// second byte is reported to the application through the manager, and the
// camera goes no further: no status read, no upload, never initialised.
TEST_F(Rev9FamilyTest, UnknownFirmwareIsReportedAndTheCameraStaysUninitialised) {
  const struct {
    const char* Name;
    Bytes Record;
  } cases[] = {
      {"other version", {0x50, 2, 1}},
      {"record too long", {0x50, 3, 1, 0}},
      {"record too short", {0x50, 3}},
  };
  Start();
  mManager->SetListener(&mNotices);
  uint32_t serial = 8000;
  size_t notices = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = MakeDevice(9, ++serial, false);
    device->SetFirmwareRecord(c.Record);
    const std::string path = mDriver->Plug(device);
    ASSERT_TRUE(Eventually([&] { return mNotices.Notices().size() > notices; }));
    const auto notice = mNotices.Notices().back();
    ++notices;
    EXPECT_EQ(notice, std::make_tuple(4096, 2, std::to_string(serial)));
    // Give a wrongly continued bring-up the time to show.
    std::this_thread::sleep_for(300ms);
    const auto cameras = mManager->Cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_FALSE(cameras[0]->IsInitialized());
    EXPECT_EQ(device->CommandsReceived(0x1D), 0);
    EXPECT_EQ(device->CommandsReceived(0x1B), 0);
    PullOut(path);
  }
}

// A firmware request the device never answers ends in the second notice
// and the loss of the camera.
TEST_F(Rev9FamilyTest, AnUnansweredFirmwareRequestIsReportedAndTheCameraLost) {
  Start();
  mManager->SetListener(&mNotices);
  auto device = MakeDevice(9, 8100, false);
  device->SetFirmwareRecord({});
  const std::string path = mDriver->Plug(device);
  ASSERT_TRUE(Eventually([&] { return !mNotices.Notices().empty(); }, 6s));
  EXPECT_EQ(mNotices.Notices().front(), std::make_tuple(4096, 1, std::string("8100")));
  // Asked once more, then given up.
  EXPECT_TRUE(Retired(10s));
  EXPECT_EQ(device->CommandsReceived(0x1D), 0);
}

// A configuration record too short to identify the device: the family
// cannot go on from it, asks once more, and gives the camera up naming the
// step.
TEST_F(Rev9FamilyTest, AShortConfigurationRecordGivesTheCameraUpNamingTheStep) {
  Start();
  uint32_t serial = 8200;
  for (const int revision : {9, 18, 35}) {
    SCOPED_TRACE(revision);
    auto device = MakeDevice(revision, ++serial, true);
    cBaseUsbDevice::sFaults faults;
    faults.ConfigRecordBytes = 5;
    device->SetFaults(faults);
    const std::string path = mDriver->Plug(device);
    std::shared_ptr<Camera> camera;
    ASSERT_TRUE(Eventually([&] {
      const auto cameras = mManager->Cameras();
      camera = cameras.empty() ? nullptr : cameras.front();
      return camera != nullptr;
    }));
    ASSERT_TRUE(Eventually([&] { return camera->IsDisconnected(); }, 10s));
    EXPECT_TRUE(camera->Health().IsActive(12));
    EXPECT_STREQ(camera->Health().Condition(12).Text, "Configuration Read Failed");
    EXPECT_EQ(device->CommandsReceived(0x17), 2);
    EXPECT_TRUE(Retired());
    mDriver->Unplug(path);
  }
}

// ------------------------------------------------------------------ settings

// Exposure, threshold, intensity and video mode reach the device in each
// revision's registers; exposure is held to the imager's range.
TEST_F(Rev9FamilyTest, SettingsReachTheDeviceInEachRevisionsRegisters) {
  Start();
  uint32_t serial = 9000;
  for (const int revision : {9, 18, 35}) {
    SCOPED_TRACE(revision);
    auto device = MakeDevice(revision, ++serial, true);
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    const bool own = revision == 35;

    device->ClearCommandLog();
    for (const auto& [set, sent] : {std::pair{200, 200}, {600, 479}, {0, own ? 1 : 0}}) {
      camera->SetExposure(set);
      EXPECT_TRUE(Eventually([&] { return device->Exposure() == sent; })) << "exposure " << set;
      if (own) {
        // The same value in nibbles over the other imager device.
        EXPECT_EQ(device->TwoWire(0x35, 0x02), (sent << 4) & 0xFF);
        EXPECT_EQ(device->TwoWire(0x35, 0x01), ((sent >> 8) << 4) | ((sent & 0xFF) >> 4));
      }
    }
    if (!own) {
      // The high and low byte of the clamped value, as two-wire writes.
      const Log log = device->CommandLog();
      EXPECT_TRUE(
          HasInOrder(log, {{0x23, 0x42, 0x08, 0x01, 0, 0}, {0x23, 0x42, 0x10, 0xDF, 0, 0}}));
    }

    camera->SetThreshold(100);
    if (own) {
      EXPECT_TRUE(Eventually([&] { return device->Register(5, 16) == 200; }));
    } else {
      EXPECT_TRUE(Eventually([&] { return device->Threshold() == 100; }));
    }

    // Revisions 9 and 18 send half the intensity in the high byte with the
    // enable bit; revision 35 only whether the light is on.
    for (const auto& [set, sent] :
         {std::pair{1, own ? 1 : 0x0001}, {15, own ? 1 : 0x0701}, {0, 0}, {10, own ? 1 : 0x0501}}) {
      camera->SetIntensity(set);
      EXPECT_TRUE(Eventually([&] { return device->Register(9, 16) == sent; }))
          << "intensity " << set;
    }

    camera->SetVideoType(4);
    EXPECT_TRUE(Eventually([&] { return device->Register(3, 16) == 4; }));
    for (const int mode : {1, 2}) {
      EXPECT_FALSE(camera->IsVideoTypeSupported(mode)) << mode;
    }
    for (const int mode : {0, 3, 4, 5}) {
      EXPECT_TRUE(camera->IsVideoTypeSupported(mode)) << mode;
    }
    PullOut(path);
  }
}

// The output word: light level code in the high byte (3 for the darkest
// quarter of 0..255, 0 for the brightest), output bits in the low byte;
// revision 35 swaps bits 0-1 with bits 4-5 and sends no others.
TEST_F(Rev9FamilyTest, TheOutputWordCarriesLightLevelAndOutputBits) {
  const struct {
    int Bits;
    int Level;
    int Word9;
    int Word35;
  } cases[] = {
      {0x12, 100, 0x0212, 0x0221}, {0x00, 0, 0x0300, 0x0300},   {0x00, 63, 0x0300, 0x0300},
      {0x00, 64, 0x0200, 0x0200},  {0xFF, 191, 0x01FF, 0x0133}, {0x00, 192, 0x0000, 0x0000},
      {0x03, 255, 0x0003, 0x0030}, {0x30, 300, 0x0030, 0x0003}, {0x00, -5, 0x0300, 0x0300},
  };
  Start();
  uint32_t serial = 9500;
  for (const int revision : {9, 35}) {
    SCOPED_TRACE(revision);
    auto device = MakeDevice(revision, ++serial, true);
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    auto* family = dynamic_cast<CameraRev9*>(camera.get());
    ASSERT_NE(family, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Level);
      DeviceOf(*camera).RevisionOperationE(c.Bits);
      DeviceOf(*camera).RevisionOperationF(c.Level);
      const int word = revision == 35 ? c.Word35 : c.Word9;
      EXPECT_EQ(family->OutputWord(), word);
      EXPECT_TRUE(Eventually([&] { return device->Register(4, 16) == word; }));
    }
    // Setting and clearing single bits leaves the others.
    DeviceOf(*camera).RevisionOperationE(0x10);
    DeviceOf(*camera).RevisionOperationC(0x01, true);
    EXPECT_EQ(family->OutputWord() & 0xFF, 0x11);
    DeviceOf(*camera).RevisionOperationC(0x10, false);
    EXPECT_EQ(family->OutputWord() & 0xFF, revision == 35 ? 0x10 : 0x01);
    PullOut(path);
  }
}

// Revision 9 and 18 cameras turn the illumination off and stop the FPGA as
// they shut down; revision 35 stops streaming and turns its light off.
TEST_F(Rev9FamilyTest, ShutdownLeavesTheDeviceDark) {
  Start();
  auto rev9 = MakeDevice(9, 9901, true);
  auto rev35 = MakeDevice(35, 9902, true);
  mDriver->Plug(rev9);
  mDriver->Plug(rev35);
  ASSERT_TRUE(Eventually(
      [&] {
        const auto cameras = mManager->Cameras();
        return cameras.size() == 2 && cameras[0]->IsInitialized() && cameras[1]->IsInitialized();
      },
      kBringUpLimit));
  Stop();
  const Log log9 = rev9->CommandLog();
  ASSERT_GE(log9.size(), 2u);
  EXPECT_EQ(log9[log9.size() - 2], (Bytes{0x10, 0x00, 0x80}));
  EXPECT_EQ(log9.back(), Bytes{0x1B});
  EXPECT_EQ(rev35->CommandsReceived(0x1B), 0);
  EXPECT_EQ(rev35->Register(9, 16), 0);
  EXPECT_FALSE(rev35->VideoOn());
}

// Lens models: revisions 9 and 18 share one; revision 35 has two lenses,
// the second from serial 400891 on.
TEST(Rev9FamilyLens, DistortionModelFollowsRevisionAndSerial) {
  const struct {
    int Revision;
    uint32_t Serial;
    float Focal;
    float K1;
    double FocalMM;
  } cases[] = {
      {9, 5, 630.0f, 0.0614822f, 3.99},
      {18, 5, 630.0f, 0.0614822f, 3.99},
      {35, 400890, 583.0f, -0.0862667f, 1.67},
      {35, 400891, 594.0f, -0.0960102f, 1.67},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Serial);
    std::shared_ptr<Camera> camera;
    if (c.Revision == 9) {
      camera = MakeCamera<CameraRev9>();
    } else if (c.Revision == 18) {
      camera = MakeCamera<CameraRev18>();
    } else {
      camera = MakeCamera<CameraRev35>();
    }
    camera->SetSerial(c.Serial);
    float model[8] = {};
    ASSERT_TRUE(camera->GetDistortionModel(model, 8));
    EXPECT_EQ(model[0], 1.0f);
    EXPECT_EQ(model[1], c.Focal);
    EXPECT_EQ(model[2], c.Focal);
    EXPECT_EQ(model[3], 320.0f);
    EXPECT_EQ(model[4], 240.0f);
    EXPECT_EQ(model[5], c.K1);
    EXPECT_EQ(camera->FocalLengthMM(), c.FocalMM);
    EXPECT_FALSE(camera->GetDistortionModel(model, 7));
  }
}

// ------------------------------------------------------------------ frames

struct sRunKey {
  int Row;
  int Start;
  int Length;
  auto operator<=>(const sRunKey&) const = default;
};

std::vector<sRunKey> DiscRuns(const cBaseUsbDevice::sTruthDisc& disc) {
  std::vector<sRunKey> runs;
  for (const sRun& run : Disc(disc.X, disc.Y, disc.Radius)) {
    runs.push_back({run.Row, run.First, run.Last - run.First + 1});
  }
  return runs;
}

std::vector<sRunKey> FrameSegments(const Frame& frame) {
  std::vector<sRunKey> runs;
  for (int i = 0; i < frame.SegmentCount(); ++i) {
    const Segment& s = frame.Segment(i);
    runs.push_back({s.Row, s.Start, s.Length});
  }
  return runs;
}

// The truth entry of the newest frame the device sent with this 8-bit
// counter in this mode; null when the log has none.
const sTruthFrame* TruthOf(const std::vector<sTruthFrame>& log, const Frame& frame, int mode) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if ((it->Counter & 0xFF) == frame.FrameID() && it->VideoMode == mode) {
      return &*it;
    }
  }
  return nullptr;
}

// A disc that lies whole inside the imager, with room for precision
// refinement around it (its box is kept two pixels from the image border).
bool IsInterior(const cBaseUsbDevice::sTruthDisc& disc) {
  const int margin = disc.Radius + 6;
  return disc.X - margin >= 0 && disc.X + margin < kWidth && disc.Y - margin >= 0 &&
         disc.Y + margin < kHeight;
}

const Object* NearestObject(const Frame& frame, double x, double y) {
  const Object* best = nullptr;
  double bestDistance = 1e9;
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    const Object& object = frame.Object(static_cast<int>(i));
    const double distance = std::hypot(object.X() - x, object.Y() - y);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &object;
    }
  }
  return best;
}

// Checks one decoded frame against what the device showed in it.
void CheckAgainstTruth(const Frame& frame, const sTruthFrame& truth, int mode) {
  std::vector<sRunKey> expected;
  for (const auto& disc : truth.Discs) {
    if (mode != 4 || IsInterior(disc)) {
      const auto runs = DiscRuns(disc);
      expected.insert(expected.end(), runs.begin(), runs.end());
    }
  }
  std::vector<sRunKey> decoded = FrameSegments(frame);
  std::sort(expected.begin(), expected.end());
  std::sort(decoded.begin(), decoded.end());
  if (mode == 4) {
    // Precision segments of discs at the border may be cut; those of the
    // interior discs must all be there.
    EXPECT_TRUE(std::includes(decoded.begin(), decoded.end(), expected.begin(), expected.end()));
  } else {
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(frame.ObjectCount(), truth.Discs.size());
  }
  for (const auto& disc : truth.Discs) {
    if (!IsInterior(disc)) {
      continue;
    }
    const Object* object = NearestObject(frame, disc.X, disc.Y);
    ASSERT_NE(object, nullptr);
    EXPECT_NEAR(object->X(), disc.X, 0.01);
    EXPECT_NEAR(object->Y(), disc.Y, 0.01);
  }
}

// The image the host builds from the interleaved packets that end with the
// truth entry at index last: each of the 192 phases from its newest packet,
// whose first sample is the phase byte.
Bytes ExpectedInterleavedImage(const std::vector<sTruthFrame>& log, size_t last) {
  Bytes image(static_cast<size_t>(kWidth) * kHeight, 0);
  for (size_t k = last + 1 - cRev9FamilyDevice::kPhases; k <= last; ++k) {
    Bytes scene(static_cast<size_t>(kWidth) * kHeight, cRev9FamilyDevice::kBackgroundLevel);
    for (const auto& disc : log[k].Discs) {
      for (const sRun& run : Disc(disc.X, disc.Y, disc.Radius)) {
        for (int x = std::max(run.First, 0); x <= std::min(run.Last, kWidth - 1); ++x) {
          scene[static_cast<size_t>(run.Row) * kWidth + x] = cRev9FamilyDevice::kDiscPixelLevel;
        }
      }
    }
    const auto [column, row] = cRev9FamilyDevice::PhaseOfFrame(log[k].Counter);
    for (int y = row; y < kHeight; y += 3) {
      for (int x = column; x < kWidth; x += 64) {
        image[static_cast<size_t>(y) * kWidth + x] = scene[static_cast<size_t>(y) * kWidth + x];
      }
    }
    image[static_cast<size_t>(row) * kWidth + column] = static_cast<uint8_t>(row << 6 | column);
  }
  return image;
}

// Every mode of the family, decoded from the device's packets: segment runs
// exactly as sent, object centres of the segment, precision and weighted
// modes within 0.01 pixel of the disc centres, and the interleaved image
// exactly as the device's scenes once every phase has come in.
TEST_F(Rev9FamilyTest, EveryModeDecodesWhatTheDeviceShowed) {
  Start();
  uint32_t serial = 9700;
  for (const int revision : {9, 18, 35}) {
    SCOPED_TRACE(revision);
    auto device = MakeDevice(revision, ++serial, true);
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    camera->QueueCommand(std::make_shared<cCommand_Start>());

    for (const int mode : {0, 4, 5}) {
      SCOPED_TRACE(mode);
      camera->SetVideoType(mode);
      int checked = 0;
      ASSERT_TRUE(Eventually(
          [&] {
            const std::shared_ptr<Frame> frame = camera->GetNextFrame();
            if (!frame || frame->VideoMode() != mode || frame->IsCorrupt()) {
              return false;
            }
            const auto log = device->TruthLog();
            const sTruthFrame* truth = TruthOf(log, *frame, mode);
            if (truth == nullptr || truth->Discs.empty()) {
              return false;
            }
            CheckAgainstTruth(*frame, *truth, mode);
            return ++checked == 5;
          },
          5s));
      if (HasFailure()) {
        break;
      }
    }

    camera->SetVideoType(3);
    std::shared_ptr<Frame> latest;
    int received = 0;
    ASSERT_TRUE(Eventually(
        [&] {
          while (std::shared_ptr<Frame> frame = camera->GetNextFrame()) {
            if (frame->VideoMode() == 3 && !frame->IsCorrupt()) {
              ++received;
              latest = frame;
            }
          }
          return received > cRev9FamilyDevice::kPhases + 8;
        },
        10s));
    const auto log = device->TruthLog();
    const sTruthFrame* truth = TruthOf(log, *latest, 3);
    ASSERT_NE(truth, nullptr);
    const size_t last = static_cast<size_t>(truth - log.data());
    ASSERT_GE(last + 1, static_cast<size_t>(cRev9FamilyDevice::kPhases));
    for (size_t k = last + 1 - cRev9FamilyDevice::kPhases; k <= last; ++k) {
      ASSERT_EQ(log[k].VideoMode, 3);
      ASSERT_EQ(log[k].Counter, truth->Counter - (last - k));
    }
    ASSERT_EQ(latest->ImageSize(), kWidth * kHeight);
    const Bytes expected = ExpectedInterleavedImage(log, last);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), latest->Image()))
        << "the interleaved image differs from the device's scenes";
    latest.reset();
    EXPECT_EQ(device->FramesDropped(), 0);
    PullOut(path);
  }
}

}  // namespace
}  // namespace CameraLibrary
