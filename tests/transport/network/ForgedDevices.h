#pragma once

// Discovery datagrams made by hand from their byte layouts, as a host that
// pretends to be devices would make them, and a sender in the device
// namespace that pours them onto the segment.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "NetworkHarness.h"

namespace CameraLibrary::Testing {

using Datagram = std::vector<uint8_t>;

// 44 bytes: type 4 (bytes 0-1), flags 0x20, sequence 0, code (bytes 4-7).
inline Datagram DiscoveryDatagram(uint8_t code, const std::string& serial) {
  Datagram datagram(44, 0);
  datagram[0] = 4;
  datagram[2] = 0x20;
  datagram[4] = code;
  std::memcpy(datagram.data() + 12, serial.data(), std::min<size_t>(serial.size(), 16));
  return datagram;
}

// An announcement: serial at 12-27, revision at 28, MAC at 36-41.
inline Datagram ForgedAnnouncement(const std::string& serial, const uint8_t mac[6],
                                   uint8_t revision = 11) {
  Datagram datagram = DiscoveryDatagram(1, serial);
  datagram[28] = revision;
  std::memcpy(datagram.data() + 36, mac, 6);
  return datagram;
}

// An acceptance of the address given to serial.
inline Datagram ForgedAccept(const std::string& serial) {
  return DiscoveryDatagram(3, serial);
}

// Sends each datagram to (to, 13013) from the address from, which must be
// one of the device namespace's, on a thread inside that namespace. One
// millisecond's pause after every pace datagrams (none when pace is 0).
inline void SendFrom(const std::string& deviceNamespace, const std::string& from,
                     const std::string& to, const std::vector<Datagram>& datagrams,
                     size_t pace = 0) {
  RunInNamespace(deviceNamespace, [&] {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      return;
    }
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(13013);
    inet_pton(AF_INET, to.c_str(), &target.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
      for (size_t i = 0; i < datagrams.size(); ++i) {
        sendto(s, datagrams[i].data(), datagrams[i].size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof(target));
        if (pace != 0 && (i + 1) % pace == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
    close(s);
  });
}

}  // namespace CameraLibrary::Testing
