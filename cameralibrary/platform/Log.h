#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <string>

namespace CameraLibrary {

// Writes one line for the user to standard error, prefixed with the library's
// name: a device found, brought up or lost, an upload that failed. The texts
// the system itself prints (overlay, message boxes) do not go through here.
// Safe to call from any thread; lines from different threads never interleave.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Debug lines a user turns on with the environment variable CAMLIB_LOG: a
// comma-separated list of category names ("discovery,usb,frames"), or
// "debug" (or "all") for every category. Unset or empty: none, the default.
enum class eLogCategory : uint32_t {
  Discovery = 1u << 0,  // network announcements and address assignment, USB arrivals
  Usb = 1u << 1,        // USB transfers and their errors
  Network = 1u << 2,    // commands to network devices sent again
  Frames = 1u << 3,     // frames dropped or left incomplete
};

// The categories a CAMLIB_LOG value turns on, as a mask of eLogCategory bits.
// Names that are no category are put in unknown (comma-separated) when given.
uint32_t ParseLogCategories(const char* value, std::string* unknown = nullptr);

// Whether lines of the category are written. CAMLIB_LOG is read once, on the
// first call from any thread.
bool LogEnabled(eLogCategory category);

// A debug line, "cameralibrary: [category] text", when the category is on.
void LogDebug(eLogCategory category, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace CameraLibrary
