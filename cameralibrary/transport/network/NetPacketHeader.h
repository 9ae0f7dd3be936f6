#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <cstdint>

namespace CameraLibrary {

// The 8-byte header that starts every network datagram in both directions.
// Every multi-byte field on the network is little-endian.
struct NetPacketHeader {
  static constexpr size_t kSize = 8;

  uint16_t Type = 0;
  // Flag bits (below); for frame data bytes 2 and 3 belong to the payload.
  uint8_t Flags = 0;
  // Command sequence number: commands and their acknowledgements only.
  uint8_t Sequence = 0;
  // Command code or sub-code (commands and discovery).
  int32_t Code = 0;

  // Reads the header from the first kSize bytes; false when there are fewer.
  static bool Read(const uint8_t* data, size_t length, NetPacketHeader& header) {
    if (data == nullptr || length < kSize) {
      return false;
    }
    header.Type = static_cast<uint16_t>(data[0] | (data[1] << 8));
    header.Flags = data[2];
    header.Sequence = data[3];
    header.Code = static_cast<int32_t>(
        static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8) |
        (static_cast<uint32_t>(data[6]) << 16) | (static_cast<uint32_t>(data[7]) << 24));
    return true;
  }

  // Writes the header into the first kSize bytes of out.
  void Write(uint8_t* out) const {
    out[0] = static_cast<uint8_t>(Type);
    out[1] = static_cast<uint8_t>(Type >> 8);
    out[2] = Flags;
    out[3] = Sequence;
    const auto code = static_cast<uint32_t>(Code);
    out[4] = static_cast<uint8_t>(code);
    out[5] = static_cast<uint8_t>(code >> 8);
    out[6] = static_cast<uint8_t>(code >> 16);
    out[7] = static_cast<uint8_t>(code >> 24);
  }
};

// Flag bits of byte 2.
// Host: the host expects an acknowledgement (every command except type 23).
constexpr uint8_t kFlagAckRequested = 0x02;
// Device: the command with the sequence number in byte 3 is finished.
constexpr uint8_t kFlagDone = 0x08;
// Host: every host command and discovery request.
constexpr uint8_t kFlagHostRequest = 0x10;
// Device: the datagram answers a host request.
constexpr uint8_t kFlagResponse = 0x20;
// Device: the response carries reply data for the command.
constexpr uint8_t kFlagHasData = 0x80;

// Packet types the transport handles itself.
constexpr uint16_t kPacketTypeDiscovery = 4;
constexpr uint16_t kPacketTypeReset = 23;
// Types up to this value are commands and their answers; frame data and the
// sync-device datagrams use higher ones.
constexpr uint16_t kLastCommandPacketType = 255;

}  // namespace CameraLibrary
