#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace DeviceEmulator {

// SHA-256 (FIPS 180-4), fed in pieces of any size. The emulator prints the
// digest of every image it receives, so that a test can tell which bytes a
// host uploaded without comparing megabytes.
class cSha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  cSha256();
  void Update(const uint8_t* data, size_t length);
  // The digest of everything fed so far; the object starts over afterwards.
  Digest Finish();

  static std::string Hex(const Digest& digest);
  static std::string HexOf(const uint8_t* data, size_t length);

 private:
  void Reset();
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> mState{};
  std::array<uint8_t, 64> mBlock{};
  size_t mBlockUsed = 0;
  uint64_t mTotalBytes = 0;
};

}  // namespace DeviceEmulator
