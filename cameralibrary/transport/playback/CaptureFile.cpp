/*
 * Turns observed datagrams into pcap records by putting a 20-byte IPv4 header and an 8-byte UDP
 * header in front of each payload, and reads captures back by stripping those headers.
 * cCaptureWriter serialises all writing under one mutex. Before a device's first datagram,
 * OnDatagram writes that device's announcement once per device address and host port; OnDatagram
 * and Write both go through WriteLocked, which reuses one packet buffer. ReadCapture hands each
 * stored record to ParseIPv4UDP, removing the 14-byte Ethernet header first in Ethernet captures,
 * and counts the records it rejects.
 */
#include "cameralibrary/transport/playback/CaptureFile.h"

#include <cstring>

#include "cameralibrary/transport/network/InputEthernet.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

// The largest packet a record holds: an IPv4 packet of the largest length.
constexpr int kSnapshotBytes = 65535;
// Version 4 in the high nibble and a header length of 5 four-byte words in the low nibble: 5 × 4 =
// 20 bytes, matching kCaptureIPv4HeaderBytes.
constexpr uint8_t kIPv4VersionAndHeader = 0x45;  // version 4, 5 words
constexpr uint8_t kIPv4TimeToLive = 64;
constexpr uint8_t kProtocolUDP = 17;
// The low 14 bits of the flags-and-offset field; the don't-fragment bit lies outside the mask, so
// packets that carry it still parse.
constexpr uint16_t kFragmentMask = 0x3FFF;  // more-fragments flag and offset
constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr size_t kEthernetHeaderBytes = 14;

void PutBE16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

uint16_t GetBE16(const uint8_t* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

// The ones' complement sum of an IPv4 header.
uint16_t HeaderChecksum(const uint8_t* header, size_t length) {
  uint32_t sum = 0;
  // Folding carries: a sum of 0x1A2B3 becomes 0xA2B3 + 0x1 = 0xA2B4 before it is inverted.
  for (size_t i = 0; i + 1 < length; i += 2) {
    sum += GetBE16(header + i);
  }
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(~sum);
}

}  // namespace

cCaptureWriter::cCaptureWriter() = default;

cCaptureWriter::~cCaptureWriter() {
  Close();
}

bool cCaptureWriter::Open(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mLock);
  return mFile.Open(path, kPcapLinkRawIPv4, kSnapshotBytes, error);
}

void cCaptureWriter::Close() {
  std::lock_guard<std::mutex> lock(mLock);
  mFile.Close();
}

void cCaptureWriter::SetSerialFilter(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mLock);
  mSerialFilter = serial;
}

void cCaptureWriter::OnDatagram(const cInputEthernet& input, const sObservedDatagram& datagram) {
  std::lock_guard<std::mutex> lock(mLock);
  // The serial filter compares the input's full serial text.
  if (!mFile.IsOpen() || (!mSerialFilter.empty() && input.SerialString() != mSerialFilter)) {
    return;
  }
  const auto key = std::make_pair(input.DeviceAddress(), static_cast<uint32_t>(input.HostPort()));
  // operator[] inserts false for an unseen address and port pair, so the first datagram of each
  // pair triggers the announcement.
  if (!mAnnounced[key]) {
    // The device's announcement first, so that a replay knows the device.
    mAnnounced[key] = true;
    const cInputEthernet::Announcement& announcement = input.AnnouncementBytes();
    sObservedDatagram announce;
    announce.Direction = sObservedDatagram::eDirection::DeviceToHost;
    // The announcement takes the first datagram's timestamp, so file order and time order agree.
    announce.TimeMicroseconds = datagram.TimeMicroseconds;
    announce.Source = sSocketAddress{input.DeviceAddress(), kDevicePort};
    announce.Destination = sSocketAddress{kLimitedBroadcast, kDevicePort};
    announce.Data = announcement.data();
    announce.Length = static_cast<int32_t>(announcement.size());
    WriteLocked(announce);
  }
  WriteLocked(datagram);
}

bool cCaptureWriter::Write(const sObservedDatagram& datagram) {
  std::lock_guard<std::mutex> lock(mLock);
  return WriteLocked(datagram);
}

bool cCaptureWriter::WriteLocked(const sObservedDatagram& datagram) {
  const size_t headers = kCaptureIPv4HeaderBytes + kCaptureUDPHeaderBytes;
  // Payload plus 28 header bytes must fit 65535, so the largest payload is 65507; this check also
  // keeps the 16-bit length fields from overflowing.
  if (!mFile.IsOpen() || datagram.Length < 0 ||
      static_cast<size_t>(datagram.Length) + headers > kSnapshotBytes ||
      (datagram.Data == nullptr && datagram.Length > 0)) {
    return false;
  }
  const size_t payload = static_cast<size_t>(datagram.Length);
  // assign zero-fills the buffer, so unset fields (identification, flags, both checksums) start at
  // 0; the IPv4 checksum is then summed over a zero checksum field, as the algorithm requires.
  mPacket.assign(headers + payload, 0);
  uint8_t* ip = mPacket.data();
  ip[0] = kIPv4VersionAndHeader;
  PutBE16(ip + 2, static_cast<uint16_t>(mPacket.size()));
  ip[8] = kIPv4TimeToLive;
  ip[9] = kProtocolUDP;
  // Addresses are kept first octet first in memory, as on the wire.
  std::memcpy(ip + 12, &datagram.Source.Address, 4);
  std::memcpy(ip + 16, &datagram.Destination.Address, 4);
  // Computed only after both addresses are in place, because the checksum covers them.
  PutBE16(ip + 10, HeaderChecksum(ip, kCaptureIPv4HeaderBytes));
  uint8_t* udp = ip + kCaptureIPv4HeaderBytes;
  PutBE16(udp, datagram.Source.Port);
  PutBE16(udp + 2, datagram.Destination.Port);
  PutBE16(udp + 4, static_cast<uint16_t>(kCaptureUDPHeaderBytes + payload));
  // Checksum 0: none computed, which IPv4 allows.
  if (payload > 0) {
    std::memcpy(udp + kCaptureUDPHeaderBytes, datagram.Data, payload);
  }

  // The whole packet is stored, so the captured length equals the original length.
  mFile.Write(datagram.TimeMicroseconds, mPacket.data(), mPacket.size(), mPacket.size());
  mDatagrams.fetch_add(1);
  if (datagram.Direction == sObservedDatagram::eDirection::DeviceToHost) {
    mDeviceDatagrams.fetch_add(1);
  }
  return true;
}

bool ParseIPv4UDP(const uint8_t* packet, size_t length, int64_t timeMicroseconds,
                  sCapturedDatagram& datagram) {
  if (packet == nullptr || length < kCaptureIPv4HeaderBytes || (packet[0] >> 4) != 4) {
    return false;
  }
  // Header length from the low nibble; options are allowed, so 0x46 means 24 bytes.
  const size_t ipHeader = static_cast<size_t>(packet[0] & 0x0F) * 4;
  const size_t total = GetBE16(packet + 2);
  // The packet's own length must fit the bytes stored; stored bytes past it
  // (link padding) are not part of it.
  if (ipHeader < kCaptureIPv4HeaderBytes || total < ipHeader + kCaptureUDPHeaderBytes ||
      total > length || packet[9] != kProtocolUDP || (GetBE16(packet + 6) & kFragmentMask) != 0) {
    return false;
  }
  const uint8_t* udp = packet + ipHeader;
  const size_t udpLength = GetBE16(udp + 4);
  // The payload is taken by the UDP length, which must fit inside the IPv4 payload; bytes beyond
  // it are ignored.
  if (udpLength < kCaptureUDPHeaderBytes || udpLength > total - ipHeader) {
    return false;
  }
  datagram.TimeMicroseconds = timeMicroseconds;
  std::memcpy(&datagram.Source.Address, packet + 12, 4);
  std::memcpy(&datagram.Destination.Address, packet + 16, 4);
  datagram.Source.Port = GetBE16(udp);
  datagram.Destination.Port = GetBE16(udp + 2);
  datagram.Data.assign(udp + kCaptureUDPHeaderBytes, udp + udpLength);
  return true;
}

bool ReadCapture(const std::string& path, std::vector<sCapturedDatagram>& datagrams,
                 uint64_t& skipped, std::string& error) {
  datagrams.clear();
  skipped = 0;
  const auto accept = [](int link) -> std::string {
    if (link != kPcapLinkRawIPv4 && link != kPcapLinkEthernet) {
      return "link type " + std::to_string(link) + " is neither raw IPv4 nor Ethernet";
    }
    return {};
  };
  const auto each = [&](int link, int64_t time, const uint8_t* packet, size_t length) {
    if (link == kPcapLinkEthernet) {
      // The EtherType is at bytes 12–13; only 0x0800 is accepted, so VLAN-tagged and other frames
      // are skipped.
      if (length < kEthernetHeaderBytes || GetBE16(packet + 12) != kEtherTypeIPv4) {
        ++skipped;
        return;
      }
      packet += kEthernetHeaderBytes;
      length -= kEthernetHeaderBytes;
    }
    sCapturedDatagram datagram;
    if (ParseIPv4UDP(packet, length, time, datagram)) {
      datagrams.push_back(std::move(datagram));
    } else {
      ++skipped;
    }
  };
  return ReadPcapRecords(path, accept, each, error);
}

}  // namespace CameraLibrary
