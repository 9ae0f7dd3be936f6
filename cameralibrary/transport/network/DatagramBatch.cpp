#include "cameralibrary/transport/network/DatagramBatch.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace CameraLibrary {

namespace {

// Bytes zeroed after each datagram: more than any fixed header a reader of
// device datagrams looks at.
constexpr size_t kGuardBytes = 64;

}  // namespace

cDatagramBatch::cDatagramBatch(size_t slotBytes)
    : mSlotBytes(slotBytes), mBuffer(slotBytes * kSlots + kGuardBytes, 0) {
  for (unsigned i = 0; i < kSlots; ++i) {
    mParts[i] = iovec{mBuffer.data() + i * mSlotBytes, mSlotBytes};
  }
}

cDatagramBatch::~cDatagramBatch() = default;

bool cDatagramBatch::Open(int socketHandle) {
  if (mOpen.load()) {
    return true;
  }
  sockaddr_in own{};
  socklen_t length = sizeof(own);
  if (socketHandle < 0 ||
      getsockname(socketHandle, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
      own.sin_family != AF_INET || own.sin_port == 0) {
    return false;
  }
  if (own.sin_addr.s_addr == htonl(INADDR_ANY)) {
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  mOwnAddress = own;
  mOpen.store(true);
  return true;
}

unsigned cDatagramBatch::Receive(int socketHandle, double timeoutSeconds) {
  if (socketHandle < 0) {
    return 0;
  }
  int flags = MSG_DONTWAIT;
  if (timeoutSeconds > 0) {
    // The socket's own time limit bounds the wait for the first datagram;
    // set only when it changes.
    const auto microseconds =
        static_cast<int64_t>(std::min(std::ceil(timeoutSeconds * 1e6), 3600e6));
    if (microseconds != mTimeoutMicroseconds) {
      const timeval limit{static_cast<time_t>(microseconds / 1000000),
                          static_cast<suseconds_t>(microseconds % 1000000)};
      if (setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0) {
        mTimeoutMicroseconds = microseconds;
      }
    }
    if (mTimeoutMicroseconds == microseconds) {
      flags = MSG_WAITFORONE;
    }
  }
  for (unsigned i = 0; i < kSlots; ++i) {
    msghdr& header = mMessages[i].msg_hdr;
    header = msghdr{};
    header.msg_name = &mSources[i];
    header.msg_namelen = sizeof(sockaddr_in);
    header.msg_iov = &mParts[i];
    header.msg_iovlen = 1;
    mMessages[i].msg_len = 0;
  }
  const int got = recvmmsg(socketHandle, mMessages.data(), kSlots, flags, nullptr);
  if (got <= 0) {
    return 0;
  }
  const auto count = static_cast<unsigned>(got);
  for (unsigned i = 0; i < count; ++i) {
    const bool cut = (mMessages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    const bool fromIPv4 = mMessages[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) &&
                          mSources[i].sin_family == AF_INET;
    const bool wakeUp = fromIPv4 && mSources[i].sin_port == mOwnAddress.sin_port &&
                        mSources[i].sin_addr.s_addr == mOwnAddress.sin_addr.s_addr;
    if (cut && !wakeUp) {
      mOversizeDrops.fetch_add(1, std::memory_order_relaxed);
    }
    const size_t n = cut || !fromIPv4 || wakeUp ? 0 : mMessages[i].msg_len;
    mLengths[i] = static_cast<int32_t>(n);
    // The guard after the datagram; for the last slot it lies in the spare
    // bytes at the end of the buffer.
    uint8_t* tail = mBuffer.data() + i * mSlotBytes + n;
    std::memset(tail, 0,
                std::min(kGuardBytes, mSlotBytes - n + (i + 1 == kSlots ? kGuardBytes : 0)));
  }
  mBatches.fetch_add(1, std::memory_order_relaxed);
  mDatagrams.fetch_add(count, std::memory_order_relaxed);
  return count;
}

void cDatagramBatch::Wake(int socketHandle) {
  if (socketHandle < 0 || !mOpen.load()) {
    return;
  }
  const uint8_t nothing = 0;
  // A full receive buffer may refuse it; the wait then ends at its limit.
  (void)!sendto(socketHandle, &nothing, sizeof(nothing), MSG_DONTWAIT,
                reinterpret_cast<const sockaddr*>(&mOwnAddress), sizeof(mOwnAddress));
}

}  // namespace CameraLibrary
