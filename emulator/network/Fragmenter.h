#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PacketCodec.h"

namespace DeviceEmulator {

// Cuts a whole frame (FramePayloads.h) into the datagrams that carry it, at
// most maxDatagramBytes each. The first datagram is the start of the frame,
// header included; every later one repeats the header's first 24 bytes (22
// for grayscale) with a fragment word of its own and carries the next part
// of the payload. Fragment words count from 0; the last one has bit 15 set.
// Empty when the frame cannot be cut so: shorter than its header, more
// fragments than the index holds, or datagrams too small for a header and a
// payload byte.
std::vector<std::vector<uint8_t>> FragmentFrame(const std::vector<uint8_t>& frame,
                                                size_t maxDatagramBytes = kMaxUdpPayload);

// The byte offset of the fragment word and the length of the repeated
// header of a frame type.
size_t FragmentWordOffset(uint16_t frameType);
size_t RepeatedHeaderBytes(uint16_t frameType);

}  // namespace DeviceEmulator
