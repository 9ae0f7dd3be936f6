#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace CameraLibrary {

void LogMessage(const char* format, ...) {
  // The whole line is composed first and written with one call, so that the
  // stream's own lock keeps concurrent lines apart.
  char line[1024];
  constexpr char kPrefix[] = "cameralibrary: ";
  std::memcpy(line, kPrefix, sizeof(kPrefix) - 1);
  const size_t prefixLength = sizeof(kPrefix) - 1;
  const size_t room = sizeof(line) - prefixLength - 1;  // keep one byte for '\n'

  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(line + prefixLength, room + 1, format, arguments);
  va_end(arguments);
  if (written < 0) {
    return;
  }
  size_t length = prefixLength + (static_cast<size_t>(written) < room ? written : room);
  line[length++] = '\n';
  line[length] = '\0';
  std::fputs(line, stderr);
}

}  // namespace CameraLibrary
