// Many threads on the camera core at once, as a busy bench sees it: two
// reader threads per device delivering frames and replies, the application
// reading the newest frames and listing cameras, a settings thread, and a
// thread that loses devices, plugs in new ones, attaches modules, resets
// pools and changes the sync settings; then shutdown. Run under
// ThreadSanitizer and AddressSanitizer by the test script: the run must show
// no race, no lock-order inversion, no deadlock and no thread left running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "support/ScriptedInput.h"
#include "support/ScriptedUsbDevice.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::Bytes;
using Testing::cScriptedInput;
using Testing::cScriptedInputManager;
using Testing::cScriptedUsbDevice;

// A camera whose frame path turns every packet into a frame of a few
// segments, through the pool, the modules and the delivery queue.
class cStreamingCamera : public cCameraDevice {
 public:
  cStreamingCamera() {
    cVirtualConfigurationData size;
    size.ImagerWidth = 64;
    size.ImagerHeight = 48;
    SetImagerSize(64, 48);
    Window window;
    window.Set(0, 0, 63, 47);
    SetCurrentWindow(window);
  }

  void ProcessFramePacket(const uint8_t* packet, int32_t length, uint64_t ticks,
                          uint64_t ticks2) override {
    cCameraDevice::ProcessFramePacket(packet, length, ticks, ticks2);
    CountPacket(length);
    RestartFrameTimer();
    std::shared_ptr<Frame> frame = TakeFrame();
    if (!frame) {
      return;
    }
    frame->Reset(*this, false);
    frame->SetFrameID(length > 2 ? packet[2] : 0);
    const int segments = length > 3 ? packet[3] % 8 : 0;
    for (int i = 0; i < segments; ++i) {
      frame->Segment(i).Init(i, 2 * i, 2 * i + 3);
    }
    frame->SetSegmentCount(segments);
    frame->AggregateSegments(&Health());
    frame->ResolveMerges(eMomentRule::Plain);
    frame->SetArrivalTicks(ticks, ticks2);
    frame->Finish(*this);
    NotifyFrameBuilt(*frame);
    if (ShouldDeliverFrame(*frame)) {
      DeliverFrame(frame);
    }
  }
};

class cCountingModule : public cCameraModule {
 public:
  bool ConsumeFrame(Camera&, const std::shared_ptr<Frame>& frame) override {
    Offered.fetch_add(1);
    return frame->FrameID() % 5 == 0;  // takes some frames for itself
  }
  void OnCameraEvent(Camera&) override { Events.fetch_add(1); }
  std::atomic<long> Offered{0};
  std::atomic<long> Events{0};
};

TEST(CameraStressTest, ConcurrentReadersApplicationSettingsAndLoss) {
  cScriptedInputManager transport;
  cRevisionFactory factory = BuiltInRevisionFactory().KindsOnly();
  factory.Register(5,
                   [](const sRevisionArguments&) { return std::make_shared<cStreamingCamera>(); });
  auto manager = std::make_unique<CameraManager>(cCameraLibraryStartupSettings(),
                                                 std::vector<cInputManager*>{&transport}, factory);
  manager->Start();

  // Devices are added over the run; each has a scripted dialogue and two
  // reader threads. Inputs belong to the transport and outlive the cameras.
  struct sDevice {
    cScriptedInput* Input = nullptr;
    std::unique_ptr<cScriptedUsbDevice> Dialogue;
  };
  std::mutex devicesLock;
  std::vector<sDevice> devices;
  uint32_t nextSerial = 1;
  auto plugIn = [&] {
    std::lock_guard<std::mutex> lock(devicesLock);
    auto input =
        std::make_unique<cScriptedInput>(kTransportUSB, "usb://" + std::to_string(nextSerial));
    sDevice device;
    device.Input = input.get();
    device.Dialogue = std::make_unique<cScriptedUsbDevice>(*input);
    cScriptedUsbDevice::sIdentity identity;
    identity.Serial = nextSerial++;
    device.Dialogue->SetIdentity(identity);
    devices.push_back(std::move(device));
    return std::make_pair(std::move(input), DeviceKind{2, 0});
  };
  auto addDevice = [&] {
    auto [input, kind] = plugIn();
    transport.AddInput(std::move(input), kind);  // tells the manager
  };
  auto inputAt = [&](size_t index) {
    std::lock_guard<std::mutex> lock(devicesLock);
    return index < devices.size() ? devices[index].Input : nullptr;
  };
  for (int i = 0; i < 3; ++i) {
    addDevice();
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  // Two readers per device slot: frame packets on the data and control pipes.
  for (size_t slot = 0; slot < 6; ++slot) {
    for (int reader = 0; reader < 2; ++reader) {
      threads.emplace_back([&, slot, reader] {
        uint8_t counter = 0;
        while (!stop.load()) {
          if (cScriptedInput* input = inputAt(slot)) {
            ++counter;
            if (reader == 0) {
              input->DeliverData({0, 0, counter, static_cast<uint8_t>(counter * 7)});
            } else {
              input->DeliverControl({0, 0x10, counter, 3});
            }
          }
          std::this_thread::sleep_for(200us);
        }
      });
    }
  }

  // The application: newest frames, camera list, frame contents.
  threads.emplace_back([&] {
    std::vector<CameraListEntry> list;
    while (!stop.load()) {
      manager->CameraList(list);
      for (const CameraListEntry& entry : list) {
        if (auto camera = manager->GetCamera(sCameraIdentity::FromBytes(entry.Identity))) {
          if (auto frame = camera->GetLatestFrame()) {
            volatile uint32_t objects = frame->ObjectCount();
            (void)objects;
          }
          (void)camera->DataRate();
          (void)camera->Name();
          (void)camera->Health().IsActive(1);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  // Settings from another thread.
  threads.emplace_back([&] {
    std::mt19937 random(7);
    while (!stop.load()) {
      for (const auto& camera : manager->Cameras()) {
        camera->SetExposure(static_cast<int>(random() % 400));
        camera->SetThreshold(static_cast<int>(random() % 256));
        camera->SetFrameRate(25 + static_cast<int>(random() % 100));
        camera->SetVideoType(static_cast<int>(random() % 3));
        sObjectModeSettings settings;
        settings.F3 = static_cast<int>(random() % 300);
        camera->SetObjectModeSettings(settings);
        camera->SetWindow(0, 0, 63, 47);
      }
      std::this_thread::sleep_for(2ms);
    }
  });

  // Chaos: loss, new devices, modules, resets, sync settings.
  cCountingModule module;
  threads.emplace_back([&] {
    std::mt19937 random(11);
    while (!stop.load()) {
      switch (random() % 6) {
        case 0: {
          std::lock_guard<std::mutex> lock(devicesLock);
          devices[random() % devices.size()].Input->Lose();
          break;
        }
        case 1: {
          bool room = false;
          {
            std::lock_guard<std::mutex> lock(devicesLock);
            room = devices.size() < 6;
          }
          if (room) {
            addDevice();
          }
          break;
        }
        case 2:
          for (const auto& camera : manager->Cameras()) {
            camera->AddModule(&module);
          }
          break;
        case 3:
          for (const auto& camera : manager->Cameras()) {
            camera->DiscardQueuedFrames();
          }
          break;
        case 4: {
          SyncSettings settings = manager->CurrentSyncSettings();
          settings.Exposure = static_cast<int>(random() % 100);
          manager->SetSyncSettings(settings);
          break;
        }
        default:
          manager->ScanDevices();
          break;
      }
      std::this_thread::sleep_for(3ms);
    }
  });

  std::this_thread::sleep_for(2500ms);
  // Shutdown while the readers and the application are still running.
  const std::vector<std::shared_ptr<Camera>> seen = manager->Cameras();
  manager->Shutdown();
  stop.store(true);
  for (std::thread& thread : threads) {
    thread.join();
  }

  for (const auto& camera : seen) {
    EXPECT_TRUE(camera->IsDisconnected());
    EXPECT_FALSE(camera->IsCommandThreadRunning());
    camera->RemoveModule(&module);
  }
  EXPECT_GT(module.Offered.load() + module.Events.load(), 0);
  manager.reset();
}

}  // namespace
}  // namespace CameraLibrary
