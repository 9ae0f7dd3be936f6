#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace CameraLibrary {

// An IPv4 address and port. The address is kept in network byte order (the
// first octet in the lowest byte in memory), the port in host order.
struct sSocketAddress {
  uint32_t Address = 0;
  uint16_t Port = 0;
  bool operator==(const sSocketAddress&) const = default;
};

// The address of dotted decimal text with a port; the address is 0.0.0.0
// when the text is not a dotted IPv4 address.
sSocketAddress MakeAddress(const std::string& text, uint16_t port);
// The dotted decimal text of an address in network byte order.
std::string AddressText(uint32_t address);
// The address of four octets, first octet first.
uint32_t AddressOfOctets(uint8_t o1, uint8_t o2, uint8_t o3, uint8_t o4);
// Octet 0..3 of an address in network byte order, first octet first.
uint8_t AddressOctet(uint32_t address, int index);

constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// Where a received datagram was addressed and on which interface it came in.
struct sReceiveInfo {
  uint32_t Destination = 0;
  uint32_t InterfaceIndex = 0;
  // Datagrams the kernel dropped on this socket for want of buffer space
  // since it was made, as of this datagram; 0 unless EnableDropCount.
  uint32_t KernelDrops = 0;
};

// A thin wrapper of one IPv4 socket. One thread receives on it while others
// may send; the owner closes it only after the receiving thread has ended.
// A socket that a thread waits on also holds a wake-up handle, so that the
// wait can be ended at once from another thread.
class cSocket {
 public:
  cSocket() = default;
  virtual ~cSocket();
  cSocket(const cSocket&) = delete;
  cSocket& operator=(const cSocket&) = delete;

  // Stream-style operations; the UDP transport does not use them.
  // One receive call; the result as returned (-1 on error).
  virtual int32_t Receive(uint8_t* buffer, int32_t size);
  // Sends the whole text; the number of bytes sent.
  virtual int32_t SendText(const char* text);

  // Makes an IPv4 socket of the type and protocol (the transport asks for a
  // datagram socket over UDP). False when the system refuses.
  bool Create(int type, int protocol);
  // Makes the wake-up handle that Wake uses, for a socket that a thread
  // will wait on; false when the system refuses.
  bool EnableWake();
  // 0 on success, -1 on failure.
  int32_t Bind(const sSocketAddress& address);
  // setsockopt with a 4-byte integer value; 0 on success, -1 on failure.
  int32_t SetOption(int level, int name, int value);
  // getsockopt of a 4-byte integer value; 0 on success, -1 on failure.
  int32_t GetOption(int level, int name, int& value) const;
  // Receives only what arrives on the interface; false when refused.
  bool BindToDevice(const std::string& interfaceName);
  // Asks for the destination address and arrival interface of each datagram
  // (sReceiveInfo); false when refused.
  bool EnablePacketInfo();
  // Asks for the kernel's count of datagrams dropped on a full receive
  // buffer with each datagram (sReceiveInfo::KernelDrops); false when
  // refused.
  bool EnableDropCount();
  // Asks for a receive buffer of this size, past the system's limit where
  // the process may; the size granted (the kernel counts its own overhead
  // in it), 0 on failure.
  int32_t SetReceiveBuffer(int32_t bytes);

  // Waits at most timeoutSeconds for one datagram and returns its length.
  // Returns 0 when there is no socket, nothing arrived, the wait was woken
  // (Wake), the receive failed, the datagram was empty, or it was longer
  // than size (such a datagram is dropped whole, never passed on cut).
  int32_t ReceiveFrom(uint8_t* buffer, int32_t size, sSocketAddress& from, double timeoutSeconds,
                      sReceiveInfo* info = nullptr);
  // Sends one datagram; the number of bytes sent, 0 on failure or without a
  // socket. With a source address the datagram leaves from that address.
  int32_t SendTo(const uint8_t* data, int32_t length, const sSocketAddress& to,
                 uint32_t sourceAddress = 0);
  // Ends a ReceiveFrom waiting in another thread (or the next one to start);
  // nothing without a wake-up handle.
  void Wake();
  void Close();

  bool IsOpen() const { return mHandle.load() >= 0; }
  int Handle() const { return mHandle.load(); }
  // Datagrams dropped because they did not fit the receive buffer.
  uint64_t OversizeDrops() const { return mOversizeDrops.load(); }

 private:
  // -1: no socket (descriptor 0 is a valid one).
  std::atomic<int> mHandle{-1};
  std::atomic<int> mWakeHandle{-1};
  std::atomic<uint64_t> mOversizeDrops{0};
};

}  // namespace CameraLibrary
