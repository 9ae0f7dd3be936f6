// Packets per second from a simulated device's data pipe through the USB
// transport (simulated driver, reader thread, input routing) into frames of
// a camera, for the same packets usb_decode_bench decodes on one thread
// without a transport. A sender thread keeps the pipe's queue full; the
// benchmark thread takes the frames. items_per_second is frames delivered.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/transport/usb/InputManagerUSB.h"
#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "cameralibrary/transport/usb/USBCameraManager.h"
#include "cameralibrary/transport/usb/UsbVendors.h"
#include "devices/usb/UsbTestCameras.h"
#include "usb/UsbPacketBuilder.h"

namespace CameraLibrary {
namespace {

namespace Usb = Emulator::Usb;

constexpr uint8_t kDataEndpoint = 0x82;

// A device with a command, a control and a data pipe that sends one packet
// over and over while the host keeps up.
class cStreamingModel : public cSimulatedUsbDevice {
 public:
  explicit cStreamingModel(Usb::Bytes packet) : mPacket(std::move(packet)) {}
  ~cStreamingModel() override { Unplugged(); }

  uint16_t VendorId() const override { return kPrimaryVendorId; }
  uint16_t ProductId() const override { return 0x0100; }
  std::vector<uint8_t> Endpoints() const override { return {0x01, 0x81, kDataEndpoint}; }
  void Plugged(cSimulatedUsbPort& port) override {
    mStop = false;
    mSender = std::thread([this, &port] {
      while (!mStop.load()) {
        if (!port.Send(kDataEndpoint, mPacket.data(), static_cast<uint32_t>(mPacket.size()))) {
          std::this_thread::yield();  // the queue is full: the host is behind
        }
      }
    });
  }
  void Unplugged() override {
    mStop = true;
    if (mSender.joinable()) {
      mSender.join();
    }
  }
  uint32_t OnWrite(uint8_t, const uint8_t*, uint32_t) override { return 0; }

 private:
  const Usb::Bytes mPacket;
  std::atomic<bool> mStop{false};
  std::thread mSender;
};

Usb::Bytes Wrap(uint8_t type, const Usb::Bytes& payload) {
  Usb::sHeader header;
  header.Type = type;
  header.CameraID = 1;
  return Usb::Packet(Usb::eLayout::LongHeader, header, payload);
}

void RunThroughTransport(benchmark::State& state, const Usb::Bytes& packet) {
  auto driver = std::make_shared<cSimulatedUsbDriver>();
  const std::string path = driver->Plug(std::make_shared<cStreamingModel>(packet));
  cUSBCameraManager usb(driver);
  cInputManagerUSB inputs(usb);
  inputs.Refresh();
  cInputBase* input = inputs.Input(0);
  Testing::cLongHeaderCamera camera;
  input->Attach(&camera);
  input->Open();
  int64_t frames = 0;
  for (auto _ : state) {
    std::shared_ptr<Frame> frame;
    while (!(frame = camera.GetNextFrame())) {
      std::this_thread::yield();
    }
    benchmark::DoNotOptimize(frame->ObjectCount());
    ++frames;
  }
  // Closed before the camera goes: no delivery is under way once it returns.
  input->Detach();
  input->Close();
  driver->Unplug(path);
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * static_cast<int64_t>(packet.size()));
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
}

// The object packet of usb_decode_bench's BM_Objects2000.
void BM_TransportObjects2000(benchmark::State& state) {
  std::vector<Usb::sObjectRecord> records;
  for (int i = 0; i < 2000; ++i) {
    records.push_back(Usb::ObjectAt(5 + (i % 50) * 12.5, 5 + (i / 50) * 11.75,
                                    static_cast<uint16_t>(12 + i % 40)));
  }
  RunThroughTransport(state, Wrap(2, Usb::ObjectPayload(records)));
}

// The grayscale packet of BM_Grayscale640x480.
void BM_TransportGrayscale640x480(benchmark::State& state) {
  RunThroughTransport(state, Wrap(1, Usb::Pattern(640, 480, 1).Pixels));
}

BENCHMARK(BM_TransportObjects2000)->UseRealTime();
BENCHMARK(BM_TransportGrayscale640x480)->UseRealTime();

}  // namespace
}  // namespace CameraLibrary

BENCHMARK_MAIN();
