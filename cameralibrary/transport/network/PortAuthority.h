#pragma once

#include <cstdint>
#include <mutex>

#include "core/Singleton.h"
#include "transport/network/NetworkProtocol.h"

namespace CameraLibrary {

// Hands every Ethernet input its own host port, process-wide, from 13100
// upward in the order inputs are created. A port is never handed out twice
// in a run, even after its input is gone.
class cPortAuthority : public Singleton<cPortAuthority> {
 public:
  // The next port; 0 once every port up to 65535 has been handed out.
  int32_t TakePort();

 private:
  friend class Singleton<cPortAuthority>;
  cPortAuthority() = default;

  std::mutex mLock;
  int32_t mNextPort = kFirstHostPort;
};

}  // namespace CameraLibrary
