#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

using DiscoveryDatagram = std::array<uint8_t, kDiscoveryDatagramBytes>;
using ResetDatagram = std::array<uint8_t, kResetDatagramBytes>;
using SerialBytes = std::array<uint8_t, kSerialBytes>;

// The text of a 16-byte serial field, which need not be terminated: at most
// 16 characters, ending at the first zero byte.
std::string SerialText(const uint8_t* serial16);

// A datagram heard on the discovery port that the host acts on.
struct sDiscoveryMessage {
  enum class eKind { None, Announce, Accept, ResetRequest };
  eKind Kind = eKind::None;
  uint8_t Flags = 0;
  // Bytes 12-27: the serial (announcement, accept) or the device key (reset
  // request), raw and as text.
  SerialBytes Serial{};
  std::string SerialText;
};

// Classifies a datagram of the discovery port. Only type 4 counts, and only
// at the length its code needs (an announcement its 44 bytes, an accept or
// a reset request 28); anything else is None.
sDiscoveryMessage ParseDiscoveryDatagram(const uint8_t* data, size_t length);
// Whether a datagram heard while the adapter first listens tells that a
// device is there: a response announcing itself (code 1, 44 bytes or more),
// or any 44-byte response with reply data. The serial is filled then.
bool IsDeviceSighting(const uint8_t* data, size_t length, std::string& serial);

// Host datagrams.
DiscoveryDatagram BuildDiscoveryQuery();
DiscoveryDatagram BuildDiscoveryAssign(uint32_t deviceAddress, const SerialBytes& serial,
                                       int32_t hostPort);
ResetDatagram BuildStartupReset();
ResetDatagram BuildDeviceReset(const SerialBytes& key);

}  // namespace CameraLibrary
