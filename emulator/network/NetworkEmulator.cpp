/*
 * Connects the emulated devices to a real Ethernet interface through a raw packet socket. Open
 * creates the truth file and binds the socket before Run, whose loop restarts devices on request,
 * releases held datagrams, lets each device act, and sends what is due. It then sleeps in ppoll
 * until the nearest deadline or an arriving frame. HandleFrame answers ARP requests for a device's
 * address and delivers UDP datagrams sent to the device port; unicast ones first pass the incoming
 * link faults. Devices hand their datagrams to Queue, which runs them through the outgoing faults
 * into mOutgoing, where SendDue sends them.
 */
#include "NetworkEmulator.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace DeviceEmulator {

namespace {

// The loop never sleeps longer than this, so that a stop is seen soon.
constexpr double kLongestWaitSeconds = 0.05;
// The largest frame one recvfrom takes; the packet socket cuts off anything longer.
constexpr size_t kFrameBufferBytes = 65536;
// Truth lines reach the file before the loop sleeps, and at least this
// often while it never does.
constexpr double kTruthFlushSeconds = 0.1;

}  // namespace

// Flushed after each line, so a process reading stdout sees each event as it happens.
void PrintEvent(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Seeds 2s+1 and 2s+2 never coincide: seed 5 gives 11 for incoming and 12 for outgoing. Without a
// truth path, the devices get an empty sink.
cNetworkEmulator::cNetworkEmulator(std::string interfaceName, std::vector<sDeviceConfig> devices,
                                   const sFaults& faults, const sStreamOptions& stream,
                                   std::string truthPath)
    : mInterfaceName(std::move(interfaceName)),
      mTruthPath(std::move(truthPath)),
      mStart(std::chrono::steady_clock::now()),
      // Each direction draws from a stream of its own.
      mIncomingFaults(faults.Link, faults.FaultSeed * 2 + 1),
      mOutgoingFaults(faults.Link, faults.FaultSeed * 2 + 2) {
  cEmulatedDevice::EventSink truth;
  if (!mTruthPath.empty()) {
    truth = [this](const std::string& line) { WriteTruth(line); };
  }
  for (sDeviceConfig& config : devices) {
    mDevices.push_back(std::make_unique<cEmulatedDevice>(
        std::move(config), faults, [this](sOutgoing datagram) { Queue(std::move(datagram)); },
        PrintEvent, stream, truth));
  }
}

cNetworkEmulator::~cNetworkEmulator() {
  if (mSocket >= 0) {
    close(mSocket);
  }
  if (mTruth != nullptr) {
    std::fclose(mTruth);
  }
}

// Writes without flushing; Run's FlushTruth calls push the lines out.
void cNetworkEmulator::WriteTruth(const std::string& line) {
  if (mTruth != nullptr) {
    std::fputs(line.c_str(), mTruth);
    std::fputc('\n', mTruth);
  }
}

void cNetworkEmulator::FlushTruth(double now) {
  if (mTruth != nullptr) {
    std::fflush(mTruth);
    mTruthFlushedAt = now;
  }
}

// Seconds since construction, measured on the steady clock, so changes to the wall clock never
// move deadlines.
double cNetworkEmulator::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

// Each failure prints its reason and returns false; anything already opened is closed by the
// destructor.
bool cNetworkEmulator::Open() {
  if (!mTruthPath.empty()) {
    mTruth = std::fopen(mTruthPath.c_str(), "w");
    if (mTruth == nullptr) {
      std::fprintf(stderr, "device-emulator: cannot write %s: %s\n", mTruthPath.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  const unsigned index = if_nametoindex(mInterfaceName.c_str());
  if (index == 0) {
    std::fprintf(stderr, "device-emulator: no interface %s\n", mInterfaceName.c_str());
    return false;
  }
  // The socket is non-blocking, so Run's drain loop ends when recvfrom finds nothing left.
  mSocket = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (mSocket < 0) {
    std::fprintf(stderr, "device-emulator: no packet socket: %s\n", std::strerror(errno));
    return false;
  }
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_ALL);
  link.sll_ifindex = static_cast<int>(index);
  if (bind(mSocket, reinterpret_cast<const sockaddr*>(&link), sizeof(link)) != 0) {
    std::fprintf(stderr, "device-emulator: cannot bind to %s: %s\n", mInterfaceName.c_str(),
                 std::strerror(errno));
    return false;
  }
  // Frames for the devices' own MACs must reach the socket too.
  packet_mreq promiscuous{};
  promiscuous.mr_ifindex = static_cast<int>(index);
  promiscuous.mr_type = PACKET_MR_PROMISC;
  setsockopt(mSocket, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof(promiscuous));
  // Our own frames need not come back to us (a stream would double the
  // work); older kernels refuse, and Run skips them instead.
#ifdef PACKET_IGNORE_OUTGOING
  const int ignore = 1;
  setsockopt(mSocket, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof(ignore));
#endif
  return true;
}

void cNetworkEmulator::Run(const volatile std::atomic<bool>& stop,
                           const volatile std::atomic<int>& restarts) {
  // Frames are paced by the loop's waits: they should end on time, not up
  // to the kernel's default slack of 50 microseconds late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const double start = Now();
  for (auto& device : mDevices) {
    device->Start(start);
  }
  PrintEvent("ready " + mInterfaceName);
  std::vector<uint8_t> buffer(kFrameBufferBytes);
  // Restarts are counted, not queued: a jump from 2 to 5 between passes restarts each device once.
  int restartsSeen = restarts.load();
  while (!stop.load()) {
    double now = Now();
    if (const int requested = restarts.load(); requested != restartsSeen) {
      restartsSeen = requested;
      for (auto& device : mDevices) {
        device->Restart(now, "signal");
      }
    }
    // Held commands reach the devices before they act, and SendDue runs after Tick, so datagrams
    // queued for now leave in the same pass.
    ReleaseHeld(now);
    for (auto& device : mDevices) {
      device->Tick(now);
    }
    SendDue(now);

    // The earliest deadline, capped at 50 ms: at now 1.000, with a device due at 1.003, the wait
    // is 0.003.
    double due =
        std::min({now + kLongestWaitSeconds, mIncomingFaults.NextDue(), mOutgoingFaults.NextDue()});
    for (const auto& device : mDevices) {
      due = std::min(due, device->NextDue());
    }
    for (const sOutgoing& datagram : mOutgoing) {
      due = std::min(due, datagram.SendAt);
    }
    const double waitSeconds = std::max(0.0, due - now);
    if (waitSeconds > 0 || now - mTruthFlushedAt >= kTruthFlushSeconds) {
      FlushTruth(now);
    }
    timespec timeout{};
    // For example, 0.0034 s splits into tv_sec 0 and tv_nsec 3400000.
    timeout.tv_sec = static_cast<time_t>(waitSeconds);
    timeout.tv_nsec = static_cast<long>((waitSeconds - static_cast<double>(timeout.tv_sec)) * 1e9);
    pollfd wait{mSocket, POLLIN, 0};
    // A timeout or an interrupting signal goes straight to the next pass, which checks stop first.
    if (ppoll(&wait, 1, &timeout, nullptr) <= 0) {
      continue;
    }
    // Drains every frame that is waiting, stamping each with its own arrival time.
    while (true) {
      sockaddr_ll from{};
      socklen_t fromLength = sizeof(from);
      const ssize_t n = recvfrom(mSocket, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) {
        break;
      }
      if (from.sll_pkttype == PACKET_OUTGOING) {
        continue;  // our own frames
      }
      HandleFrame(Now(), buffer.data(), static_cast<size_t>(n));
    }
  }
}

void cNetworkEmulator::HandleFrame(double now, const uint8_t* frame, size_t length) {
  sUdpPacket udp;
  sArpPacket arp;
  switch (ParseFrame(frame, length, udp, arp)) {
    case eFrameKind::Arp:
      // Senders are learned from any ARP frame, so later datagrams can be addressed to them; a
      // zero sender IP teaches nothing.
      if (arp.SenderIP != 0) {
        mNeighbours[arp.SenderIP] = arp.SenderMAC;
      }
      if (arp.Operation != kArpRequest) {
        return;
      }
      for (const auto& device : mDevices) {
        // A device with no address yet answers no request.
        if (device->Address() != 0 && device->Address() == arp.TargetIP) {
          SendFrame(BuildArpReply(device->HardwareAddress(), device->Address(), arp.SenderMAC,
                                  arp.SenderIP));
        }
      }
      return;
    case eFrameKind::Udp:
      break;
    case eFrameKind::Other:
      return;
  }
  if (udp.DestinationPort != kDevicePort) {
    return;
  }
  if (udp.SourceIP != 0) {
    mNeighbours[udp.SourceIP] = udp.SourceMAC;
  }
  // The payload is copied, because the fault stage may hold it past this call while the receive
  // buffer is reused.
  sIncoming datagram{udp.DestinationMAC, udp.SourceIP, udp.DestinationIP,
                     std::vector<uint8_t>(udp.Payload, udp.Payload + udp.Length)};
  if (udp.DestinationMAC == kBroadcastMAC) {
    // Discovery and resets are not on the command path.
    Deliver(now, datagram);
    return;
  }
  // Only unicast datagrams meet the incoming faults, so one can arrive twice, late or never.
  mIncomingScratch.clear();
  mIncomingFaults.Pass(now, std::move(datagram), mIncomingScratch);
  for (const sIncoming& passed : mIncomingScratch) {
    Deliver(now, passed);
  }
}

// A broadcast reaches every device; otherwise each device whose MAC matches receives the datagram.
void cNetworkEmulator::Deliver(double now, const sIncoming& datagram) {
  const bool broadcast = datagram.DestinationMAC == kBroadcastMAC;
  for (const auto& device : mDevices) {
    if (broadcast || datagram.DestinationMAC == device->HardwareAddress()) {
      device->OnDatagram(now, datagram.SourceIP, datagram.DestinationIP, datagram.Payload.data(),
                         datagram.Payload.size());
    }
  }
}

// Released outgoing datagrams are not sent here; they join mOutgoing, and SendDue sends them once
// their SendAt has come.
void cNetworkEmulator::ReleaseHeld(double now) {
  mIncomingScratch.clear();
  mIncomingFaults.Release(now, mIncomingScratch);
  for (const sIncoming& held : mIncomingScratch) {
    Deliver(now, held);
  }
  mOutgoingScratch.clear();
  mOutgoingFaults.Release(now, mOutgoingScratch);
  for (sOutgoing& held : mOutgoingScratch) {
    mOutgoing.push_back(std::move(held));
  }
}

void cNetworkEmulator::Queue(sOutgoing datagram) {
  if (datagram.DestinationPort == kDevicePort) {
    // Discovery answers are not on the command path.
    mOutgoing.push_back(std::move(datagram));
    return;
  }
  mOutgoingScratch.clear();
  // Faults are timed from SendAt, so a held datagram's hold starts from when it would have gone
  // out, not from when it was queued.
  mOutgoingFaults.Pass(datagram.SendAt, std::move(datagram), mOutgoingScratch);
  for (sOutgoing& passed : mOutgoingScratch) {
    mOutgoing.push_back(std::move(passed));
  }
}

void cNetworkEmulator::SendDue(double now) {
  // Sent in the order they were queued, each when its time has come; the
  // ones still waiting move to the front.
  size_t waiting = 0;
  // Compacts in place: a datagram still waiting moves down to index waiting, keeping queue order,
  // and a sent one's slot is overwritten or cut off by the resize.
  for (sOutgoing& datagram : mOutgoing) {
    if (datagram.SendAt > now) {
      if (&datagram != &mOutgoing[waiting]) {
        mOutgoing[waiting] = std::move(datagram);
      }
      ++waiting;
      continue;
    }
    // Both the broadcast IP and any destination never heard from go to the broadcast MAC.
    MAC destination = kBroadcastMAC;
    if (datagram.DestinationIP != kBroadcastIP) {
      auto known = mNeighbours.find(datagram.DestinationIP);
      if (known != mNeighbours.end()) {
        destination = known->second;
      }
    }
    // Every datagram leaves from the device port, and the identification counter advances with
    // each frame built.
    std::vector<uint8_t> frame =
        BuildUdpFrame(destination, datagram.SourceMAC, datagram.SourceIP, datagram.DestinationIP,
                      kDevicePort, datagram.DestinationPort, datagram.Payload.data(),
                      datagram.Payload.size(), mIdentification++);
    if (!frame.empty()) {
      SendFrame(frame);
    }
  }
  mOutgoing.resize(waiting);
}

void cNetworkEmulator::SendFrame(const std::vector<uint8_t>& frame) {
  // A full queue loses the frame, as a busy device would.
  (void)!send(mSocket, frame.data(), frame.size(), 0);
}

}  // namespace DeviceEmulator
