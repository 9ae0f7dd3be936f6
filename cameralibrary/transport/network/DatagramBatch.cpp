#include "transport/network/DatagramBatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace CameraLibrary {

namespace {

// Bytes zeroed after each datagram: more than any fixed header a reader of
// device datagrams looks at.
constexpr size_t kGuardBytes = 64;

int TimeoutMilliseconds(double seconds) {
  if (!(seconds > 0)) {
    return 0;
  }
  return static_cast<int>(std::min(std::ceil(seconds * 1000.0), 3600000.0));
}

}  // namespace

cDatagramBatch::cDatagramBatch(size_t slotBytes)
    : mSlotBytes(slotBytes), mBuffer(slotBytes * kSlots + kGuardBytes, 0) {
  for (unsigned i = 0; i < kSlots; ++i) {
    mParts[i] = iovec{mBuffer.data() + i * mSlotBytes, mSlotBytes};
  }
}

cDatagramBatch::~cDatagramBatch() {
  const int wake = mWakeHandle.exchange(-1);
  if (wake >= 0) {
    ::close(wake);
  }
}

bool cDatagramBatch::Open() {
  if (mWakeHandle.load() >= 0) {
    return true;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    return false;
  }
  mWakeHandle.store(wake);
  return true;
}

cDatagramBatch::eWait cDatagramBatch::Wait(int socketHandle, double timeoutSeconds) {
  if (socketHandle < 0) {
    return eWait::Timeout;
  }
  const int wake = mWakeHandle.load();
  pollfd waits[2] = {{socketHandle, POLLIN, 0}, {wake, POLLIN, 0}};
  const int ready = poll(waits, wake >= 0 ? 2 : 1, TimeoutMilliseconds(timeoutSeconds));
  if (ready <= 0) {
    return eWait::Timeout;
  }
  if (wake >= 0 && (waits[1].revents & POLLIN) != 0) {
    uint64_t count;
    // Drained so that the next wait sleeps again.
    (void)!read(wake, &count, sizeof(count));
    return eWait::Woken;
  }
  if ((waits[0].revents & POLLIN) != 0) {
    return eWait::Readable;
  }
  if ((waits[0].revents & POLLERR) != 0) {
    // A pending error would end every later wait at once: read it away.
    int error = 0;
    socklen_t length = sizeof(error);
    getsockopt(socketHandle, SOL_SOCKET, SO_ERROR, &error, &length);
  }
  return eWait::Timeout;
}

unsigned cDatagramBatch::Receive(int socketHandle) {
  if (socketHandle < 0) {
    return 0;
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
  const int got = recvmmsg(socketHandle, mMessages.data(), kSlots, MSG_DONTWAIT, nullptr);
  if (got <= 0) {
    return 0;
  }
  const auto count = static_cast<unsigned>(got);
  for (unsigned i = 0; i < count; ++i) {
    const bool cut = (mMessages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    const bool fromIPv4 = mMessages[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) &&
                          mSources[i].sin_family == AF_INET;
    if (cut) {
      mOversizeDrops.fetch_add(1, std::memory_order_relaxed);
    }
    const size_t n = cut || !fromIPv4 ? 0 : mMessages[i].msg_len;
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

void cDatagramBatch::Wake() {
  const int wake = mWakeHandle.load();
  if (wake >= 0) {
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof(one));
  }
}

}  // namespace CameraLibrary
