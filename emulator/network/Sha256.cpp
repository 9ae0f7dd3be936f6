/*
 * Hashes a byte range with nettle's SHA-256 and returns the 32-byte digest as 64 lowercase hex
 * characters.
 */
#include "Sha256.h"

#include <nettle/sha2.h>

namespace DeviceEmulator {

std::string cSha256::HexOf(const uint8_t* data, size_t length) {
  sha256_ctx context;
  sha256_init(&context);
  // An empty input skips the update and gives the digest of no data.
  if (length > 0) {
    sha256_update(&context, length, data);
  }
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof(digest), digest);
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof(digest));
  for (const uint8_t byte : digest) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace DeviceEmulator
