#pragma once

// Included first by every header that belongs to the library's inside
// rather than its application interface. The library's own targets, its
// tests and its device emulator define CAMERALIBRARY_INTERNAL; anywhere else
// such a header refuses to be included (the compiler's include chain names
// the header and who included it).
#if !defined(CAMERALIBRARY_INTERNAL)
#error "an internal header of the camera library: include <cameralibrary/CameraLibrary.h>"
#endif
