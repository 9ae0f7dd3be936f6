// PresentSurface and the buffer swap, as the viewer runs them for every frame
// it shows: the whole surface buffer goes up into the texture and is drawn
// as one quad. One iteration is one frame; the median of the frames is
// reported as median_ms beside Google Benchmark's mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "PresentationWindow.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/imaging/Bitmap.h"
#include "cameralibrary/imaging/FrameDrawing.h"

namespace Viewer {
namespace {

constexpr int kFrames = 500;

// Runs one frame per iteration and reports the median frame as median_ms.
template <typename Frame>
void TimeFrames(benchmark::State& state, Frame frame) {
  std::vector<double> frameMs;
  frameMs.reserve(kFrames);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    const auto end = std::chrono::steady_clock::now();
    frameMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (!frameMs.empty()) {
    std::nth_element(frameMs.begin(), frameMs.begin() + frameMs.size() / 2, frameMs.end());
    state.counters["median_ms"] = frameMs[frameMs.size() / 2];
  }
}

// A width x height picture in a window of the same client size.
void BM_PresentAndSwap(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  SetMessageBoxHandler([](const char* title, const char* text, eMessageIcon) {
    std::fprintf(stderr, "%s: %s\n", title, text);
  });
  if (!OpenViewerWindow("Presentation Benchmark", width, height, 32)) {
    state.SkipWithError("no window (is there a display?)");
    return;
  }
  {
    Surface surface(width, height);
    CameraLibrary::Bitmap bitmap(width, height, 4 * surface.Pitch(), 32, surface.Pixels());
    bitmap.Clear(0);
    bitmap.DrawText8(10, 50, ">> Looking For Camera <<", 0xFFFFFF);
    while (HandleOneEvent() != eEvent::None) {
    }

    TimeFrames(state, [&] {
      PresentSurface(&surface, width, height);
      SwapViewerBuffers();
    });
    state.counters["texture_mb"] =
        static_cast<double>(surface.TextureWidth()) * surface.TextureHeight() * 4 / (1 << 20);
  }
  CloseViewerWindow();
}
BENCHMARK(BM_PresentAndSwap)
    ->Args({800, 480})
    ->Args({1280, 1024})
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

// A camera of the given size with its status overlay on, and an object
// frame of 50 markers from it.
struct sScene {
  CameraLibrary::cCameraDevice Camera;
  std::unique_ptr<CameraLibrary::Frame> Frame;

  sScene(int width, int height) {
    CameraLibrary::cVirtualConfigurationData configuration;
    configuration.Name = "Bench Camera";
    configuration.ImagerWidth = width;
    configuration.ImagerHeight = height;
    Camera.OnConfiguration(configuration);
    Camera.SetTextOverlay(true);
    Camera.SetObjectLabels(true);
    Frame = std::make_unique<CameraLibrary::Frame>(Camera);
    Frame->Reset(Camera, false);
    Frame->SetVideoMode(2);
    for (int i = 0; i < 50; ++i) {
      Frame->Object(i).Init();
      Frame->Object(i).SetPosition(static_cast<float>(20 + (i * 97) % (width - 40)),
                                   static_cast<float>(20 + (i * 53) % (height - 40)), 40, 4);
    }
    Frame->SetObjectCount(50);
  }
};

// The frame drawing alone, into a surface-sized buffer.
void BM_DrawFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  sScene scene(width, height);
  int pitch = 1;
  while (pitch < width) {
    pitch *= 2;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * 4 * height);
  CameraLibrary::Bitmap bitmap(width, height, 4 * pitch, 32, pixels.data());
  for (auto _ : state) {
    CameraLibrary::DrawFrame(*scene.Frame, scene.Camera, bitmap);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_DrawFrame)->Args({800, 480})->Args({1280, 1024})->Unit(benchmark::kMillisecond);

// What the viewer does for every frame it shows: draw, present, swap.
void BM_DrawPresentAndSwap(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  if (!OpenViewerWindow("Presentation Benchmark", width, height, 32)) {
    state.SkipWithError("no window (is there a display?)");
    return;
  }
  {
    sScene scene(width, height);
    Surface surface(width, height);
    CameraLibrary::Bitmap bitmap(width, height, 4 * surface.Pitch(), 32, surface.Pixels());
    while (HandleOneEvent() != eEvent::None) {
    }
    TimeFrames(state, [&] {
      CameraLibrary::DrawFrame(*scene.Frame, scene.Camera, bitmap);
      PresentSurface(&surface, width, height);
      SwapViewerBuffers();
    });
  }
  CloseViewerWindow();
}
BENCHMARK(BM_DrawPresentAndSwap)
    ->Args({800, 480})
    ->Args({1280, 1024})
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Viewer

BENCHMARK_MAIN();
