#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Ethernet, ARP, IPv4 and UDP as a device without the host's network stack
// speaks them: the emulator puts whole frames on the wire itself, so that
// devices without an address can talk and each device has its own MAC.
// IPv4 addresses are kept as they travel (first octet in the lowest byte).

namespace DeviceEmulator {

using MAC = std::array<uint8_t, 6>;
constexpr MAC kBroadcastMAC = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kBroadcastIP = 0xFFFFFFFFu;

struct sUdpPacket {
  MAC DestinationMAC{};
  MAC SourceMAC{};
  uint32_t SourceIP = 0;
  uint32_t DestinationIP = 0;
  uint16_t SourcePort = 0;
  uint16_t DestinationPort = 0;
  const uint8_t* Payload = nullptr;
  size_t Length = 0;
};

struct sArpPacket {
  uint16_t Operation = 0;  // 1 request, 2 reply
  MAC SenderMAC{};
  uint32_t SenderIP = 0;
  MAC TargetMAC{};
  uint32_t TargetIP = 0;
};

constexpr uint16_t kArpRequest = 1;
constexpr uint16_t kArpReply = 2;

enum class eFrameKind { Other, Udp, Arp };

// Reads one Ethernet frame; fragments, options past the header length and
// inconsistent lengths are refused (Other). udp.Payload points into frame.
eFrameKind ParseFrame(const uint8_t* frame, size_t length, sUdpPacket& udp, sArpPacket& arp);

// The largest UDP payload a frame carries without IP fragmentation.
constexpr size_t kMaxUdpPayload = 1500 - 20 - 8;

// A frame with an IPv4 UDP datagram (checksums filled); empty when the
// payload is too large for one frame.
std::vector<uint8_t> BuildUdpFrame(const MAC& destinationMAC, const MAC& sourceMAC,
                                   uint32_t sourceIP, uint32_t destinationIP, uint16_t sourcePort,
                                   uint16_t destinationPort, const uint8_t* payload, size_t length,
                                   uint16_t identification);
// An ARP reply telling `to` that ip is at mac.
std::vector<uint8_t> BuildArpReply(const MAC& mac, uint32_t ip, const MAC& toMAC, uint32_t toIP);

}  // namespace DeviceEmulator
