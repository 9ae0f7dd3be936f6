/*
 * Encodes and decodes the few frame types the emulator handles by hand. ParseFrame checks an
 * incoming Ethernet frame layer by layer and copies out either an ARP packet or a UDP datagram's
 * addresses, ports and a pointer to its payload. BuildUdpFrame and BuildArpReply write complete
 * frames, padded to the Ethernet minimum, with the IPv4 and UDP checksums computed here. Header
 * fields go through the big-endian helpers, but IPv4 addresses are copied byte for byte, so they
 * stay in wire order in both directions.
 */
#include "PacketCodec.h"

#include <algorithm>
#include <cstring>

namespace DeviceEmulator {

namespace {

constexpr size_t kEthernetHeaderBytes = 14;
constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr size_t kIPv4HeaderBytes = 20;
constexpr uint8_t kProtocolUdp = 17;
constexpr size_t kUdpHeaderBytes = 8;
constexpr size_t kArpBytes = 28;
// Shorter frames are padded with zeros, so an ARP reply of 14 + 28 = 42 bytes goes out as 60.
constexpr size_t kMinimumFrameBytes = 60;
constexpr uint8_t kTimeToLive = 64;

uint16_t GetBE16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The ones' complement sum of 16-bit big-endian words.
uint32_t SumWords(const uint8_t* data, size_t length, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < length; i += 2) {
    sum += GetBE16(data + i);
  }
  // An odd trailing byte counts as the high half of a word padded with zero, so bytes 0x12 0x34
  // 0x56 sum to 0x1234 + 0x5600.
  if (length % 2 != 0) {
    sum += static_cast<uint32_t>(data[length - 1]) << 8;
  }
  return sum;
}

// Adds the carries above bit 15 back into the low 16 bits until none remain, then complements. For
// example, 0x2FFFE becomes 0xFFFE + 2 = 0x10000, then 0 + 1 = 1, giving 0xFFFE.
uint16_t FoldChecksum(uint32_t sum) {
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(~sum);
}

void PutEthernetHeader(uint8_t* frame, const MAC& destination, const MAC& source,
                       uint16_t etherType) {
  std::memcpy(frame, destination.data(), 6);
  std::memcpy(frame + 6, source.data(), 6);
  PutBE16(frame + 12, etherType);
}

}  // namespace

eFrameKind ParseFrame(const uint8_t* frame, size_t length, sUdpPacket& udp, sArpPacket& arp) {
  // Every field is read only after a length check, so a truncated frame yields Other instead of a
  // read past length.
  if (frame == nullptr || length < kEthernetHeaderBytes) {
    return eFrameKind::Other;
  }
  const uint16_t etherType = GetBE16(frame + 12);
  const uint8_t* body = frame + kEthernetHeaderBytes;
  const size_t bodyLength = length - kEthernetHeaderBytes;

  if (etherType == kEtherTypeArp) {
    // Ethernet and IPv4 addresses only.
    if (bodyLength < kArpBytes || GetBE16(body) != 1 || GetBE16(body + 2) != kEtherTypeIPv4 ||
        body[4] != 6 || body[5] != 4) {
      return eFrameKind::Other;
    }
    // Offsets follow the fixed 28-byte layout: the operation is at 6, the sender's MAC and IP at 8
    // and 14, and the target's at 18 and 24. IPs are copied raw.
    arp.Operation = GetBE16(body + 6);
    std::memcpy(arp.SenderMAC.data(), body + 8, 6);
    std::memcpy(&arp.SenderIP, body + 14, 4);
    std::memcpy(arp.TargetMAC.data(), body + 18, 6);
    std::memcpy(&arp.TargetIP, body + 24, 4);
    return eFrameKind::Arp;
  }
  if (etherType != kEtherTypeIPv4 || bodyLength < kIPv4HeaderBytes) {
    return eFrameKind::Other;
  }
  // The header length field counts 32-bit words, so 5 gives 20 bytes, and a header with options of
  // 6 words moves the UDP header to byte 24.
  const size_t headerBytes = static_cast<size_t>(body[0] & 0x0F) * 4;
  const size_t totalBytes = GetBE16(body + 2);
  const uint16_t fragment = GetBE16(body + 6);
  // Masking the fragment field with 0x3FFF refuses any offset or more-fragments flag but ignores
  // don't-fragment. The total length may be less than the body, so Ethernet padding after it is
  // ignored.
  if ((body[0] >> 4) != 4 || headerBytes < kIPv4HeaderBytes || totalBytes < headerBytes ||
      totalBytes > bodyLength || (fragment & 0x3FFF) != 0 || body[9] != kProtocolUdp) {
    return eFrameKind::Other;
  }
  const uint8_t* datagram = body + headerBytes;
  const size_t datagramBytes = totalBytes - headerBytes;
  if (datagramBytes < kUdpHeaderBytes) {
    return eFrameKind::Other;
  }
  // The UDP length bounds the payload. It may be shorter than what IP carries, but a longer claim
  // is refused.
  const size_t udpBytes = GetBE16(datagram + 4);
  if (udpBytes < kUdpHeaderBytes || udpBytes > datagramBytes) {
    return eFrameKind::Other;
  }
  std::memcpy(udp.DestinationMAC.data(), frame, 6);
  std::memcpy(udp.SourceMAC.data(), frame + 6, 6);
  std::memcpy(&udp.SourceIP, body + 12, 4);
  std::memcpy(&udp.DestinationIP, body + 16, 4);
  udp.SourcePort = GetBE16(datagram);
  udp.DestinationPort = GetBE16(datagram + 2);
  // Payload points into frame, so it is only usable while the caller's buffer lives.
  udp.Payload = datagram + kUdpHeaderBytes;
  udp.Length = udpBytes - kUdpHeaderBytes;
  return eFrameKind::Udp;
}

std::vector<uint8_t> BuildUdpFrame(const MAC& destinationMAC, const MAC& sourceMAC,
                                   uint32_t sourceIP, uint32_t destinationIP, uint16_t sourcePort,
                                   uint16_t destinationPort, const uint8_t* payload, size_t length,
                                   uint16_t identification) {
  // An oversized payload gives an empty vector instead of a fragmented datagram. The limit keeps
  // ipBytes within 1500, so the 16-bit length fields cannot overflow.
  if (length > kMaxUdpPayload) {
    return {};
  }
  const size_t udpBytes = kUdpHeaderBytes + length;
  const size_t ipBytes = kIPv4HeaderBytes + udpBytes;
  // The frame is zero-filled, so the flags, fragment offset, checksum fields and any padding start
  // at zero. A 10-byte payload gives 14 + 20 + 18 = 52 bytes, padded to 60.
  std::vector<uint8_t> frame(std::max(kEthernetHeaderBytes + ipBytes, kMinimumFrameBytes), 0);
  PutEthernetHeader(frame.data(), destinationMAC, sourceMAC, kEtherTypeIPv4);

  uint8_t* ip = frame.data() + kEthernetHeaderBytes;
  ip[0] = 0x45;  // version 4, five header words
  PutBE16(ip + 2, static_cast<uint16_t>(ipBytes));
  PutBE16(ip + 4, identification);
  ip[8] = kTimeToLive;
  ip[9] = kProtocolUdp;
  std::memcpy(ip + 12, &sourceIP, 4);
  std::memcpy(ip + 16, &destinationIP, 4);
  // The header checksum is computed last, over the 20 header bytes while its own field is still
  // zero.
  PutBE16(ip + 10, FoldChecksum(SumWords(ip, kIPv4HeaderBytes)));

  uint8_t* udp = ip + kIPv4HeaderBytes;
  PutBE16(udp, sourcePort);
  PutBE16(udp + 2, destinationPort);
  PutBE16(udp + 4, static_cast<uint16_t>(udpBytes));
  if (length > 0) {
    std::memcpy(udp + kUdpHeaderBytes, payload, length);
  }
  // The checksum covers a pseudo-header of addresses, protocol and length.
  uint32_t sum = SumWords(ip + 12, 8);
  // Protocol and UDP length are added as plain 16-bit words of the pseudo-header; the two
  // addresses were summed straight from the IP header bytes.
  sum += kProtocolUdp;
  sum += static_cast<uint32_t>(udpBytes);
  // The sum continues over the UDP header and payload while the checksum field is still zero.
  uint16_t checksum = FoldChecksum(SumWords(udp, udpBytes, sum));
  if (checksum == 0) {
    checksum = 0xFFFF;  // 0 would mean "no checksum"
  }
  PutBE16(udp + 6, checksum);
  return frame;
}

// The frame is addressed straight to the asker, not broadcast. It is padded to 60 bytes by the
// zero fill.
std::vector<uint8_t> BuildArpReply(const MAC& mac, uint32_t ip, const MAC& toMAC, uint32_t toIP) {
  std::vector<uint8_t> frame(kMinimumFrameBytes, 0);
  PutEthernetHeader(frame.data(), toMAC, mac, kEtherTypeArp);
  uint8_t* arp = frame.data() + kEthernetHeaderBytes;
  PutBE16(arp, 1);
  PutBE16(arp + 2, kEtherTypeIPv4);
  arp[4] = 6;
  arp[5] = 4;
  PutBE16(arp + 6, kArpReply);
  std::memcpy(arp + 8, mac.data(), 6);
  std::memcpy(arp + 14, &ip, 4);
  std::memcpy(arp + 18, toMAC.data(), 6);
  std::memcpy(arp + 24, &toIP, 4);
  return frame;
}

}  // namespace DeviceEmulator
