// The viewer's logic against an in-memory display and a camera manager over
// scripted devices: the mode rings, the stepping keys, camera switching,
// surface rebuilds and the colour cameras' video decompressors.
#include "Viewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MemoryDisplay.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "support/ScriptedInput.h"
#include "support/ScriptedUsbDevice.h"

namespace Viewer {
namespace {

using namespace std::chrono_literals;
using CameraLibrary::cCameraLibraryStartupSettings;
using CameraLibrary::cInputManager;
using CameraLibrary::cRevisionFactory;
using CameraLibrary::sCameraIdentity;
using CameraLibrary::sRevisionArguments;
using CameraLibrary::Testing::cScriptedInput;
using CameraLibrary::Testing::cScriptedInputManager;
using CameraLibrary::Testing::cScriptedUsbDevice;
using Testing::cMemoryDisplay;

// A camera that supports a chosen set of modes and limits.
class cModeCamera : public CameraLibrary::cUsbCamera {
 public:
  explicit cModeCamera(std::set<int> modes) : mModes(std::move(modes)) {}
  bool IsVideoTypeSupported(int mode) const override { return mModes.count(mode) != 0; }
  bool IsSupported() const override { return Supported; }
  bool Supported = true;
  int MaximumFrameRate() const override { return 200; }
  int MinimumExposure() const override { return 1; }
  int MaximumExposure() const override { return 1000; }
  // Hands a frame of the given size to the application, as a decoder does.
  void Deliver(int width, int height) {
    CameraLibrary::Window window;
    window.Set(0, 0, static_cast<uint16_t>(width - 1), static_cast<uint16_t>(height - 1));
    SetRequestedWindow(window);
    SetCurrentWindow(window);
    std::shared_ptr<Frame> frame = TakeFrame();
    frame->Reset(*this, false);
    frame->SetVideoMode(0);
    DeliverFrame(frame);
  }
  std::atomic<int> NumericCalls{0};
  void ApplyNumeric(bool on, int value) override {
    ++NumericCalls;
    cUsbCamera::ApplyNumeric(on, value);
  }

 private:
  std::set<int> mModes;
};

// A colour camera, which the viewer gives a video decompressor: named after
// its model once the device has said who it is, and offering only mode 0
// and the video mode 9.
class cColourCamera : public cModeCamera {
 public:
  cColourCamera() : cModeCamera({0, 9}) {}
  void IdentifyModel() override {
    cModeCamera::IdentifyModel();
    SetName(std::string(CameraLibrary::kModelNameRev37) + " #" + std::to_string(Serial()));
  }
};

class ViewerTest : public ::testing::Test {
 protected:
  ~ViewerTest() override {
    viewer.reset();
    if (manager) {
      manager->Shutdown();
    }
  }

  // Starts a manager over scripted devices of the given mode sets and waits
  // until all are initialised.
  void StartWith(const std::vector<std::set<int>>& cameras) {
    modes = cameras;
    int next = 0;
    factory.Register(5, [this, next](const sRevisionArguments&) mutable -> std::shared_ptr<Camera> {
      if (colour) {
        return std::make_shared<cColourCamera>();
      }
      auto camera =
          std::make_shared<cModeCamera>(modes[static_cast<size_t>(next++) % modes.size()]);
      camera->Supported = !unsupported;
      return camera;
    });
    for (size_t i = 0; i < cameras.size(); ++i) {
      AddDevice(static_cast<uint32_t>(100 + i));
    }
    manager = std::make_unique<CameraManager>(cCameraLibraryStartupSettings(),
                                              std::vector<cInputManager*>{&transport}, factory);
    manager->Start();
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      const auto all = manager->Cameras();
      if (all.size() == cameras.size() &&
          std::all_of(all.begin(), all.end(), [](const auto& c) { return c->IsInitialized(); })) {
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    viewer = std::make_unique<cViewer>(*manager, display);
    ASSERT_TRUE(viewer->StartUp());
    ASSERT_TRUE(viewer->SearchPass());
    // The set-up's commands change the camera's window as they run: let
    // them finish before frames are sized from it.
    while (std::chrono::steady_clock::now() < end && Current().QueuedCommandCount() > 0) {
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(20ms);
  }

  // Plugs in a scripted device; the manager makes a camera of it. Every
  // device is a new input, as a device that comes back is.
  cScriptedInput& AddDevice(uint32_t serial) {
    auto input = std::make_unique<cScriptedInput>(CameraLibrary::kTransportUSB,
                                                  "usb://" + std::to_string(dialogues.size()));
    dialogues.push_back(std::make_unique<cScriptedUsbDevice>(*input));
    cScriptedUsbDevice::sIdentity identity;
    identity.Serial = serial;
    dialogues.back()->SetIdentity(identity);
    inputs.push_back(input.get());
    return transport.AddInput(std::move(input), {2, 0});
  }

  cModeCamera& Current() { return static_cast<cModeCamera&>(*viewer->CurrentCamera()); }

  // Runs frame passes until the viewer reaches its key handling on every
  // pass (after 201 passes without frames it shows "No Frame Data").
  void SkipEmptyPasses() {
    for (int i = 0; i < 201; ++i) {
      viewer->FramePass();
    }
  }

  std::vector<std::set<int>> modes;
  bool colour = false;                   // every device becomes a cColourCamera
  std::atomic<bool> unsupported{false};  // devices added now report themselves unsupported
  cScriptedInputManager transport;
  cRevisionFactory factory = CameraLibrary::BuiltInRevisionFactory().KindsOnly();
  std::vector<std::unique_ptr<cScriptedUsbDevice>> dialogues;
  std::vector<cScriptedInput*> inputs;  // owned by the transport
  std::unique_ptr<CameraManager> manager;
  cMemoryDisplay display;
  std::unique_ptr<cViewer> viewer;
};

TEST(ViewerStepTest, FactorsAreSinglePrecisionAndIncreasesAlwaysMove) {
  EXPECT_EQ(StepDown(60, kExposureFactor), 49);
  EXPECT_EQ(StepDown(110, kFrameRateFactor), 100);
  EXPECT_EQ(StepUp(100, kFrameRateFactor), 110);
  EXPECT_EQ(StepUp(55, kExposureFactor), 66);
  EXPECT_EQ(StepDown(1, kExposureFactor), 0) << "the clamp raises it to the minimum";
  // From 1 to 4, int(v * 1.2) would stay where it is.
  for (int exposure = 1; exposure <= 4; ++exposure) {
    EXPECT_GT(StepUp(exposure, kExposureFactor), exposure) << exposure;
  }
}

TEST(ViewerModeRingTest, RingsSkipUnsupportedModesAndTakeOneLapAtMost) {
  struct Case {
    std::set<int> supported;
    int from;
    bool forward;
    int expected;
  };
  const Case cases[] = {
      {{0, 1, 2, 4, 6, 9}, 0, true, 2},
      {{0, 1, 2, 4, 6, 9}, 2, true, 6},
      {{0, 1, 2, 4, 6, 9}, 6, true, 1},
      {{0, 1, 2, 4, 6, 9}, 1, true, 4},
      {{0, 1, 2, 4, 6, 9}, 4, true, 9},
      {{0, 1, 2, 4, 6, 9}, 9, true, 0},
      {{0, 1, 2, 4, 6, 9}, 0, false, 9},
      {{0, 1, 2, 4, 6, 9}, 9, false, 4},
      {{0, 1, 2, 4, 6, 9}, 2, false, 0},
      {{0, 2}, 0, true, 2},
      {{0, 2}, 2, true, 0},
      {{0, 2}, 2, false, 0},
      {{0, 2}, 5, true, 0},
      {{2, 6}, 5, true, 2},
      {{2, 6}, 5, false, 6},
      {{5}, 2, true, 2},  // none in the ring
  };
  for (const Case& c : cases) {
    cModeCamera camera(c.supported);
    EXPECT_EQ(StepVideoMode(camera, c.from, c.forward), c.expected)
        << "from " << c.from << (c.forward ? " forward" : " backward");
  }
}

TEST_F(ViewerTest, SetUpChoosesASupportedModeAndConfiguresTheCamera) {
  StartWith({{0, 1}});
  // Object mode is not supported: the next supported mode after it in the
  // forward ring (2 -> 6 -> 1).
  EXPECT_EQ(viewer->CurrentMode(), 1);
  cModeCamera& camera = Current();
  EXPECT_EQ(camera.VideoMode(), 1);
  EXPECT_TRUE(camera.TextOverlay());
  EXPECT_TRUE(camera.DeliverEmptyFrames());
  EXPECT_EQ(camera.Exposure(), 55);
  EXPECT_EQ(camera.FrameRate(), 100);
}

TEST_F(ViewerTest, ArrowKeysStepTheModeRing) {
  StartWith({{0, 2}});
  SkipEmptyPasses();
  EXPECT_EQ(viewer->CurrentMode(), 2);
  display.Hold(kKeyRight);
  viewer->FramePass();
  EXPECT_EQ(viewer->CurrentMode(), 0);
  EXPECT_EQ(display.State().KeyDown[kKeyRight], 0) << "the key is taken";
  display.Hold(kKeyRight);
  viewer->FramePass();
  EXPECT_EQ(viewer->CurrentMode(), 2);
  display.Hold(kKeyLeft);
  viewer->FramePass();
  EXPECT_EQ(viewer->CurrentMode(), 0);
  EXPECT_EQ(Current().VideoMode(), 0);
}

TEST_F(ViewerTest, HeldStepKeysActEveryFifthPass) {
  StartWith({{0, 2}});
  SkipEmptyPasses();
  std::vector<int> seen;
  display.Hold(kKeyF3);
  for (int pass = 0; pass < 20; ++pass) {
    viewer->FramePass();
    seen.push_back(viewer->ViewerExposure());
  }
  // Four steps in twenty passes: 55 -> 66 -> 79 -> 94 -> 112.
  EXPECT_EQ(viewer->ViewerExposure(), 112);
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 5u);
  EXPECT_EQ(Current().Exposure(), 112);

  display.Hold(kKeyF3, false);
  display.Hold(kKeyF5);
  for (int pass = 0; pass < 5; ++pass) {
    viewer->FramePass();
  }
  EXPECT_EQ(viewer->ViewerFrameRate(), 110);
  display.Hold(kKeyF5, false);
  display.Hold(kKeyF4);
  for (int pass = 0; pass < 5; ++pass) {
    viewer->FramePass();
  }
  EXPECT_EQ(viewer->ViewerFrameRate(), 100);
}

TEST_F(ViewerTest, UpWithOneCameraSelectsItAgain) {
  StartWith({{0, 2}});
  SkipEmptyPasses();
  const auto identity = viewer->CurrentCamera()->Identity();
  display.Hold(kKeyUp);
  viewer->FramePass();
  ASSERT_TRUE(viewer->CurrentCamera());
  EXPECT_TRUE(viewer->CurrentCamera()->Identity() == identity);
  EXPECT_EQ(display.State().KeyDown[kKeyUp], 0);
}

TEST_F(ViewerTest, DownCyclesCamerasAndSurvivesAShrunkList) {
  StartWith({{0, 2}, {0, 2}, {0, 2}});
  SkipEmptyPasses();
  std::set<std::pair<uint64_t, uint64_t>> visited;
  for (int i = 0; i < 3; ++i) {
    const auto identity = viewer->CurrentCamera()->Identity();
    visited.insert({identity.First, identity.Second});
    display.Hold(kKeyDown);
    viewer->FramePass();
    ASSERT_TRUE(viewer->CurrentCamera());
  }
  EXPECT_EQ(visited.size(), 3u);

  // Two devices go away: the remembered index may be beyond the list.
  for (const auto& camera : manager->Cameras()) {
    if (!(camera->Identity() == viewer->CurrentCamera()->Identity())) {
      DeviceOf(*camera).OnInputLost();
    }
  }
  display.Hold(kKeyDown);
  viewer->FramePass();
  ASSERT_TRUE(viewer->CurrentCamera());
  display.Hold(kKeyUp);
  viewer->FramePass();
  ASSERT_TRUE(viewer->CurrentCamera());
}

TEST_F(ViewerTest, ASwitchThatFindsNoCameraReturnsToSearching) {
  StartWith({{0, 2}});
  SkipEmptyPasses();
  DeviceOf(*viewer->CurrentCamera()).OnInputLost();  // the only camera leaves the list
  display.Hold(kKeyDown);
  viewer->FramePass();
  EXPECT_FALSE(viewer->CurrentCamera());
  EXPECT_FALSE(viewer->QuitRequested());
}

TEST_F(ViewerTest, AFrameSizeChangeRebuildsTheSurfaceOnce) {
  StartWith({{0, 2}});
  cModeCamera& camera = Current();
  for (int i = 0; i < 6; ++i) {
    camera.Deliver(320, 240);
    viewer->FramePass();
  }
  EXPECT_EQ(viewer->SurfaceRebuilds(), 1);
  ASSERT_EQ(display.Resizes.size(), 1u);
  EXPECT_EQ(display.Resizes[0], std::make_pair(320, 240));
  EXPECT_EQ(viewer->ViewerBitmap().Width(), 320);
  EXPECT_EQ(display.LastPresent, std::make_pair(320, 240));
}

TEST_F(ViewerTest, FramesAreDrawnOnEveryOtherPass) {
  StartWith({{0, 2}});
  cModeCamera& camera = Current();
  const int before = display.Presents;
  for (int i = 0; i < 10; ++i) {
    camera.Deliver(800, 480);
    viewer->FramePass();
  }
  EXPECT_EQ(display.Presents - before, 5);
}

TEST_F(ViewerTest, AMinimisedWindowIsNotPresented) {
  StartWith({{0, 2}});
  cModeCamera& camera = Current();
  display.State().WindowActive = false;
  const int before = display.Presents;
  for (int i = 0; i < 10; ++i) {
    camera.Deliver(800, 480);
    viewer->FramePass();
  }
  EXPECT_EQ(display.Presents, before);
  display.State().WindowActive = true;
  camera.Deliver(800, 480);
  viewer->FramePass();
  camera.Deliver(800, 480);
  viewer->FramePass();
  EXPECT_EQ(display.Presents, before + 1);
}

TEST_F(ViewerTest, F1SizesTheWindowToTheCameraImage) {
  StartWith({{0, 2}});
  SkipEmptyPasses();
  display.Hold(kKeyF1);
  viewer->FramePass();
  ASSERT_FALSE(display.Resizes.empty());
  EXPECT_EQ(display.Resizes.back(), std::make_pair(800, 480));
  EXPECT_EQ(display.State().KeyDown[kKeyF1], 0);
}

TEST_F(ViewerTest, EscapeEndsTheViewer) {
  StartWith({{0, 2}});
  SkipEmptyPasses();
  display.Hold(kKeyEscape);
  viewer->FramePass();
  EXPECT_TRUE(viewer->QuitRequested());
  EXPECT_TRUE(display.QuitPosted);
}

// A colour camera that is unplugged and plugged in again comes back as a new
// camera. The viewer keeps one decompressor per camera it has set up, and
// none for cameras that have left the list.
TEST_F(ViewerTest, ReconnectingColourCamerasKeepOneDecoderPerListedCamera) {
  colour = true;
  StartWith({{}, {}});  // two colour cameras: their modes are their own
  ASSERT_EQ(viewer->CurrentMode(), 9) << "the set-up chooses the video mode";
  SkipEmptyPasses();
  // The other camera gets its decoder too.
  display.Hold(kKeyDown);
  viewer->FramePass();
  ASSERT_TRUE(viewer->CurrentCamera());
  EXPECT_EQ(viewer->VideoDecoderCount(), 2u);

  // The lost cameras, which an application may go on holding.
  std::vector<std::shared_ptr<Camera>> lost;
  for (int round = 0; round < 10; ++round) {
    lost.push_back(viewer->CurrentCamera());
    const sCameraIdentity gone = viewer->CurrentCamera()->Identity();
    const uint32_t serial = viewer->CurrentCamera()->Serial();
    const std::string location = viewer->CurrentCamera()->Location();
    for (cScriptedInput* input : inputs) {
      if (input->Location() == location) {
        input->Lose();
      }
    }
    AddDevice(serial);

    // Until the device is back, the viewer keeps showing the lost camera.
    std::shared_ptr<Camera> back;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!back && std::chrono::steady_clock::now() < end) {
      viewer->FramePass();
      for (const auto& camera : manager->Cameras()) {
        if (camera->Serial() == serial && !(camera->Identity() == gone) &&
            camera->IsInitialized()) {
          back = camera;
        }
      }
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(back) << "round " << round;
    EXPECT_LE(viewer->VideoDecoderCount(), 2u) << "round " << round;

    // The operator switches until the camera that came back is shown; the
    // other camera is set up again on the way.
    for (int press = 0; press < 3 && !(viewer->CurrentCamera() &&
                                       viewer->CurrentCamera()->Identity() == back->Identity());
         ++press) {
      display.Hold(kKeyDown);
      viewer->FramePass();
    }
    ASSERT_TRUE(viewer->CurrentCamera()) << "round " << round;
    ASSERT_TRUE(viewer->CurrentCamera()->Identity() == back->Identity()) << "round " << round;
    EXPECT_EQ(viewer->CurrentMode(), 9);
    viewer->FramePass();
    std::vector<CameraListEntry> list;
    manager->CameraList(list);
    ASSERT_EQ(list.size(), 2u) << "round " << round;
    EXPECT_EQ(viewer->VideoDecoderCount(), list.size()) << "round " << round;
  }
  // Their decoders were detached before they went: a frame such a camera
  // still delivers is offered to no destroyed module.
  for (const std::shared_ptr<Camera>& camera : lost) {
    static_cast<cModeCamera&>(*camera).Deliver(8, 8);
  }
}

// A device the library cannot use, found by a scan on a transport's thread:
// the warning is shown by the viewer's own loop, and that thread is never
// held up by it (the viewer's presenter is a message box).
TEST_F(ViewerTest, TheUnsupportedDeviceWarningIsShownByTheViewersLoop) {
  StartWith({{0, 2}});
  std::vector<std::thread::id> shown;
  manager->SetWarningPresenter(
      [&](const std::string&, const std::string&) { shown.push_back(std::this_thread::get_id()); });
  unsupported = true;
  std::thread transportThread([&] { AddDevice(200); });
  transportThread.join();
  ASSERT_EQ(manager->UnsupportedCameras().size(), 1u);
  EXPECT_TRUE(shown.empty());
  viewer->FramePass();
  manager->SetWarningPresenter(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::this_thread::get_id());
}

TEST(ViewerStartTest, AWindowThatCannotOpenEndsTheProgramWithZero) {
  cScriptedInputManager transport;
  CameraManager manager(cCameraLibraryStartupSettings(), {&transport}, cRevisionFactory());
  manager.Start();
  cMemoryDisplay display;
  display.Openable = false;
  cViewer viewer(manager, display);
  EXPECT_EQ(viewer.Run(), 0);
  manager.Shutdown();
}

}  // namespace
}  // namespace Viewer
