// Two pipe readers delivering to one camera while the application takes
// frames and the command thread changes the window and stops and starts the
// camera. Run under ThreadSanitizer by the test script: the per-camera
// decoding state (camera ID, interleaved image, toggle bit, chunk-stream
// frame) must be touched by one reader at a time, and every delivered frame
// must describe the image it carries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "UsbTestCameras.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/devices/usb/UsbPayloadDecoder.h"
#include "cameralibrary/imaging/Bitmap.h"

namespace CameraLibrary {
namespace {

using namespace Testing;

// Runs the readers over their packets, an application thread and a
// command thread until every reader has delivered rounds * packets.
template <typename CameraType, typename Settings>
void RunReaders(CameraType& camera, const std::vector<std::vector<Usb::Bytes>>& perReader,
                int rounds, Settings settings, std::atomic<long>& delivered) {
  std::atomic<int> running{static_cast<int>(perReader.size())};
  std::vector<std::thread> threads;
  for (const auto& packets : perReader) {
    threads.emplace_back([&camera, &packets, &running, rounds] {
      for (int round = 0; round < rounds; ++round) {
        for (const Usb::Bytes& packet : packets) {
          camera.OnDataReceived(packet.data(), static_cast<int32_t>(packet.size()));
        }
      }
      running.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    while (running.load() > 0) {
      if (std::shared_ptr<Frame> frame = camera.GetLatestFrame()) {
        delivered.fetch_add(1);
        if (frame->Image() != nullptr) {
          ASSERT_EQ(frame->ImageSize(), frame->Width() * frame->Height());
          volatile uint8_t last = frame->Image()[frame->ImageSize() - 1];
          (void)last;
        }
      }
    }
  });
  threads.emplace_back([&] {
    for (int step = 0; running.load() > 0; ++step) {
      settings(step);
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TEST(UsbDecodingThreadsTest, Revision21ReadersShareTheInterleavedImageAndCameraID) {
  cLongHeader21Camera camera;
  camera.SetWindowTo(0, 0, 63, 15);
  const Usb::sImage image = Usb::Pattern(64, 16, 9);
  std::vector<std::vector<Usb::Bytes>> perReader(2);
  for (int first = 0; first < 8; ++first) {
    Usb::sHeader header;
    header.Type = 3;
    header.CameraID = static_cast<uint8_t>(first % 3);
    header.SyncToggle = first % 2 == 0;
    perReader[first % 2].push_back(
        Usb::Packet(Usb::eLayout::LongHeader, header, Usb::Interleaved21Payload(image, first)));
    header.Type = 4;
    perReader[first % 2].push_back(
        Usb::Packet(Usb::eLayout::LongHeader, header,
                    Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader21, 100,
                                          {{first, 3, {200, 200, 60}}, {20, 9, {250}}})));
  }
  std::atomic<long> delivered{0};
  RunReaders(
      camera, perReader, 300,
      [&](int step) {
        if (step % 50 == 0) {
          camera.SetWindowTo(0, 0, step % 100 == 0 ? 31 : 63, 15);
          cUsbPayloadDecoder::ClearInterleavedImage(camera);
        }
        if (step % 70 == 0) {
          camera.Stop(false);
          camera.SetStartedFlag(true);
        }
      },
      delivered);
  EXPECT_GT(delivered.load(), 0);
}

TEST(UsbDecodingThreadsTest, ChunkStreamReadersShareTheFrameUnderConstruction) {
  cChunkStreamCamera camera;
  std::vector<std::vector<Usb::Bytes>> perReader(2);
  for (int reader = 0; reader < 2; ++reader) {
    std::vector<Usb::Bytes> entries;
    const Usb::Bytes disc =
        Usb::SegmentPayload(Usb::eSegmentCoding::ChunkStream, Usb::Disc(40 + 100 * reader, 60, 3));
    for (size_t at = 0; at < disc.size(); at += 4) {
      entries.emplace_back(disc.begin() + static_cast<std::ptrdiff_t>(at),
                           disc.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    perReader[static_cast<size_t>(reader)].push_back(Usb::ChunkTransfer(entries));
    perReader[static_cast<size_t>(reader)].push_back(Usb::ChunkTransfer({Usb::EndOfFrameEntry()}));
  }
  std::atomic<long> delivered{0};
  RunReaders(
      camera, perReader, 2000, [](int) {}, delivered);
  EXPECT_GT(delivered.load(), 0);
}

// A module that, asked to decode a kept MJPEG picture on the application's
// thread, waits until a pipe reader has built further frames: the readers
// must not be held up while an application decompresses, nor while modules
// draw their overlays.
class cPatientModule : public cCameraModule {
 public:
  void OnFrameBuilt(Camera& /*camera*/, Frame& /*frame*/) override { ++Built; }
  bool Decompress(Camera& /*camera*/, const uint8_t* /*data*/, int32_t /*length*/, Frame& /*frame*/,
                  int32_t /*width*/, int32_t /*height*/) override {
    const long before = Built.load();
    Decompressing.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Built.load() < before + kFramesToWaitFor && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SawReadersRun.store(Built.load() >= before + kFramesToWaitFor);
    return true;  // taken: the picture itself does not matter here
  }
  // Touches the picture of a frame kept compressed, as an overlay that
  // reads pixels does.
  void DrawOverlay(Camera& camera, const Frame& /*frame*/, Bitmap& /*bitmap*/) override {
    if (Held) {
      Held->ImageData(camera);
    }
  }

  static constexpr long kFramesToWaitFor = 5;
  std::shared_ptr<Frame> Held;
  std::atomic<long> Built{0};
  std::atomic<bool> Decompressing{false};
  std::atomic<bool> SawReadersRun{false};
};

TEST(UsbDecodingThreadsTest, DecompressingOnDemandLeavesThePipeReadersRunning) {
  cLongHeaderCamera camera;
  camera.SetDecompressOnDemand(true);
  Usb::sHeader header;
  header.Type = 6;
  const Usb::Bytes scan(2000, 0x5A);
  const Usb::Bytes mjpeg = Usb::Packet(Usb::eLayout::LongHeader, header, scan);
  camera.OnDataReceived(mjpeg.data(), static_cast<int32_t>(mjpeg.size()));
  std::shared_ptr<Frame> kept = camera.GetLatestFrame();
  ASSERT_TRUE(kept);
  ASSERT_FALSE(kept->Decompressed());

  cPatientModule module;
  module.Held = kept;
  camera.AddModule(&module);
  header.Type = 0;
  const Usb::Bytes segments =
      Usb::Packet(Usb::eLayout::LongHeader, header,
                  Usb::SegmentPayload(Usb::eSegmentCoding::LongHeader, Usb::Disc(100, 100, 4)));
  std::thread reader([&] {
    while (!module.Decompressing.load()) {
      std::this_thread::yield();
    }
    for (long i = 0; i < cPatientModule::kFramesToWaitFor; ++i) {
      camera.OnDataReceived(segments.data(), static_cast<int32_t>(segments.size()));
    }
  });
  uint32_t pixel = 0;
  Bitmap bitmap(1, 1, 4, 32, reinterpret_cast<uint8_t*>(&pixel));
  camera.DrawModuleOverlays(*kept, bitmap);
  reader.join();
  EXPECT_TRUE(module.SawReadersRun.load());
  module.Held.reset();
  kept.reset();
  camera.RemoveModule(&module);
}

}  // namespace
}  // namespace CameraLibrary
