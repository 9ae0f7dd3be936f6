#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace CameraLibrary {

// Receives a socket's datagrams in batches: one wait for the socket (or a
// wake-up from another thread), then as many datagrams as are waiting, up
// to kSlots, in one system call. A busy stream then costs a fraction of a
// system call per datagram instead of two.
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

  // Makes the wake-up handle; false when the system refuses.
  bool Open();

  enum class eWait { Timeout, Readable, Woken };
  // Waits at most timeoutSeconds until the socket has a datagram or Wake is
  // called. A wake-up is reported (and cleared) even when a datagram waits
  // too; that datagram is taken by the next Receive.
  eWait Wait(int socketHandle, double timeoutSeconds);
  // Takes the datagrams waiting on the socket, without waiting; how many
  // slots were filled (0 when none was waiting or the call failed).
  // Datagrams that were empty or too long have length 0.
  unsigned Receive(int socketHandle);
  // Ends a Wait under way in another thread, or the next one to start.
  void Wake();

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
  std::atomic<int> mWakeHandle{-1};
  std::atomic<uint64_t> mOversizeDrops{0};
  std::atomic<uint64_t> mBatches{0};
  std::atomic<uint64_t> mDatagrams{0};
};

}  // namespace CameraLibrary
