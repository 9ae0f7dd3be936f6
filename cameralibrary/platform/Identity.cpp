/*
 * Supplies identifiers and randomness from the system: time-based UUIDs from libuuid, and random
 * bytes from getrandom, with std::random_device used when the kernel call fails.
 */
#include "cameralibrary/platform/Identity.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cstring>
#include <random>

namespace CameraLibrary {

void NewSequentialUuid(uint8_t bytes[16]) {
  uuid_t uuid;
  uuid_generate_time(uuid);
  std::memcpy(bytes, uuid, 16);
}

void RandomBytes(void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    // getrandom may return fewer bytes than requested, so the loop advances by what it got until
    // length reaches zero.
    const ssize_t got = getrandom(out, length, 0);
    if (got <= 0) {
      // No kernel generator: fall back to the library's.
      std::random_device device;
      for (; length > 0; --length) {
        *out++ = static_cast<uint8_t>(device());
      }
      return;
    }
    out += got;
    length -= static_cast<size_t>(got);
  }
}

uint32_t RandomValue() {
  uint32_t value = 0;
  RandomBytes(&value, sizeof(value));
  return value;
}

}  // namespace CameraLibrary
