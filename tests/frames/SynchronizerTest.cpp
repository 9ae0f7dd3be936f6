// The frame pool and delivery queue, through the camera operations that
// use them, and the delivery contract of the frame path.
#include "cameralibrary/frames/Synchronizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "cameralibrary/camera/CameraListener.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/frames/Frame.h"
#include "support/FakeClock.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using Testing::cFakeClock;
using Testing::cTestCamera;
using FrameRef = std::shared_ptr<Frame>;

// Members are built in declaration order: the clock, then the camera using it, then a separate
// pool bound to the camera. The pool is independent of the camera's own frame path, which Deliver
// uses.
class SynchronizerTest : public ::testing::Test {
 protected:
  SynchronizerTest() {
    camera.SetWindowTo(0, 0, 63, 47);
    clock.Set(100);  // past the health monitor's quiet period
  }

  // Takes a frame, fills it as a decoder would and delivers it.
  FrameRef Deliver(uint32_t id) {
    // The camera's pool may be exhausted; then nothing is delivered and the null frame tells the
    // reader thread not to count it.
    FrameRef frame = camera.TakeFrame();
    if (frame) {
      frame->Reset(camera, false);
      frame->SetFrameID(id);
      camera.DeliverFrame(frame);
    }
    return frame;
  }

  cFakeClock clock;
  cTestCamera camera{&clock};
  Synchronizer pool{camera};
};

TEST_F(SynchronizerTest, ExhaustedPoolGivesNoFrameUntilOneIsReleased) {
  std::vector<FrameRef> held;
  // The expected count of 100 below means the pool holds at most kMaxFrames = 100 frames.
  for (int i = 0; i < Synchronizer::kMaxFrames; ++i) {
    held.push_back(pool.TakeFrame());
    ASSERT_TRUE(held.back());
  }
  EXPECT_FALSE(pool.TakeFrame());
  EXPECT_EQ(pool.FrameCount(), 100u);

  Frame* released = held[42].get();
  // Dropping the last reference is what returns a pooled frame to its free list.
  held[42].reset();
  FrameRef again = pool.TakeFrame();
  EXPECT_EQ(again.get(), released) << "the returned frame is reused, no new one is built";
  EXPECT_EQ(pool.FrameCount(), 100u);
}

TEST_F(SynchronizerTest, FreeListIsLastInFirstOut) {
  FrameRef a = pool.TakeFrame();
  FrameRef b = pool.TakeFrame();
  Frame* second = b.get();
  // b is released last, so the last-in, first-out free list hands it out first.
  a.reset();
  b.reset();
  EXPECT_EQ(pool.TakeFrame().get(), second);
  EXPECT_EQ(pool.FreeFrameCount(), 2u);  // the reference above was dropped at once
  // The temporary from the line above went back to the free list first, so the same frame comes
  // out again.
  EXPECT_EQ(pool.TakeFrame().get(), second);
}

TEST_F(SynchronizerTest, QueueIsFirstInFirstOut) {
  for (uint32_t id = 1; id <= 3; ++id) {
    FrameRef frame = pool.TakeFrame();
    frame->SetFrameID(id);
    pool.PushFrame(frame);
  }
  EXPECT_EQ(pool.PopFrame()->FrameID(), 1u);
  EXPECT_EQ(pool.PopFrame()->FrameID(), 2u);
  EXPECT_EQ(pool.PopFrame()->FrameID(), 3u);
  // Popping an empty queue yields a null frame.
  EXPECT_FALSE(pool.PopFrame());
  // Each popped frame was a temporary already dropped, so all are back in the pool.
  EXPECT_TRUE(pool.AllFramesReturned());
}

TEST_F(SynchronizerTest, QueueGrowsBeyondItsFirstCapacity) {
  // Frames from elsewhere (one-shot frames) are not bounded by the pool.
  std::vector<std::shared_ptr<Frame>> extra;
  for (uint32_t id = 0; id < 450; ++id) {
    auto frame = std::make_shared<Frame>(camera);
    frame->SetFrameID(id);
    pool.PushFrame(frame);
    if (id % 3 == 0) {
      // Popping once every third push removes ids 0..149 in order, leaving 450 - 150 = 300 queued.
      EXPECT_EQ(pool.PopFrame()->FrameID(), id / 3);
    }
  }
  EXPECT_EQ(pool.QueuedCount(), 300u);
  for (uint32_t id = 150; id < 450; ++id) {
    // The remaining ids 150..449 come out in push order, so growing the queue keeps its order.
    ASSERT_EQ(pool.PopFrame()->FrameID(), id);
  }
}

// Once a pool has grown to a burst's size it keeps its frames: steady
// single frames and further bursts of that size build (and free) none.
TEST_F(SynchronizerTest, APoolKeepsItsFramesThroughStreamsAndBursts) {
  // Each size gets a fresh pool. Its first burst builds exactly burstSize frames. The 300 single
  // takes drop each frame at once and reuse one free frame, and later bursts reuse all of them.
  for (const int burstSize : {8, 20, 100}) {
    Synchronizer local(camera);
    auto burst = [&] {
      std::vector<FrameRef> held;
      for (int i = 0; i < burstSize; ++i) {
        held.push_back(local.TakeFrame());
        ASSERT_TRUE(held.back());
      }
    };
    burst();
    ASSERT_EQ(local.FramesBuilt(), static_cast<uint64_t>(burstSize));
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(local.TakeFrame());
      }
      burst();
    }
    EXPECT_EQ(local.FramesBuilt(), static_cast<uint64_t>(burstSize)) << "burst of " << burstSize;
    EXPECT_EQ(local.FrameCount(), static_cast<size_t>(burstSize));
  }
}

TEST_F(SynchronizerTest, GetLatestFrameKeepsTheNewestAndReturnsTheOthers) {
  Deliver(1);
  Deliver(2);
  Deliver(3);
  // Frames 1 and 2 go back to the pool; only the newest is handed out.
  FrameRef latest = camera.GetLatestFrame();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->FrameID(), 3u);
  EXPECT_FALSE(camera.AllFramesReturned());
  latest.reset();
  EXPECT_TRUE(camera.AllFramesReturned());
  EXPECT_FALSE(camera.GetLatestFrame());
  // The last frame id stays 3 after the queue empties.
  EXPECT_EQ(camera.LastFrameID(), 3u);
}

TEST_F(SynchronizerTest, ResetReturnsQueuedFramesAndHeldOnesLater) {
  FrameRef held = pool.TakeFrame();
  pool.PushFrame(pool.TakeFrame());
  pool.PushFrame(pool.TakeFrame());
  // Reset moves the two queued frames to the free list; the held frame is still counted in
  // FrameCount but is not free until dropped.
  pool.Reset();
  EXPECT_EQ(pool.QueuedCount(), 0u);
  EXPECT_EQ(pool.FrameCount(), 3u);
  EXPECT_EQ(pool.FreeFrameCount(), 2u);
  held.reset();
  EXPECT_EQ(pool.FreeFrameCount(), 3u);
  EXPECT_TRUE(pool.AllFramesReturned());
}

TEST_F(SynchronizerTest, FrameOutlivesItsCameraAndPool) {
  auto owner = std::make_unique<cTestCamera>();
  owner->SetWindowTo(0, 0, 9, 9);
  FrameRef queued;
  FrameRef held = owner->TakeFrame();
  held->Reset(*owner, false);
  held->AllocateImage(100, true);
  owner->DeliverFrame(owner->TakeFrame());
  // A second frame is delivered and fetched, so one frame comes from the delivery queue and one
  // straight from the pool.
  queued = owner->GetNextFrame();
  owner.reset();  // camera, pool and queue are gone
  held->Image()[99] = 7;
  // The held frame's image stays writable and its width of 10 matches the destroyed camera's
  // window 0..9.
  EXPECT_EQ(held->Width(), 10);
  held.reset();  // freed, not returned to a destroyed pool
  queued.reset();
}

class cRecordingModule : public cCameraModule {
 public:
  explicit cRecordingModule(bool consume) : mConsume(consume) {}
  void OnAttach(Camera&) override { ++Attached; }
  // Returning true takes the frame, so the camera does not queue it.
  bool ConsumeFrame(Camera&, const std::shared_ptr<Frame>& frame) override {
    Offered.push_back(frame->FrameID());
    return mConsume;
  }
  void OnFrameQueueOverflow(Camera&) override { ++Overflows; }
  void OnFrameBuilt(Camera&, Frame&) override { ++Built; }
  int Attached = 0;
  int Overflows = 0;
  int Built = 0;
  std::vector<uint32_t> Offered;

 private:
  bool mConsume;
};

class cRecordingListener : public cCameraListener {
 public:
  void FrameAvailable(Camera&) override { ++Available; }
  void FrameQueueOverflow(Camera&) override { ++Overflows; }
  int Available = 0;
  int Overflows = 0;
};

TEST_F(SynchronizerTest, EveryModuleIsOfferedTheFrameAndATakenFrameIsNotQueued) {
  cRecordingModule taker(true);
  cRecordingModule watcher(false);
  cRecordingListener listener;
  camera.AddListener(&listener);
  camera.AddModule(&taker);
  camera.AddModule(&watcher);
  // Attached reaches 2 while frame 5 is offered once below, so a duplicate add attaches nothing.
  camera.AddModule(&taker);  // attached once, hook called again
  EXPECT_EQ(taker.Attached, 2);

  Deliver(5);
  EXPECT_EQ(taker.Offered, std::vector<uint32_t>{5});
  // The watcher is offered frame 5 even though the taker was added first and took it.
  EXPECT_EQ(watcher.Offered, std::vector<uint32_t>{5});
  EXPECT_FALSE(camera.GetNextFrame());
  // A taken frame is not queued, so the listener hears nothing; LastFrameID still advances to 5.
  EXPECT_EQ(listener.Available, 0);
  EXPECT_EQ(camera.LastFrameID(), 5u);

  camera.RemoveModule(&taker);
  Deliver(6);
  // With no module taking it, frame 6 is queued and the listener is told once.
  EXPECT_EQ(listener.Available, 1);
  ASSERT_TRUE(camera.GetNextFrame());
  camera.RemoveModule(&watcher);
  camera.RemoveListener(&listener);
}

TEST_F(SynchronizerTest, AddingAModuleDiscardsQueuedFrames) {
  Deliver(1);
  Deliver(2);
  cRecordingModule module(false);
  camera.AddModule(&module);
  // Adding a module discards queued frames 1 and 2, returning them to the pool.
  EXPECT_FALSE(camera.GetNextFrame());
  EXPECT_TRUE(camera.AllFramesReturned());
  camera.RemoveModule(&module);
}

TEST_F(SynchronizerTest, OverflowReportsConditionNineAndTellsListenersAndModules) {
  cRecordingModule module(false);
  cRecordingListener listener;
  camera.AddModule(&module);
  camera.AddListener(&listener);
  std::vector<FrameRef> held;
  for (int i = 0; i < Synchronizer::kMaxFrames; ++i) {
    held.push_back(camera.TakeFrame());
  }
  // The first failed take marks condition 9 once at level 1.0 and tells the module and the
  // listener once each.
  EXPECT_FALSE(camera.TakeFrame());
  EXPECT_EQ(module.Overflows, 1);
  EXPECT_EQ(listener.Overflows, 1);
  const HealthCondition condition = camera.Health().Condition(9);
  EXPECT_EQ(condition.Count, 1);
  EXPECT_STREQ(condition.Text, "Frame Queue Overflow");
  EXPECT_DOUBLE_EQ(condition.Level, 1.0);

  // Releasing one frame lets the next take succeed without a new overflow report.
  held.pop_back();
  EXPECT_TRUE(camera.TakeFrame());
  EXPECT_EQ(module.Overflows, 1);
  camera.RemoveModule(&module);
  camera.RemoveListener(&listener);
}

TEST_F(SynchronizerTest, ReaderAndApplicationThreadsShareThePool) {
  // A reader delivers frames while the application keeps only the newest:
  // no frame is lost to the pool and every one comes back.
  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  std::thread reader([&] {
    for (uint32_t id = 1; id <= 20000; ++id) {
      if (Deliver(id)) {
        ++delivered;
      }
    }
    done = true;
  });
  uint32_t lastSeen = 0;
  bool ordered = true;
  // Once the reader is done, the condition pops and drops one queued frame per turn until the
  // queue is empty. Before that, GetLatestFrame keeps only the newest, whose id must rise
  // strictly.
  while (!done || camera.GetNextFrame()) {
    if (FrameRef frame = camera.GetLatestFrame()) {
      ordered = ordered && frame->FrameID() > lastSeen;
      lastSeen = frame->FrameID();
    }
  }
  reader.join();
  // Frames delivered after the loop's last check are returned here, before all frames are checked
  // as returned.
  camera.DiscardQueuedFrames();
  EXPECT_TRUE(ordered);
  EXPECT_GT(delivered.load(), 0);
  EXPECT_TRUE(camera.AllFramesReturned());
}

}  // namespace
}  // namespace CameraLibrary
