#pragma once

namespace CameraLibrary {

// Writes one line for the user to standard error, prefixed with the library's
// name: a device found, brought up or lost, an upload that failed. The texts
// the system itself prints (overlay, message boxes) do not go through here.
// Safe to call from any thread; lines from different threads never interleave.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace CameraLibrary
