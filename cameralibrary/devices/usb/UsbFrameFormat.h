#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

namespace CameraLibrary {

// The shape of a USB camera's frame packets: the packet layout and the
// payload variants of its revision family. The camera classes pass it to the
// reception and decoding code of this folder from their overrides.
enum class eUsbFrameFormat {
  FooterChecked,  // layout 1: the Camera default (revision 6)
  LongHeader,     // layout 2: revision 7 family except 21 and 27
  LongHeader21,   // layout 2: revisions 21 and 27
  Compact,        // layout 3: revision 9 family
  ChunkStream,    // layout 4: revision 5
};

// The payload of a packet as its layout places it: never before the first
// byte or past the last byte received.
struct sUsbPayload {
  const uint8_t* Data = nullptr;
  int32_t Length = 0;
};

// Where the payload of a packet of the given layout lies: after the header,
// before the footer or length trailer. Empty when the packet is too short
// to hold one.
sUsbPayload UsbPacketPayload(eUsbFrameFormat format, const uint8_t* packet, int32_t length);

}  // namespace CameraLibrary
