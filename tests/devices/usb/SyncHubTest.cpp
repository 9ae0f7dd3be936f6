// The USB sync hubs against their device model, through the camera manager,
// the USB transport and the simulated driver: the bring-up with its upload
// and validation, and the frame clock registers each synchronisation record
// programs (internal clock, external input, stereo display lock), the
// records refused and what they leave behind, and the hub's frame rate
// becoming the system's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/CameraRev13.h"
#include "support/ScratchDirectory.h"
#include "usb/SyncHubDevice.h"

namespace CameraLibrary {
namespace {

using Emulator::Usb::cSyncHubDevice;
using Testing::Eventually;
using Bytes = std::vector<uint8_t>;
using Registers = std::map<int, uint16_t>;

constexpr uint32_t kSerial = 4242;
constexpr int kRefusedCondition = 14;

// The frame clock of the internal 100 Hz clock.
const Registers kInternal100Hz = {{2, 0}, {3, 5210}, {4, 0}, {5, 1}, {6, 1}, {9, 0}};

Bytes BuiltInImage(int revision, int variant) {
  const ImageRef image = ResourceManager::Instance().Find(revision, variant);
  return image.Data != nullptr ? Bytes(image.Data, image.Data + image.Length) : Bytes{};
}

uint16_t Checksum(const Bytes& image) {
  uint32_t accumulator = 0;
  for (const uint8_t b : image) {
    accumulator = (accumulator + b) ^ (static_cast<uint32_t>(b) << 4);
  }
  return static_cast<uint16_t>(accumulator);
}

// Stands for a camera of the revision 21 family among the manager's
// cameras; it has no device.
class cRevision21Stand : public cUsbCamera {
 public:
  // The model byte of a revision 21 unit's configuration record.
  cRevision21Stand() { mRevision.store(21); }
};

// Collects the texts the hub hands its modules.
class cNoticeRecorder : public cCameraModule {
 public:
  void OnCameraNotice(Camera& /*camera*/, const uint8_t* notice, int32_t length) override {
    std::lock_guard<std::mutex> lock(mLock);
    mNotices.emplace_back(reinterpret_cast<const char*>(notice), static_cast<size_t>(length));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mLock);
    return std::exchange(mNotices, {});
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mNotices;
};

class SyncHubTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override {
    if (mHub != nullptr) {
      mHub->RemoveModule(&mNotices);
    }
    Stop();
  }

  // Starts the manager (in the scratch directory, with the 120 Hz camera
  // firmware there when asked) and brings a hub up.
  void BringUpHub(bool firmwareOverride = false, int revision = 13) {
    if (firmwareOverride) {
      mDirectory.Write("camerarev15.bit", {'i', 'm', 'a', 'g', 'e'});
    }
    Start();
    mDevice = std::make_shared<cSyncHubDevice>(revision, kSerial);
    mDriver->Plug(mDevice);
    mHub = InitializedCamera();
    ASSERT_NE(mHub, nullptr);
    ASSERT_EQ(mManager->FirmwareOverride(), firmwareOverride);
    mHub->AddModule(&mNotices);
  }

  void ConnectRevision21Camera() {
    mManager->AddCamera(MakeCamera<cRevision21Stand>());
    ASSERT_TRUE(mManager->IsModel21Connected());
  }

  CameraRev13& Hub() { return static_cast<CameraRev13&>(*mHub); }

  // Hands the record to the manager as an application would; the refusal
  // message, empty when accepted.
  std::string Apply(const SyncSettings& settings) {
    mDevice->ClearFrameClock();
    try {
      mManager->SetSyncSettings(settings);
    } catch (const cSyncSettingsError& error) {
      return error.what();
    }
    return {};
  }

  struct sCase {
    const char* Name;
    SyncSettings Settings;
    Registers Expected;
    std::string Error;
  };

  // Each record programs exactly the expected registers (or is refused with
  // the expected message); a refused record leaves the hub's copy as it was.
  void ExpectCases(const std::vector<sCase>& cases) {
    for (const sCase& c : cases) {
      const SyncSettings before = Hub().CurrentSyncSettings();
      EXPECT_EQ(Apply(c.Settings), c.Error) << c.Name;
      EXPECT_EQ(mDevice->FrameClock(), c.Expected) << c.Name;
      const SyncSettings after = Hub().CurrentSyncSettings();
      if (c.Error.empty()) {
        EXPECT_EQ(after.Mode, c.Settings.Mode) << c.Name;
      } else {
        EXPECT_EQ(after.Mode, before.Mode) << c.Name;
        EXPECT_EQ(after.VideoRate, before.VideoRate) << c.Name;
      }
    }
  }

  CameraLibrary::Testing::cWorkingDirectory mDirectory{"sync-hub"};
  std::shared_ptr<cSyncHubDevice> mDevice;
  std::shared_ptr<Camera> mHub;
  cNoticeRecorder mNotices;
};

SyncSettings Mode(int mode) {
  SyncSettings s;
  s.Mode = mode;
  return s;
}

SyncSettings VideoLock(int goggles, int rate, int exposure = 48, int source = 0, float offset = 0) {
  SyncSettings s = Mode(2);
  s.GoggleType = goggles;
  s.VideoRate = rate;
  s.Exposure = exposure;
  s.Source = source;
  s.VideoOffset = offset;
  return s;
}

const char kUnsupportedRate[] = "This video frame rate is not supported for this device.";

// ------------------------------------------------------------------ bring-up

TEST_F(SyncHubTest, HubsComeUpWithTheirImageAndTheInternalClock) {
  struct {
    int Revision;
    uint8_t Variant;
    bool Running;  // runs the built-in image at power-up and says so
    bool Uploads;
    const char* Name;
  } const cases[] = {
      {13, 0, false, true, "Rev 13 Sync Hub #4242"},
      {13, 1, false, true, "Rev 13 Sync Hub Lite #4242"},
      {24, 0, false, true, "Rev 24 Sync Hub #4242"},
      {13, 0, true, false, "Rev 13 Sync Hub #4242"},
  };
  Start();
  const Bytes image = BuiltInImage(13, 0);
  ASSERT_FALSE(image.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<cSyncHubDevice> device;
    if (c.Running) {
      cSyncHubDevice::sIdentity identity;
      identity.ProductId = cSyncHubDevice::kProductRev13;
      identity.Serial = kSerial;
      identity.RunningChecksum = Checksum(image);
      identity.StatusByte2 = 1;
      device = std::make_shared<cSyncHubDevice>(identity);
    } else {
      device = std::make_shared<cSyncHubDevice>(c.Revision, kSerial, c.Variant);
    }
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> hub = InitializedCamera();
    ASSERT_NE(hub, nullptr);
    EXPECT_TRUE(hub->IsHub());
    EXPECT_TRUE(hub->IsSyncDevice());
    EXPECT_FALSE(hub->IsCamera());
    EXPECT_EQ(hub->Name(), c.Name);
    EXPECT_EQ(device->CommandsReceived(0x1B) > 0, c.Uploads);
    if (c.Uploads) {
      EXPECT_EQ(device->UploadedImage(), image);
      for (const Bytes& command : device->CommandLog()) {
        if (command[0] == 0x1C) {
          EXPECT_LE(command[1], 60);
        }
      }
    }
    EXPECT_EQ(device->FrameClock(), kInternal100Hz);
    EXPECT_EQ(device->FramesSent(), 0);
    mDriver->Unplug(path);
    ASSERT_TRUE(Retired());
  }
}

TEST_F(SyncHubTest, AHubRunningAnotherImageOrNotRunningIsUploadedAndValidated) {
  // The right image, but the hub does not say it runs: uploaded anyway,
  // then accepted once status byte 2 is 1.
  Start();
  cSyncHubDevice::sIdentity identity;
  identity.ProductId = cSyncHubDevice::kProductRev13;
  identity.Serial = kSerial;
  identity.RunningChecksum = Checksum(BuiltInImage(13, 0));
  identity.StatusByte2 = 0;
  auto device = std::make_shared<cSyncHubDevice>(identity);
  mDriver->Plug(device);
  ASSERT_NE(InitializedCamera(), nullptr);
  EXPECT_EQ(device->CommandsReceived(0x1B), 1);
  // The status is read back after the upload to validate it.
  const auto log = device->CommandLog();
  const auto lastData = std::find_if(log.rbegin(), log.rend(),
                                     [](const Bytes& command) { return command[0] == 0x1C; });
  ASSERT_NE(lastData, log.rend());
  EXPECT_TRUE(
      std::any_of(log.rbegin(), lastData, [](const Bytes& command) { return command[0] == 0x1D; }));
}

// ------------------------------------------------------------------ frame clock

TEST_F(SyncHubTest, ProgramsTheFrameClockOfEachRecord) {
  BringUpHub();
  SyncSettings external = Mode(1);
  external.Divider = 20;
  external.InternalRate = -1;
  // A rate so small that its period overflows: cut to the longest period,
  // never an undefined conversion; not a number counts as not positive.
  SyncSettings vanishing = Mode(1);
  vanishing.InternalRate = 1e-30f;
  SyncSettings notANumber = Mode(1);
  notANumber.InternalRate = std::numeric_limits<float>::quiet_NaN();
  SyncSettings input = Mode(1);
  input.InputSelect = 5;
  input.Source = 2;
  input.FrameRate = 50;
  input.Exposure = 30;
  input.SyncPulseWidth = 2;
  input.Divider = 0;
  // 520833 / 100 and the 100 Hz strobe for exposure 55 of the internal
  // camera firmware; the rest from the record.
  ExpectCases({
      {"internal", Mode(0), kInternal100Hz, ""},
      {"external divider and rate clamped",
       external,
       {{2, 0}, {3, 5208}, {4, 0}, {5, 15}, {6, 0}, {7, 9162}, {8, 1117}, {9, 0}},
       ""},
      {"external at a vanishing rate",
       vanishing,
       {{2, 0}, {3, 0xFFFF}, {4, 0}, {5, 1}, {6, 0}, {7, 9162}, {8, 1117}, {9, 0}},
       ""},
      {"external at a rate that is not a number",
       notANumber,
       {{2, 0}, {3, 5208}, {4, 0}, {5, 1}, {6, 0}, {7, 9162}, {8, 1117}, {9, 0}},
       ""},
      // Source 2 on input 5 at 50 Hz: 0.02 - 30 x 4.084e-5 - 2.82e-4 s wide,
      // offset 30 x 2.042e-5 x 2 s.
      {"external input at 50 Hz",
       input,
       {{2, 37}, {3, 520}, {4, 0}, {5, 1}, {6, 0x20}, {7, 18400}, {8, 1219}, {9, 4}},
       ""},
      {"goggles 2 at 120 Hz", VideoLock(2, 120),
       Registers{{2, 4}, {4, 7336}, {5, 1}, {6, 1}, {9, 2}}, ""},
      {"goggles 2 at 100 Hz, exposure 55", VideoLock(2, 100, 55),
       Registers{{2, 2}, {4, 830}, {5, 1}, {6, 1}, {9, 2}}, ""},
      {"goggles 1 at 85 Hz from source 1", VideoLock(1, 85, 55, 1),
       Registers{{2, 18}, {4, 3085}, {5, 1}, {6, 1}, {9, 2}}, ""},
      // A negative offset moves on by one display period (100 Hz) or by
      // one period of half the rate (above 100.5 Hz).
      {"negative offset at 100 Hz", VideoLock(2, 100, 48, 0, -500),
       Registers{{2, 2}, {4, 9400}, {5, 1}, {6, 1}, {9, 2}}, ""},
      {"negative offset at 120 Hz", VideoLock(2, 120, 48, 0, -500),
       Registers{{2, 4}, {4, 16001}, {5, 1}, {6, 1}, {9, 2}}, ""},
      {"stereographics at 60",
       VideoLock(1, 60),
       {},
       "Stereographics goggles not supported at a video frame rate of 60"},
      {"APG6000 at 60",
       VideoLock(3, 60),
       {},
       "NuVision APG6000 goggles only support video frame rates between 90 and 120"},
      {"APG6000 at 85",
       VideoLock(3, 85),
       {},
       "NuVision APG6000 goggles only support video frame rates between 90 and 120"},
      {"nuvision over 120",
       VideoLock(2, 144),
       {},
       "NuVision goggles not supported at video frame rates over 120"},
      {"rate missing from the table", VideoLock(2, 75), {}, kUnsupportedRate},
      {"unknown goggles", VideoLock(4, 100), {}, kUnsupportedRate},
      {"video rate 0", VideoLock(2, 0), {}, kUnsupportedRate},
      {"negative video rate", VideoLock(1, -60), {}, kUnsupportedRate},
  });
  // The clamped values are what the hub keeps.
  Apply(external);
  EXPECT_EQ(Hub().CurrentSyncSettings().Divider, 15);
  EXPECT_FLOAT_EQ(Hub().CurrentSyncSettings().InternalRate, 100.0f);
}

TEST_F(SyncHubTest, The120HzCameraFirmwareChangesTheInternalClockAndStrobe) {
  BringUpHub(true);
  SyncSettings input = Mode(1);
  input.InputSelect = 2;
  input.InputLevel = 3;
  input.Source = 1;
  input.FrameRate = 25;
  input.SyncOptionHigh = 1;
  input.SyncOptionLow = 2;
  input.SyncOptionInvert = 1;
  input.InternalRate = 250;
  input.InternalOffset = 100;
  input.Exposure = 40;
  input.SyncPulseWidth = 3;
  ExpectCases({
      {"internal", Mode(0), {{2, 0}, {3, 4340}, {4, 0}, {5, 1}, {6, 1}, {9, 0}}, ""},
      {"external at 100 Hz",
       Mode(1),
       {{2, 0}, {3, 520}, {4, 0}, {5, 1}, {6, 0}, {7, 7706}, {8, 941}, {9, 0}},
       ""},
      {"external level input at 25 Hz",
       input,
       {{2, 19}, {3, 2083}, {4, 99}, {5, 1}, {6, 338}, {7, 35986}, {8, 2738}, {9, 6}},
       ""},
  });
}

TEST_F(SyncHubTest, WithARevision21CameraTheClockFollowsTheHubAndTheDisplay) {
  BringUpHub();
  ConnectRevision21Camera();
  SyncSettings delayed = VideoLock(1, 100, 55, 1);
  delayed.VideoDelay = 12.9;  // used as 12 us
  ExpectCases({
      {"internal at the hub's 100 Hz", Mode(0),
       Registers{{2, 0}, {3, 5208}, {4, 0}, {5, 1}, {6, 1}, {9, 0}}, ""},
      {"external", Mode(1),
       Registers{{2, 0}, {3, 520}, {4, 0}, {5, 1}, {6, 0}, {7, 373}, {8, 54}, {9, 0}}, ""},
      // No goggle checks; one display period less 280 us plus the delay.
      {"video at 100 Hz", delayed, Registers{{2, 18}, {4, 9683}, {5, 1}, {6, 1}, {9, 2}}, ""},
      {"video at 144 Hz", VideoLock(2, 144), Registers{{2, 4}, {4, 6631}, {5, 1}, {6, 1}, {9, 2}},
       ""},
      // Too fast a display: the phase registers are written, the source is
      // not.
      {"video at 250 Hz", VideoLock(1, 250), Registers{{4, 3701}, {5, 1}, {6, 1}, {9, 2}},
       "vs_freq out of range"},
      {"video rate 0", VideoLock(1, 0), {}, kUnsupportedRate},
      {"negative video rate", VideoLock(1, -100), {}, kUnsupportedRate},
  });
  // The hub's own rate sets the internal clock: 520833 / 120.
  Apply(Mode(0));
  mDevice->ClearFrameClock();
  mHub->SetFrameRate(120);
  EXPECT_TRUE(Eventually([&] { return Hub().CurrentSyncSettings().InternalRate == 120.0f; }));
  EXPECT_EQ(mDevice->FrameClock(), (Registers{{2, 0}, {3, 4340}, {4, 0}, {5, 1}, {6, 1}, {9, 0}}));
}

TEST_F(SyncHubTest, TheGoggleLockReportsEachStepOfTheOffset) {
  BringUpHub();
  EXPECT_EQ(Apply(VideoLock(2, 100, 55, 1)), "");
  EXPECT_EQ(mNotices.Take(), (std::vector<std::string>{"\r\n", "Step 1:  offs = 688.000000\r\n",
                                                       "\r\n", "Step 2:  offs = 830.296223\r\n",
                                                       "\r\n", "Step 3:  offs = 1300.296223\r\n",
                                                       "\r\n", "Step 4:  offs = 1300.296223\r\n"}));
  EXPECT_EQ(mDevice->FrameClock(), (Registers{{2, 18}, {4, 1300}, {5, 1}, {6, 1}, {9, 2}}));
  EXPECT_EQ(Hub().CurrentSyncSettings().Mode, 2);
  // A refused record reports no steps.
  EXPECT_NE(Apply(VideoLock(1, 60)), "");
  EXPECT_TRUE(mNotices.Take().empty());
}

// ------------------------------------------------------------------ frame rate

TEST_F(SyncHubTest, TheHubsRateBecomesTheSystemsInInternalMode) {
  BringUpHub();
  mHub->SetFrameRate(50);
  EXPECT_TRUE(Eventually([&] { return mManager->CurrentSyncSettings().InternalRate == 50.0f; }));
  EXPECT_TRUE(Hub().FrameRateSetByUser());
  EXPECT_EQ(mHub->FrameRate(), 50);
  // Not in internal mode: the rate stays the hub's own.
  SyncSettings external = Mode(1);
  external.InternalRate = 250;
  EXPECT_EQ(Apply(external), "");
  mHub->SetFrameRate(25);
  EXPECT_TRUE(Eventually([&] { return mHub->FrameRate() == 25; }));
  EXPECT_TRUE(mHub->WaitForCommand(mHub->QueueCommand(std::make_shared<cCommand_Barrier>()), 2000));
  EXPECT_FLOAT_EQ(mManager->CurrentSyncSettings().InternalRate, 250.0f);
}

TEST_F(SyncHubTest, ARateThatIsNotPositiveIsRefusedWithoutTouchingTheClock) {
  BringUpHub();
  ConnectRevision21Camera();  // where the rate would divide the clock
  const float systemRate = mManager->CurrentSyncSettings().InternalRate;
  for (const int rate : {0, -1, -120}) {
    SCOPED_TRACE(rate);
    mDevice->ClearFrameClock();
    mNotices.Take();
    mHub->SetFrameRate(rate);
    EXPECT_TRUE(
        mHub->WaitForCommand(mHub->QueueCommand(std::make_shared<cCommand_Barrier>()), 2000));
    EXPECT_EQ(mNotices.Take(),
              std::vector<std::string>{"This frame rate is not supported for this device."});
    EXPECT_EQ(mDevice->FrameClockWrites(), 0);
    EXPECT_EQ(mHub->FrameRate(), 100);
    EXPECT_FLOAT_EQ(mManager->CurrentSyncSettings().InternalRate, systemRate);
    EXPECT_TRUE(mHub->Health().IsActive(kRefusedCondition));
    EXPECT_STREQ(mHub->Health().Condition(kRefusedCondition).Text, "Sync Settings Refused");
  }
  EXPECT_FALSE(mHub->IsDisconnected());
}

TEST_F(SyncHubTest, ARefusalOnTheHubsOwnThreadIsReportedNotThrown) {
  // The system is set to a goggle lock the hub cannot follow before the hub
  // is plugged in: its initialisation applies it and is refused.
  Start();
  mManager->SetSyncSettings(VideoLock(1, 60));
  mDevice = std::make_shared<cSyncHubDevice>(13, kSerial);
  mDriver->Plug(mDevice);
  mHub = InitializedCamera();
  ASSERT_NE(mHub, nullptr);
  EXPECT_TRUE(mDevice->FrameClock().empty());
  EXPECT_TRUE(mHub->Health().IsActive(kRefusedCondition));
  EXPECT_EQ(Hub().CurrentSyncSettings().Mode, 0);
}

}  // namespace
}  // namespace CameraLibrary
