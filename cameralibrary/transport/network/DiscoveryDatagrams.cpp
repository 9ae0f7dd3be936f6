/*
 * Reads and builds the datagrams of the discovery port. The readers check the common header with
 * NetPacketHeader::Read, then the length the code needs, before they take the serial at
 * kSerialOffset. The builders start from a zeroed fixed-size array, write the header and fill
 * their fields at fixed offsets, so every field left unset goes out as zeros.
 */
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"

#include <cstring>

#include "cameralibrary/transport/network/NetPacketHeader.h"

namespace CameraLibrary {

std::string SerialText(const uint8_t* serial16) {
  // strnlen reads at most kSerialBytes, so a field with no zero byte gives all 16 characters.
  const auto* text = reinterpret_cast<const char*>(serial16);
  return std::string(text, strnlen(text, kSerialBytes));
}

sDiscoveryMessage ParseDiscoveryDatagram(const uint8_t* data, size_t length) {
  sDiscoveryMessage message;
  NetPacketHeader header;
  // Every rejection returns the default message, whose Kind is None.
  if (!NetPacketHeader::Read(data, length, header) || header.Type != kPacketTypeDiscovery) {
    return message;
  }
  size_t needed = 0;
  sDiscoveryMessage::eKind kind = sDiscoveryMessage::eKind::None;
  switch (header.Code) {
    case kDiscoveryCodeAnnounce:
      kind = sDiscoveryMessage::eKind::Announce;
      needed = kDiscoveryDatagramBytes;
      break;
    case kDiscoveryCodeAccept:
      kind = sDiscoveryMessage::eKind::Accept;
      needed = kDiscoveryShortReplyBytes;
      break;
    case kDiscoveryCodeResetRequest:
      kind = sDiscoveryMessage::eKind::ResetRequest;
      needed = kDiscoveryShortReplyBytes;
      break;
    default:
      return message;
  }
  // The length is checked only once the code is known: a 27-byte accept is None, while a 50-byte
  // announcement passes.
  if (length < needed) {
    return message;
  }
  message.Kind = kind;
  message.Flags = header.Flags;
  // Bytes 12 to 27 lie inside even the 28-byte short reply, so the copy stays within the checked
  // length.
  std::memcpy(message.Serial.data(), data + kSerialOffset, kSerialBytes);
  message.SerialText = SerialText(message.Serial.data());
  return message;
}

bool IsDeviceSighting(const uint8_t* data, size_t length, std::string& serial) {
  NetPacketHeader header;
  if (!NetPacketHeader::Read(data, length, header) || header.Type != kPacketTypeDiscovery ||
      (header.Flags & kFlagResponse) == 0) {
    return false;
  }
  const bool announces = header.Code == kDiscoveryCodeAnnounce && length >= kDiscoveryDatagramBytes;
  // A reply with data counts whatever its code, but only at exactly 44 bytes.
  const bool answers = (header.Flags & kFlagHasData) != 0 && length == kDiscoveryDatagramBytes;
  if (!announces && !answers) {
    return false;
  }
  serial = SerialText(data + kSerialOffset);
  return true;
}

DiscoveryDatagram BuildDiscoveryQuery() {
  DiscoveryDatagram datagram{};
  NetPacketHeader header;
  header.Type = kPacketTypeDiscovery;
  header.Flags = kFlagHostRequest;
  header.Code = kDiscoveryCodeQuery;
  header.Write(datagram.data());
  return datagram;
}

DiscoveryDatagram BuildDiscoveryAssign(uint32_t deviceAddress, const SerialBytes& serial,
                                       int32_t hostPort) {
  DiscoveryDatagram datagram{};
  NetPacketHeader header;
  header.Type = kPacketTypeDiscovery;
  header.Flags = kFlagHostRequest;
  header.Code = kDiscoveryCodeAssign;
  header.Write(datagram.data());
  // The address travels first octet first, as it sits in memory.
  std::memcpy(datagram.data() + kAssignAddressOffset, &deviceAddress, sizeof(deviceAddress));
  std::memcpy(datagram.data() + kSerialOffset, serial.data(), kSerialBytes);
  // The host port goes out little-endian.
  WriteLE32(datagram.data() + kAssignHostPortOffset, static_cast<uint32_t>(hostPort));
  return datagram;
}

ResetDatagram BuildStartupReset() {
  ResetDatagram datagram{};
  NetPacketHeader header;
  header.Type = kPacketTypeReset;
  header.Code = kResetCodeStartup;
  header.Write(datagram.data());
  // The text's terminating zero is left out; the zeroed array supplies the bytes after it.
  std::memcpy(datagram.data() + kResetKeyOffset, kStartupResetText, sizeof(kStartupResetText) - 1);
  return datagram;
}

ResetDatagram BuildDeviceReset(const SerialBytes& key) {
  ResetDatagram datagram{};
  NetPacketHeader header;
  header.Type = kPacketTypeReset;
  header.Code = kResetCodeDevice;
  header.Write(datagram.data());
  // The key is the one the device sent in its reset request.
  std::memcpy(datagram.data() + kResetKeyOffset, key.data(), kSerialBytes);
  return datagram;
}

}  // namespace CameraLibrary
