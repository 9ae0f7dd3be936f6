#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

namespace CameraLibrary {

class cInputUSB;

// One transfer of a USB device's connection: a command the host wrote, or
// what a reader received on the control or a data pipe.
struct sObservedTransfer {
  enum class eDirection { DeviceToHost, HostToDevice };
  eDirection Direction = eDirection::DeviceToHost;
  // Wall-clock time of the write or the receive, microseconds since 1970.
  int64_t TimeMicroseconds = 0;
  // The pipe's endpoint address (bit 7 set for the device-to-host pipes).
  uint8_t Endpoint = 0;
  const uint8_t* Data = nullptr;
  int32_t Length = 0;
};

// Sees every transfer a USB input exchanges with its device (a tap for
// recording captures). Called on the input's reader threads and on the
// threads that send commands, possibly at the same time: implementations
// serialise themselves. A call must not block for long, as it holds up the
// connection.
class cTransferObserver {
 public:
  virtual ~cTransferObserver() = default;
  virtual void OnTransfer(const cInputUSB& input, const sObservedTransfer& transfer) = 0;
};

}  // namespace CameraLibrary
