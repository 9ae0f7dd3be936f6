// The multi-imager units (revisions 16 and 17) against their device model,
// through the camera manager, the USB transport and the simulated driver:
// one connection becomes a parent, its children and the I/O sub-device;
// each imager's frames reach its own camera; per-imager settings land in
// that imager's registers and fields; the illumination drive and the sync
// registers follow the unit's rules; the command threads of the three
// imagers never split one another's register groups; an unplugged unit
// leaves the camera set whole, with every thread it had.
// CAMLIB_UNIT_CYCLES sets how often the plug and unplug test plugs the unit
// in (a handful by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/usb/CameraRev16.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "support/ProcessFigures.h"
#include "usb/DeviceStore.h"
#include "usb/Rev16Device.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Emulator::Usb::cRev16Device;
using Testing::Eventually;
using Testing::ReadProcessFigures;
using Testing::sProcessFigures;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint8_t kBackground = 16;
constexpr uint8_t kDiscLevel = 220;
constexpr int kPrecisionMargin = 5;
constexpr uint32_t kSerial = 5150;
constexpr int kDefaultUnitCycles = 4;
constexpr int kFiguresEvery = 50;

int UnitCycles() {
  const char* text = std::getenv("CAMLIB_UNIT_CYCLES");
  const int count = text != nullptr ? std::atoi(text) : kDefaultUnitCycles;
  return count > 0 ? count : kDefaultUnitCycles;
}

// Sets the automatic gain of one imager from its camera's command thread.
class cImagerModeCommand : public cCameraCommand {
 public:
  explicit cImagerModeCommand(int mode) : mMode(mode) {}
  void Execute() override { mCamera->SetImagerMode(mMode); }

 private:
  int mMode;
};

// Writes one chunk of the imager's blocking mask from its command thread.
class cMaskChunkCommand : public cCameraCommand {
 public:
  cMaskChunkCommand(int chunk, int bits) : mChunk(chunk), mBits(bits) {}
  void Execute() override { mCamera->ApplyBlockingMaskChunk(mChunk, mBits); }

 private:
  int mChunk;
  int mBits;
};

struct sUnit {
  std::shared_ptr<CameraRev16> Parent;
  std::shared_ptr<Camera> Imagers[3];  // by imager index; null when absent
  std::shared_ptr<Camera> IO;
};

class Rev16FamilyTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override { Stop(); }

  std::shared_ptr<cRev16Device> PlugUnit(bool threeImagers,
                                         std::shared_ptr<Emulator::Usb::cDeviceStore> store = {}) {
    if (!mManager) {
      Start(BuiltInRevisionFactory(), cCameraLibraryStartupSettings());
    }
    auto device = std::make_shared<cRev16Device>(threeImagers, kSerial, std::move(store));
    mDriver->Plug(device);
    return device;
  }

  // The unit's objects once every one of them is initialised.
  sUnit InitializedUnit(size_t members) {
    sUnit unit;
    Eventually(
        [&] {
          const auto cameras = mManager->Cameras();
          if (cameras.size() != members) {
            return false;
          }
          for (const auto& camera : cameras) {
            if (!camera->IsInitialized()) {
              return false;
            }
          }
          unit = sUnit();
          for (const auto& camera : cameras) {
            if (auto parent = std::dynamic_pointer_cast<CameraRev16>(camera)) {
              unit.Parent = parent;
            }
            if (!camera->IsCamera()) {
              unit.IO = camera;
            } else {
              unit.Imagers[std::clamp(camera->ImagerIndex(), 0, 2)] = camera;
            }
          }
          return true;
        },
        kBringUpLimit);
    return unit;
  }
};

// Frames of one camera matched with what its imager showed.
struct sSeen {
  std::shared_ptr<Frame> Shown;
  cBaseUsbDevice::sTruthFrame Truth;
};

std::vector<sSeen> FramesOf(Camera& camera, const cRev16Device& device, int index, int mode,
                            size_t count) {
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
  std::vector<sSeen> seen;
  const auto truth = device.ImagerTruth(index);
  for (size_t i = 2; i < frames.size() && seen.size() < count; ++i) {
    for (const auto& shown : truth) {
      if ((shown.Counter & 0xFFFFFF) == frames[i]->FrameID() && shown.VideoMode == mode) {
        seen.push_back({frames[i], shown});
        break;
      }
    }
  }
  return seen;
}

std::vector<std::tuple<int, int, int>> DiscRuns(const cBaseUsbDevice::sTruthDisc& disc) {
  std::vector<std::tuple<int, int, int>> runs;
  for (int dy = -disc.Radius; dy <= disc.Radius; ++dy) {
    const int half = static_cast<int>(std::floor(std::sqrt(disc.Radius * disc.Radius - dy * dy)));
    runs.emplace_back(disc.Y + dy, disc.X - half, 2 * half + 1);
  }
  return runs;
}

void ExpectSegmentsOf(const sSeen& seen) {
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
  EXPECT_EQ(decoded, expected) << "frame " << seen.Shown->FrameID();
}

// Grayscale at the unit's default decimation: every second pixel of every
// second row.
void ExpectHalfPictureOf(const sSeen& seen) {
  Bytes full(static_cast<size_t>(kWidth) * kHeight, kBackground);
  for (const auto& disc : seen.Truth.Discs) {
    for (const auto& [row, start, length] : DiscRuns(disc)) {
      std::fill_n(full.begin() + static_cast<ptrdiff_t>(row) * kWidth + start, length, kDiscLevel);
    }
  }
  const int width = kWidth / 2;
  const int height = kHeight / 2;
  ASSERT_EQ(seen.Shown->ImageSize(), width * height);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      wrong +=
          seen.Shown->Image()[y * width + x] != full[static_cast<size_t>(2 * y) * kWidth + 2 * x];
    }
  }
  EXPECT_EQ(wrong, 0) << "frame " << seen.Shown->FrameID();
}

void ExpectObjectsAtDiscs(const sSeen& seen) {
  ASSERT_EQ(seen.Shown->ObjectCount(), seen.Truth.Discs.size());
  for (const auto& disc : seen.Truth.Discs) {
    if (disc.X - disc.Radius < kPrecisionMargin ||
        disc.X + disc.Radius >= kWidth - kPrecisionMargin ||
        disc.Y - disc.Radius < kPrecisionMargin ||
        disc.Y + disc.Radius >= kHeight - kPrecisionMargin) {
      continue;
    }
    bool found = false;
    for (uint32_t i = 0; i < seen.Shown->ObjectCount(); ++i) {
      const Object& object = seen.Shown->Object(static_cast<int>(i));
      found =
          found || (std::abs(object.X() - disc.X) <= 0.01 && std::abs(object.Y() - disc.Y) <= 0.01);
    }
    EXPECT_TRUE(found) << "no object at " << disc.X << ", " << disc.Y;
  }
}

// An MJPEG picture of the whole imager, within the codec's error.
void ExpectMJPEGPictureOf(const sSeen& seen) {
  Bytes full(static_cast<size_t>(kWidth) * kHeight, kBackground);
  for (const auto& disc : seen.Truth.Discs) {
    for (const auto& [row, start, length] : DiscRuns(disc)) {
      std::fill_n(full.begin() + static_cast<ptrdiff_t>(row) * kWidth + start, length, kDiscLevel);
    }
  }
  ASSERT_EQ(seen.Shown->ImageSize(), kWidth * kHeight);
  double error = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    error += std::abs(seen.Shown->Image()[i] - full[i]);
  }
  EXPECT_LT(error / static_cast<double>(full.size()), 2.0) << "frame " << seen.Shown->FrameID();
}

TEST_F(Rev16FamilyTest, OneConnectionBecomesParentChildrenAndIODevice) {
  struct sCase {
    bool ThreeImagers;
    size_t Members;
    const char* Names[3];
  };
  const sCase cases[] = {
      {true,
       4,
       {"Rev 16 Tracking Camera a", "Rev 16 Tracking Camera b", "Rev 16 Tracking Camera c"}},
      {false, 3, {"Rev 17 Tracking Camera a", nullptr, "Rev 17 Tracking Camera c"}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.ThreeImagers ? "three imagers" : "two imagers");
    auto device = PlugUnit(c.ThreeImagers);
    const sUnit unit = InitializedUnit(c.Members);
    ASSERT_NE(unit.Parent, nullptr);
    EXPECT_EQ(unit.Parent->IsThreeImagerUnit(), c.ThreeImagers);
    for (int index = 0; index < 3; ++index) {
      if (c.Names[index] == nullptr) {
        EXPECT_EQ(unit.Imagers[index], nullptr);
        continue;
      }
      ASSERT_NE(unit.Imagers[index], nullptr) << index;
      const Camera& imager = *unit.Imagers[index];
      EXPECT_EQ(imager.Name(), std::string(c.Names[index]) + " #" + std::to_string(kSerial));
      EXPECT_TRUE(imager.IsMultiImager());
      EXPECT_EQ(imager.ImagerWidth(), kWidth);
      constexpr uint32_t kBits[3] = {0, 0x80000000u, 0x40000000u};
      EXPECT_EQ(imager.Serial(), kSerial | kBits[index]);
      if (index > 0) {
        EXPECT_FALSE(imager.IsFilterSwitchAvailable());
      }
    }
    ASSERT_NE(unit.IO, nullptr);
    EXPECT_TRUE(unit.IO->IsSyncDevice());
    EXPECT_EQ(unit.IO->Revision(), 39);
    EXPECT_EQ(unit.IO->Serial(), kSerial | 0xC0000000u);
    EXPECT_EQ(unit.IO->SerialText(), std::to_string(kSerial));
    // The unit's own FPGA image went up in chunks of 60 bytes.
    EXPECT_FALSE(device->UploadedImage().empty());
    // The three-imager flag of register 2.
    EXPECT_EQ(device->MaskedRegister(2) & 0x0008, c.ThreeImagers ? 0x0008 : 0);

    // Losing the connection disconnects every member.
    mDriver->Unplug(mDriver->PluggedPaths().front());
    EXPECT_TRUE(Eventually([&] {
      return unit.Parent->IsDisconnected() && unit.IO->State() == 7 &&
             unit.Imagers[2]->IsDisconnected();
    }));
    Stop();
  }
}

TEST_F(Rev16FamilyTest, EachImagersFramesReachItsOwnCamera) {
  auto device = PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  // Segments on imager 0, grayscale on imager 1, precision on imager 2.
  const int modes[3] = {0, 1, 4};
  for (int index = 0; index < 3; ++index) {
    unit.Imagers[index]->SetVideoType(modes[index]);
    unit.Imagers[index]->QueueCommand(std::make_shared<cCommand_Start>());
  }
  for (int index = 0; index < 3; ++index) {
    ASSERT_TRUE(Eventually([&] { return device->ImagerField(16, index) != 0; })) << index;
    EXPECT_EQ(device->ImagerField(3, index), modes[index]);
  }
  const auto segments = FramesOf(*unit.Imagers[0], *device, 0, 0, 3);
  ASSERT_FALSE(segments.empty());
  for (const auto& seen : segments) {
    ExpectSegmentsOf(seen);
  }
  const auto pictures = FramesOf(*unit.Imagers[1], *device, 1, 1, 2);
  ASSERT_FALSE(pictures.empty());
  for (const auto& seen : pictures) {
    ExpectHalfPictureOf(seen);
  }
  const auto precision = FramesOf(*unit.Imagers[2], *device, 2, 4, 3);
  ASSERT_FALSE(precision.empty());
  for (const auto& seen : precision) {
    ExpectObjectsAtDiscs(seen);
  }
}

TEST_F(Rev16FamilyTest, EveryImagerStreamsMJPEGPicturesToItsOwnCamera) {
  auto device = PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  for (int index = 0; index < 3; ++index) {
    unit.Imagers[index]->SetVideoType(6);
    unit.Imagers[index]->QueueCommand(std::make_shared<cCommand_Start>());
  }
  for (int index = 0; index < 3; ++index) {
    const auto pictures = FramesOf(*unit.Imagers[index], *device, index, 6, 2);
    ASSERT_FALSE(pictures.empty()) << "imager " << index;
    for (const auto& seen : pictures) {
      EXPECT_EQ(seen.Shown->MJPEGQuality(), 100);
      ExpectMJPEGPictureOf(seen);
    }
  }
}

TEST_F(Rev16FamilyTest, PerImagerSettingsLandInTheirOwnFields) {
  auto device = PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  // Each imager's video mode in its own field; object mode on the parent
  // becomes precision mode.
  unit.Imagers[0]->SetVideoType(2);
  unit.Imagers[1]->SetVideoType(6);
  unit.Imagers[2]->SetVideoType(1);
  EXPECT_TRUE(Eventually([&] {
    return device->ImagerField(3, 0) == 4 && device->ImagerField(3, 1) == 6 &&
           device->ImagerField(3, 2) == 1;
  })) << std::hex
      << device->MaskedRegister(3);
  EXPECT_EQ(unit.Imagers[0]->VideoMode(), 4);
  // Thresholds: registers 6, 5 and 13.
  unit.Imagers[0]->SetThreshold(71);
  unit.Imagers[1]->SetThreshold(72);
  unit.Imagers[2]->SetThreshold(73);
  EXPECT_TRUE(Eventually([&] {
    return device->Register(6, 16) == 71 && device->Register(5, 16) == 72 &&
           device->Register(13, 16) == 73;
  }));
  // Exposure at each imager's two-wire address.
  unit.Imagers[0]->SetExposure(101);
  unit.Imagers[1]->SetExposure(102);
  unit.Imagers[2]->SetExposure(103);
  EXPECT_TRUE(Eventually([&] {
    return device->ImagerRegister(0, 0x0B) == 101 && device->ImagerRegister(1, 0x0B) == 102 &&
           device->ImagerRegister(2, 0x0B) == 103;
  }));
  // Automatic gain of one imager only.
  unit.Imagers[2]->QueueCommand(std::make_shared<cImagerModeCommand>(1));
  EXPECT_TRUE(Eventually([&] { return device->ImagerRegister(2, 0xAF) == 2; }));
  EXPECT_NE(device->ImagerRegister(1, 0xAF), 2);
  // The access window closes again right after the imager's write.
  EXPECT_TRUE(Eventually([&] { return device->Register(20, 15) == 0; }));
  // Frame decimation is one value for all imagers; 2 is not one of them.
  unit.Imagers[1]->SetFrameDecimation(3);
  EXPECT_TRUE(Eventually([&] { return device->Register(12, 15) == 0x333; }));
  unit.Imagers[0]->SetFrameDecimation(2);
  EXPECT_TRUE(Eventually([&] { return device->Register(12, 15) == 0; }));
  // Starting and stopping one child touches only its bit field.
  unit.Imagers[1]->QueueCommand(std::make_shared<cCommand_Start>());
  EXPECT_TRUE(Eventually([&] { return device->MaskedRegister(16) == 0x0100; }));
  unit.Imagers[1]->QueueCommand(std::make_shared<cCommand_Stop>(1));
  EXPECT_TRUE(Eventually([&] { return device->MaskedRegister(16) == 0; }));
}

TEST_F(Rev16FamilyTest, IlluminationDriveFollowsTheLongestExposureAndTheIntensity) {
  auto device = PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  struct sCase {
    int Exposure;
    int Intensity;
    int High;
    int Low;
  };
  // 15 x 37.88 x 100^-0.698 = 22.7; below 50 the short-exposure slope.
  for (const sCase& c : {sCase{100, 15, 166, 22}, sCase{40, 10, 163, 25}}) {
    for (const auto& imager : unit.Imagers) {
      imager->SetExposure(c.Exposure);
    }
    unit.Imagers[0]->SetIntensity(c.Intensity);
    EXPECT_TRUE(Eventually([&] {
      return device->IlluminationHigh() == c.High && device->IlluminationLow() == c.Low;
    })) << c.Exposure
        << ": " << device->IlluminationHigh() << " " << device->IlluminationLow();
  }
  // The drive switches on with a running imager and off at intensity 0.
  unit.Imagers[2]->QueueCommand(std::make_shared<cCommand_Start>());
  EXPECT_TRUE(Eventually([&] { return (device->Register(4, 16) & 15) == 15; }));
  unit.Imagers[2]->QueueCommand(std::make_shared<cCommand_SetIntensity>(0));
  EXPECT_TRUE(Eventually([&] { return (device->Register(4, 16) & 15) == 0; }));
}

TEST_F(Rev16FamilyTest, SyncSettingsProgramTheUnitsTimer) {
  auto device = PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  SyncSettings settings = mManager->CurrentSyncSettings();
  settings.Mode = 1;
  settings.InputSelect = 0;
  settings.InternalRate = 0;  // not a rate: the default 100 instead of a division by 0
  settings.InternalOffset = 997;
  mManager->SetSyncSettings(settings);
  // Each check waits for every register of the group: the unit writes them
  // one after another, so the first may land well before the last.
  EXPECT_TRUE(Eventually([&] {
    return device->Register(33, 16) == 6270 && device->Register(34, 16) == 1000;
  })) << device->Register(33, 16)
      << " " << device->Register(34, 16);
  settings.InternalRate = 125;
  mManager->SetSyncSettings(settings);
  EXPECT_TRUE(Eventually([&] { return device->Register(33, 16) == 5016; }));

  settings.Mode = 2;
  settings.VideoRate = 120;
  settings.GoggleType = 2;
  settings.VideoOffset = 0;
  settings.Exposure = 48;
  mManager->SetSyncSettings(settings);
  EXPECT_TRUE(Eventually([&] {
    return device->Register(34, 16) == 1067 && device->Register(28, 16) == 1 &&
           device->Register(27, 16) == 18;
  })) << device->Register(34, 16)
      << " " << device->Register(28, 16) << " " << device->Register(27, 16);

  // Goggles refused at this rate: no register is written before the
  // internal clock's settings that follow.
  device->ClearCommandLog();
  settings.GoggleType = 1;
  settings.VideoRate = 60;
  mManager->SetSyncSettings(settings);
  settings.Mode = 0;
  mManager->SetSyncSettings(settings);
  ASSERT_TRUE(Eventually([&] { return device->Register(33, 16) == 5225; }));
  const std::vector<Bytes> log = device->CommandLog();
  const auto first = std::find_if(log.begin(), log.end(), [](const Bytes& c) {
    return c.size() == 5 && c[0] == 0x19 && c[2] == 16 && c[1] >= 27 && c[1] <= 34;
  });
  ASSERT_NE(first, log.end());
  EXPECT_EQ((*first)[1], 27);
  EXPECT_EQ((*first)[4], 5);
}

// The goggle lock with the unit's own phases and timing: the exposure moves
// the phase by the unit's clock, a source of 1 adds nothing (unlike the sync
// hub), and a negative offset wraps by one display period up to 120 Hz and
// by two above.
TEST_F(Rev16FamilyTest, TheGoggleLockUsesTheUnitsOwnPhasesAndTiming) {
  auto device = PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  const struct {
    int Goggles;
    int Rate;
    int Exposure;
    int Source;
    float Offset;
    int Written;
    int SyncSource;
  } cases[] = {
      {1, 85, 55, 1, 0, 4593, 18},
      {2, 100, 48, 0, -500, 9490, 18},
      {1, 166, 48, 0, -500, 11536, 20},
      {1, 200, 30, 0, 0, 2421, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "goggles " << c.Goggles << " at " << c.Rate);
    SyncSettings settings = mManager->CurrentSyncSettings();
    settings.Mode = 2;
    settings.GoggleType = c.Goggles;
    settings.VideoRate = c.Rate;
    settings.Exposure = c.Exposure;
    settings.Source = c.Source;
    settings.VideoOffset = c.Offset;
    mManager->SetSyncSettings(settings);
    EXPECT_TRUE(Eventually([&] {
      return device->Register(34, 16) == c.Written && device->Register(27, 16) == c.SyncSource;
    })) << device->Register(34, 16)
        << " " << device->Register(27, 16);
  }
}

TEST_F(Rev16FamilyTest, CommandThreadsNeverSplitOneAnothersRegisterGroups) {
  auto device = PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  // The bring-up's last imager writes may still be queued once every member
  // reports itself initialized: let them go out before counting.
  for (const std::shared_ptr<Camera>& member : {std::shared_ptr<Camera>(unit.Parent), unit.IO,
                                                unit.Imagers[0], unit.Imagers[1],
                                                unit.Imagers[2]}) {
    if (member) {
      ASSERT_TRUE(member->WaitForCommand(
          member->QueueCommand(std::make_shared<cCommand_Barrier>()), 5000));
    }
  }
  device->ClearCommandLog();
  constexpr int kRounds = 150;
  std::vector<std::thread> feeders;
  for (int index = 0; index < 3; ++index) {
    feeders.emplace_back([&, index] {
      Camera& imager = *unit.Imagers[index];
      for (int round = 0; round < kRounds; ++round) {
        imager.QueueCommand(std::make_shared<cImagerModeCommand>(round & 1));
        imager.QueueCommand(std::make_shared<cMaskChunkCommand>(round, 0x10000 * index + round));
        imager.QueueCommand(std::make_shared<cCommand_SetExposure>(60 + round % 7));
      }
    });
  }
  for (auto& feeder : feeders) {
    feeder.join();
  }
  // Every group has arrived once the last automatic-gain write of each
  // imager is there.
  ASSERT_TRUE(Eventually(
      [&] {
        int groups = 0;
        for (const Bytes& command : device->CommandLog()) {
          groups += command.size() >= 3 && command[0] == 0x26 && command[2] == 0xAF;
        }
        return groups >= 3 * kRounds;
      },
      20s));
  const std::vector<Bytes> log = device->CommandLog();
  const auto isRegister = [](const Bytes& c, int reg, int bank) {
    return c.size() == 5 && c[0] == 0x19 && c[1] == reg && c[2] == bank;
  };
  int windows = 0;
  int chunks = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    // Window opened: the imager write and the closing follow at once.
    if (isRegister(log[i], 20, 15) && log[i][4] == 1) {
      ASSERT_LT(i + 2, log.size());
      EXPECT_TRUE(log[i + 1].size() == 5 && log[i + 1][0] == 0x26 && log[i + 1][2] == 0xAF)
          << "command " << i + 1;
      EXPECT_TRUE(isRegister(log[i + 2], 20, 15) && log[i + 2][4] == 0) << "command " << i + 2;
      ++windows;
    }
    // A mask chunk: its data word right before its control word.
    for (const int control : {30, 38, 21}) {
      if (isRegister(log[i], control + 1, 16)) {
        ASSERT_LT(i + 1, log.size());
        EXPECT_TRUE(isRegister(log[i + 1], control, 16)) << "command " << i + 1;
        ++chunks;
      }
    }
  }
  EXPECT_EQ(windows, 3 * kRounds);
  EXPECT_EQ(chunks, 3 * kRounds);
}

TEST_F(Rev16FamilyTest, TheUnitsStoreKeepsItsCalibrationFileAcrossUnplugging) {
  // The store belongs to the unit, not to one connection.
  auto store = std::make_shared<Emulator::Usb::cDeviceStore>();
  PlugUnit(true, store);
  sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  EXPECT_EQ(unit.Parent->StorageCapacity(), 5628);
  std::vector<uint8_t> calibration(900);
  for (size_t i = 0; i < calibration.size(); ++i) {
    calibration[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  ASSERT_TRUE(unit.Parent->WriteStorageFileFromBuffer("calibration.cal", calibration.data(),
                                                      static_cast<int32_t>(calibration.size())));
  // The children have no store of their own.
  EXPECT_FALSE(
      unit.Imagers[1]->WriteStorageFileFromBuffer("calibration.cal", calibration.data(), 1));

  mDriver->Unplug(mDriver->PluggedPaths().front());
  ASSERT_TRUE(Eventually([&] { return unit.Parent->IsDisconnected(); }));
  unit = sUnit();
  Stop();
  PlugUnit(true, store);
  unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  std::vector<uint8_t> read(2000);
  EXPECT_EQ(unit.Parent->ReadStorageFileToBuffer("calibration.cal", read.data(),
                                                 static_cast<int32_t>(read.size())),
            static_cast<int>(calibration.size()));
  read.resize(calibration.size());
  EXPECT_EQ(read, calibration);
}

TEST_F(Rev16FamilyTest, CameraListShowsEveryMemberOfBothUnitsInitialized) {
  FILE* pipe = popen(CAMERA_LIST_PROGRAM " --simulate 13,14 2>/dev/null", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output += buffer;
  }
  EXPECT_EQ(pclose(pipe), 0);
  for (const char* name :
       {"Rev 16 Tracking Camera a", "Rev 16 Tracking Camera b", "Rev 16 Tracking Camera c",
        "Rev 17 Tracking Camera a", "Rev 17 Tracking Camera c"}) {
    const size_t at = output.find(name);
    ASSERT_NE(at, std::string::npos) << name << "\n" << output;
    const std::string line = output.substr(at, output.find('\n', at) - at);
    EXPECT_NE(line.find("Initialized"), std::string::npos) << line;
  }
  size_t ioDevices = 0;
  for (size_t at = output.find("Rev 39"); at != std::string::npos;
       at = output.find("Rev 39", at + 1)) {
    EXPECT_NE(output.substr(at, output.find('\n', at) - at).find("Initialized"), std::string::npos);
    ++ioDevices;
  }
  EXPECT_EQ(ioDevices, 2u);
  EXPECT_EQ(output.find("Rev 17 Tracking Camera b"), std::string::npos);
}

TEST_F(Rev16FamilyTest, LostCamerasWaitingToBeRetiredHaveNoSayInTheSharedExposure) {
  PlugUnit(true);
  const sUnit unit = InitializedUnit(4);
  ASSERT_NE(unit.Parent, nullptr);
  const int live = mManager->ConsensusExposure();
  ASSERT_GT(live, 0);
  // More lost cameras than live imagers, all with another exposure, in the
  // set as a lost camera is until the manager thread retires it.
  constexpr int kStrayExposure = 1234;
  for (int i = 0; i < 4; ++i) {
    auto stray = MakeCamera<CameraRev12>();
    stray->SetExposure(kStrayExposure);
    stray->OnInputLost();
    ASSERT_TRUE(stray->IsDisconnected());
    mManager->AddCamera(stray);
  }
  EXPECT_EQ(mManager->ConsensusExposure(), live);
  mManager->ShareExposure();
  EXPECT_EQ(unit.IO->Exposure(), live);
}

TEST_F(Rev16FamilyTest, UnpluggedUnitLeavesWithAllItsMembersAndThreads) {
  const int cycles = UnitCycles();
  sProcessFigures baseline;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE(cycle);
    PlugUnit(true);
    sUnit unit = InitializedUnit(4);
    ASSERT_NE(unit.Parent, nullptr) << mManager->Cameras().size() << " cameras in the set";
    const size_t plugged = mManager->Cameras().size();
    std::vector<std::weak_ptr<Camera>> members = {unit.Parent, unit.Imagers[1], unit.Imagers[2],
                                                  unit.IO};

    // The application keeps using the children and the I/O object while the
    // unit goes away, until the parent has been freed and a little after:
    // whatever reaches the parent must find it whole or not at all.
    const std::weak_ptr<Camera> parent = unit.Parent;
    std::vector<std::shared_ptr<Camera>> children = {unit.Imagers[1], unit.Imagers[2]};
    std::thread user([children, io = unit.IO, parent] {
      const auto end = std::chrono::steady_clock::now() + 10s;
      for (int round = 0, after = 0; after < 20 && std::chrono::steady_clock::now() < end;
           ++round) {
        for (const auto& child : children) {
          child->SetIlluminationLevel(round % 2 == 0 ? 80 : 20);
          child->SetContinuousIR(round % 2 == 0);
          child->SetExposure(40 + round % 20);
        }
        (void)io->State();
        after += parent.expired() ? 1 : 0;
        std::this_thread::sleep_for(1ms);
      }
    });
    EXPECT_TRUE(mDriver->Unplug(mDriver->PluggedPaths().front()));
    // Every member reaches state 7.
    EXPECT_TRUE(Eventually([&] { return unit.Parent->IsDisconnected(); }));
    EXPECT_EQ(unit.IO->State(), 7);
    for (const auto& child : children) {
      EXPECT_TRUE(Eventually([&] { return child->IsDisconnected(); })) << child->Name();
    }
    // They leave the set and are freed.
    unit = sUnit();
    EXPECT_TRUE(Retired()) << mManager->Cameras().size() << " cameras left in the set";
    user.join();
    children.clear();
    for (const auto& member : members) {
      EXPECT_TRUE(Eventually([&] { return member.expired(); })) << "a member was not freed";
    }
    if (HasFailure()) {
      return;
    }
    // Threads that end on their own (the readers, the releaser's work) get
    // the time they need; what the first cycle left is the baseline.
    if (cycle == 0) {
      baseline = ReadProcessFigures();
    }
    sProcessFigures now = ReadProcessFigures();
    EXPECT_TRUE(Eventually([&] {
      now = ReadProcessFigures();
      return now.Threads == baseline.Threads && now.Descriptors == baseline.Descriptors;
    })) << "baseline "
        << Describe(baseline) << ", now " << Describe(now);
    if ((cycle + 1) % kFiguresEvery == 0 || cycle + 1 == cycles) {
      std::printf(
          "after %d cycles: %zu cameras in the set while plugged, %zu after; %ld threads, %ld "
          "descriptors (first cycle: %ld, %ld)\n",
          cycle + 1, plugged, mManager->Cameras().size(), now.Threads, now.Descriptors,
          baseline.Threads, baseline.Descriptors);
    }
  }
}

}  // namespace
}  // namespace CameraLibrary
