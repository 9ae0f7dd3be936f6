// Decode rates of the decompressor modules at 640 x 480 and 1280 x 1024, next
// to plain library loops over the same files. items_per_second is pictures
// per second. The inputs are made by tests/fixtures/make_module_fixtures.sh;
// bench/modules/reference_tools.sh runs tjbench and the ffmpeg command on the
// same files for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"
#include "cameralibrary/services/modules/ModuleVideoDecompressorLibav.h"

#include <jpeglib.h>

namespace CameraLibrary {
namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(MODULE_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SizeName(const benchmark::State& state) {
  return std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
}

void CountPictures(benchmark::State& state, int64_t picturesPerIteration) {
  const int64_t pictures = state.iterations() * picturesPerIteration;
  state.SetItemsProcessed(pictures);
  state.counters["pixels"] = benchmark::Counter(
      static_cast<double>(pictures * state.range(0) * state.range(1)), benchmark::Counter::kIsRate);
}

// ---- MJPEG

// The entropy-coded scan of a single-scan JPEG file (what devices send).
std::vector<uint8_t> ScanOf(const std::vector<uint8_t>& file) {
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const uint8_t marker = file[at + 1];
    at += 2 + ((static_cast<size_t>(file[at + 2]) << 8) | file[at + 3]);
    if (marker == 0xDA && at + 2 <= file.size()) {
      return {file.begin() + static_cast<std::ptrdiff_t>(at), file.end() - 2};
    }
  }
  return {};
}

void BM_MJPEGModule(benchmark::State& state) {
  const std::vector<uint8_t> scan = ScanOf(ReadFixture("bench_" + SizeName(state) + ".jpg"));
  if (scan.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  cCameraDevice camera;
  auto frame = std::make_unique<Frame>(camera);
  frame->SetMJPEGQuality(50);  // the header's own table, as the file was made
  cModuleIJGDecompressor module;
  for (auto _ : state) {
    module.Decompress(camera, scan.data(), static_cast<int32_t>(scan.size()), *frame, width,
                      height);
    benchmark::DoNotOptimize(frame->Image());
    benchmark::ClobberMemory();
  }
  CountPictures(state, 1);
}

// The whole file decoded with libjpeg from memory into gray rows, one
// decoder object kept across pictures and all rows requested per call, as
// tjbench does.
void BM_LibjpegFileDecode(benchmark::State& state) {
  const std::vector<uint8_t> file = ReadFixture("bench_" + SizeName(state) + ".jpg");
  if (file.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  const auto width = static_cast<size_t>(state.range(0));
  const auto height = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> image(width * height);
  std::vector<JSAMPROW> rows(height);
  for (size_t y = 0; y < height; ++y) {
    rows[y] = image.data() + y * width;
  }
  jpeg_decompress_struct decoder{};
  jpeg_error_mgr errors{};
  decoder.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decoder);
  for (auto _ : state) {
    jpeg_mem_src(&decoder, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&decoder, TRUE);
    jpeg_start_decompress(&decoder);
    while (decoder.output_scanline < decoder.output_height) {
      jpeg_read_scanlines(&decoder, rows.data() + decoder.output_scanline,
                          decoder.output_height - decoder.output_scanline);
    }
    jpeg_finish_decompress(&decoder);
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  jpeg_destroy_decompress(&decoder);
  CountPictures(state, 1);
}

// ---- H.264

// Access units of an Annex B stream with a delimiter before each picture.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9) {
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

// One iteration decodes the whole clip (it starts with its only IDR picture)
// into a buffer of the given format.
void BM_VideoModule(benchmark::State& state) {
  const auto units = AccessUnits(ReadFixture("bench_" + SizeName(state) + ".h264"));
  if (units.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  const auto format = static_cast<int32_t>(state.range(2));
  const int32_t bytesPerPixel =
      format == kPixelFormatGray8 ? 1 : (format == kPixelFormatRGBA ? 4 : 3);
  std::vector<uint8_t> buffer(static_cast<size_t>(width * height * bytesPerPixel));
  cCameraDevice camera;
  auto frame = std::make_unique<Frame>(camera);
  cModuleVideoDecompressorLibav module;
  for (auto _ : state) {
    for (const auto& unit : units) {
      module.DecompressToBuffer(camera, unit.data(), static_cast<int32_t>(unit.size()), *frame,
                                width, height, buffer.data(), static_cast<int32_t>(buffer.size()),
                                format);
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  CountPictures(state, static_cast<int64_t>(units.size()));
}

BENCHMARK(BM_MJPEGModule)->ArgNames({"w", "h"})->Args({640, 480})->Args({1280, 1024});
BENCHMARK(BM_LibjpegFileDecode)->ArgNames({"w", "h"})->Args({640, 480})->Args({1280, 1024});
BENCHMARK(BM_VideoModule)
    ->ArgNames({"w", "h", "format"})
    ->Args({640, 480, kPixelFormatGray8})
    ->Args({640, 480, kPixelFormatRGB24})
    ->Args({1280, 1024, kPixelFormatGray8})
    ->Args({1280, 1024, kPixelFormatRGB24})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace CameraLibrary

int main(int argc, char** argv) {
  const std::string command =
      std::string("bash '") + MODULE_FIXTURE_SCRIPT + "' '" + MODULE_FIXTURE_DIR + "' bench";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not make the benchmark inputs (%s)\n", command.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
