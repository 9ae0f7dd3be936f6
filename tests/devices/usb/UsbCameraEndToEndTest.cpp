// Base USB cameras end to end: the camera manager over the USB transport and
// the simulated driver, with the simulated base camera as the device. A
// device present at start or plugged in later becomes a camera that comes
// up and streams; pulled out, its camera is retired and nothing of the
// device is left open; the device's faults end as a lost camera or dropped
// packets, never as a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/transport/usb/UsbStatus.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Testing::Eventually;

std::shared_ptr<cBaseUsbDevice> MakeDevice(uint32_t serial) {
  cBaseUsbDevice::sIdentity identity;
  identity.Serial = serial;
  return std::make_shared<cBaseUsbDevice>(identity);
}

class UsbCameraEndToEndTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override { Stop(); }
};

TEST_F(UsbCameraEndToEndTest, ADevicePresentAtStartBecomesACameraThatStreams) {
  auto device = MakeDevice(0x123456);
  const std::string path = mDriver->Plug(device);
  Start();
  std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->Location(), path);
  EXPECT_EQ(camera->Serial(), 0x123456u);
  EXPECT_TRUE(camera->IsUSB());
  ASSERT_TRUE(Streams(*camera));
  EXPECT_TRUE(device->VideoOn());
  EXPECT_GT(device->FramesSent(), 0);
}

TEST_F(UsbCameraEndToEndTest, ADevicePluggedInWhileRunningComesAndGoes) {
  Start();
  auto device = MakeDevice(77);
  const std::string path = mDriver->Plug(device);
  std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_TRUE(Streams(*camera));

  // Pulled out while it streams: the camera is retired, the device closed.
  ASSERT_TRUE(mDriver->Unplug(path));
  ASSERT_TRUE(Retired());
  EXPECT_TRUE(camera->IsDisconnected());
  EXPECT_TRUE(Eventually([&] { return mDriver->OpenHandles() == 0; }));
  EXPECT_EQ(mUsb->DeviceRecordCount(), 0);

  // Plugged in again: a new camera.
  mDriver->Plug(device);
  std::shared_ptr<Camera> again = InitializedCamera();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again.get(), camera.get());
}

TEST_F(UsbCameraEndToEndTest, TwoDevicesBecomeTwoCameras) {
  mDriver->Plug(MakeDevice(1));
  mDriver->Plug(MakeDevice(2));
  Start();
  std::vector<std::shared_ptr<Camera>> cameras;
  ASSERT_TRUE(Eventually(
      [&] {
        cameras = mManager->Cameras();
        return cameras.size() == 2 && cameras[0]->IsInitialized() && cameras[1]->IsInitialized();
      },
      kBringUpLimit));
  EXPECT_NE(cameras[0]->Serial(), cameras[1]->Serial());
  EXPECT_NE(cameras[0]->Location(), cameras[1]->Location());
}

// Faults of a streaming device that cost it its connection: the camera is
// retired and the device's pipes are closed.
TEST_F(UsbCameraEndToEndTest, WriteAndTransferFaultsLoseTheCamera) {
  const struct {
    const char* Name;
    void (*Apply)(cBaseUsbDevice::sFaults&);
  } cases[] = {
      {"stalled write", [](cBaseUsbDevice::sFaults& f) { f.StallWrites = true; }},
      {"hung write", [](cBaseUsbDevice::sFaults& f) { f.HangWrites = true; }},
      {"failing transfer",
       [](cBaseUsbDevice::sFaults& f) { f.FailNextReadStatus = kUsbStatusIoError; }},
  };
  Start();
  uint32_t serial = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = MakeDevice(++serial);
    mDriver->Plug(device);
    std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Streams(*camera));
    cBaseUsbDevice::sFaults faults;
    c.Apply(faults);
    device->SetFaults(faults);
    // A command makes a write fail; the failing read comes by itself.
    camera->SetThreshold(camera->Threshold() + 1);
    ASSERT_TRUE(Eventually([&] { return camera->IsDisconnected(); }, 5s));
    ASSERT_TRUE(Retired());
    EXPECT_TRUE(Eventually([&] { return mDriver->OpenHandles() == 0; }));
  }
}

TEST_F(UsbCameraEndToEndTest, FramesWithABadCheckByteAreDroppedAndTheCameraStays) {
  auto device = MakeDevice(5);
  mDriver->Plug(device);
  Start();
  std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_TRUE(Streams(*camera));
  cBaseUsbDevice::sFaults faults;
  faults.BadFrameCheck = true;
  device->SetFaults(faults);
  const int sent = device->FramesSent();
  ASSERT_TRUE(Eventually([&] { return device->FramesSent() > sent + 20; }));
  while (camera->GetNextFrame()) {
  }
  // Sent with a bad check byte since: none reaches the application.
  const int bad = device->FramesSent();
  ASSERT_TRUE(Eventually([&] { return device->FramesSent() > bad + 20; }));
  int delivered = 0;
  while (camera->GetNextFrame()) {
    ++delivered;
  }
  EXPECT_LE(delivered, 1);  // one may have been on its way
  EXPECT_FALSE(camera->IsDisconnected());
  device->SetFaults({});
  EXPECT_TRUE(Eventually([&] { return camera->GetNextFrame() != nullptr; }, 5s));
}

// The identity sits at fixed offsets of the configuration record: a short
// record is ignored rather than read past its end, and the camera keeps no
// identity of the device.
TEST_F(UsbCameraEndToEndTest, AShortConfigurationRecordGivesTheCameraNoIdentity) {
  auto device = MakeDevice(0x654321);
  cBaseUsbDevice::sFaults faults;
  faults.ConfigRecordBytes = 5;
  device->SetFaults(faults);
  const std::string path = mDriver->Plug(device);
  Start();
  ASSERT_TRUE(Eventually([&] { return mManager->Cameras().size() == 1; }));
  const std::shared_ptr<Camera> camera = mManager->Cameras()[0];
  ASSERT_TRUE(Eventually([&] { return device->RepliesSent() > 0; }));
  EXPECT_EQ(camera->Serial(), 0u);
  EXPECT_EQ(camera->Name(), "USB Device");
  ASSERT_TRUE(mDriver->Unplug(path));
  EXPECT_TRUE(Retired());
}

// A reply the device never sends: the camera does not hang on it; pulled
// out, the device's camera is retired, and shutdown does not wait for the
// reply either.
TEST_F(UsbCameraEndToEndTest, ALostReplyHangsNeitherTheCameraNorItsRetirement) {
  auto device = MakeDevice(9);
  cBaseUsbDevice::sFaults faults;
  faults.DropReplies = 1;
  device->SetFaults(faults);
  const std::string path = mDriver->Plug(device);
  Start();
  ASSERT_TRUE(Eventually([&] { return device->RepliesDropped() == 1; }));
  ASSERT_TRUE(Eventually([&] { return mManager->Cameras().size() == 1; }));
  // Whether the bring-up asks again is the device family's business; here
  // it is only told.
  const std::shared_ptr<Camera> camera = mManager->Cameras()[0];
  std::printf(
      "after a lost reply the camera is %s\n",
      Eventually([&] { return camera->IsInitialized(); }, 2s) ? "initialised" : "not initialised");
  ASSERT_TRUE(mDriver->Unplug(path));
  EXPECT_TRUE(Retired());

  // Another one left plugged in: the manager's shutdown (TearDown) ends it.
  auto another = MakeDevice(10);
  another->SetFaults(faults);
  mDriver->Plug(another);
  ASSERT_TRUE(Eventually([&] { return another->RepliesDropped() == 1; }));
}

TEST_F(UsbCameraEndToEndTest, ADevicePulledOutInTheMiddleOfATransferIsRetired) {
  auto device = MakeDevice(8);
  const std::string path = mDriver->Plug(device);
  Start();
  std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_TRUE(Streams(*camera));
  cBaseUsbDevice::sFaults faults;
  faults.UnplugDuringTransfer = [this, path] { mDriver->Unplug(path); };
  device->SetFaults(faults);
  ASSERT_TRUE(Retired());
  EXPECT_TRUE(camera->IsDisconnected());
}

}  // namespace
}  // namespace CameraLibrary
