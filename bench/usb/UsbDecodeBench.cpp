// Decode rate of USB frame packets per payload type, through the whole
// reception path (layout check, decoder, object building, finish, delivery
// and return to the pool) on one thread: object packets of 2000 objects,
// segment packets of 4000 segments, 640 x 480 grayscale and precision
// packets. bytes_per_second and items_per_second (packets) are per core.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cameralibrary/frames/Frame.h"
#include "devices/usb/UsbTestCameras.h"
#include "usb/UsbPacketBuilder.h"

namespace CameraLibrary {
namespace {

namespace Usb = Emulator::Usb;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A started 640 x 480 camera of the long-header layout, wired as the
// revision 7 family wires it.
using cBenchCamera = Testing::cLongHeaderCamera;

Usb::Bytes Wrap(uint8_t type, const Usb::Bytes& payload) {
  Usb::sHeader header;
  header.Type = type;
  header.CameraID = 1;
  return Usb::Packet(Usb::eLayout::LongHeader, header, payload);
}

void Run(benchmark::State& state, const Usb::Bytes& packet, int expectedMode) {
  cBenchCamera camera;
  for (auto _ : state) {
    camera.ProcessFramePacket(packet.data(), static_cast<int32_t>(packet.size()), 0, 0);
    std::shared_ptr<Frame> frame = camera.GetNextFrame();
    if (!frame || frame->VideoMode() != expectedMode) {
      state.SkipWithError("the packet did not decode");
      break;
    }
    benchmark::DoNotOptimize(frame->ObjectCount());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
  state.SetItemsProcessed(state.iterations());
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
}

// 2000 objects spread over the sensor, no merges.
void BM_Objects2000(benchmark::State& state) {
  std::vector<Usb::sObjectRecord> records;
  for (int i = 0; i < 2000; ++i) {
    records.push_back(Usb::ObjectAt(5 + (i % 50) * 12.5, 5 + (i / 50) * 11.75,
                                    static_cast<uint16_t>(12 + i % 40)));
  }
  Run(state, Wrap(2, Usb::ObjectPayload(records)), 2);
}

// 4000 segments: 1000 blobs of four rows each.
void BM_Segments4000(benchmark::State& state) {
  std::vector<Usb::sRun> runs;
  for (int band = 0; band < 20; ++band) {
    for (int row = 0; row < 4; ++row) {
      for (int blob = 0; blob < 50; ++blob) {
        const int y = 4 + band * 23 + row;
        const int x = 4 + blob * 12 + (row == 0 || row == 3 ? 1 : 0);
        runs.push_back({y, x, x + (row == 0 || row == 3 ? 3 : 5)});
      }
    }
  }
  Run(state, Wrap(0, Usb::SegmentPayload(Usb::eSegmentCoding::LongHeader, runs)), 0);
}

void BM_Grayscale640x480(benchmark::State& state) {
  Run(state, Wrap(1, Usb::Pattern(kWidth, kHeight, 1).Pixels), 1);
}

// 200 spots of 5 x 5 pixels: 1000 runs, 600 thresholded segments, 200
// refined objects (the first 100 refined).
void BM_Precision(benchmark::State& state) {
  std::vector<Usb::sPrecisionRun> runs;
  for (int spot = 0; spot < 200; ++spot) {
    const int cx = 10 + (spot % 20) * 31;
    const int cy = 10 + (spot / 20) * 45;
    for (int dy = -2; dy <= 2; ++dy) {
      Usb::sPrecisionRun run{cx - 2, cy + dy, {}};
      for (int dx = -2; dx <= 2; ++dx) {
        run.Pixels.push_back(static_cast<uint8_t>(250 - 25 * (dx * dx + dy * dy)));
      }
      runs.push_back(run);
    }
  }
  Run(state, Wrap(4, Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, 100, runs)), 4);
}

BENCHMARK(BM_Objects2000);
BENCHMARK(BM_Segments4000);
BENCHMARK(BM_Grayscale640x480);
BENCHMARK(BM_Precision);

}  // namespace
}  // namespace CameraLibrary

BENCHMARK_MAIN();
