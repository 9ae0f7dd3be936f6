#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cameralibrary/transport/network/DatagramObserver.h"
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"
#include "cameralibrary/transport/network/Socket.h"
#include "cameralibrary/transport/playback/PcapFile.h"

namespace CameraLibrary {

// Captures of network camera traffic: the datagrams a host exchanged with
// its devices, stored as IPv4/UDP packets in a classic pcap file (link type
// raw IPv4) that packet analysers open as they are. Each device's traffic
// is preceded by its discovery announcement, sent from the device's port to
// the broadcast address, so that a capture alone says which device it holds.

// One UDP datagram of a capture.
struct sCapturedDatagram {
  int64_t TimeMicroseconds = 0;
  sSocketAddress Source;
  sSocketAddress Destination;
  std::vector<uint8_t> Data;
};

// Bytes of the IPv4 and UDP headers put before every datagram.
constexpr size_t kCaptureIPv4HeaderBytes = 20;
constexpr size_t kCaptureUDPHeaderBytes = 8;

// Writes a capture; observes Ethernet inputs (cDatagramObserver) and takes
// the datagrams of one device (by serial text) or of every device.
class cCaptureWriter final : public cDatagramObserver {
 public:
  cCaptureWriter();
  ~cCaptureWriter() override;
  cCaptureWriter(const cCaptureWriter&) = delete;
  cCaptureWriter& operator=(const cCaptureWriter&) = delete;

  // Creates (or truncates) the file; false with error set when it cannot.
  bool Open(const std::string& path, std::string& error);
  // Flushes and closes the file; later datagrams are not written.
  void Close();
  // Only the device with this serial text is recorded; empty: every device.
  void SetSerialFilter(const std::string& serial);

  void OnDatagram(const cInputEthernet& input, const sObservedDatagram& datagram) override;

  // Writes one datagram as an IPv4/UDP packet (the observer's path, and a
  // way to make captures without a device). False when the file is closed.
  bool Write(const sObservedDatagram& datagram);

  // Datagrams written, announcements included, and those from devices.
  uint64_t Datagrams() const { return mDatagrams.load(); }
  uint64_t DeviceDatagrams() const { return mDeviceDatagrams.load(); }

 private:
  bool WriteLocked(const sObservedDatagram& datagram);

  std::mutex mLock;
  cPcapWriter mFile;
  std::string mSerialFilter;
  // The devices whose announcement is written, by address and host port.
  std::map<std::pair<uint32_t, uint32_t>, bool> mAnnounced;
  std::vector<uint8_t> mPacket;
  std::atomic<uint64_t> mDatagrams{0};
  std::atomic<uint64_t> mDeviceDatagrams{0};
};

// Reads every well-formed IPv4/UDP datagram of a pcap file (link types raw
// IPv4 and Ethernet) in file order. Records that are not IPv4/UDP, are
// fragments, or whose headers claim more bytes than were stored are
// skipped and counted in skipped. False with error set when the file cannot
// be opened as a capture; a file that ends in the middle of a record gives
// the records before it, true, and error set to say so.
bool ReadCapture(const std::string& path, std::vector<sCapturedDatagram>& datagrams,
                 uint64_t& skipped, std::string& error);

// Parses one stored packet (starting at its IPv4 header) into datagram;
// false when it is not a whole, unfragmented IPv4/UDP packet.
bool ParseIPv4UDP(const uint8_t* packet, size_t length, int64_t timeMicroseconds,
                  sCapturedDatagram& datagram);

}  // namespace CameraLibrary
