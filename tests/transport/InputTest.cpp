// The input seams: claiming, listeners, and the scripted transport the
// camera tests stand on.
#include "cameralibrary/transport/Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using Testing::Bytes;
using Testing::cScriptedInput;
using Testing::cScriptedInputManager;

class cRecordingListener : public cInputListener {
 public:
  void OnDataReceived(const uint8_t* data, int32_t length) override {
    Data.emplace_back(data, data + length);
  }
  void OnControlReceived(const uint8_t* data, int32_t length) override {
    Control.emplace_back(data, data + length);
  }
  void OnInputNotice(const uint8_t* notice, int32_t length) override {
    Notices.emplace_back(notice, notice + length);
  }
  void OnInputLost() override { ++Lost; }
  void OnConfiguration(const cVirtualConfigurationData& configuration) override {
    ConfigurationSerial = configuration.Serial;
  }
  void OnHostControllerError() override {}
  void OnLinkValue(float value) override { LinkValue = value; }

  std::vector<Bytes> Data;
  std::vector<Bytes> Control;
  std::vector<Bytes> Notices;
  int Lost = 0;
  uint32_t ConfigurationSerial = 0;
  float LinkValue = 0;
};

class cRecordingManagerListener : public cInputManagerListener {
 public:
  void OnInputsChanged() override { ++Changes; }
  void OnInputLost(const std::string&) override {}
  bool ShouldConnect(const std::string&, const std::string&) override { return true; }
  bool IsKnownDevice(const std::string&) override { return false; }
  void OnDeviceSeen(const std::string&) override {}
  int Changes = 0;
};

// Attach both sets the listener and claims the input, while Detach only clears the listener and
// leaves the claim in place.
TEST(InputTest, AttachClaimsForGoodAndDetachOnlyForgetsTheListener) {
  cScriptedInput input;
  cRecordingListener listener;
  EXPECT_FALSE(input.IsClaimed());
  EXPECT_EQ(input.Listener(), nullptr);

  input.Attach(&listener);
  EXPECT_TRUE(input.IsClaimed());
  EXPECT_EQ(input.Listener(), &listener);

  input.Detach();
  EXPECT_EQ(input.Listener(), nullptr);
  // The claim outlives Detach, so a detached input stays claimed rather than returning to the
  // pool.
  EXPECT_TRUE(input.IsClaimed());

  // With no listener, device bytes go nowhere.
  input.DeliverData({1, 2, 3});
  // The listener was detached before the delivery, so its Data stays empty even though bytes
  // arrived.
  EXPECT_TRUE(listener.Data.empty());
}

TEST(InputTest, ManagerOffersOnlyUnclaimedInputsInRange) {
  cScriptedInputManager manager;
  cRecordingManagerListener managerListener;
  manager.SetListener(&managerListener);
  cScriptedInput& first = manager.AddInput(std::make_unique<cScriptedInput>(), {7, 0});
  manager.AddInput(std::make_unique<cScriptedInput>(kTransportEthernet, "Device://x"), {8, 3});
  // Each AddInput notifies the manager listener once, so two additions give a count of two.
  EXPECT_EQ(managerListener.Changes, 2);

  // Only indices 0 and 1 exist after two additions, so -1 and 2 both fall out of range and give
  // nullptr.
  EXPECT_EQ(manager.Input(-1), nullptr);
  EXPECT_EQ(manager.Input(2), nullptr);
  EXPECT_EQ(manager.Input(0), &first);

  cRecordingListener camera;
  first.Attach(&camera);
  // Once first is claimed, Input(0) stops offering it, yet InputCount below still includes it.
  EXPECT_EQ(manager.Input(0), nullptr) << "a claimed input is not offered again";
  EXPECT_EQ(manager.InputCount(), 2) << "claimed inputs still count";

  DeviceKind kind;
  // InputKind fills its out-parameter from the kind given to AddInput; index 1 was added with {8,
  // 3}.
  manager.InputKind(1, kind);
  EXPECT_EQ(kind.Kind, 8);
  EXPECT_EQ(kind.Variant, 3);
  EXPECT_EQ(manager.Name(), "USB Device");
}

// SendCommand records each command and hands it to the responder, which can answer through the
// same input's delivery calls.
TEST(InputTest, ScriptedInputRecordsSendsAndAnswersThroughItsResponder) {
  cScriptedInput input;
  cRecordingListener listener;
  input.Attach(&listener);
  // The responder runs during SendCommand and answers with the command's first byte plus one, so
  // 0x10 comes back to the listener as control 0x11.
  input.SetResponder([](cScriptedInput& self, const Bytes& command) {
    self.DeliverControl({static_cast<uint8_t>(command[0] + 1)});
  });

  const uint8_t command[] = {0x10, 0x20};
  // SendCommand returns the number of bytes taken, here both of them.
  EXPECT_EQ(input.SendCommand(command, 2), 2);
  ASSERT_EQ(input.Commands().size(), 1u);
  EXPECT_EQ(input.Commands()[0], (Bytes{0x10, 0x20}));
  ASSERT_EQ(listener.Control.size(), 1u);
  EXPECT_EQ(listener.Control[0], Bytes{0x11});

  // A USB input sends no datagrams.
  EXPECT_EQ(input.SendDatagram(command, 2), 0);
  // A refused datagram is also left out of the record, not merely reported as zero bytes sent.
  EXPECT_TRUE(input.Datagrams().empty());

  input.DeliverNotice({'h', 'i'});
  ASSERT_EQ(listener.Notices.size(), 1u);
  EXPECT_EQ(listener.Notices[0].size(), 2u);
  // Lose reaches the listener as exactly one OnInputLost call.
  input.Lose();
  EXPECT_EQ(listener.Lost, 1);
}

// The calls go through a cInputBase reference, so the expected answers are false for playback and
// the reader controls, and zero for the option and key queries.
TEST(InputTest, BaseDefaultsAreThoseOfATransportWithoutTheFeature) {
  cScriptedInput input;
  cInputBase& base = input;
  EXPECT_FALSE(base.IsPlayback());
  EXPECT_FALSE(base.StopDataReader());
  EXPECT_FALSE(base.RestartDataReader());
  EXPECT_EQ(base.Reserved5(), 0);
  EXPECT_EQ(base.AnnouncedOption(), 0);
  EXPECT_EQ(base.AnnouncedModelOption(), 0);
  EXPECT_FALSE(base.Reserved26());
  EXPECT_EQ(base.DeviceKey(), 0);
}

// No delivery may land on a half-swapped listener; the test passes when the run finishes without a
// crash or a sanitizer report.
TEST(InputTest, ListenerChangesWhileAReaderDelivers) {
  // A reader thread delivers while the camera side attaches and detaches:
  // every delivery reaches either no listener or a whole one.
  cScriptedInput input;
  cRecordingListener a;
  cRecordingListener b;
  // The stop flag is atomic so the reader thread sees the store made by the main thread.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      input.DeliverData({1});
    }
  });
  // Two thousand rounds, attaching b on even rounds and a on odd ones, each followed by a detach
  // while the reader keeps delivering.
  for (int i = 0; i < 2000; ++i) {
    input.Attach((i % 2) ? &a : &b);
    input.Detach();
  }
  // a is attached before the reader stops, so the reader's last deliveries may still reach it.
  input.Attach(&a);
  stop.store(true);
  reader.join();
  input.Detach();
  // After all the attaching and detaching the input remains claimed.
  EXPECT_TRUE(input.IsClaimed());
}

TEST(InputTest, ClearingTheManagerListenerWaitsForACallUnderWay) {
  // A discovery thread is inside the listener when the camera manager goes
  // away: clearing the listener must not return before that call has ended,
  // or the call runs on a destroyed manager.
  class cSlowListener : public cRecordingManagerListener {
   public:
    // The listener blocks inside its call until the test sets Release; Entered and Finished mark
    // the start and the end of the call.
    void OnInputsChanged() override {
      Entered.store(true);
      while (!Release.load()) {
        std::this_thread::yield();
      }
      Finished.store(true);
    }
    std::atomic<bool> Entered{false};
    std::atomic<bool> Release{false};
    std::atomic<bool> Finished{false};
  };
  cScriptedInputManager manager;
  cSlowListener listener;
  manager.SetListener(&listener);
  // AddInput on this thread calls OnInputsChanged, which blocks until Release is set.
  std::thread discovery([&] { manager.AddInput(std::make_unique<cScriptedInput>(), {7, 0}); });
  // The clearing thread starts only once a call is known to be in progress.
  while (!listener.Entered.load()) {
    std::this_thread::yield();
  }
  std::atomic<bool> cleared{false};
  std::thread shutdown([&] {
    manager.SetListener(nullptr);
    cleared.store(true);
  });
  // If SetListener(nullptr) failed to wait, the shutdown thread would have time to set cleared
  // within these 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load()) << "cleared while a call was still under way";
  // Releasing the listener lets its call end, which in turn lets the waiting SetListener return.
  listener.Release.store(true);
  shutdown.join();
  discovery.join();
  EXPECT_TRUE(listener.Finished.load());
  // The listener is gone, so AskListener on the next line returns its fallback of true without
  // running the callback.
  EXPECT_FALSE(manager.HasListener());
  // No listener: nothing is called and the fallback answer stands.
  EXPECT_TRUE(manager.AskListener(true, [](cInputManagerListener&) { return false; }));
}

TEST(InputTest, AListenerMayReplaceItselfFromInsideACall) {
  // Waiting for its own call would never end.
  class cSelfClearing : public cRecordingManagerListener {
   public:
    explicit cSelfClearing(cInputManager& manager) : mManager(manager) {}
    // Clearing the listener from inside its own callback must return rather than wait for the call
    // it is part of.
    void OnInputsChanged() override { mManager.SetListener(nullptr); }

   private:
    cInputManager& mManager;
  };
  cScriptedInputManager manager;
  cSelfClearing listener(manager);
  manager.SetListener(&listener);
  // AddInput triggers the callback, which clears the listener before AddInput returns.
  manager.AddInput(std::make_unique<cScriptedInput>(), {7, 0});
  EXPECT_FALSE(manager.HasListener());
}

}  // namespace
}  // namespace CameraLibrary
