// The frame pool and delivery queue: the cost per frame of take, reset,
// push, pop and release, on one thread and handed across two.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/frames/Frame.h"

namespace CameraLibrary {
namespace {

// A camera whose frame path the benchmark drives as a decoder would.
class cBenchCamera : public cCameraDevice {
 public:
  using cCameraDevice::DeliverFrame;
  using cCameraDevice::TakeFrame;
};

// A 640 x 480 camera given by its transport.
cVirtualConfigurationData Configuration() {
  cVirtualConfigurationData configuration;
  configuration.ImagerWidth = 640;
  configuration.ImagerHeight = 480;
  return configuration;
}

void BM_PoolCycleOneThread(benchmark::State& state) {
  cBenchCamera camera;
  camera.OnConfiguration(Configuration());
  for (auto _ : state) {
    std::shared_ptr<Frame> frame = camera.TakeFrame();
    frame->Reset(camera, false);
    camera.DeliverFrame(frame);
    frame.reset();
    std::shared_ptr<Frame> latest = camera.GetLatestFrame();
    benchmark::DoNotOptimize(latest.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolCycleOneThread);

// A reader thread delivers frames while this thread takes the newest, as the
// viewer does; one iteration moves kFrames frames through the pool.
void BM_PoolAcrossTwoThreads(benchmark::State& state) {
  constexpr int kFrames = 20000;
  cBenchCamera camera;
  camera.OnConfiguration(Configuration());
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
      for (int i = 0; i < kFrames; ++i) {
        std::shared_ptr<Frame> frame = camera.TakeFrame();
        if (frame) {
          frame->Reset(camera, false);
          camera.DeliverFrame(frame);
        }
      }
      done = true;
    });
    while (!done.load()) {
      std::shared_ptr<Frame> latest = camera.GetLatestFrame();
      benchmark::DoNotOptimize(latest.get());
    }
    reader.join();
    camera.DiscardQueuedFrames();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PoolAcrossTwoThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace CameraLibrary

BENCHMARK_MAIN();
