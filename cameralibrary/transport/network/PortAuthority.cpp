#include "transport/network/PortAuthority.h"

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
  if (mNextPort > kLastHostPort) {
    return 0;
  }
  return mNextPort++;
}

}  // namespace CameraLibrary
