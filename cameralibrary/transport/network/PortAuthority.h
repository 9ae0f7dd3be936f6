#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <deque>
#include <mutex>

#include "cameralibrary/platform/Singleton.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

// Hands every Ethernet input its own host port, process-wide, from 13100
// upward in the order inputs are created. A port given back when its input
// is gone is handed out again (the oldest given back first) before a new one
// is taken, so devices that come and go do not use up the range.
class cPortAuthority : public Singleton<cPortAuthority> {
 public:
  // A port given back earlier, else the next new one; 0 once every port up
  // to 65535 is in use.
  int32_t TakePort();
  // Gives back a port whose socket is closed. A port not handed out, or
  // given back already, is ignored.
  void ReturnPort(int32_t port);
  // Ports given back and not yet handed out again.
  size_t ReturnedCount();

 private:
  friend class Singleton<cPortAuthority>;
  cPortAuthority() = default;

  std::mutex mLock;
  int32_t mNextPort = kFirstHostPort;
  std::deque<int32_t> mReturned;
};

}  // namespace CameraLibrary
