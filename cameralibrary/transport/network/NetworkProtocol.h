#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <cstdint>

// Wire numbers of the Ethernet transport: ports, discovery datagrams and the
// layout of the device announcement. The common datagram header and its flag
// bits are in devices/network/NetPacketHeader.h.

namespace CameraLibrary {

// The device's discovery and command port: every datagram the host sends to
// a device or to the broadcast address goes here, and each adapter's
// discovery socket listens on it.
constexpr uint16_t kDevicePort = 13013;
// Host ports of the Ethernet inputs are handed out from here upward.
constexpr int32_t kFirstHostPort = 13100;
constexpr int32_t kLastHostPort = 65535;

// Every datagram is received into a buffer of this size; longer ones are
// dropped whole.
constexpr size_t kReceiveBufferBytes = 2048;

// Discovery datagrams: packet type 4, selected by the header's code.
constexpr int32_t kDiscoveryCodeAnnounce = 1;      // device -> host
constexpr int32_t kDiscoveryCodeAssign = 2;        // host -> all
constexpr int32_t kDiscoveryCodeAccept = 3;        // device -> host
constexpr int32_t kDiscoveryCodeQuery = 4;         // host -> all
constexpr int32_t kDiscoveryCodeResetRequest = 6;  // device -> host

// Reset datagrams: packet type 23, host -> all.
constexpr int32_t kResetCodeStartup = 1;
constexpr int32_t kResetCodeDevice = 2;

// Lengths in bytes.
constexpr size_t kDiscoveryDatagramBytes = 44;    // query, announcement, assignment
constexpr size_t kDiscoveryShortReplyBytes = 28;  // least accept or reset request
constexpr size_t kResetDatagramBytes = 24;

// Field offsets of the discovery datagrams.
constexpr size_t kSerialOffset = 12;  // serial text or device key, 16 bytes
constexpr size_t kSerialBytes = 16;
constexpr size_t kAssignAddressOffset = 8;    // 4 bytes, first octet first
constexpr size_t kAssignHostPortOffset = 32;  // i32
constexpr size_t kAnnounceRevisionOffset = 28;
constexpr size_t kAnnounceVariantOffset = 29;
constexpr size_t kAnnounceOptionOffset = 30;
constexpr size_t kAnnounceModelOptionOffset = 31;
constexpr size_t kAnnounceMACOffset = 36;  // 6 bytes
constexpr size_t kMACBytes = 6;
// Reset datagrams carry the text or the device key in bytes 8-23.
constexpr size_t kResetKeyOffset = 8;

// The text of the start-up reset, zero-padded to 16 bytes.
constexpr char kStartupResetText[] = "lpignfd:hid";

// Flags the input puts in byte 2 of every command it sends.
constexpr uint8_t kCommandFlags = 0x12;       // host request, acknowledgement requested
constexpr uint8_t kResetCommandFlags = 0x10;  // type 23: host request only

// Receive buffer of an input's socket, by the device's announced revision.
constexpr int32_t kLargeReceiveBufferBytes = 0x400000;
constexpr int32_t kMediumReceiveBufferBytes = 0x100000;
constexpr int32_t kDefaultReceiveBufferBytes = 0x80000;

// Little-endian fields of datagrams.
inline uint16_t ReadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void WriteLE16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void WriteLE32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace CameraLibrary
