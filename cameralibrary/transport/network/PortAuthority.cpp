#include "cameralibrary/transport/network/PortAuthority.h"

#include <algorithm>

namespace CameraLibrary {

namespace {

// Made before main. Statics end in the reverse order of their making, and
// the Ethernet manager, whose discovery threads take ports until it is
// destroyed at exit, is made after main has started: so the authority
// outlives it.
[[maybe_unused]] const bool kMadeBeforeMain = (cPortAuthority::Instance(), true);

}  // namespace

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
