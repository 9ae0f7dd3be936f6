/*
 * Hands out host ports under one lock: ports given back leave the queue first in, first out, and
 * only when the queue is empty does the counter advance toward 65535.
 */
#include "cameralibrary/transport/network/PortAuthority.h"

#include <algorithm>

namespace CameraLibrary {

int32_t cPortAuthority::TakePort() {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mReturned.empty()) {
    const int32_t port = mReturned.front();
    mReturned.pop_front();
    return port;
  }
  if (mNextPort > kLastHostPort) {
    return 0;
  }
  return mNextPort++;
}

void cPortAuthority::ReturnPort(int32_t port) {
  std::lock_guard<std::mutex> lock(mLock);
  // Rejects ports below the range, ports the counter has not reached yet (never issued), and ports
  // already queued.
  if (port < kFirstHostPort || port >= mNextPort ||
      std::find(mReturned.begin(), mReturned.end(), port) != mReturned.end()) {
    return;
  }
  mReturned.push_back(port);
}

size_t cPortAuthority::ReturnedCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mReturned.size();
}

}  // namespace CameraLibrary
