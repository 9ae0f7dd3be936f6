// A camera's life against devices that misbehave, through the camera
// manager, the USB transport and the simulated driver: settings called from
// the application's thread reach the device only through the camera's
// command thread, so a unit pulled out while such a write hangs is retired
// cleanly, with nothing of it left open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "UsbCameraRig.h"
#include "cameralibrary/camera/SyncSettings.h"
#include "cameralibrary/devices/usb/CameraRev7.h"
#include "usb/Rev7FamilyDevice.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Emulator::Usb::cRev7FamilyDevice;
using Testing::Eventually;

// A setting an application changes from its own thread.
struct sSettingCase {
  const char* Name;
  std::function<void(CameraManager&, Camera&)> Change;
};

const sSettingCase kSettings[] = {
    {"IlluminationLevel", [](CameraManager&, Camera& c) { c.SetIlluminationLevel(80); }},
    {"ImagerParameter", [](CameraManager&, Camera& c) { c.SetParameter("aecrate", 0.5f); }},
    {"AutomaticExposure",
     [](CameraManager&, Camera& c) { dynamic_cast<CameraRev7&>(c).SetAutomaticExposure(true); }},
    {"ImagerMode", [](CameraManager&, Camera& c) { c.SetImagerMode(1); }},
    {"SyncSettings",
     [](CameraManager& m, Camera&) {
       SyncSettings settings = m.CurrentSyncSettings();
       settings.Mode = settings.Mode == 0 ? 1 : 0;
       m.SetSyncSettings(settings);
     }},
};

class UsbLifecycleTest : public ::testing::TestWithParam<sSettingCase>,
                         protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override { Stop(); }
};

// The unit's writes hang until the transport gives up on them; the setting
// is changed from the test's thread and the unit pulled out while the write
// hangs. The setter leaves the write to the command thread, the camera is
// retired, and no handle or read of the unit is left.
TEST_P(UsbLifecycleTest, UnplugDuringASettingFromTheApplicationsThread) {
  Start();
  const cRev7FamilyDevice::sRevision* row = cRev7FamilyDevice::FindRevision(12);
  ASSERT_NE(row, nullptr);
  auto device = std::make_shared<cRev7FamilyDevice>(*row, 200100, 7, 0);
  const std::string path = mDriver->Plug(device);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);

  cBaseUsbDevice::sFaults faults;
  faults.HangWrites = true;
  device->SetFaults(faults);
  std::thread application([&] { GetParam().Change(*mManager, *camera); });
  std::this_thread::sleep_for(200ms);
  mDriver->Unplug(path);
  application.join();

  EXPECT_TRUE(Retired());
  EXPECT_TRUE(camera->IsDisconnected());
  EXPECT_EQ(DeviceOf(*camera).OffThreadWrites(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, UsbLifecycleTest, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace CameraLibrary
