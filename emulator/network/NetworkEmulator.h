#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedDevice.h"
#include "PacketCodec.h"

namespace DeviceEmulator {

// Plays network devices on one interface. It speaks Ethernet, ARP, IPv4 and
// UDP itself over a raw packet socket, with one MAC per device, because a
// device has no address until a host assigns one and the system's stack
// would not carry its traffic before that. It answers ARP for every address
// assigned to its devices and learns where hosts are from what they send.
class cNetworkEmulator {
 public:
  // With a truthPath, each frame's ground truth goes to that file.
  cNetworkEmulator(std::string interfaceName, std::vector<sDeviceConfig> devices,
                   const sFaults& faults, const sStreamOptions& stream = {},
                   std::string truthPath = {});
  ~cNetworkEmulator();
  cNetworkEmulator(const cNetworkEmulator&) = delete;
  cNetworkEmulator& operator=(const cNetworkEmulator&) = delete;

  // Opens the interface and the truth file; false (with a message on
  // standard error) on failure.
  bool Open();
  // Runs until stop is set. Each time restarts changes, every device is
  // power-cycled.
  void Run(const volatile std::atomic<bool>& stop, const volatile std::atomic<int>& restarts);

 private:
  // A datagram for port 13013 on its way to the devices.
  struct sIncoming {
    MAC DestinationMAC{};
    uint32_t SourceIP = 0;
    uint32_t DestinationIP = 0;
    std::vector<uint8_t> Payload;
  };

  double Now() const;
  void HandleFrame(double now, const uint8_t* frame, size_t length);
  void Deliver(double now, const sIncoming& datagram);
  // Datagrams a faulty link held back, once their time has come.
  void ReleaseHeld(double now);
  void Queue(sOutgoing datagram);
  void SendDue(double now);
  void SendFrame(const std::vector<uint8_t>& frame);
  void WriteTruth(const std::string& line);
  void FlushTruth(double now);

  const std::string mInterfaceName;
  const std::string mTruthPath;
  const std::chrono::steady_clock::time_point mStart;
  int mSocket = -1;
  std::FILE* mTruth = nullptr;
  double mTruthFlushedAt = 0;
  std::vector<std::unique_ptr<cEmulatedDevice>> mDevices;
  std::vector<sOutgoing> mOutgoing;
  // Where the hosts are, learned from their frames.
  std::map<uint32_t, MAC> mNeighbours;
  uint16_t mIdentification = 1;
  // The faults of the command path: what devices receive and what they send
  // to their hosts' ports.
  cLinkFaults<sIncoming> mIncomingFaults;
  cLinkFaults<sOutgoing> mOutgoingFaults;
  std::vector<sIncoming> mIncomingScratch;
  std::vector<sOutgoing> mOutgoingScratch;
};

// One line to standard output, at once: tests read the stream as it comes.
void PrintEvent(const std::string& line);

}  // namespace DeviceEmulator
