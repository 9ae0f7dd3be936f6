// The revision 21 family of USB tracking cameras (revisions 21 and 27)
// against the family's simulated device, through the camera manager, the USB
// transport and the simulated driver: the bring-up with the image unpacked
// from its ZIP archive, every video mode decoded and compared with what the
// device showed, the window and frame-rate registers, the illumination
// behind the hubs, and the power-down at shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/CameraRev21.h"
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"
#include "cameralibrary/transport/usb/UsbVendors.h"
#include "support/ScratchDirectory.h"
#include "usb/Rev21FamilyDevice.h"
#include "usb/SimulatedDevices.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Emulator::Usb::cRev21FamilyDevice;
using Testing::Eventually;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr uint8_t kDiscLevel = 220;
constexpr int kBankSettings = 15;
constexpr int kBankTiming = 16;

// The family checksum, computed here from its definition.
uint16_t TwoSums(const Bytes& bytes) {
  unsigned s1 = 0;
  unsigned s2 = 0;
  for (uint8_t b : bytes) {
    s1 = (s1 + b) % 256;
    s2 = (s2 + s1) % 256;
  }
  return static_cast<uint16_t>(s2 * 256 + s1);
}

// The archive member as an independent tool reads it.
Bytes UnzipMember(const std::string& archive, const char* member) {
  const std::string command = "unzip -p '" + archive + "' " + member;
  Bytes bytes;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return bytes;
  }
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  pclose(pipe);
  return bytes;
}

class Rev21FamilyTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  // hub: 0 none, 1 an older hub, 2 a newer hub upstream of the unit.
  std::shared_ptr<cRev21FamilyDevice> PlugUnit(int revision, uint32_t serial, int hub = 0,
                                               uint8_t variant = 0) {
    auto device = std::make_shared<cRev21FamilyDevice>(
        revision, serial, static_cast<uint8_t>(serial % 250 + 1), variant);
    sUsbParent parent;
    if (hub != 0) {
      parent.Vendor = kPrimaryVendorId;
      parent.Product = kProductHub;
      parent.Serial = hub == 2 ? "HUB000FFFFFF" : "HUB000000001";
    }
    mPath = mDriver->Plug(device, parent);
    return device;
  }

  struct sSeenFrame {
    std::shared_ptr<Frame> Shown;
    cBaseUsbDevice::sTruthFrame Truth;
  };
  // Frames of one video mode with what the device showed in each; the
  // device's mode of a frame is its packet type (MJPEG travels as 7).
  static std::vector<sSeenFrame> FramesOfMode(Camera& camera, const cBaseUsbDevice& device,
                                              int mode, int deviceMode, size_t count) {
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
        10s);
    std::vector<sSeenFrame> seen;
    const auto truth = device.TruthLog();
    for (size_t i = 2; i < frames.size() && seen.size() < count; ++i) {
      for (const auto& shown : truth) {
        if (shown.Counter == frames[i]->FrameID() && shown.VideoMode == deviceMode) {
          seen.push_back({frames[i], shown});
          break;
        }
      }
    }
    testing::Message ids;
    for (size_t i = 0; i < frames.size() && i < 4; ++i) {
      ids << " " << frames[i]->FrameID();
    }
    ids << " truth";
    for (size_t i = truth.size() > 4 ? truth.size() - 4 : 0; i < truth.size(); ++i) {
      ids << " " << truth[i].Counter << "/" << truth[i].VideoMode;
    }
    EXPECT_EQ(seen.size(), count) << "mode " << mode << ": frames" << ids;
    return seen;
  }

  std::string mPath;
};

void ExpectObjectsAtDiscs(const Frame& frame, const cBaseUsbDevice::sTruthFrame& truth,
                          double tolerance) {
  ASSERT_EQ(frame.ObjectCount(), truth.Discs.size()) << "frame " << frame.FrameID();
  for (const auto& disc : truth.Discs) {
    bool found = false;
    for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
      const Object& object = frame.Object(static_cast<int>(i));
      found = found || (std::abs(object.X() - disc.X) <= tolerance &&
                        std::abs(object.Y() - disc.Y) <= tolerance);
    }
    if (!found) {
      testing::Message objects;
      for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
        objects << " (" << frame.Object(static_cast<int>(i)).X() << ", "
                << frame.Object(static_cast<int>(i)).Y() << ")";
      }
      ADD_FAILURE() << "no object at " << disc.X << ", " << disc.Y << " in mode "
                    << frame.VideoMode() << "; objects" << objects;
    }
  }
}

// The runs of the discs as the device draws them: rows y - r .. y + r, each
// spanning the pixels within r of the centre, as (row, first, length). Runs
// are cut at lastColumn when one is given.
std::set<std::tuple<int, int, int>> DiscRuns(const cBaseUsbDevice::sTruthFrame& truth,
                                             int lastColumn = std::numeric_limits<int>::max()) {
  std::set<std::tuple<int, int, int>> runs;
  for (const auto& disc : truth.Discs) {
    for (int dy = -disc.Radius; dy <= disc.Radius; ++dy) {
      const int half = static_cast<int>(std::floor(std::sqrt(disc.Radius * disc.Radius - dy * dy)));
      const int first = disc.X - half;
      const int last = std::min(disc.X + half, lastColumn);
      if (last >= first) {
        runs.emplace(disc.Y + dy, first, last - first + 1);
      }
    }
  }
  return runs;
}

// Precision runs keep no pixel from the window's last three columns, so a
// disc touching the right edge is cut there.
constexpr int kLastPrecisionColumn = kWidth - 4;

std::set<std::tuple<int, int, int>> DecodedRuns(const Frame& frame) {
  std::set<std::tuple<int, int, int>> runs;
  for (int i = 0; i < frame.SegmentCount(); ++i) {
    const Segment& segment = frame.Segment(i);
    runs.emplace(segment.Row, segment.Start, segment.Length);
  }
  return runs;
}

// Pixel at (x, y) of a frame's image, the image covering the frame's width.
int PixelAt(Frame& frame, Camera& camera, int x, int y) {
  const uint8_t* image = frame.ImageData(camera);
  return image == nullptr ? -1 : image[static_cast<size_t>(y) * frame.Width() + x];
}

// Grayscale of the whole imager, at a lower rate: frames arrive whole, each
// showing the discs of one frame the device sent (the frames carry no
// counter to match them by).
void ExpectWholeGrayscaleFrames(Camera& camera, const cBaseUsbDevice& device) {
  camera.SetFrameRate(30);
  camera.SetVideoType(1);
  std::vector<std::shared_ptr<Frame>> grayscale;
  Eventually(
      [&] {
        while (std::shared_ptr<Frame> frame = camera.GetNextFrame()) {
          if (frame->VideoMode() == 1 && !frame->IsCorrupt()) {
            grayscale.push_back(frame);
          }
        }
        return grayscale.size() >= 4;
      },
      10s);
  ASSERT_GE(grayscale.size(), 4u);
  const auto truth = device.TruthLog();
  for (size_t i = 2; i < grayscale.size(); ++i) {
    Frame& frame = *grayscale[i];
    ASSERT_EQ(frame.Width(), kWidth);
    ASSERT_EQ(frame.Height(), kHeight);
    const bool shown = std::any_of(truth.begin(), truth.end(), [&](const auto& sent) {
      if (sent.VideoMode != 1 || sent.Discs.empty()) {
        return false;
      }
      for (const auto& [row, first, length] : DiscRuns(sent)) {
        if (PixelAt(frame, camera, first, row) != kDiscLevel ||
            PixelAt(frame, camera, first + length - 1, row) != kDiscLevel ||
            PixelAt(frame, camera, first - 1, row) != 16) {
          return false;
        }
      }
      return true;
    });
    EXPECT_TRUE(shown) << "grayscale frame " << i << " shows no frame the device sent";
  }
}

// ------------------------------------------------------------------ bring-up

TEST_F(Rev21FamilyTest, Revision21UploadsTheImageUnpackedFromItsArchive) {
  const Bytes expected =
      UnzipMember(ResourceManager::ImageDirectory() + "/R21.img", "bitstream.dat");
  ASSERT_FALSE(expected.empty()) << "the built-in archive has no bitstream.dat";

  auto device = PlugUnit(21, 2101, 0, 3);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->Name(), std::string(kModelNameRev21Filter) + " #2101");
  EXPECT_EQ(camera->ImagerWidth(), kWidth);
  EXPECT_EQ(camera->ImagerHeight(), kHeight);
  EXPECT_EQ(device->UploadedImage(), expected);
  EXPECT_EQ(device->FamilyRunningChecksum(), TwoSums(expected));
  EXPECT_FALSE(camera->CustomBitstream());

  // The upload: the family's start command, then chunks of at most 255.
  const auto log = device->CommandLog();
  size_t chunks = 0;
  bool started = false;
  for (const Bytes& command : log) {
    if (command[0] == 0x1B) {
      EXPECT_EQ(command, (Bytes{0x1B, 0x0F, 0xA0}));
      started = true;
    } else if (command[0] == 0x1C) {
      EXPECT_TRUE(started);
      EXPECT_LE(command[1], 255);
      ++chunks;
    }
  }
  EXPECT_EQ(chunks, (expected.size() + 254) / 255);

  // The imager set-up, the gain register and the end of the settings.
  EXPECT_EQ(device->ImagerRegister(8), 153);
  EXPECT_EQ(device->ImagerRegister(9), 9);
  EXPECT_EQ(device->ImagerRegister(10), 2457);
  EXPECT_EQ(device->ImagerRegister(204), 0x1E2);
  EXPECT_EQ(device->Register(17, kBankSettings), 500);            // exposure
  EXPECT_EQ(device->Register(18, kBankSettings), 1000000 / 120);  // frame period
  EXPECT_EQ(device->Register(56, kBankTiming), 442 - 45);
  EXPECT_EQ(device->Register(3, kBankTiming), 0);

  // Hardware values of the 12-byte imager validation reply.
  auto* rev21 = dynamic_cast<CameraRev21*>(camera.get());
  ASSERT_NE(rev21, nullptr);
  const auto& hw = cRev21FamilyDevice::kHardwareBytes;
  const std::array<int, 6> info = {
      hw[2] >> 5, (hw[2] >> 1) & 15, ((hw[2] << 4) & 31) | (hw[3] >> 4), hw[3] & 15, hw[0], hw[1]};
  EXPECT_EQ(rev21->HardwareInformation(), info);
}

// Revision 27 has no built-in image: a unit running the empty image comes up
// without an upload; a replacement file is uploaded, its ratio 1.0 against
// the empty image.
TEST_F(Rev21FamilyTest, Revision27UploadsOnlyAReplacementFile) {
  {
    auto device = PlugUnit(27, 2701);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->Name(), std::string(kModelNameRev27) + " #2701");
    EXPECT_EQ(device->CommandsReceived(0x1B), 0);
    EXPECT_FALSE(camera->CustomBitstream());
    mDriver->Unplug(mPath);
    ASSERT_TRUE(Retired());
  }
  CameraLibrary::Testing::cWorkingDirectory directory("rev21-test");
  const Bytes file = {0x10, 0x20, 0x30, 0x40, 0x50};
  directory.Write("camerarev27.bit", file);
  auto device = PlugUnit(27, 2702);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(device->UploadedImage(), file);
  EXPECT_EQ(device->FamilyRunningChecksum(), TwoSums(file));
  EXPECT_TRUE(camera->CustomBitstream());
  EXPECT_DOUBLE_EQ(camera->CustomBitstreamRatio(), 1.0);
}

// The simulated kinds carry the products the kind table knows them by.
TEST(Rev21SimulatedKinds, CarryTheFamilyProducts) {
  const struct {
    int Kind;
    uint16_t Product;
  } kinds[] = {{16, 0x012A}, {22, 0x012C}};
  for (const auto& k : kinds) {
    const auto device = Emulator::Usb::MakeSimulatedUsbDevice(k.Kind, 77);
    ASSERT_NE(device, nullptr) << k.Kind;
    EXPECT_EQ(device->VendorId(), kPrimaryVendorId) << k.Kind;
    EXPECT_EQ(device->ProductId(), k.Product) << k.Kind;
  }
}

// ------------------------------------------------------------------ frames

TEST_F(Rev21FamilyTest, EveryModeDecodesAsTheDeviceShowedIt) {
  auto device = PlugUnit(21, 2103);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  camera->QueueCommand(std::make_shared<cCommand_Start>());

  // Segments in whole pixels: every run of every disc, exactly.
  for (const auto& seen : FramesOfMode(*camera, *device, 0, 0, 3)) {
    EXPECT_EQ(DecodedRuns(*seen.Shown), DiscRuns(seen.Truth));
  }
  // Objects as float records: one per disc at its centre.
  for (const auto& seen : FramesOfMode(*camera, *device, 2, 2, 3)) {
    ExpectObjectsAtDiscs(*seen.Shown, seen.Truth, 0.01);
  }
  // Precision runs: the disc pixels rebuilt in the image, and the runs
  // above the threshold as segments.
  for (const auto& seen : FramesOfMode(*camera, *device, 4, 4, 3)) {
    EXPECT_EQ(DecodedRuns(*seen.Shown), DiscRuns(seen.Truth, kLastPrecisionColumn));
    for (const auto& disc : seen.Truth.Discs) {
      if (disc.X <= kLastPrecisionColumn) {
        EXPECT_EQ(PixelAt(*seen.Shown, *camera, disc.X, disc.Y), kDiscLevel);
      }
    }
  }

  ExpectWholeGrayscaleFrames(*camera, *device);

  // MJPEG: sent as packet type 7, a picture of the window at quality 75.
  device->SetMJPEGQualityCode(2);
  for (const auto& seen : FramesOfMode(*camera, *device, 6, 7, 2)) {
    EXPECT_EQ(seen.Shown->MJPEGQuality(), 75);
    EXPECT_EQ(seen.Shown->Width(), kWidth);
    // A small bright disc rings in JPEG: its centre may overshoot by more
    // than the flat background may move.
    for (const auto& disc : seen.Truth.Discs) {
      EXPECT_NEAR(PixelAt(*seen.Shown, *camera, disc.X, disc.Y), kDiscLevel, 40);
    }
    EXPECT_NEAR(PixelAt(*seen.Shown, *camera, 2, 2), 16, 12);
  }
  EXPECT_EQ(device->Register(3, kBankTiming), 7);
}

// Revision 27's product reads its data pipe in reads smaller than a
// full-sensor grayscale frame, which the device sends as one bulk packet:
// the packet goes on in the next read, and the frame arrives whole.
TEST_F(Rev21FamilyTest, Revision27GrayscaleFramesLongerThanAReadArriveWhole) {
  auto device = PlugUnit(27, 2704);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  ExpectWholeGrayscaleFrames(*camera, *device);
}

// The window is widened to the imager's 8-pixel grid and programmed into
// the imager; segments arrive relative to it and decode to imager columns.
TEST_F(Rev21FamilyTest, WindowFollowsTheImagerGridAndSegmentsLandInIt) {
  auto device = PlugUnit(21, 2104);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);

  camera->SetWindow(8, 0, 1279, 1023);
  // The imager's columns are written before the unit's window registers.
  ASSERT_TRUE(Eventually([&] {
    return device->ImagerRegister(256) == 40705 && device->Register(14, kBankTiming) == 34047;
  })) << device->ImagerRegister(256)
      << " " << device->Register(14, kBankTiming);

  camera->SetWindow(3 + 200, 5 + 100, 100 + 400, 200 + 500);
  // 203, 105, 500, 700 widen to 200, 104, 503, 703.
  EXPECT_TRUE(Eventually([&] {
    const auto window = device->ImagerWindow();
    return window.Left == 200 && window.Top == 104 && window.Right == 503 && window.Bottom == 703;
  }));
  EXPECT_EQ(device->ImagerRegister(257), 104);
  EXPECT_EQ(device->ImagerRegister(258), 703);

  camera->QueueCommand(std::make_shared<cCommand_Start>());
  for (const auto& seen : FramesOfMode(*camera, *device, 0, 0, 3)) {
    ASSERT_FALSE(seen.Truth.Discs.empty());
    EXPECT_EQ(DecodedRuns(*seen.Shown), DiscRuns(seen.Truth));
  }
}

TEST(Rev21FamilyWindow, DefaultWindowAdjustsTheGivenWindow) {
  CameraRev21 camera;
  camera.IdentifyModel();
  const struct {
    int In[4];
    int Out[4];
  } cases[] = {
      {{3, 5, 100, 200}, {0, 0, 103, 207}},
      {{100, 200, 3, 5}, {0, 0, 103, 207}},         // pairs ordered
      {{-20, -3, 5000, 4000}, {0, 0, 1279, 1023}},  // clamped to the imager
      {{1275, 1020, 1279, 1023}, {1272, 1016, 1279, 1023}},
  };
  for (const auto& c : cases) {
    int v[4] = {c.In[0], c.In[1], c.In[2], c.In[3]};
    camera.DefaultWindow(v[0], v[1], v[2], v[3]);
    EXPECT_EQ(std::vector<int>(v, v + 4), std::vector<int>(c.Out, c.Out + 4));
  }
}

// The blocking mask travels as bursts of run records of 2 x 2 pixel blocks,
// after the device's plane is cleared.
TEST_F(Rev21FamilyTest, BlockingMaskReachesTheDeviceAsBursts) {
  auto device = PlugUnit(21, 2107);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  cBlockControlBase* mask = camera->BlockingMask();
  ASSERT_NE(mask, nullptr);
  mask->AddRectangle(100, 200, 139, 219);
  mask->UpdateMask();
  ASSERT_TRUE(Eventually([&] { return device->BurstBlocked(60, 105); }));
  // The device's plane is the mask the library sent, block for block.
  int blocked = 0;
  for (int row = 90; row <= 120; ++row) {
    for (int column = 40; column <= 80; ++column) {
      EXPECT_EQ(device->BurstBlocked(column, row), mask->SentBlock(column, row))
          << column << ", " << row;
      blocked += device->BurstBlocked(column, row) ? 1 : 0;
    }
  }
  EXPECT_GE(blocked, 20 * 10);
  EXPECT_FALSE(device->BurstBlocked(0, 0));
  EXPECT_EQ(device->MalformedCommands(), 0);
}

// ------------------------------------------------------------------ rates and hubs

// The frame timing register follows the frame-rate table: the camera's own
// rate without a hub, the system's internal rate behind one, interpolated
// between entries and truncated; the sync input follows the mode.
TEST_F(Rev21FamilyTest, FrameTimingFollowsTheRateTable) {
  {
    auto device = PlugUnit(21, 2105);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    const struct {
      int Rate;
      int Timing;
    } rates[] = {{30, 3080 - 45}, {60, 1327 - 45}, {90, 738 - 45}, {120, 442 - 45}};
    for (const auto& r : rates) {
      camera->SetFrameRate(r.Rate);
      EXPECT_TRUE(Eventually([&] { return device->Register(56, kBankTiming) == r.Timing; }))
          << "rate " << r.Rate << ": " << device->Register(56, kBankTiming);
      EXPECT_EQ(device->Register(18, kBankSettings), 1000000 / r.Rate);
    }
    mDriver->Unplug(mPath);
    ASSERT_TRUE(Retired());
  }
  auto device = PlugUnit(21, 2106, 1);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(camera->UpstreamHubKind(), 1);
  const struct {
    float InternalRate;
    int Mode;
    int InputSelect;
    int Timing;
    int SyncInput;
  } cases[] = {
      {100, 0, 0, 577, 0}, {102, 1, 0, 555, 0}, {25, 1, 1, 65491, 1},
      {500, 2, 0, 397, 1}, {0, 0, 0, 65491, 0},
  };
  for (const auto& c : cases) {
    SyncSettings settings = mManager->CurrentSyncSettings();
    settings.InternalRate = c.InternalRate;
    settings.Mode = c.Mode;
    settings.InputSelect = c.InputSelect;
    mManager->SetSyncSettings(settings);
    EXPECT_TRUE(Eventually([&] {
      return device->Register(56, kBankTiming) == c.Timing &&
             device->Register(63, kBankTiming) == c.SyncInput;
    })) << "rate "
        << c.InternalRate << ": " << device->Register(56, kBankTiming) << ", "
        << device->Register(63, kBankTiming);
  }
}

// Intensity reaches only a unit behind the newer hub; elsewhere the
// intensity register is never written.
TEST_F(Rev21FamilyTest, IlluminationOnlyBehindTheNewerHub) {
  for (int hub : {0, 2}) {
    SCOPED_TRACE(hub);
    auto device = PlugUnit(21, static_cast<uint32_t>(2110 + hub), hub);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetIntensity(7);
    camera->QueueCommand(std::make_shared<cCommand_Start>());
    ASSERT_TRUE(Eventually([&] { return device->VideoOn(); }));
    bool intensityWritten = false;
    for (const Bytes& command : device->CommandLog()) {
      intensityWritten = intensityWritten || (command[0] == 0x19 && command[1] == 4);
    }
    if (hub == 2) {
      EXPECT_EQ(device->Register(39, kBankTiming), 1);
      EXPECT_EQ(device->Register(4, kBankSettings), 7 + 16);
    } else {
      EXPECT_FALSE(intensityWritten);
      EXPECT_EQ(camera->Intensity(), 0);
    }
    mDriver->Unplug(mPath);
    ASSERT_TRUE(Retired());
  }
}

// ------------------------------------------------------------------ shutdown

// The shutdown turns the illumination off, clears the numeric display and
// powers the unit down, in that order, before the connection closes.
TEST_F(Rev21FamilyTest, ShutdownPowersTheUnitDown) {
  auto device = PlugUnit(21, 2120);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  ASSERT_TRUE(Eventually([&] { return device->VideoOn(); }));
  device->ClearCommandLog();
  Stop();
  EXPECT_TRUE(device->PoweredDown());
  EXPECT_FALSE(device->VideoOn());
  const auto log = device->CommandLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), (Bytes{0x1B, 0x00, 0x02}));
  int illuminationOff = -1;
  int numericOff = -1;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == Bytes{0x19, 39, 16, 0, 0}) {
      illuminationOff = static_cast<int>(i);
    }
    if (log[i][0] == 0x1E && log[i].size() >= 2 && log[i][1] == 2) {
      numericOff = static_cast<int>(i);
    }
  }
  EXPECT_GE(illuminationOff, 0);
  EXPECT_GT(numericOff, illuminationOff);
}

}  // namespace
}  // namespace CameraLibrary
