/*
 * Wraps one Linux IPv4 socket and an eventfd wake-up handle, and converts addresses between dotted
 * text, octets and network-order integers. ReceiveFrom waits in poll on both descriptors, so Wake
 * from another thread ends the wait. When a datagram is ready, ReceiveFrom reads it with recvmsg,
 * drops it if it was cut short, and unpacks the ancillary data that EnablePacketInfo and
 * EnableDropCount ask for. SendTo can fix the source address with an IP_PKTINFO control message.
 * Close swaps both atomic descriptors to -1, so each descriptor is closed at most once.
 */
#include "cameralibrary/transport/network/Socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace CameraLibrary {

namespace {

sockaddr_in ToSockaddr(const sSocketAddress& address) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(address.Port);
  out.sin_addr.s_addr = address.Address;
  return out;
}

int TimeoutMilliseconds(double seconds) {
  // The negated test also catches NaN, so a negative, zero or NaN timeout makes poll return at
  // once.
  if (!(seconds > 0)) {
    return 0;
  }
  // The one-hour cap keeps the millisecond product within int range.
  if (seconds > 3600) {
    return 3600 * 1000;
  }
  // Rounds up, so a tiny positive wait still waits: 0.0004 s gives ceil(0.4) = 1 ms.
  return static_cast<int>(std::ceil(seconds * 1000));
}

}  // namespace

sSocketAddress MakeAddress(const std::string& text, uint16_t port) {
  sSocketAddress address;
  address.Port = port;
  in_addr parsed{};
  // inet_pton returns 1 only for valid dotted text; otherwise Address stays 0.
  if (inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
    address.Address = parsed.s_addr;
  }
  return address;
}

std::string AddressText(uint32_t address) {
  in_addr value{};
  value.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr) {
    return std::string();
  }
  return text;
}

uint32_t AddressOfOctets(uint8_t o1, uint8_t o2, uint8_t o3, uint8_t o4) {
  const uint8_t octets[4] = {o1, o2, o3, o4};
  uint32_t address;
  // Copying bytes keeps their memory order: octets 10, 0, 0, 5 lie in memory in that order on any
  // host, which is network order.
  std::memcpy(&address, octets, sizeof(address));
  return address;
}

uint8_t AddressOctet(uint32_t address, int index) {
  uint8_t octets[4];
  std::memcpy(octets, &address, sizeof(octets));
  // Masking wraps any index into 0..3, so index 5 gives octet 1.
  return octets[index & 3];
}

cSocket::~cSocket() {
  Close();
}

int32_t cSocket::Receive(uint8_t* buffer, int32_t size) {
  const int handle = mHandle.load();
  if (handle < 0 || size < 0) {
    return -1;
  }
  return static_cast<int32_t>(recv(handle, buffer, static_cast<size_t>(size), 0));
}

int32_t cSocket::SendText(const char* text) {
  const int handle = mHandle.load();
  if (handle < 0 || text == nullptr) {
    return 0;
  }
  const size_t length = std::strlen(text);
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; the loop
    // continues because a stream send may accept only part of the text.
    const ssize_t n = send(handle, text + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      break;
    }
    sent += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(sent);
}

bool cSocket::Create(int type, int protocol) {
  // Close also closes the wake-up handle, so EnableWake must come after Create; closing first also
  // keeps a repeated Create from leaking the old descriptor.
  Close();
  const int handle = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (handle < 0) {
    return false;
  }
  mHandle.store(handle);
  return true;
}

bool cSocket::EnableWake() {
  if (mWakeHandle.load() >= 0) {
    return true;
  }
  // Non-blocking, so the draining read in ReceiveFrom never stalls; the counter adds up every
  // Wake, and one read empties it.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    return false;
  }
  mWakeHandle.store(wake);
  return true;
}

int32_t cSocket::Bind(const sSocketAddress& address) {
  const int handle = mHandle.load();
  if (handle < 0) {
    return -1;
  }
  const sockaddr_in raw = ToSockaddr(address);
  return bind(handle, reinterpret_cast<const sockaddr*>(&raw), sizeof(raw)) == 0 ? 0 : -1;
}

int32_t cSocket::SetOption(int level, int name, int value) {
  const int handle = mHandle.load();
  if (handle < 0) {
    return -1;
  }
  return setsockopt(handle, level, name, &value, sizeof(value)) == 0 ? 0 : -1;
}

int32_t cSocket::GetOption(int level, int name, int& value) const {
  const int handle = mHandle.load();
  if (handle < 0) {
    return -1;
  }
  socklen_t length = sizeof(value);
  return getsockopt(handle, level, name, &value, &length) == 0 ? 0 : -1;
}

bool cSocket::BindToDevice(const std::string& interfaceName) {
  const int handle = mHandle.load();
  // IFNAMSIZ counts the terminating NUL, so the name must be shorter than it; the length passed
  // below includes that NUL.
  if (handle < 0 || interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
    return false;
  }
  return setsockopt(handle, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                    static_cast<socklen_t>(interfaceName.size() + 1)) == 0;
}

bool cSocket::EnablePacketInfo() {
  return SetOption(IPPROTO_IP, IP_PKTINFO, 1) == 0;
}

bool cSocket::EnableDropCount() {
  return SetOption(SOL_SOCKET, SO_RXQ_OVFL, 1) == 0;
}

int32_t cSocket::SetReceiveBuffer(int32_t bytes) {
  // The forced variant passes net.core.rmem_max for a privileged process;
  // the plain one is capped by it.
  if (SetOption(SOL_SOCKET, SO_RCVBUFFORCE, bytes) != 0 &&
      SetOption(SOL_SOCKET, SO_RCVBUF, bytes) != 0) {
    return 0;
  }
  // Linux reports back double the value that took effect: asking 0x80000 within the limit reads
  // back 0x100000.
  int granted = 0;
  return GetOption(SOL_SOCKET, SO_RCVBUF, granted) == 0 ? granted : 0;
}

int32_t cSocket::ReceiveFrom(uint8_t* buffer, int32_t size, sSocketAddress& from,
                             double timeoutSeconds, sReceiveInfo* info) {
  const int handle = mHandle.load();
  if (handle < 0 || buffer == nullptr || size <= 0) {
    return 0;
  }
  const int wake = mWakeHandle.load();
  pollfd waits[2] = {{handle, POLLIN, 0}, {wake, POLLIN, 0}};
  // Without a wake-up handle, only the socket entry is passed to poll.
  const int ready = poll(waits, wake >= 0 ? 2 : 1, TimeoutMilliseconds(timeoutSeconds));
  // A timeout (0) or a poll error such as EINTR (-1) both end the call with 0.
  if (ready <= 0) {
    return 0;
  }
  if (wake >= 0 && (waits[1].revents & POLLIN) != 0) {
    uint64_t count;
    // Drained so that the next wait sleeps again; a wake-up always ends the
    // wait, even when a datagram is waiting too (it is read next time).
    (void)!read(wake, &count, sizeof(count));
    return 0;
  }
  // poll can report POLLERR or POLLHUP without POLLIN; no data is read then.
  if ((waits[0].revents & POLLIN) == 0) {
    if ((waits[0].revents & POLLERR) != 0) {
      // A pending error would end every later wait at once: read it away.
      int error = 0;
      socklen_t length = sizeof(error);
      getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    return 0;
  }

  sockaddr_in source{};
  iovec part{buffer, static_cast<size_t>(size)};
  // Room for both kinds of ancillary message that may arrive together.
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t))];
  msghdr message{};
  message.msg_name = &source;
  message.msg_namelen = sizeof(source);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  // poll already reported data, and MSG_DONTWAIT keeps the call from blocking if that data is gone
  // by now.
  const ssize_t n = recvmsg(handle, &message, MSG_DONTWAIT);
  if (n <= 0) {
    return 0;
  }
  // MSG_TRUNC marks a datagram longer than size: with a 2048-byte buffer, a 3000-byte datagram is
  // counted here and discarded.
  if ((message.msg_flags & MSG_TRUNC) != 0) {
    mOversizeDrops.fetch_add(1);
    return 0;
  }
  from.Address = source.sin_addr.s_addr;
  from.Port = ntohs(source.sin_port);
  if (info != nullptr) {
    *info = sReceiveInfo();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
          c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
        in_pktinfo packet;
        std::memcpy(&packet, CMSG_DATA(c), sizeof(packet));
        info->Destination = packet.ipi_addr.s_addr;
        info->InterfaceIndex = static_cast<uint32_t>(packet.ipi_ifindex);
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
                 c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
        // The kernel's count is cumulative for the socket, not per datagram.
        std::memcpy(&info->KernelDrops, CMSG_DATA(c), sizeof(info->KernelDrops));
      }
    }
  }
  return static_cast<int32_t>(n);
}

int32_t cSocket::SendTo(const uint8_t* data, int32_t length, const sSocketAddress& to,
                        uint32_t sourceAddress) {
  const int handle = mHandle.load();
  if (handle < 0 || data == nullptr || length < 0) {
    return 0;
  }
  sockaddr_in target = ToSockaddr(to);
  iovec part{const_cast<uint8_t*>(data), static_cast<size_t>(length)};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof(target);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  // With sourceAddress 0 no control message is attached, and the kernel picks the source by
  // routing.
  if (sourceAddress != 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo packet{};
    packet.ipi_spec_dst.s_addr = sourceAddress;
    std::memcpy(CMSG_DATA(c), &packet, sizeof(packet));
  }
  ssize_t n;
  do {
    n = sendmsg(handle, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

// Several Wake calls before a wait add into one counter that a single read drains, so together
// they end just one wait.
void cSocket::Wake() {
  const int wake = mWakeHandle.load();
  if (wake >= 0) {
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof(one));
  }
}

void cSocket::Close() {
  // exchange makes only one caller see each live descriptor, even when Close runs on two threads.
  const int handle = mHandle.exchange(-1);
  if (handle >= 0) {
    ::close(handle);
  }
  const int wake = mWakeHandle.exchange(-1);
  if (wake >= 0) {
    ::close(wake);
  }
}

}  // namespace CameraLibrary
