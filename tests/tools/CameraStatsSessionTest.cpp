// camera-list --stats's session over simulated USB cameras that are pulled
// out and plugged in again while it watches: a lost camera is shown once as
// lost and leaves the table, the camera of the re-plugged device is watched
// and streams, and a camera left plugged in is not disturbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CameraStats.h"
#include "devices/usb/UsbCameraRig.h"

namespace CameraLibrary {
namespace {

using Emulator::Usb::cBaseUsbDevice;
using Testing::Eventually;

constexpr int kObjectMode = 2;
constexpr double kIntervalSeconds = 0.5;

std::shared_ptr<cBaseUsbDevice> MakeDevice(uint32_t serial) {
  cBaseUsbDevice::sIdentity identity;
  identity.Serial = serial;
  return std::make_shared<cBaseUsbDevice>(identity);
}

bool Never() {
  return false;
}

class CameraStatsSessionTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override {
    mSession.reset();  // lets the cameras go before the manager shuts down
    Stop();
  }

  // Waits until count cameras are initialised.
  bool Initialised(size_t count) {
    return Eventually(
        [&] {
          const auto cameras = mManager->Cameras();
          return cameras.size() == count &&
                 std::all_of(cameras.begin(), cameras.end(),
                             [](const auto& camera) { return camera->IsInitialized(); });
        },
        kBringUpLimit);
  }

  static const Tools::sCameraStats* RowOf(const std::vector<Tools::sCameraStats>& rows,
                                          const std::string& serial) {
    for (const auto& row : rows) {
      if (row.Serial == serial) {
        return &row;
      }
    }
    return nullptr;
  }

  std::unique_ptr<Tools::cCameraStatsSession> mSession;
};

TEST_F(CameraStatsSessionTest, ALostCameraIsShownOnceAndItsDevicePluggedInAgainIsWatched) {
  auto pulled = MakeDevice(1);
  const std::string path = mDriver->Plug(pulled);
  mDriver->Plug(MakeDevice(2));
  Start();
  ASSERT_TRUE(Initialised(2));
  mSession = std::make_unique<Tools::cCameraStatsSession>(*mManager, kObjectMode, false);
  EXPECT_TRUE(mSession->WatchNewCameras().empty());
  ASSERT_EQ(mSession->Watched(), 2u);
  mSession->TakeFramesFor(kIntervalSeconds, Never);
  std::vector<Tools::sCameraStats> rows = mSession->Interval(kIntervalSeconds, Never);
  ASSERT_EQ(rows.size(), 2u);
  std::string serial, kept;
  for (const auto& camera : mManager->Cameras()) {
    (camera->Location() == path ? serial : kept) = camera->SerialText();
  }
  ASSERT_NE(serial, kept);
  ASSERT_NE(RowOf(rows, serial), nullptr);
  ASSERT_NE(RowOf(rows, kept), nullptr);
  for (const auto& row : rows) {
    EXPECT_FALSE(row.Lost);
    EXPECT_GT(row.SentFps, 0.0) << row.Serial;
  }

  // Pulled out: one interval shows it lost, beside the other camera's
  // figures; from the next on it is gone.
  ASSERT_TRUE(mDriver->Unplug(path));
  ASSERT_TRUE(Eventually([&] { return mManager->Cameras().size() == 1; }));
  rows = mSession->Interval(kIntervalSeconds, Never);
  ASSERT_EQ(rows.size(), 2u);
  const Tools::sCameraStats* lost = RowOf(rows, serial);
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->Lost);
  EXPECT_EQ(Tools::StatsLine(*lost), "lost\t" + lost->Name + "\t" + serial);
  EXPECT_NE(Tools::StatsTable(rows).find("lost"), std::string::npos);
  ASSERT_NE(RowOf(rows, kept), nullptr);
  EXPECT_FALSE(RowOf(rows, kept)->Lost);
  EXPECT_EQ(mSession->Watched(), 1u);
  rows = mSession->Interval(kIntervalSeconds, Never);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Serial, kept);

  // Plugged in again: the new camera is watched and streams; nothing of the
  // lost one is shown.
  mDriver->Plug(pulled);
  ASSERT_TRUE(Initialised(2));
  EXPECT_TRUE(mSession->WatchNewCameras().empty());
  ASSERT_EQ(mSession->Watched(), 2u);
  mSession->TakeFramesFor(kIntervalSeconds, Never);
  rows = mSession->Interval(kIntervalSeconds, Never);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_FALSE(row.Lost) << row.Serial;
    EXPECT_GT(row.SentFps, 0.0) << row.Serial;
    EXPECT_GT(row.DeliveredFps, 0.0) << row.Serial;
  }
  EXPECT_NE(RowOf(rows, serial), nullptr);
}

}  // namespace
}  // namespace CameraLibrary
