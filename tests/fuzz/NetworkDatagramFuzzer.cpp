// Datagrams from anyone on the segment, as discovery and a device's
// connection read them: nothing may read past the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cameralibrary/transport/network/DiscoveryDatagrams.h"
#include "cameralibrary/transport/network/InputEthernet.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"
#include "cameralibrary/transport/network/ResetRequestList.h"

namespace {

class cStoppedClock : public CameraLibrary::cClock {
 public:
  double Now() const override { return Seconds; }
  double Seconds = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace CameraLibrary;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> datagram(data, data + size);
  const uint8_t* bytes = datagram.empty() ? nullptr : datagram.data();

  NetPacketHeader header;
  NetPacketHeader::Read(bytes, size, header);
  const sDiscoveryMessage message = ParseDiscoveryDatagram(bytes, size);
  std::string serial;
  IsDeviceSighting(bytes, size, serial);
  if (message.Kind == sDiscoveryMessage::eKind::ResetRequest) {
    cStoppedClock clock;
    cResetRequestList requests(clock);
    for (int i = 0; i < 5; ++i) {
      clock.Seconds = i * 0.5;
      requests.Note(message.Serial);
    }
  }
  uint8_t flags = 0;
  uint8_t sequence = 0;
  ReadCommandAnswer(bytes, size, flags, sequence);
  return 0;
}
