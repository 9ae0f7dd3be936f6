// Object building (segment aggregation and merge resolution) on synthetic
// 1280 x 1024 scenes. Reports nanoseconds per segment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/frames/Frame.h"

namespace CameraLibrary {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

struct Run {
  int row;
  int first;
  int last;
};

// Discs of the given radius at random non-overlapping places, as row-ordered
// runs with ascending columns within each row (the order devices send).
std::vector<Run> DiscScene(int blobs, int radius, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> image(static_cast<size_t>(kWidth) * kHeight, 0);
  const int cell = 2 * radius + 3;
  std::vector<int> cells;
  for (int c = 0; c < (kWidth / cell) * (kHeight / cell); ++c) {
    cells.push_back(c);
  }
  std::shuffle(cells.begin(), cells.end(), random);
  for (int b = 0; b < blobs && b < static_cast<int>(cells.size()); ++b) {
    const int cx = (cells[b] % (kWidth / cell)) * cell + radius + 1;
    const int cy = (cells[b] / (kWidth / cell)) * cell + radius + 1;
    for (int y = -radius; y <= radius + (radius == 0 ? 1 : 0); ++y) {
      for (int x = -radius; x <= radius + (radius == 0 ? 1 : 0); ++x) {
        if (radius == 0 || x * x + y * y <= radius * radius) {
          image[static_cast<size_t>(cy + y) * kWidth + cx + x] = 1;
        }
      }
    }
  }
  std::vector<Run> runs;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth;) {
      if (!image[static_cast<size_t>(y) * kWidth + x]) {
        ++x;
        continue;
      }
      const int first = x;
      while (x < kWidth && image[static_cast<size_t>(y) * kWidth + x]) {
        ++x;
      }
      runs.push_back({y, first, x - 1});
    }
  }
  runs.resize(std::min<size_t>(runs.size(), Frame::kMaxSegments));
  return runs;
}

// 2000 runs on each of two adjacent rows, each run of the lower row touching
// one of the upper row. reversed lists each row right to left, which defeats
// any use of column order.
std::vector<Run> TwoRowScene(bool reversed) {
  std::vector<Run> upper;
  std::vector<Run> lower;
  for (int k = 0; k < 2000; ++k) {
    upper.push_back({100, 3 * k, 3 * k});
    lower.push_back({101, 3 * k, 3 * k + 1});
  }
  if (reversed) {
    std::reverse(upper.begin(), upper.end());
    std::reverse(lower.begin(), lower.end());
  }
  upper.insert(upper.end(), lower.begin(), lower.end());
  return upper;
}

void BuildObjects(benchmark::State& state, const std::vector<Run>& runs) {
  cCameraDevice camera;
  cVirtualConfigurationData configuration;
  configuration.ImagerWidth = kWidth;
  configuration.ImagerHeight = kHeight;
  camera.OnConfiguration(configuration);
  auto frame = std::make_unique<Frame>(camera);
  frame->Reset(camera, false);
  for (size_t i = 0; i < runs.size(); ++i) {
    frame->Segment(static_cast<int>(i)).Init(runs[i].row, runs[i].first, runs[i].last);
  }
  for (auto _ : state) {
    frame->SetSegmentCount(static_cast<int32_t>(runs.size()));
    frame->AggregateSegments(nullptr);
    frame->ResolveMerges(eMomentRule::Plain);
    benchmark::DoNotOptimize(frame->Object(0));
  }
  state.counters["segments"] = static_cast<double>(runs.size());
  state.counters["objects"] = frame->ObjectCount();
  // Seconds per segment, printed with an SI prefix (for example "12.1n").
  state.counters["per_segment"] = benchmark::Counter(
      static_cast<double>(runs.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(runs.size()));
}

void BM_Scene20Blobs(benchmark::State& state) {
  BuildObjects(state, DiscScene(20, 8, 1));
}
void BM_Scene200Blobs(benchmark::State& state) {
  BuildObjects(state, DiscScene(200, 4, 2));
}
void BM_Scene2000Blobs(benchmark::State& state) {
  BuildObjects(state, DiscScene(2000, 0, 3));
}
void BM_TwoRows2000Ordered(benchmark::State& state) {
  BuildObjects(state, TwoRowScene(false));
}
void BM_TwoRows2000Reversed(benchmark::State& state) {
  BuildObjects(state, TwoRowScene(true));
}

BENCHMARK(BM_Scene20Blobs);
BENCHMARK(BM_Scene200Blobs);
BENCHMARK(BM_Scene2000Blobs);
BENCHMARK(BM_TwoRows2000Ordered);
BENCHMARK(BM_TwoRows2000Reversed);

}  // namespace
}  // namespace CameraLibrary

BENCHMARK_MAIN();
