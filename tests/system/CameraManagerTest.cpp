// The camera manager over a scripted transport, the revision factory's kind
// table and the synchronisation settings record.
#include "cameralibrary/system/CameraManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "support/Eventually.h"
#include "support/FakeClock.h"
#include "support/ScriptedInput.h"
#include "support/ScriptedUsbDevice.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cScriptedInput;
using Testing::cScriptedInputManager;
using Testing::cScriptedUsbDevice;
using Testing::Eventually;

// A device class whose role a test chooses.
class cRoleCamera : public cUsbCamera {
 public:
  struct sRole {
    bool Hub = false;
    bool SyncDevice = false;
    bool Camera = true;
    bool MultiImager = false;
    bool Usb = true;
    bool CameraIDs = false;
    bool Supported = true;
    int ImagerHeight = 0;  // 0: what the device reports
  };
  explicit cRoleCamera(const sRole& role, const sRevisionArguments& arguments = {})
      : Role(role), Arguments(arguments) {}
  ~cRoleCamera() override { StopDeviceThreads(); }
  bool IsHub() const override { return Role.Hub; }
  bool IsSyncDevice() const override { return Role.SyncDevice; }
  bool IsCamera() const override { return Role.Camera; }
  bool IsMultiImager() const override { return Role.MultiImager; }
  bool IsUSB() const override { return Role.Usb; }
  bool IsEthernet() const override { return !Role.Usb; }
  bool IsSupported() const override { return Role.Supported; }
  int ImagerHeight() const override {
    return Role.ImagerHeight > 0 ? Role.ImagerHeight : Camera::ImagerHeight();
  }
  // Keeps the exposure SetExposure stored: the command thread applying an
  // older queued value after a newer one was set would race the checks.
  void ApplyExposure(int /*value*/) override {}
  bool SupportsCameraIDAssignment() const override { return Role.CameraIDs; }
  void SetCameraID(int id) override {
    AssignedID = id;
    DisconnectIfAsked();
  }
  void SetFrameRate(int rate) override {
    {
      std::lock_guard<std::mutex> lock(mRatesLock);
      mReceivedRates.push_back(rate);
    }
    Camera::SetFrameRate(rate);
    DisconnectIfAsked();
  }
  // As a device class does that applies the settings under its own timing
  // lock, which it also holds while it asks the manager for a sync rate.
  void ApplySyncSettings(const CameraLibrary::SyncSettings& /*settings*/,
                         const CameraLibrary::SyncSettings& /*previous*/) override {
    WaitingForTimingLock = true;
    // A bounded wait, so that a deadlock fails the test instead of hanging it.
    if (Eventually([&] { return TimingLock.try_lock(); }, kTimingLockLimit)) {
      TimingLock.unlock();
    } else {
      ++TimingLockTimeouts;
    }
    WaitingForTimingLock = false;
    ++SyncApplications;
    DisconnectIfAsked();
  }

  std::vector<int> ReceivedRates() const {
    std::lock_guard<std::mutex> lock(mRatesLock);
    return mReceivedRates;
  }
  void ClearReceivedRates() {
    std::lock_guard<std::mutex> lock(mRatesLock);
    mReceivedRates.clear();
  }

  // Long enough that only a deadlock runs into it.
  static constexpr auto kTimingLockLimit = std::chrono::milliseconds(2000);

  sRole Role;
  sRevisionArguments Arguments;
  std::atomic<int> AssignedID{0};
  std::mutex TimingLock;
  std::atomic<bool> WaitingForTimingLock{false};
  std::atomic<int> TimingLockTimeouts{0};
  std::atomic<int> SyncApplications{0};
  // The next call from the manager (a frame rate, a camera ID, sync
  // settings) loses the device, as a connection that fails under it would.
  std::atomic<bool> DisconnectOnNextCall{false};

 private:
  void DisconnectIfAsked() {
    if (DisconnectOnNextCall.exchange(false)) {
      OnInputLost();
    }
  }

  mutable std::mutex mRatesLock;
  std::vector<int> mReceivedRates;
};

// One scripted USB device per input, answering the base dialogue.
struct sDevice {
  explicit sDevice(uint32_t serial)
      : Input(std::make_unique<cScriptedInput>(kTransportUSB, "usb://" + std::to_string(serial))),
        Device(std::make_unique<cScriptedUsbDevice>(*Input)) {
    cScriptedUsbDevice::sIdentity identity;
    identity.Serial = serial;
    Device->SetIdentity(identity);
  }
  std::unique_ptr<cScriptedInput> Input;
  std::unique_ptr<cScriptedUsbDevice> Device;
};

class CameraManagerTest : public ::testing::Test {
 protected:
  // Kind 0, the base USB camera, is built as the library builds it.
  CameraManagerTest() {
    factory.Register(0, [](const sRevisionArguments&) { return MakeCamera<cUsbCamera>(); });
  }
  ~CameraManagerTest() override {
    if (manager) {
      manager->Shutdown();
    }
  }

  // destroyTransport: as if the manager had made the transport itself.
  void StartManager(const cCameraLibraryStartupSettings& settings = {},
                    std::function<void()> destroyTransport = {}) {
    manager = std::make_unique<CameraManager>(settings, std::vector<cInputManager*>{&transport},
                                              factory, &clock);
    if (destroyTransport) {
      manager->DestroyAtShutdown(std::move(destroyTransport));
    }
    manager->SetWarningPresenter([this](const std::string& title, const std::string& text) {
      std::lock_guard<std::mutex> lock(warningsLock);
      warnings.emplace_back(title, text);
      warningThreads.push_back(std::this_thread::get_id());
    });
    manager->Start();
  }

  std::vector<std::pair<std::string, std::string>> Warnings() {
    std::lock_guard<std::mutex> lock(warningsLock);
    return warnings;
  }

  cRoleCamera& RoleCamera(size_t index) { return static_cast<cRoleCamera&>(*Cameras()[index]); }
  std::vector<std::shared_ptr<Camera>> Cameras() { return manager->Cameras(); }

  // Adds a device of the given kind; its scripted device stays with the test.
  cScriptedInput& AddDevice(uint32_t serial, int kind) {
    devices.push_back(std::make_unique<sDevice>(serial));
    sDevice& device = *devices.back();
    cScriptedInput* input = device.Input.get();
    // The transport owns the input; the scripted device keeps answering it.
    transport.AddInput(std::move(device.Input), {kind, 0});
    return *input;
  }

  void RegisterRole(int classNumber, cRoleCamera::sRole role) {
    factory.Register(classNumber, [role](const sRevisionArguments& arguments) {
      return std::make_shared<cRoleCamera>(role, arguments);
    });
  }

  // Waits until the first count cameras of the set are initialised.
  bool WaitForAllInitialised(size_t count) {
    return Eventually([&] {
      const auto cameras = manager->Cameras();
      return cameras.size() >= count &&
             std::all_of(cameras.begin(), cameras.begin() + static_cast<long>(count),
                         [](const auto& camera) { return camera->IsInitialized(); });
    });
  }

  std::shared_ptr<Camera> WaitForInitialised(size_t index) {
    std::shared_ptr<Camera> camera;
    Eventually([&] {
      const auto cameras = manager->Cameras();
      if (cameras.size() <= index) {
        return false;
      }
      camera = manager->GetCamera(cameras[index]->Identity());
      return camera != nullptr;
    });
    return camera;
  }

  // A transport that also counts the device enumerations asked of it.
  class cEnumeratingTransport : public cScriptedInputManager {
   public:
    void ScanDevices() override { ++Enumerations; }
    std::atomic<int> Enumerations{0};
  };

  Testing::cFakeClock clock{100};
  cEnumeratingTransport transport;
  cRevisionFactory factory = BuiltInRevisionFactory().KindsOnly();
  std::vector<std::unique_ptr<sDevice>> devices;
  std::mutex warningsLock;
  std::vector<std::pair<std::string, std::string>> warnings;
  std::vector<std::thread::id> warningThreads;  // where the presenter ran
  std::unique_ptr<CameraManager> manager;
};

TEST_F(CameraManagerTest, ScanBuildsOneCameraPerInputAndHandsItOutOnceInitialised) {
  AddDevice(101, 0);
  StartManager();
  ASSERT_EQ(manager->Cameras().size(), 1u);
  std::shared_ptr<Camera> camera = manager->Cameras()[0];
  EXPECT_EQ(transport.Input(0), nullptr) << "the input is claimed";
  EXPECT_EQ(DeviceOf(*camera).Manager(), &manager->Host());

  ASSERT_TRUE(WaitForInitialised(0));
  EXPECT_EQ(camera->SerialText(), "101");
  EXPECT_DOUBLE_EQ(camera->ManagerClockNow(), 100.0) << "frames and reports use the manager clock";

  manager->ScanDevices();
  EXPECT_EQ(manager->Cameras().size(), 1u) << "a claimed input is not built again";

  std::vector<CameraListEntry> list;
  manager->CameraList(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].SerialText, "101");
  EXPECT_EQ(list[0].State, kStateInitialized);
  EXPECT_TRUE(manager->IsKnownDevice("101"));
}

TEST_F(CameraManagerTest, GetCameraRefusesCamerasThatAreNotInitialised) {
  AddDevice(5, 0);
  devices.back()->Device->SetSilent(true);
  StartManager();
  ASSERT_EQ(manager->Cameras().size(), 1u);
  EXPECT_EQ(manager->GetCamera(manager->Cameras()[0]->Identity()), nullptr);
}

TEST_F(CameraManagerTest, CameraListLeavesOutHubsSyncDevicesAndDisconnectedCameras) {
  RegisterRole(5, {});                                     // kind 2: a camera
  RegisterRole(6, {.Hub = true});                          // kind 3: a hub
  RegisterRole(7, {.SyncDevice = true, .Camera = false});  // kind 4: a sync device
  AddDevice(1, 2);
  AddDevice(2, 3);
  AddDevice(3, 4);
  cScriptedInput& lost = AddDevice(4, 2);
  StartManager();
  ASSERT_EQ(manager->Cameras().size(), 4u);
  lost.Lose();
  std::vector<CameraListEntry> list;
  manager->CameraList(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(manager->Cameras().size(), 3u) << "the lost camera left the set";
}

TEST_F(CameraManagerTest, ALostCameraIsRetiredByTheManagerThread) {
  cScriptedInput& input = AddDevice(9, 0);
  StartManager();
  std::shared_ptr<Camera> camera = WaitForInitialised(0);
  ASSERT_TRUE(camera);
  input.Lose();  // on the "reader" thread of the input
  EXPECT_TRUE(camera->IsDisconnected());
  EXPECT_TRUE(manager->Cameras().empty());
  ASSERT_TRUE(Eventually([&] { return manager->PendingShutdownCount() == 0; }));
  EXPECT_EQ(input.Listener(), nullptr) << "retirement detached the input";
  EXPECT_EQ(input.CloseCount(), 1);
  EXPECT_EQ(manager->GetCamera(camera->Identity()), nullptr);
}

TEST_F(CameraManagerTest, TransportLossNoticesRescanWithoutDisconnectingAnyone) {
  AddDevice(1, 0);
  StartManager();
  ASSERT_TRUE(WaitForInitialised(0));
  const int refreshes = transport.RefreshCount;
  manager->OnInputLost("usb://gone");
  manager->OnInputLost("");
  EXPECT_EQ(transport.RefreshCount, refreshes + 2);
  EXPECT_FALSE(manager->Cameras()[0]->IsDisconnected());
}

TEST_F(CameraManagerTest, ShutdownStopsEveryCameraAndRefusesLaterScans) {
  for (uint32_t serial = 1; serial <= 6; ++serial) {
    AddDevice(serial, 0);
  }
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(6));
  const auto cameras = manager->Cameras();
  manager->Shutdown();
  for (const auto& camera : cameras) {
    EXPECT_TRUE(camera->IsDisconnected());
    EXPECT_TRUE(camera->HasNoTransport());
  }
  EXPECT_TRUE(manager->Cameras().empty());
  AddDevice(7, 0);
  manager->ScanDevices();
  EXPECT_TRUE(manager->Cameras().empty());
}

TEST_F(CameraManagerTest, ACameraHeldPastTheManagerNeverCallsIntoIt) {
  // The application keeps a camera after the manager is gone: its setters,
  // health and sync settings must not reach the destroyed manager (the
  // address sanitizer run sees any such use).
  AddDevice(1, 0);
  StartManager();
  std::shared_ptr<Camera> camera = WaitForInitialised(0);
  ASSERT_NE(camera, nullptr);
  manager->Shutdown();
  manager.reset();
  EXPECT_EQ(DeviceOf(*camera).Manager(), nullptr);
  camera->SetExposure(camera->Exposure() + 1);
  camera->Health().Report(6, 1.0, "late");
  SyncSettings settings;
  camera->SyncSettings(settings);
  EXPECT_EQ(settings.InternalRate, SyncSettings::Default(nullptr).InternalRate);
}

TEST_F(CameraManagerTest, ResumeBringsCamerasBackAsNewObjects) {
  cScriptedInput& input = AddDevice(12, 0);
  StartManager();
  std::shared_ptr<Camera> before = WaitForInitialised(0);
  ASSERT_TRUE(before);
  manager->Suspend();
  // Every input reports itself lost on resume; the transport's enumeration
  // then offers the device again as a new input.
  manager->Resume();
  EXPECT_EQ(input.Listener(), nullptr);
  AddDevice(12, 0);
  std::shared_ptr<Camera> after = WaitForInitialised(0);
  ASSERT_TRUE(after);
  EXPECT_TRUE(before->IsDisconnected());
  EXPECT_FALSE(after->Identity() == before->Identity());
}

TEST_F(CameraManagerTest, CameraIDsFollowPreferredOrderThenSerial) {
  RegisterRole(11, {.Usb = false, .CameraIDs = true});  // kind 8
  AddDevice(500, 8);
  AddDevice(300, 8);
  AddDevice(400, 8);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(3));
  auto idOf = [&](uint32_t serial) {
    for (const auto& camera : manager->Cameras()) {
      if (camera->Serial() == serial) {
        return static_cast<cRoleCamera&>(*camera).AssignedID.load();
      }
    }
    return -1;
  };
  manager->AssignCameraIDs();
  EXPECT_EQ(idOf(300), 1);
  EXPECT_EQ(idOf(400), 2);
  EXPECT_EQ(idOf(500), 3);
  // Recorded IDs stay on later assignments, whatever the preference.
  manager->SetPreferredOrder({500});
  manager->AssignCameraIDs();
  EXPECT_EQ(idOf(500), 3);
}

TEST_F(CameraManagerTest, SamePreferredPositionIsNumberedBySerial) {
  RegisterRole(11, {.Usb = false, .CameraIDs = true});
  AddDevice(500, 8);
  AddDevice(300, 8);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(2));
  manager->SetPreferredOrder({});
  manager->AssignCameraIDs();
  for (const auto& camera : manager->Cameras()) {
    EXPECT_EQ(static_cast<cRoleCamera&>(*camera).AssignedID, camera->Serial() == 300 ? 1 : 2);
  }
}

TEST_F(CameraManagerTest, MultiImagerRaisesTheInternalRate) {
  RegisterRole(5, {.MultiImager = true});
  RegisterRole(6, {.SyncDevice = true, .Camera = false});
  AddDevice(1, 2);
  StartManager();
  EXPECT_FLOAT_EQ(manager->CurrentSyncSettings().InternalRate, 120.0f);
  EXPECT_FLOAT_EQ(manager->DefaultSyncSettings().InternalRate, 120.0f);
  AddDevice(2, 3);  // a USB sync device beside it: 120 still wins
  EXPECT_FLOAT_EQ(manager->DefaultSyncSettings().InternalRate, 120.0f);
}

TEST_F(CameraManagerTest, FrameRateIsSharedWithUSBSyncDevices) {
  RegisterRole(5, {});                                     // kind 2: camera
  RegisterRole(6, {.SyncDevice = true, .Camera = false});  // kind 3: USB sync device
  AddDevice(1, 2);
  AddDevice(2, 3);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(2));
  auto cameras = manager->Cameras();
  auto& hub = static_cast<cRoleCamera&>(*cameras[1]);
  ASSERT_TRUE(Eventually([&] { return hub.IsInitialized(); }));
  hub.ClearReceivedRates();
  cameras[0]->SetFrameRate(50);
  // The consensus among the cameras (only one here) goes to the sync device.
  EXPECT_EQ(hub.ReceivedRates(), std::vector<int>{50});
}

TEST_F(CameraManagerTest, SetSyncSettingsWaitsForNoLockACameraHoldsWhileAskingForARate) {
  // A camera applies sync settings under its timing lock and, on its own
  // thread, holds that lock while it asks the manager for a sync rate. The
  // manager must not hold its set's lock while it applies the settings, or
  // the two wait for each other (here until the camera's bounded wait for
  // its lock runs out).
  RegisterRole(5, {});
  AddDevice(1, 2);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(1));
  cRoleCamera& camera = RoleCamera(0);

  std::atomic<bool> holding{false};
  std::atomic<bool> askedDuringApply{false};
  std::thread rateThread([&] {
    std::lock_guard<std::mutex> timing(camera.TimingLock);
    holding = true;
    // Asks only once the settings are being applied to this camera.
    askedDuringApply = Eventually([&] { return camera.WaitingForTimingLock.load(); });
    manager->RequestSyncRate(camera, 240);  // a new rate: the sync devices are walked
  });
  EXPECT_TRUE(Eventually([&] { return holding.load(); }));
  manager->SetSyncSettings(SyncSettings::Default(nullptr));
  rateThread.join();
  EXPECT_TRUE(askedDuringApply);
  EXPECT_EQ(camera.SyncApplications, 1);
  EXPECT_EQ(camera.TimingLockTimeouts, 0) << "the manager held its lock while applying";
}

// Walks of the camera set in which the first device visited loses its
// connection during the manager's call: it leaves the set then, and the walk
// still reaches every other device.
enum class eWalk { SyncSettings, SharedFrameRate, RequestedSyncRate, CameraIDs };
struct sWalkCase {
  const char* Name;
  eWalk Walk;
  cRoleCamera::sRole Role;  // of the three devices walked
};

void PrintTo(const sWalkCase& walk, std::ostream* out) {
  *out << walk.Name;
}

class CameraManagerWalkTest : public CameraManagerTest,
                              public ::testing::WithParamInterface<sWalkCase> {};

TEST_P(CameraManagerWalkTest, ADeviceLostDuringTheWalkLeavesTheOthersVisited) {
  RegisterRole(5, {});               // kind 2: an ordinary camera that starts the walk
  RegisterRole(6, GetParam().Role);  // kind 3: the devices walked
  AddDevice(10, 2);
  AddDevice(11, 3);
  AddDevice(12, 3);
  AddDevice(13, 3);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(4));
  const auto before = Cameras();
  auto& starter = static_cast<cRoleCamera&>(*before[0]);
  std::vector<cRoleCamera*> walked;
  for (size_t i = 1; i < before.size(); ++i) {
    walked.push_back(&static_cast<cRoleCamera&>(*before[i]));
    walked.back()->ClearReceivedRates();
  }
  walked[0]->DisconnectOnNextCall = true;

  switch (GetParam().Walk) {
    case eWalk::SyncSettings:
      manager->SetSyncSettings(SyncSettings::Default(nullptr));
      for (cRoleCamera* device : walked) {
        EXPECT_EQ(device->SyncApplications, 1) << "serial " << device->Serial();
      }
      break;
    case eWalk::SharedFrameRate:
      starter.SetFrameRate(50);
      for (cRoleCamera* device : walked) {
        EXPECT_EQ(device->ReceivedRates(), std::vector<int>{50}) << "serial " << device->Serial();
      }
      break;
    case eWalk::RequestedSyncRate:
      manager->RequestSyncRate(starter, 77);
      for (cRoleCamera* device : walked) {
        EXPECT_EQ(device->ReceivedRates(), std::vector<int>{77}) << "serial " << device->Serial();
      }
      break;
    case eWalk::CameraIDs:
      manager->AssignCameraIDs();
      for (cRoleCamera* device : walked) {
        EXPECT_GT(device->AssignedID, 0) << "serial " << device->Serial();
      }
      break;
  }
  EXPECT_TRUE(walked[0]->IsDisconnected());
  EXPECT_EQ(Cameras().size(), 3u) << "the lost device left the set";
}

INSTANTIATE_TEST_SUITE_P(
    Walks, CameraManagerWalkTest,
    ::testing::Values(
        sWalkCase{"SyncSettings", eWalk::SyncSettings, {}},
        sWalkCase{"SharedFrameRate", eWalk::SharedFrameRate, {.SyncDevice = true, .Camera = false}},
        sWalkCase{"RequestedSyncRate",
                  eWalk::RequestedSyncRate,
                  {.SyncDevice = true, .Camera = false, .Usb = false}},
        sWalkCase{"CameraIDs", eWalk::CameraIDs, {.Usb = false, .CameraIDs = true}}),
    [](const ::testing::TestParamInfo<sWalkCase>& info) { return info.param.Name; });

TEST_F(CameraManagerTest, WithdrawnRatesReEvaluateTheNetworkSyncRate) {
  RegisterRole(23, {.SyncDevice = true, .Camera = false, .Usb = false});  // kind 18
  RegisterRole(5, {.SyncDevice = true, .Camera = false});                 // kind 2: USB
  AddDevice(1, 18);
  AddDevice(2, 18);
  AddDevice(3, 2);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(3));
  cRoleCamera a({.Usb = false});
  cRoleCamera b({.Usb = false});
  cRoleCamera baseUnit({.Usb = false});

  manager->RequestSyncRate(a, 200);
  manager->RequestSyncRate(b, 150);  // below the highest: nothing to send
  manager->WithdrawSyncRate(a);      // 150 is the highest now
  manager->WithdrawSyncRate(b);      // none left: sync devices fall back to 120
  manager->WithdrawSyncRate(b);      // nothing changes
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(RoleCamera(i).ReceivedRates(), (std::vector<int>{200, 150, 120})) << "device " << i;
  }
  EXPECT_TRUE(RoleCamera(2).ReceivedRates().empty()) << "a USB sync device is not driven so";
}

TEST_F(CameraManagerTest, ARateBelongsToItsCameraNotToTheCamerasAddress) {
  // A later camera built where an earlier one lived (the allocator reuses
  // addresses) neither replaces nor withdraws the earlier camera's request.
  RegisterRole(23, {.SyncDevice = true, .Camera = false, .Usb = false});
  AddDevice(1, 18);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(1));
  cRoleCamera& syncDevice = RoleCamera(0);

  std::optional<cRoleCamera> slot;
  slot.emplace(cRoleCamera::sRole{.Usb = false});
  const Camera* first = &*slot;
  manager->RequestSyncRate(*slot, 200);
  slot.reset();
  slot.emplace(cRoleCamera::sRole{.Usb = false});
  ASSERT_EQ(&*slot, first) << "the same address";
  manager->RequestSyncRate(*slot, 100);
  manager->WithdrawSyncRate(*slot);
  EXPECT_EQ(syncDevice.ReceivedRates(), std::vector<int>{200}) << "200 is still the highest";
}

// Two cameras ask for rates at once, many times over: whatever order their
// evaluations and sends interleave in, the network sync devices end at the
// higher rate, the one the last evaluation found.
TEST_F(CameraManagerTest, RacingRateRequestsLeaveTheSyncDevicesAtTheHighestRate) {
  RegisterRole(23, {.SyncDevice = true, .Camera = false, .Usb = false});  // kind 18
  AddDevice(1, 18);
  AddDevice(2, 18);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(2));
  cRoleCamera low({.Usb = false});
  cRoleCamera high({.Usb = false});
  constexpr int kRounds = 2000;
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The rates differ from round to round, so that every round's are new.
    const int lowRate = 100 + round % 50;
    const int highRate = lowRate + 100;
    manager->WithdrawSyncRate(low);
    manager->WithdrawSyncRate(high);
    std::atomic<int> ready{0};
    const auto request = [&](cRoleCamera* camera, int rate) {
      ++ready;
      while (ready.load() < 2) {
        std::this_thread::yield();
      }
      manager->RequestSyncRate(*camera, rate);
    };
    std::thread first(request, &low, lowRate);
    std::thread second(request, &high, highRate);
    first.join();
    second.join();
    for (size_t i = 0; i < 2; ++i) {
      const std::vector<int> rates = RoleCamera(i).ReceivedRates();
      if (rates.empty() || rates.back() != highRate) {
        ++wrong;
        ADD_FAILURE() << "round " << round << ", device " << i << " ends at "
                      << (rates.empty() ? 0 : rates.back());
      }
      RoleCamera(i).ClearReceivedRates();
    }
    if (wrong > 5) {
      break;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(CameraManagerTest, ALostCameraTakesItsRequestedRateAlong) {
  RegisterRole(23, {.SyncDevice = true, .Camera = false, .Usb = false});
  RegisterRole(5, {.Usb = false});
  AddDevice(1, 18);
  cScriptedInput& lost = AddDevice(2, 2);
  AddDevice(3, 2);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(3));
  cRoleCamera& syncDevice = RoleCamera(0);
  std::shared_ptr<Camera> requester = Cameras()[1];
  std::shared_ptr<Camera> other = Cameras()[2];

  manager->RequestSyncRate(*requester, 200);
  lost.Lose();
  ASSERT_TRUE(Eventually([&] { return manager->PendingShutdownCount() == 0; }));
  manager->RequestSyncRate(*requester, 300);  // too late: it is disconnected
  manager->RequestSyncRate(*other, 100);      // the retired camera's 200 is gone
  EXPECT_EQ(syncDevice.ReceivedRates(), (std::vector<int>{200, 100}));
}

// ------------------------------------------------------------------ network cameras

class CameraManagerNetworkCameraTest : public CameraManagerTest {
 protected:
  // A revision 11 camera (kind 8) on a scripted network input, brought up
  // through its uploads, and a network sync device (kind 18).
  void StartWithNetworkCamera() {
    factory.Register(11, [](const sRevisionArguments&) { return MakeCamera<CameraRev11>(); });
    RegisterRole(23, {.SyncDevice = true, .Camera = false, .Usb = false});
    auto input = std::make_unique<cScriptedInput>(kTransportEthernet, "Device://10.1.2.4:13100/M5");
    input->Revision = 11;
    input->Serial = "M5";
    networkInput = input.get();
    transport.AddInput(std::move(input), {8, 0});
    AddDevice(2, 18);
    StartManager();
    ASSERT_TRUE(WaitForAllInitialised(2));
    for (const auto& camera : Cameras()) {
      (camera->IsEthernet() && camera->IsCamera() ? networkCamera : syncDevice) = camera;
    }
    ASSERT_TRUE(networkCamera && syncDevice);
  }
  cRoleCamera& SyncDevice() { return static_cast<cRoleCamera&>(*syncDevice); }

  cScriptedInput* networkInput = nullptr;
  std::shared_ptr<Camera> networkCamera;
  std::shared_ptr<Camera> syncDevice;
};

TEST_F(CameraManagerNetworkCameraTest, ALostNetworkCameraWithdrawsTheRateItAskedFor) {
  StartWithNetworkCamera();
  // Whatever the bring-up order sent, a new rate goes out, and the loss of
  // the only camera asking for one sends the sync device back to 120.
  std::vector<int> expected = SyncDevice().ReceivedRates();
  networkCamera->SetFrameRate(200);
  expected.push_back(200);
  ASSERT_TRUE(Eventually([&] { return SyncDevice().ReceivedRates() == expected; }))
      << ::testing::PrintToString(SyncDevice().ReceivedRates());
  networkInput->Lose();
  expected.push_back(120);
  EXPECT_TRUE(Eventually([&] { return SyncDevice().ReceivedRates() == expected; }))
      << "the sync device was not told that the rate no longer counts: "
      << ::testing::PrintToString(SyncDevice().ReceivedRates());
}

TEST_F(CameraManagerNetworkCameraTest, SyncSettingsAndFrameRatesChangeAtOnceWithoutDeadlock) {
  StartWithNetworkCamera();
  // The camera tells the manager of each new rate from its command thread
  // while the application changes the sync settings, which the manager
  // applies to the camera under the camera's timing lock.
  std::atomic<bool> done{false};
  std::thread application([&] {
    SyncSettings settings = manager->CurrentSyncSettings();
    for (int i = 0; i < 2000; ++i) {
      settings.Mode = i % 2;
      manager->SetSyncSettings(settings);
    }
    done.store(true);
  });
  for (int i = 0; !done.load() && i < 4000; ++i) {
    networkCamera->SetFrameRate(100 + i % 100);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const bool finished = Eventually([&] { return done.load(); }, std::chrono::seconds(10));
  EXPECT_TRUE(finished) << "deadlocked";
  if (!finished) {
    application.detach();  // cannot be joined; the test has failed
    return;
  }
  application.join();
  EXPECT_TRUE(networkCamera->IsInitialized());
}

TEST_F(CameraManagerTest, SharedExposureSaturatesInsteadOfOverflowing) {
  // Model 7 cameras count exposure in sensor rows; the microseconds of an
  // extreme exposure over a one-row sensor do not fit an int.
  struct sCase {
    int Exposure;
    int Expected;
  };
  const sCase cases[] = {{INT_MAX, INT_MAX}, {INT_MIN + 1, INT_MIN}, {3, 30000}};
  RegisterRole(5, {.ImagerHeight = 1});                    // kind 2
  RegisterRole(6, {.SyncDevice = true, .Camera = false});  // kind 3
  devices.push_back(std::make_unique<sDevice>(1));
  cScriptedUsbDevice::sIdentity identity;
  identity.Serial = 1;
  identity.ModelByte = 7;
  devices.back()->Device->SetIdentity(identity);
  transport.AddInput(std::move(devices.back()->Input), {2, 0});
  AddDevice(2, 3);
  StartManager();
  ASSERT_TRUE(WaitForAllInitialised(2));
  std::shared_ptr<Camera> camera = Cameras()[0];
  std::shared_ptr<Camera> syncDevice = Cameras()[1];
  ASSERT_EQ(camera->Revision(), 7);
  for (const sCase& c : cases) {
    camera->SetExposure(c.Exposure);  // at 100 frames per second
    EXPECT_EQ(syncDevice->Exposure(), c.Expected) << "exposure " << c.Exposure;
  }
}

TEST_F(CameraManagerTest, UnsupportedDevicesAreKeptApartAndWarnedAboutOnce) {
  RegisterRole(5, {.Supported = false});  // kind 2
  RegisterRole(6, {});                    // kind 3
  AddDevice(3, 3);
  StartManager();
  // Found by later scans, on a transport's thread.
  cScriptedInput* lostInput = nullptr;
  std::thread transportThread([&] {
    lostInput = &AddDevice(1, 2);
    AddDevice(2, 2);
    AddDevice(4, 2);
  });
  transportThread.join();
  cScriptedInput& lost = *lostInput;
  ASSERT_EQ(Cameras().size(), 1u) << "only the supported device is live";
  ASSERT_TRUE(WaitForAllInitialised(1));
  EXPECT_EQ(Cameras()[0]->SerialText(), "3");
  std::vector<CameraListEntry> list;
  manager->CameraList(list);
  EXPECT_EQ(list.size(), 1u);
  const auto unsupported = manager->UnsupportedCameras();
  EXPECT_EQ(unsupported.size(), 3u);

  // The library never shows the warning itself: the application does, on
  // its own thread, once however many such devices.
  EXPECT_TRUE(Warnings().empty());
  EXPECT_EQ(manager->PresentDueWarnings(), 1);
  EXPECT_EQ(manager->PresentDueWarnings(), 0);
  const auto shown = Warnings();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(warningThreads[0], std::this_thread::get_id());
  EXPECT_EQ(shown[0].first, "Warning");
  const std::string lead =
      "An unsupported device is connected to the system.  This device is inaccessible.";
  EXPECT_EQ(shown[0].second.rfind(lead, 0), 0u) << shown[0].second;
  EXPECT_GT(shown[0].second.size(), lead.size() + 10) << "and whom to ask for help";

  // A lost unsupported device is retired like any other.
  lost.Lose();
  EXPECT_EQ(manager->UnsupportedCameras().size(), 2u);
  EXPECT_TRUE(Eventually([&] { return lost.CloseCount() == 1; }));

  manager->Shutdown();
  for (const auto& camera : unsupported) {
    EXPECT_TRUE(camera->IsDisconnected());
    EXPECT_TRUE(camera->HasNoTransport()) << "shut down with the others";
    EXPECT_FALSE(camera->IsCommandThreadRunning());
  }
}

TEST_F(CameraManagerTest, WithoutAPresenterTheWarningIsLoggedByTheScanThatFoundTheDevice) {
  RegisterRole(5, {.Supported = false});
  StartManager();
  manager->SetWarningPresenter(nullptr);
  ::testing::internal::CaptureStderr();
  std::thread transportThread([&] { AddDevice(1, 2); });
  transportThread.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Warning: An unsupported device is connected"), std::string::npos) << log;
  EXPECT_EQ(manager->PresentDueWarnings(), 0) << "logged once, not kept for later";
}

TEST_F(CameraManagerTest, AllowUnsupportedDevicesTakesThemWithoutWarning) {
  RegisterRole(5, {.Supported = false});
  AddDevice(1, 2);
  AddDevice(2, 2);
  cCameraLibraryStartupSettings settings;
  settings.AllowUnsupportedDevices = 1;
  StartManager(settings);
  EXPECT_EQ(Cameras().size(), 2u);
  EXPECT_TRUE(manager->UnsupportedCameras().empty());
  EXPECT_EQ(manager->PresentDueWarnings(), 0);
  EXPECT_TRUE(Warnings().empty());
  // Their command threads follow the manager's settings and bring them up.
  EXPECT_TRUE(WaitForAllInitialised(2));
}

TEST_F(CameraManagerTest, ShutdownEndsTheTransportsItMadeAfterEveryCamera) {
  AddDevice(1, 0);
  std::shared_ptr<Camera> camera;
  int destroyed = 0;
  bool cameraLetGoFirst = false;
  StartManager({}, [&] {
    ++destroyed;
    cameraLetGoFirst = camera && camera->IsDisconnected() && camera->HasNoTransport() &&
                       !camera->IsCommandThreadRunning();
  });
  camera = WaitForInitialised(0);
  ASSERT_TRUE(camera);
  manager->Shutdown();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(cameraLetGoFirst) << "the camera was shut down before its transport";

  // Nothing reaches the transport afterwards.
  const int refreshes = transport.RefreshCount;
  manager->ScanDevices();
  manager->Resume();
  manager->Shutdown();
  EXPECT_EQ(transport.RefreshCount, refreshes);
  EXPECT_EQ(transport.Enumerations, 0);
  EXPECT_EQ(destroyed, 1) << "once";
}

TEST(RevisionFactoryTest, KindTable) {
  struct Case {
    int kind;
    bool firmwareOverride;
    bool built;
    int classNumber;
    sRevisionArguments arguments;
  };
  const Case cases[] = {
      {9, false, true, 12, {}},
      {9, true, true, 15, {}},
      {45, false, true, 60, {3, {1, 0, 1}}},
      {47, false, true, 60, {3, {0, 0, 1}}},
      {34, false, true, 49, {2, {0, 1, 0}}},
      {44, false, true, 49, {2, {1, 1, 0}}},
      {8, false, true, 11, {1, {1, 0, 0}}},
      {12, false, true, 15, {}},
      {1, false, false, 0, {}},
      {7, false, false, 0, {}},
      {21, false, false, 0, {}},
      {23, false, false, 0, {}},
      {13, false, false, 0, {}},  // composite: built by its own steps
      {17, false, false, 0, {}},  // the application's
      {59, false, false, 0, {}},
  };
  for (const Case& c : cases) {
    int classNumber = 0;
    sRevisionArguments arguments;
    EXPECT_EQ(BuiltInRevisionFactory().Row(c.kind, c.firmwareOverride, classNumber, arguments),
              c.built)
        << "kind " << c.kind;
    if (c.built) {
      EXPECT_EQ(classNumber, c.classNumber) << "kind " << c.kind;
      EXPECT_EQ(arguments, c.arguments) << "kind " << c.kind;
    }
  }
}

TEST_F(CameraManagerTest, KindsWithoutAClassLeaveTheInputUnclaimed) {
  RegisterRole(60, {});
  AddDevice(1, 47);  // revision 60, variant 0
  AddDevice(2, 1);   // no row
  AddDevice(3, 16);  // a row whose class the library does not have
  AddDevice(4, 17);  // the application's kind, without an application
  StartManager();
  ASSERT_EQ(manager->Cameras().size(), 1u);
  auto& built = static_cast<cRoleCamera&>(*manager->Cameras()[0]);
  EXPECT_EQ(built.Arguments, (sRevisionArguments{3, {0, 0, 1}}));
  EXPECT_EQ(built.Name(), "USB Device");
  EXPECT_NE(transport.Input(1), nullptr);
  EXPECT_NE(transport.Input(2), nullptr);
  EXPECT_NE(transport.Input(3), nullptr);
}

TEST(SyncSettingsTest, DefaultsWithoutAManager) {
  const SyncSettings s = SyncSettings::Default(nullptr);
  EXPECT_EQ(s.Mode, 0);
  EXPECT_EQ(s.GoggleType, 1);
  EXPECT_EQ(s.VideoRate, 100);
  EXPECT_EQ(s.Exposure, 55);
  EXPECT_EQ(s.FrameRate, 100);
  EXPECT_EQ(s.InputLevel, 3);
  EXPECT_EQ(s.Divider, 1);
  EXPECT_EQ(s.InputParameter, 1);
  EXPECT_FLOAT_EQ(s.InternalRate, 1000.0f);
  EXPECT_EQ(s.AuxInputSelect, 13);
  EXPECT_EQ(s.AuxInputLevel, 3);
  EXPECT_EQ(s.Reserved1, 100);
  EXPECT_FLOAT_EQ(s.Reserved3, 100.0f);
  EXPECT_EQ(s.SyncPulseWidth, 0);
  EXPECT_EQ(s.Output5Invert, 0);
  EXPECT_DOUBLE_EQ(s.VideoDelay, 0.0);
}

}  // namespace
}  // namespace CameraLibrary
