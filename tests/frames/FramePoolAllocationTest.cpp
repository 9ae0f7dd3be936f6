// Handing frames from the pool to the application and back allocates
// nothing once the pool is warm. The global allocation functions are
// replaced in this test program to count every allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "cameralibrary/camera/CameraListener.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/frames/Frame.h"
#include "support/FakeClock.h"
#include "support/TestCamera.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void* CountedAllocate(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return CountedAllocate(size);
}
void* operator new[](std::size_t size) {
  return CountedAllocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace CameraLibrary {
namespace {

using Testing::cFakeClock;
using Testing::cTestCamera;

class cWatchingModule : public cCameraModule {
 public:
  bool ConsumeFrame(Camera&, const std::shared_ptr<Frame>&) override {
    ++Offered;
    return false;
  }
  long Offered = 0;
};

class cCountingListener : public cCameraListener {
 public:
  void FrameAvailable(Camera&) override { ++Available; }
  long Available = 0;
};

TEST(FramePoolAllocationTest, SteadyStateAllocatesNothing) {
  cFakeClock clock(100);
  cTestCamera camera(&clock);
  camera.SetWindowTo(0, 0, 639, 479);
  cWatchingModule module;
  cCountingListener listener;
  camera.AddModule(&module);
  camera.AddListener(&listener);

  // One decoder cycle: take, fill, build objects, finish, deliver; then the
  // application takes the newest frame and drops it.
  auto cycle = [&](uint32_t id) {
    camera.CountPacket(1200);
    std::shared_ptr<Frame> frame = camera.TakeFrame();
    ASSERT_TRUE(frame);
    frame->Reset(camera, false);
    frame->SetVideoMode(0);
    frame->SetFrameID(id);
    for (int i = 0; i < 40; ++i) {
      frame->Segment(i).Init(10 + i / 2, 100 + (i % 2) * 50, 104 + (i % 2) * 50);
    }
    frame->SetSegmentCount(40);
    frame->AggregateSegments(&camera.Health());
    frame->ResolveMerges(eMomentRule::Plain);
    frame->StoreCompressed(nullptr, 0);
    frame->Finish(camera);
    if (frame->ShouldDeliver(camera)) {
      camera.DeliverFrame(frame);
    }
    frame.reset();
    if (id % 3 == 0) {  // the application reads at a lower rate than frames come
      std::shared_ptr<Frame> latest = camera.GetLatestFrame();
      ASSERT_TRUE(latest);
    }
  };

  for (uint32_t id = 1; id <= 300; ++id) {
    cycle(id);
  }
  gAllocations = 0;
  gCounting = true;
  for (uint32_t id = 301; id <= 10300; ++id) {
    cycle(id);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_EQ(module.Offered, 10300);
  EXPECT_GT(listener.Available, 0);
  camera.DiscardQueuedFrames();
  EXPECT_TRUE(camera.AllFramesReturned());
  camera.RemoveModule(&module);
  camera.RemoveListener(&listener);
}

}  // namespace
}  // namespace CameraLibrary
