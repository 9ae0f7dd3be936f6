#pragma once

#include <cstddef>
#include <cstdint>

// The network device protocol as the device sees it: what the host sends to
// port 13013 and what a device answers. Multi-byte fields are little-endian;
// addresses travel first octet first.

namespace DeviceEmulator {

constexpr uint16_t kDevicePort = 13013;

// Datagram header: type (u16), flags (u8), sequence (u8), code (i32).
constexpr size_t kHeaderBytes = 8;

// Flags the host sets.
constexpr uint8_t kHostRequest = 0x10;
constexpr uint8_t kAckRequested = 0x02;
// Flags the device sets.
constexpr uint8_t kResponse = 0x20;
constexpr uint8_t kHasData = 0x80;
constexpr uint8_t kDone = 0x08;
// An acknowledgement: a response that finishes the command.
constexpr uint8_t kAckFlags = kResponse | kDone;
// A reply carrying data for the command.
constexpr uint8_t kReplyFlags = kResponse | kHasData;

// Discovery: type 4, selected by code.
constexpr uint16_t kTypeDiscovery = 4;
constexpr int32_t kCodeAnnounce = 1;
constexpr int32_t kCodeAssign = 2;
constexpr int32_t kCodeAccept = 3;
constexpr int32_t kCodeQuery = 4;
constexpr int32_t kCodeResetRequest = 6;
constexpr size_t kDiscoveryBytes = 44;
// Offsets in discovery datagrams.
constexpr size_t kAddressOffset = 8;
constexpr size_t kSerialOffset = 12;
constexpr size_t kSerialBytes = 16;
constexpr size_t kRevisionOffset = 28;
constexpr size_t kVariantOffset = 29;
constexpr size_t kOptionOffset = 30;
constexpr size_t kModelOptionOffset = 31;
constexpr size_t kHostPortOffset = 32;
constexpr size_t kMACOffset = 36;
// What a device sends when told to announce itself short (a fault).
constexpr size_t kShortAnnounceBytes = 20;

// Resets: type 23, the text or key in bytes 8-23.
constexpr uint16_t kTypeReset = 23;
constexpr int32_t kCodeStartupReset = 1;
constexpr int32_t kCodeDeviceReset = 2;
constexpr size_t kResetBytes = 24;
constexpr size_t kResetKeyOffset = 8;
constexpr char kStartupResetText[] = "lpignfd:hid";

// Status report: type 7, sent every second once the device has an address.
constexpr uint16_t kTypeStatus = 7;
constexpr size_t kStatusBytes = 32;
constexpr size_t kStatusFlagOffset = 11;
constexpr size_t kStatusLinkOffset = 12;
constexpr size_t kStatusLevelOffset = 17;

inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

}  // namespace DeviceEmulator
