#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <cstdint>

namespace CameraLibrary {

// A sequential (time-based) UUID from the operating system, in its 16 bytes.
void NewSequentialUuid(uint8_t bytes[16]);

// Random bytes from the operating system's generator.
void RandomBytes(void* buffer, size_t length);
// A random 32-bit value.
uint32_t RandomValue();

}  // namespace CameraLibrary
