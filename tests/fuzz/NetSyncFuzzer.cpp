// The sync devices' and base unit's datagrams as a libFuzzer target: the
// first byte picks the device (revision 23, 34 or 38), the rest is a run of
// datagrams, each a 16-bit little-endian length and its bytes, handed to
// OnDataReceived in buffers of exactly that length so that AddressSanitizer
// sees any read past them. Frames are taken and their records read.
#include <cstdint>
#include <memory>
#include <vector>

#include "cameralibrary/devices/network/CameraRev23.h"
#include "cameralibrary/devices/network/CameraRev38.h"
#include "cameralibrary/frames/Frame.h"

namespace {

using namespace CameraLibrary;

template <typename Base>
class cFuzzDevice : public Base {
 public:
  cFuzzDevice() {
    this->SetStarted(true);
    this->mDeliverCorruptFrames.store(true);
  }
};

// Reads every field an application would read.
uint64_t Touch(const Frame& frame) {
  uint64_t sum = frame.FrameID() + frame.HardwareTimeStamp() +
                 static_cast<uint64_t>(frame.SyncFlags()) + frame.SyncPairCount();
  for (uint32_t i = 0; i < frame.SyncPairCount(); ++i) {
    sum += frame.SyncLevel(static_cast<int>(i));
  }
  for (const OrientationSample& sample : frame.SourceRecords()) {
    sum += static_cast<uint64_t>(sample.SampleCounter) + sample.SampleFlags[0];
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  std::unique_ptr<cCameraDevice> device;
  switch (data[0] % 3) {
    case 0:
      device = std::make_unique<cFuzzDevice<CameraRev23>>();
      break;
    case 1:
      device = std::make_unique<cFuzzDevice<CameraRev34>>();
      break;
    default:
      device = std::make_unique<cFuzzDevice<CameraRev38>>();
      break;
  }
  volatile uint64_t sink = 0;
  size_t at = 1;
  while (at + 2 <= size) {
    const size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    const size_t take = length <= size - at ? length : size - at;
    std::vector<uint8_t> datagram(data + at, data + at + take);
    at += take;
    device->OnDataReceived(datagram.empty() ? nullptr : datagram.data(),
                           static_cast<int32_t>(datagram.size()));
    while (std::shared_ptr<Frame> frame = device->GetNextFrame()) {
      sink = sink + Touch(*frame);
    }
  }
  return 0;
}
