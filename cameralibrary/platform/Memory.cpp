#include "cameralibrary/platform/Memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace CameraLibrary {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  // Releases the free pages of every heap, not only the top of the main one.
  malloc_trim(0);
#endif
}

}  // namespace CameraLibrary
