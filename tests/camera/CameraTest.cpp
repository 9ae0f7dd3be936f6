// The camera base: identity, states, the command thread with its queues and
// reply matching, the base USB dialogue, and the settings interface.
#include "cameralibrary/camera/CameraDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/frames/Frame.h"
#include "support/Eventually.h"
#include "support/FakeClock.h"
#include "support/ScriptedInput.h"
#include "support/ScriptedUsbDevice.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::Bytes;
using Testing::cFakeClock;
using Testing::cScriptedInput;
using Testing::cScriptedUsbDevice;
using Testing::cTestCamera;
using Testing::Eventually;

// Whether the bytes were sent, in this order, as consecutive commands.
bool SentInOrder(const std::vector<Bytes>& sent, const std::vector<Bytes>& expected) {
  // Slides a window of expected.size() commands over sent, one start index at a time; writing the
  // bound as start + size <= sent.size() keeps it from underflowing when expected is longer than
  // sent. For example, sent {a, b, c} and expected {b, c} fail at start 0 and match at start 1. An
  // empty expected list matches at start 0, even against an empty sent list.
  for (size_t start = 0; start + expected.size() <= sent.size(); ++start) {
    if (std::equal(expected.begin(), expected.end(), sent.begin() + static_cast<long>(start))) {
      return true;
    }
  }
  // Reached when no start index gave a full match, including when expected is longer than
  // everything sent.
  return false;
}

// Two cameras made in the same way must still differ in identity, and a fresh camera starts in
// state 0 with an empty window, video mode 100 and no transport.
TEST(CameraIdentityTest, FreshCameraHasADistinctIdentityAndNoState) {
  cCameraDevice a;
  cCameraDevice b;
  EXPECT_FALSE(a.Identity() == b.Identity());
  EXPECT_EQ(a.State(), 0);
  EXPECT_STREQ(StateName(a.State()), "Uninitialized");
  EXPECT_EQ(a.CurrentWindow(), Window());
  EXPECT_EQ(a.VideoMode(), 100);
  EXPECT_TRUE(a.HasNoTransport());

  // The identity round-trips through its 16-byte form.
  uint8_t bytes[16];
  a.Identity().ToBytes(bytes);
  EXPECT_EQ(sCameraIdentity::FromBytes(bytes), a.Identity());

  // The expected value shows that the top four bits of the serial are cleared: 0x3ABCDEF0 is read
  // back as 0x0ABCDEF0.
  a.SetSerial(0x3ABCDEF0);
  EXPECT_EQ(a.Serial(), 0x0ABCDEF0u);
}

TEST(CameraIdentityTest, StateNames) {
  // The pairs skip states 4 and 5. Both an unnamed state (42) and state 1 give "Unknown".
  const std::vector<std::pair<int, const char*>> names = {
      {0, "Uninitialized"},     {1, "Unknown"},
      {2, "Initializing FPGA"}, {3, "Initializing Settings"},
      {6, "Initialized"},       {7, "Disconnected"},
      {8, "Shutdown"},          {42, "Unknown"}};
  for (const auto& [state, name] : names) {
    EXPECT_STREQ(StateName(state), name) << state;
  }
}

TEST(CameraStateTest, DisconnectedIsFinal) {
  cCameraDevice camera;
  // Once disconnected, later state changes and MarkInitialized are ignored, so the camera cannot
  // come back to life.
  camera.SetState(kStateInitializingFPGA);
  camera.SetState(kStateDisconnected);
  camera.SetState(kStateInitializingFPGA);
  camera.MarkInitialized();
  EXPECT_EQ(camera.State(), kStateDisconnected);
}

TEST(CameraStateTest, ConfigurationFromTheTransportInitialises) {
  cCameraDevice camera;
  cVirtualConfigurationData configuration;
  configuration.Name = "Virtual";
  configuration.Serial = 77;
  configuration.FrameRate = 120;
  configuration.CameraID = 4;
  configuration.ImagerWidth = 320;
  configuration.ImagerHeight = 200;
  // A configuration record alone initialises the camera. The exposure, threshold and intensity it
  // then reports come from the base defaults, since the record sets none of them. The window takes
  // the sensor size: a width of 320 gives right 319, and a height of 200 gives bottom 199.
  camera.OnConfiguration(configuration);
  EXPECT_EQ(camera.State(), kStateInitialized);
  EXPECT_EQ(camera.Name(), "Virtual");
  EXPECT_EQ(camera.SerialText(), "77");
  EXPECT_EQ(camera.CameraID(), 4);
  EXPECT_EQ(camera.Exposure(), 55);
  EXPECT_EQ(camera.Threshold(), 160);
  EXPECT_EQ(camera.Intensity(), 15);
  EXPECT_EQ(camera.CurrentWindow().Width(), 320);
  EXPECT_EQ(camera.RequestedWindow().Bottom, 199);
}

TEST(CameraStateTest, ConfigurationsWhoseSensorTheWindowCannotHoldAreRefused) {
  // Each size here is zero, negative, or beyond the 65536 positions a 16-bit window coordinate can
  // hold. Each is refused outright: the state, the window and the stored imager width stay
  // untouched.
  const std::vector<std::pair<int32_t, int32_t>> sizes = {{0, 480},  {640, 0},    {-1, 480},
                                                          {640, -5}, {65537, 10}, {10, 70000}};
  for (const auto& [width, height] : sizes) {
    cCameraDevice camera;
    cVirtualConfigurationData configuration;
    configuration.Serial = 5;
    configuration.ImagerWidth = width;
    configuration.ImagerHeight = height;
    camera.OnConfiguration(configuration);
    EXPECT_EQ(camera.State(), kStateUninitialized) << width << " x " << height;
    EXPECT_EQ(camera.CurrentWindow(), Window()) << width << " x " << height;
    EXPECT_EQ(camera.ImagerWidth(), 0) << width << " x " << height;
  }
  // The largest sensor the 16-bit window holds is taken.
  cCameraDevice camera;
  cVirtualConfigurationData configuration;
  // A width of 65536 is the largest accepted: it gives right edge 65535, the largest 16-bit value.
  configuration.ImagerWidth = 65536;
  configuration.ImagerHeight = 1;
  camera.OnConfiguration(configuration);
  EXPECT_EQ(camera.State(), kStateInitialized);
  EXPECT_EQ(camera.CurrentWindow().Right, 65535);
}

// ------------------------------------------------------------------ dialogue

class CameraDialogueTest : public ::testing::Test {
 protected:
  // A scripted transport shared by every dialogue test; each test attaches its own camera to it.
  cScriptedInput input;
};

TEST_F(CameraDialogueTest, AttachOpensAndAsksForIdentityThenInitialises) {
  // The scripted device answers the camera's commands on this input with the identity and status
  // set below.
  cScriptedUsbDevice device(input);
  cScriptedUsbDevice::sIdentity identity;
  identity.Serial = 31337;
  identity.ModelByte = 6;
  device.SetIdentity(identity);
  device.SetStatus(0, 2);  // imager valid; the base image is uploaded (its checksum differs)

  cUsbCamera camera;
  camera.AttachInput(&input);
  EXPECT_EQ(input.Listener(), &camera);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  EXPECT_EQ(input.OpenCount(), 1);
  EXPECT_EQ(camera.Serial(), 31337u);
  EXPECT_EQ(camera.SerialText(), "31337");
  EXPECT_EQ(camera.Name(), "Camera #31337");
  EXPECT_EQ(camera.Revision(), 6);
  EXPECT_EQ(camera.Location(), "scripted://0");

  // Each check below looks for the listed commands sent one after another somewhere in the log,
  // not at a fixed position.
  const std::vector<Bytes> sent = input.Commands();
  EXPECT_TRUE(SentInOrder(sent, {{0x14, 0x01}, {0x14, 0x01}, {0x12}}))
      << "video off, then the configuration read begins with video off and 0x12";
  EXPECT_TRUE(SentInOrder(sent, {{0x12}, {0x13}, {0x17, 0x01}}));
  EXPECT_TRUE(SentInOrder(sent, {{0x12}, {0x13}, {0x1D}}));

  // Shutdown runs synchronously: by the time it returns, the listener is detached and the input
  // has been closed exactly once.
  camera.Shutdown();
  EXPECT_EQ(camera.State(), kStateDisconnected);
  EXPECT_EQ(input.Listener(), nullptr);
  EXPECT_EQ(input.CloseCount(), 1);
  const std::vector<Bytes> last = input.Commands();
  EXPECT_TRUE(SentInOrder(last, {{0x19, 4, 15, 0, 0}, {0x1E, 2, 0}}))
      << "shutdown turns the illumination and the display off";
}

TEST_F(CameraDialogueTest, AChecksumMismatchUploadsTheImageAndStillInitialises) {
  cScriptedUsbDevice device(input);
  device.SetStatus(0x1234, 2);
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  const std::vector<Bytes> sent = input.Commands();
  // Gives the index of the first matching command. A command that was never sent yields
  // sent.size(), so a missing upload start makes the check below fail.
  const auto at = [&](const Bytes& command) {
    return std::find(sent.begin(), sent.end(), command) - sent.begin();
  };
  EXPECT_LT(at({0x1B}), at({0x19, 5, 16, 0x10, 0x00}))
      << "upload start, then the ready register of a device without validation";
  EXPECT_TRUE(SentInOrder(sent, {{0x19, 5, 16, 0x10, 0x00}, {0x12}, {0x13}, {0x1D}, {0x20}}));
  camera.Shutdown();
}

// A bring-up step the device never answers: three seconds of silence, the
// step asked again, three more, and the camera is given up with the step
// named.
TEST_F(CameraDialogueTest, AnUnansweredStepIsAskedAgainThenTheCameraGivenUp) {
  // No scripted device is attached, so nothing answers. Giving up therefore takes at least two
  // three-second waits, which the 6-second lower bound checks.
  cUsbCamera camera;
  camera.AttachInput(&input);
  const auto start = std::chrono::steady_clock::now();
  // The 20-second limit leaves room for both waits and the teardown that follows.
  ASSERT_TRUE(Eventually([&] { return camera.IsDisconnected(); }, 20000ms));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 6.0);
  EXPECT_EQ(camera.QueuedCommandCount(), 0) << "the queues are drained";
  EXPECT_TRUE(camera.Health().IsActive(cCameraDevice::kConditionBringUpFailed));
  EXPECT_STREQ(camera.Health().Condition(cCameraDevice::kConditionBringUpFailed).Text,
               "Configuration Read Failed");
  camera.Shutdown();
}

TEST_F(CameraDialogueTest, ReadRegisterReadsTheReplyOrZeroAfter200Milliseconds) {
  cScriptedUsbDevice device(input);
  // The register holds a value, so the first read shows a successful read before the silent case.
  device.SetRegister(9, 0x0102);
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  EXPECT_EQ(camera.ReadRegister(9), 0x0102);

  // With the device silent, the read is given up and returns 0. The bounds of 0.19 and 1.0 seconds
  // pin the wait to about 200 ms.
  device.SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(camera.ReadRegister(9), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.19);
  EXPECT_LT(seconds, 1.0);
  camera.Shutdown();
}

// Reads a register on the command thread, as device classes do during
// their dialogue.
class cCommand_ReadRegisterNow : public cCameraCommand {
 public:
  // Runs the read from inside the command thread itself, where it cannot simply wait on the queue
  // as another thread would.
  explicit cCommand_ReadRegisterNow(int reg) : mRegister(reg) {}
  void Execute() override { Value = mCamera->ReadRegister(mRegister); }
  // Starts at -1 so that a read not yet run can be told apart from a read given up, which stores
  // 0.
  std::atomic<int> Value{-1};

 private:
  const int mRegister;
};

TEST_F(CameraDialogueTest, AReadGivenUpDoesNotTakeTheNextReplyOfItsClass) {
  cScriptedUsbDevice device(input);
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));

  // The register read goes unanswered; the status read after it (a reply of
  // the same class) must still reach the status command.
  device.SetIgnoreRegisterReads(true);
  auto read = std::make_shared<cCommand_ReadRegisterNow>(9);
  camera.QueueCommand(read);
  auto status = camera.QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
  // A Value of 0 means the read was given up, not that the register held 0.
  ASSERT_TRUE(Eventually([&] { return read->Value.load() == 0; }));
  EXPECT_TRUE(camera.WaitForCommand(status, 1000)) << "the status reply went to the stale read";

  // The same from another thread: the queued read is given up after 200 ms
  // and the camera neither waits for it nor loses the device.
  EXPECT_EQ(camera.ReadRegister(9), 0);
  status = camera.QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
  EXPECT_TRUE(camera.WaitForCommand(status, 1000));
  // Past the three seconds a device has to answer an awaited command.
  std::this_thread::sleep_for(3500ms);
  EXPECT_FALSE(camera.IsDisconnected());
  camera.Shutdown();
}

// A register read given up whose reply comes late, while the next read
// waits for its own: the late reply is dropped, and the next read gets the
// value it asked for.
TEST_F(CameraDialogueTest, ALateReplyOfAReadGivenUpIsDropped) {
  cScriptedUsbDevice device(input);
  device.SetRegister(9, 0x0102);
  device.SetRegister(10, 0x0304);
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));

  // Replies are held back, so this first read of 9 times out and returns 0 while its reply is
  // still kept by the device.
  device.SetHoldRegisterReplies(true);
  EXPECT_EQ(camera.ReadRegister(9), 0);
  // The device answers what it has kept, in order, a little at a time.
  std::atomic<bool> done{false};
  // Releases the kept replies every 20 ms, so the late reply to register 9 arrives while the read
  // of 10 is waiting.
  std::thread deviceSide([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(20ms);
      device.ReleaseHeldReplies();
    }
  });
  // If the late reply were taken as this read's answer, the result would be 0x0102.
  EXPECT_EQ(camera.ReadRegister(10), 0x0304);
  done.store(true);
  deviceSide.join();
  // With replies no longer held, register 9 reads normally, showing the earlier given-up read left
  // nothing behind.
  device.SetHoldRegisterReplies(false);
  EXPECT_EQ(camera.ReadRegister(9), 0x0102);
  EXPECT_FALSE(camera.IsDisconnected());
  camera.Shutdown();
}

TEST_F(CameraDialogueTest, CommandsQueuedAfterShutdownCompleteAtOnce) {
  cScriptedUsbDevice device(input);
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  camera.Shutdown();

  // After shutdown, a queued command comes back already complete, and setters leave nothing in the
  // queue.
  auto read = camera.QueueCommand(std::make_shared<cCommand_RegRead>(9));
  EXPECT_TRUE(read->IsComplete());
  camera.SetExposure(77);
  EXPECT_EQ(camera.QueuedCommandCount(), 0);
  const auto start = std::chrono::steady_clock::now();
  // A read after shutdown returns 0 at once rather than waiting out the 200 ms limit.
  EXPECT_EQ(camera.ReadRegister(9), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "nobody waits for a dead queue";
}

TEST_F(CameraDialogueTest, ShutdownSendsIlluminationOffAndClearsTheDisplayThroughTheQueue) {
  cScriptedUsbDevice device(input);
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  // Commands already queued go out first.
  camera.SetThreshold(33);
  camera.Shutdown();
  EXPECT_TRUE(
      SentInOrder(input.Commands(), {{0x15, 33, 0x01, 0x00}, {0x19, 4, 15, 0, 0}, {0x1E, 2, 0}}));
  EXPECT_FALSE(camera.IsCommandThreadRunning());
  EXPECT_EQ(input.Listener(), nullptr);
}

TEST_F(CameraDialogueTest, AReplyOfAClassNobodyAwaitsIsDroppedAndTheStepAskedAgain) {
  // The device answers every configuration read with a status record while
  // only the configuration read awaits a reply: the record is a stray, not
  // the configuration, and the read goes unanswered. It is asked once more,
  // and then the camera is given up with the step named.
  std::atomic<int> configurationReads{0};
  // Both the configuration read and the 0x1D request get the same status-class record, so the
  // configuration read never receives a reply of its own class.
  input.SetResponder([&](cScriptedInput& self, const Bytes& command) {
    if (command == Bytes{0x17, 0x01}) {
      ++configurationReads;
    }
    if (command == Bytes{0x17, 0x01} || command == Bytes{0x1D}) {
      self.DeliverControl({0, 0x20, 0, 0, 0, 0, 2});
    }
  });
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.IsDisconnected(); }, 20000ms));
  EXPECT_EQ(camera.Name(), "") << "no configuration record was taken";
  EXPECT_EQ(camera.Serial(), 0u);
  // Two reads mean the first try plus exactly one repeat before the camera is given up.
  EXPECT_EQ(configurationReads.load(), 2);
  EXPECT_STREQ(camera.Health().Condition(cCameraDevice::kConditionBringUpFailed).Text,
               "Configuration Read Failed");
  camera.Shutdown();
}

TEST_F(CameraDialogueTest, ControlTransfersAreSortedByClass) {
  cUsbCamera camera;
  // No command thread runs: replies find an empty queue and are dropped.
  input.Attach(&camera);
  // Transfers of zero to three bytes, delivered with no command thread running. The only check is
  // that none of them changes the state.
  for (const Bytes& transfer : {Bytes{}, Bytes{0x00}, Bytes{0x00, 0x05}, Bytes{0x00, 0x40, 1}}) {
    input.DeliverControl(transfer);
  }
  EXPECT_EQ(camera.State(), kStateUninitialized);
  // Detached before the camera goes out of scope, so the input keeps no listener that points at a
  // destroyed camera.
  input.Detach();
}

// A camera whose settings initialisation queues further commands, recording
// the order in which they ran.
class cInitialisingCamera : public cUsbCamera {
 public:
  void InitializeSettings() override {
    // Runs the base settings first, then queues five exposures, 10 to 14, from inside the
    // initialisation step.
    cCameraDevice::InitializeSettings();
    for (int exposure = 10; exposure <= 14; ++exposure) {
      QueueCommand(std::make_shared<cCommand_SetExposure>(exposure));
    }
  }
  void ApplyExposure(int value) override {
    // The 5 ms delay gives the state a chance to move on early. Recording the state at each call
    // shows whether the camera became initialised before these commands ran.
    std::this_thread::sleep_for(5ms);
    StateAtExposure.push_back(State());
    cCameraDevice::ApplyExposure(value);
  }
  std::vector<int> StateAtExposure;
};

TEST_F(CameraDialogueTest, DeferredInitialisationCompletesAfterTheCommandsItQueued) {
  cScriptedUsbDevice device(input);
  cInitialisingCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  // All five ran while the state was still "initializing settings", and the last value, 14, stuck.
  EXPECT_EQ(camera.StateAtExposure, std::vector<int>(5, kStateInitializingSettings));
  EXPECT_EQ(camera.Exposure(), 14);
  camera.Shutdown();
}

TEST_F(CameraDialogueTest, CommandsExecuteInQueueOrder) {
  cScriptedUsbDevice device(input);
  cUsbCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  // Twenty threshold changes, each different from the one before, so each is queued.
  for (int value = 1; value <= 20; ++value) {
    camera.SetThreshold(value);
  }
  ASSERT_TRUE(Eventually([&] { return camera.Threshold() == 20; }));
  std::vector<int> thresholds;
  for (const Bytes& command : input.Commands()) {
    // Picks out only the four-byte threshold commands; their second byte holds the value sent.
    if (command.size() == 4 && command[0] == 0x15) {
      thresholds.push_back(command[1]);
    }
  }
  std::vector<int> expected;
  for (int value = 1; value <= 20; ++value) {
    expected.push_back(value);
  }
  EXPECT_EQ(thresholds, expected);
  camera.Shutdown();
}

// A device that takes a millisecond for every decimation command.
class cSlowCamera : public cUsbCamera {
 public:
  // Each decimation command takes at least 1 ms, so the 100000 queued below would take at least
  // 100 seconds to drain.
  void ApplyFrameDecimation(int value) override {
    std::this_thread::sleep_for(1ms);
    ++Executed;
    cUsbCamera::ApplyFrameDecimation(value);
  }
  std::atomic<int> Executed{0};
};

TEST_F(CameraDialogueTest, ShutdownIsNotHeldUpByAFloodOfCommands) {
  cScriptedUsbDevice device(input);
  cSlowCamera camera;
  camera.AttachInput(&input);
  ASSERT_TRUE(Eventually([&] { return camera.State() == kStateInitialized; }));
  for (int i = 0; i < 100000; ++i) {
    // Decimation is queued whatever the value, so all 100000 calls add a command.
    camera.SetFrameDecimation(i);
  }
  // Executing the whole queue would take 100 seconds; shutdown stops after
  // the command in progress.
  const auto start = std::chrono::steady_clock::now();
  camera.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Fewer than half ran, so shutdown did not drain the queue first.
  EXPECT_LT(camera.Executed.load(), 50000);
  // What was left is dropped with the stopped thread.
  EXPECT_EQ(camera.QueuedCommandCount(), 0);
}

TEST_F(CameraDialogueTest, DestructionWithoutAnInputSendsNothing) {
  // Built through MakeCamera, so the reset below goes through the camera's own release path.
  std::shared_ptr<Camera> camera = MakeCamera<cUsbCamera>();
  DeviceOf(*camera).AttachInput(&input);
  // With the input detached before the camera is released, destroying the camera must not write
  // any command to it.
  DeviceOf(*camera).DetachInput();
  const size_t before = input.Commands().size();
  camera.reset();
  EXPECT_EQ(input.Commands().size(), before);
}

// ------------------------------------------------------------------ modules

// A module that counts the frames offered to it and may detach itself, or
// hold up the frame-built hook until told.
class cCountingModule : public cCameraModule {
 public:
  // Returns false, so the frame is not taken and continues to the next module. Removing itself
  // here happens while the camera is still going through its modules.
  bool ConsumeFrame(Camera& camera, const std::shared_ptr<Frame>& /*frame*/) override {
    ++Offered;
    if (DetachOnFrame) {
      camera.RemoveModule(this);
    }
    return false;
  }
  // Sets InHook and then spins while HoldHook is set. This lets a test stop the frame path inside
  // the module for as long as it needs.
  void OnFrameBuilt(Camera& /*camera*/, Frame& /*frame*/) override {
    InHook.store(true);
    while (HoldHook.load()) {
      std::this_thread::sleep_for(1ms);
    }
    InHook.store(false);
  }
  std::atomic<int> Offered{0};
  // Plain bool: set only before the module is added, and only read afterwards.
  bool DetachOnFrame = false;
  std::atomic<bool> HoldHook{false};
  std::atomic<bool> InHook{false};
};

// Takes a frame from the pool, resets it and sends it through the build hook and delivery on the
// calling thread. The ASSERT only returns from this helper; it does not end the calling test.
void DeliverOneFrame(cTestCamera& camera) {
  std::shared_ptr<Frame> frame = camera.TakeFrame();
  ASSERT_TRUE(frame);
  frame->Reset(camera, false);
  camera.NotifyFrameBuilt(*frame);
  camera.DeliverFrame(frame);
}

TEST(CameraModuleTest, AModuleMayDetachItselfWhileTheModulesAreCalled) {
  cTestCamera camera;
  cCountingModule leaving;
  leaving.DetachOnFrame = true;
  cCountingModule staying;
  camera.AddModule(&leaving);
  camera.AddModule(&staying);
  DeliverOneFrame(camera);
  DeliverOneFrame(camera);
  // The leaving module removed itself during the first frame, so it saw only that one.
  EXPECT_EQ(leaving.Offered.load(), 1);
  EXPECT_EQ(staying.Offered.load(), 2) << "the module after the leaving one was skipped";
  camera.RemoveModule(&staying);
}

TEST(CameraModuleTest, RemovingAModuleWaitsForItsCallsUnderWay) {
  cTestCamera camera;
  cCountingModule module;
  module.HoldHook.store(true);
  camera.AddModule(&module);
  // The reader thread stays inside OnFrameBuilt until HoldHook is cleared.
  std::thread reader([&] { DeliverOneFrame(camera); });
  ASSERT_TRUE(Eventually([&] { return module.InHook.load(); }));
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    camera.RemoveModule(&module);
    removed.store(true);
  });
  // 50 ms gives RemoveModule time to return early if it did not wait for the hook to finish.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(removed.load()) << "the module could be destroyed while it is called";
  // Releasing the hook lets the frame finish, which in turn lets RemoveModule return.
  module.HoldHook.store(false);
  remover.join();
  reader.join();
  EXPECT_TRUE(removed.load());
}

// ------------------------------------------------------------------ settings

class CameraSettingsTest : public ::testing::Test {
 protected:
  // Passing the fake clock lets the test move time itself; the settings test advances it before
  // the first setter.
  CameraSettingsTest() : camera(&clock) {}
  // Declared before camera, so it is constructed first and destroyed last, outliving the camera
  // that holds its address.
  cFakeClock clock{100};
  cTestCamera camera;
};

TEST_F(CameraSettingsTest, SettersQueueOnlyOnChangeAndQuietTheMonitor) {
  // No input: nothing runs the queue, so the count shows what was queued.
  clock.Advance(10);
  // 0 matches the default exposure, so nothing is queued and no quiet period starts.
  camera.SetExposure(0);  // the current value
  EXPECT_EQ(camera.QueuedCommandCount(), 0);
  camera.Health().Report(2, 1, "Invalid Packet Received");
  EXPECT_EQ(camera.Health().Condition(2).Count, 1) << "no quiet period was started";

  camera.SetExposure(50);
  EXPECT_EQ(camera.QueuedCommandCount(), 1);
  EXPECT_EQ(camera.Exposure(), 50);
  // A report made right after a real settings change is not counted.
  camera.Health().Report(3, 1, "Packet Header CRC Fail");
  EXPECT_EQ(camera.Health().Condition(3).Count, 0) << "a settings change starts a quiet period";

  camera.SetThreshold(200);
  // Both calls are queued: the stored threshold stays 0 until a command is applied, so the second
  // call still sees a change. This gives 1 + 2 = 3.
  camera.SetThreshold(200);
  EXPECT_EQ(camera.QueuedCommandCount(), 3) << "the threshold is stored only when applied";
  EXPECT_EQ(camera.Threshold(), 0);

  // The video mode is stored and queued even though type 1 is reported as unsupported.
  camera.SetVideoType(1);
  EXPECT_FALSE(camera.IsVideoTypeSupported(1));
  EXPECT_EQ(camera.VideoMode(), 1);
  EXPECT_EQ(camera.QueuedCommandCount(), 4);

  camera.SetFrameRate(100);  // unchanged
  camera.SetIntensity(0);    // unchanged
  EXPECT_EQ(camera.QueuedCommandCount(), 4);
  // The decimation and IR filter commands bring the count from 4 to 6.
  camera.SetFrameDecimation(0);  // queued whatever the value
  camera.SetIRFilter(true);
  EXPECT_EQ(camera.QueuedCommandCount(), 6);
}

TEST_F(CameraSettingsTest, ObjectModeSettingsAreClampedInPlace) {
  sObjectModeSettings settings;
  settings.F1 = 0;
  // F1 below its range rises to 1, and F11 above its range falls to 3.5. Both changes are written
  // back into the caller's struct.
  settings.F11 = 9.0f;
  camera.SetObjectModeSettings(settings);
  EXPECT_EQ(settings.F1, 1);
  EXPECT_FLOAT_EQ(settings.F11, 3.5f);
  EXPECT_EQ(camera.ObjectModeSettings().F1, 1);
  EXPECT_EQ(camera.QueuedCommandCount(), 1);
  // The struct now holds the clamped values, so the second call sees no change and queues nothing.
  camera.SetObjectModeSettings(settings);  // unchanged
  EXPECT_EQ(camera.QueuedCommandCount(), 1);

  // Each entry pairs a member pointer with its range. The loop then pushes each field to -1000 and
  // to 1000 to find both ends of the range.
  const struct {
    int32_t sObjectModeSettings::*field;
    int32_t low;
    int32_t high;
  } ranges[] = {{&sObjectModeSettings::F1, 1, 56},  {&sObjectModeSettings::F2, 1, 56},
                {&sObjectModeSettings::F3, 0, 255}, {&sObjectModeSettings::F4, 0, 255},
                {&sObjectModeSettings::F5, 1, 64},  {&sObjectModeSettings::F6, 0, 15},
                {&sObjectModeSettings::F7, 1, 8},   {&sObjectModeSettings::F8, 0, 3},
                {&sObjectModeSettings::F9, 1, 64},  {&sObjectModeSettings::F10, 0, 2}};
  for (const auto& range : ranges) {
    sObjectModeSettings s;
    s.*range.field = -1000;
    s.Clamp();
    EXPECT_EQ(s.*range.field, range.low);
    s.*range.field = 1000;
    s.Clamp();
    EXPECT_EQ(s.*range.field, range.high);
  }
  sObjectModeSettings a;
  sObjectModeSettings b;
  EXPECT_TRUE(a == b);
  // Because NaN compares unequal to itself, two structs that both hold NaN in F11 are not equal.
  a.F11 = std::numeric_limits<float>::quiet_NaN();
  b.F11 = a.F11;
  EXPECT_FALSE(a == b) << "NaN is never equal";
}

// A camera with a sensor, recording what the base writes.
class cSensorCamera : public cTestCamera {
 public:
  // A 640 x 480 sensor gives the window clamps below their edges: right 639, bottom 479.
  cSensorCamera() { SetImagerSize(640, 480); }
};

TEST_F(CameraSettingsTest, ApplyWindowClampsAndWritesOneBasedRegisters) {
  cScriptedInput input;
  cSensorCamera sensor;
  // Attached without the dialogue: the Apply operations write straight away.
  sensor.AttachInputWithoutDialogue(&input);
  // -5 is raised to 0, and 9999 is lowered to 639 and 479. The registers then get the one-based
  // edges: 0 + 1 = 1, 639 + 1 = 640 = 0x0280, and 479 + 1 = 480 = 0x01E0.
  sensor.ApplyWindow(-5, 0, 9999, 9999);
  Window expected;
  expected.Set(0, 0, 639, 479);
  EXPECT_EQ(sensor.RequestedWindow(), expected);
  EXPECT_EQ(sensor.CurrentWindow(), expected);
  EXPECT_TRUE(SentInOrder(input.Commands(), {{0x19, 8, 15, 0, 1},
                                             {0x19, 9, 15, 0x02, 0x80},
                                             {0x19, 10, 15, 0, 1},
                                             {0x19, 11, 15, 0x01, 0xE0}}));

  // Grayscale with decimation 2 halves the current window.
  sensor.StoreVideoMode(1);
  sensor.ApplyGrayscaleDecimation(2);
  Window half;
  half.Set(0, 0, 319, 239);
  EXPECT_EQ(sensor.CurrentWindow(), half);
  sensor.ApplyGrayscaleDecimation(4);
  EXPECT_EQ(sensor.CurrentWindow().Width(), 160);
  // 3 is not one of the decimations that halve the window, so the current window goes back to the
  // full requested one.
  sensor.ApplyGrayscaleDecimation(3);  // not a decimation: the requested window
  EXPECT_EQ(sensor.CurrentWindow(), expected);
  // 9 is stored as 4, the top of the 0..4 range.
  sensor.ApplyGrayscaleDecimation(9);
  EXPECT_EQ(sensor.GrayscaleDecimation(), 4) << "clamped to 0..4";
  sensor.DetachInput();
}

TEST_F(CameraSettingsTest, FrameRatesMapToTheDeviceSteps) {
  cScriptedInput input;
  cSensorCamera sensor;
  sensor.AttachInputWithoutDialogue(&input);
  // The pairs show the mapping: 26 to 50 writes 50, 51 and above writes 100 (120 included), 10 and
  // 25 are written as they are, and -1 writes 25.
  for (const auto& [rate, written] : std::vector<std::pair<int, int>>{
           {40, 50}, {120, 100}, {-1, 25}, {10, 10}, {25, 25}, {26, 50}, {50, 50}, {51, 100}}) {
    sensor.ApplyFrameRate(rate);
    // Only the last command is checked, so each rate must produce a command of its own.
    const Bytes last = input.Commands().back();
    EXPECT_EQ(last, (Bytes{0x19, 32, 16, 0, static_cast<uint8_t>(written)})) << rate;
  }
  sensor.DetachInput();
}

}  // namespace
}  // namespace CameraLibrary
