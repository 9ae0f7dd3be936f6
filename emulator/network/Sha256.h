#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace DeviceEmulator {

// SHA-256 digests (nettle's) as the emulator prints them: lowercase hex. The
// emulator prints the digest of every image it receives, so that a test can
// tell which bytes a host uploaded without comparing megabytes.
class cSha256 {
 public:
  static std::string HexOf(const uint8_t* data, size_t length);
};

}  // namespace DeviceEmulator
