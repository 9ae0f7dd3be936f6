#pragma once

#include "cameralibrary/platform/Internal.h"

namespace CameraLibrary {

// Hands memory the program has freed back to the system where the allocator
// keeps it for reuse. A camera frees tens of megabytes when it goes (its
// assembler, its frame pool), spread over the heaps of the threads that
// allocated them; without this, a process that sees devices come and go
// keeps that memory resident for good.
void ReturnFreedMemory();

}  // namespace CameraLibrary
