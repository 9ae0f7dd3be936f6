#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {

class cInputEthernet;

// One datagram of a network device's connection, as it left or reached the
// host. Addresses are in network byte order, ports in host order.
struct sObservedDatagram {
  enum class eDirection { DeviceToHost, HostToDevice };
  eDirection Direction = eDirection::DeviceToHost;
  // Wall-clock time of the send or receive, microseconds since 1970.
  int64_t TimeMicroseconds = 0;
  sSocketAddress Source;
  sSocketAddress Destination;
  const uint8_t* Data = nullptr;
  int32_t Length = 0;
};

// Sees every datagram an Ethernet input exchanges with its device (a tap for
// recording captures). Called on the input's receive thread and on the
// threads that send unacknowledged datagrams, possibly at the same time:
// implementations serialise themselves. A call must not block for long, as
// it holds up the connection.
class cDatagramObserver {
 public:
  virtual ~cDatagramObserver() = default;
  virtual void OnDatagram(const cInputEthernet& input, const sObservedDatagram& datagram) = 0;
};

}  // namespace CameraLibrary
