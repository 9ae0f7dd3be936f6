// A simulated base camera plugged in and pulled out again and again while it
// streams, against one running camera manager: each cycle brings up a new
// camera and retires it with transfers in flight, and the process's threads,
// file descriptors, heap and the driver's open handles and reads stay where
// the first cycle left them. CAMLIB_USB_CYCLES sets the number of cycles
// (200 by default). Ends with a shutdown of two streaming cameras, whose
// time is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/usb/InputManagerUSB.h"
#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "cameralibrary/transport/usb/USBCameraManager.h"
#include "support/Eventually.h"
#include "support/ProcessFigures.h"
#include "usb/BaseUsbDevice.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Testing::Eventually;
using Testing::ReadProcessFigures;
using Testing::sProcessFigures;

constexpr int kDefaultCycles = 200;
constexpr int kObjectMode = 2;

int Cycles() {
  const char* text = std::getenv("CAMLIB_USB_CYCLES");
  const int count = text != nullptr ? std::atoi(text) : kDefaultCycles;
  return count > 0 ? count : kDefaultCycles;
}

std::shared_ptr<cBaseUsbDevice> MakeDevice(uint32_t serial) {
  cBaseUsbDevice::sIdentity identity;
  identity.Serial = serial;
  return std::make_shared<cBaseUsbDevice>(identity);
}

// The manager's one streaming camera once it delivers frames; null if none
// does in time.
std::shared_ptr<Camera> StreamingCamera(CameraManager& manager, size_t count) {
  std::vector<std::shared_ptr<Camera>> cameras;
  if (!Eventually(
          [&] {
            cameras = manager.Cameras();
            if (cameras.size() != count) {
              return false;
            }
            for (const auto& camera : cameras) {
              if (!camera->IsInitialized()) {
                return false;
              }
            }
            return true;
          },
          10s)) {
    return nullptr;
  }
  for (const auto& camera : cameras) {
    camera->SetVideoType(kObjectMode);
    camera->QueueCommand(std::make_shared<cCommand_Start>());
  }
  for (const auto& camera : cameras) {
    if (!Eventually([&] { return camera->GetNextFrame() != nullptr; }, 5s)) {
      return nullptr;
    }
  }
  return cameras.back();
}

TEST(UsbCameraCyclesTest, PluggedInAndOutWhileStreamingLeavesNothingBehind) {
  auto driver = std::make_shared<cSimulatedUsbDriver>();
  auto usb = std::make_unique<cUSBCameraManager>(driver);
  auto inputs = std::make_unique<cInputManagerUSB>(*usb);
  CameraManager manager(cCameraLibraryStartupSettings(), {inputs.get()}, BuiltInRevisionFactory());
  manager.Start();

  const int cycles = Cycles();
  sProcessFigures first;
  sProcessFigures last;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE(cycle);
    auto device = MakeDevice(static_cast<uint32_t>(1000 + cycle));
    const std::string path = driver->Plug(device);
    std::weak_ptr<Camera> camera = StreamingCamera(manager, 1);
    ASSERT_FALSE(camera.expired()) << "no streaming camera";
    // Pulled out with its reads pending and frames on their way.
    ASSERT_TRUE(driver->Unplug(path));
    ASSERT_TRUE(Eventually(
        [&] { return manager.Cameras().empty() && manager.PendingShutdownCount() == 0; }, 5s));
    ASSERT_TRUE(Eventually([&] { return camera.expired(); }, 5s)) << "the camera was not freed";
    ASSERT_TRUE(Eventually([&] { return driver->OpenHandles() == 0; }, 2s));
    EXPECT_EQ(driver->PendingReads(), 0);
    EXPECT_EQ(usb->DeviceRecordCount(), 0);
    EXPECT_EQ(inputs->InputCount(), 0);
    if (cycle == 0) {
      first = ReadProcessFigures();
    }
  }
  last = ReadProcessFigures();
  std::printf("%d cycles: threads %ld -> %ld, descriptors %ld -> %ld, heap %ld -> %ld kB\n", cycles,
              first.Threads, last.Threads, first.Descriptors, last.Descriptors, first.HeapInUseKB,
              last.HeapInUseKB);
  EXPECT_EQ(last.Threads, first.Threads);
  EXPECT_EQ(last.Descriptors, first.Descriptors);
  // Caches that fill once (log text, the frame pool's first growth) may add a
  // little; a leak per cycle would add far more.
  EXPECT_LT(last.HeapInUseKB, first.HeapInUseKB + 4096);

  // Shutdown with two cameras streaming.
  driver->Plug(MakeDevice(1));
  driver->Plug(MakeDevice(2));
  ASSERT_NE(StreamingCamera(manager, 2), nullptr);
  EXPECT_GT(driver->PendingReads(), 0);
  const auto begin = std::chrono::steady_clock::now();
  manager.Shutdown();
  inputs.reset();
  usb.reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  RecordProperty("shutdown_ms", std::to_string(static_cast<int>(seconds * 1000)));
  std::printf("shutdown of two streaming USB cameras: %.0f ms\n", seconds * 1000);
  EXPECT_EQ(driver->OpenHandles(), 0);
  EXPECT_EQ(driver->PendingReads(), 0);
}

}  // namespace
}  // namespace CameraLibrary
