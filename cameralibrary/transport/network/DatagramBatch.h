#pragma once

#include "cameralibrary/platform/Internal.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace CameraLibrary {

// Receives a socket's datagrams in batches: one system call waits for the
// first datagram and takes, with it, every datagram already waiting, up to
// kSlots. A busy stream then costs a fraction of a system call per datagram,
// and a paced one a single call per datagram, as a bare receive loop does.
//
// Another thread ends a wait by having the socket send a datagram to
// itself; those datagrams are taken like any other and reported empty. The
// socket wakes itself, rather than through a second socket or handle,
// because only it is sure to be in the network namespace it receives in.
//
// Slots are not cleared between datagrams: a reader gets each datagram with
// its length and must read no further. As a second line, the few bytes
// after each datagram are zeroed, so that a reader that strays a little
// past a short datagram finds zeros, never the bytes of an earlier one.
class cDatagramBatch {
 public:
  static constexpr unsigned kSlots = 32;

  // slotBytes: the longest datagram taken; longer ones are dropped whole.
  explicit cDatagramBatch(size_t slotBytes);
  ~cDatagramBatch();
  cDatagramBatch(const cDatagramBatch&) = delete;
  cDatagramBatch& operator=(const cDatagramBatch&) = delete;

  // Learns the address the bound socket socketHandle receives on, for its
  // wake-ups; false when it has none.
  bool Open(int socketHandle);
  // Waits at most timeoutSeconds (not at all for 0) for a datagram or a
  // wake-up, then takes the datagrams waiting on the socket; how many slots
  // were filled (0 after the time limit or when the call failed). Wake-ups,
  // empty datagrams and those too long have length 0.
  unsigned Receive(int socketHandle, double timeoutSeconds);
  // Ends a Receive on socketHandle under way in another thread, or the next
  // one to start. The caller keeps the socket open meanwhile.
  void Wake(int socketHandle);

  const uint8_t* Data(unsigned slot) const { return mBuffer.data() + slot * mSlotBytes; }
  int32_t Length(unsigned slot) const { return mLengths[slot]; }
  // The sender's address in network byte order.
  uint32_t Source(unsigned slot) const { return mSources[slot].sin_addr.s_addr; }

  // Datagrams dropped because they did not fit a slot.
  uint64_t OversizeDrops() const { return mOversizeDrops.load(std::memory_order_relaxed); }
  // Receive calls that took at least one datagram, and datagrams taken; may
  // be read from any thread.
  uint64_t Batches() const { return mBatches.load(std::memory_order_relaxed); }
  uint64_t Datagrams() const { return mDatagrams.load(std::memory_order_relaxed); }

 private:
  const size_t mSlotBytes;
  // One extra slot's worth at the end holds the zeroed tail of the last slot.
  std::vector<uint8_t> mBuffer;
  std::array<mmsghdr, kSlots> mMessages{};
  std::array<iovec, kSlots> mParts{};
  std::array<sockaddr_in, kSlots> mSources{};
  std::array<int32_t, kSlots> mLengths{};
  // The socket's own address: where wake-ups go and come from. Written by
  // Open before the receiving thread starts, read-only afterwards.
  sockaddr_in mOwnAddress{};
  std::atomic<bool> mOpen{false};
  // The receive time limit last given to the socket, in microseconds.
  int64_t mTimeoutMicroseconds = -1;
  std::atomic<uint64_t> mOversizeDrops{0};
  std::atomic<uint64_t> mBatches{0};
  std::atomic<uint64_t> mDatagrams{0};
};

}  // namespace CameraLibrary
