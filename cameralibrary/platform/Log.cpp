/*
 * Formats log lines and decides which debug categories are enabled. LogMessage writes
 * unconditionally. LogDebug first checks the category against the mask parsed once from
 * CAMLIB_LOG, then tags the line with the category's name. Both build the whole line in one buffer
 * before a single fputs.
 */
#include "cameralibrary/platform/Log.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace CameraLibrary {

namespace {

struct sCategoryName {
  const char* Name;
  eLogCategory Category;
};
constexpr sCategoryName kCategoryNames[] = {
    {"discovery", eLogCategory::Discovery},
    {"usb", eLogCategory::Usb},
    {"network", eLogCategory::Network},
    {"frames", eLogCategory::Frames},
};
constexpr uint32_t kAllCategories = 0xFFFFFFFFu;

// Writes "cameralibrary: " + tag + the formatted text + '\n' in one call, so
// that the stream's own lock keeps concurrent lines apart.
void WriteLine(const char* tag, const char* format, va_list arguments) {
  char line[1024];
  size_t length = static_cast<size_t>(std::snprintf(line, sizeof(line), "cameralibrary: %s", tag));
  const size_t room = sizeof(line) - length - 1;  // keep one byte for '\n'
  const int written = std::vsnprintf(line + length, room + 1, format, arguments);
  // A formatting error drops the line entirely; nothing is written.
  if (written < 0) {
    return;
  }
  length += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room;
  line[length++] = '\n';
  line[length] = '\0';
  std::fputs(line, stderr);
}

// A category with no entry in the table is tagged "debug".
const char* CategoryName(eLogCategory category) {
  for (const sCategoryName& entry : kCategoryNames) {
    if (entry.Category == category) {
      return entry.Name;
    }
  }
  return "debug";
}

uint32_t EnabledCategories() {
  // A function-local static: initialised once, thread-safe.
  static const uint32_t enabled = [] {
    std::string unknown;
    // An unset variable gives mask 0, so every LogDebug returns after one load. Unknown names are
    // reported once on stderr, but the known names in the same value still apply.
    const uint32_t mask = ParseLogCategories(std::getenv("CAMLIB_LOG"), &unknown);
    if (!unknown.empty()) {
      std::fprintf(stderr,
                   "cameralibrary: CAMLIB_LOG: no such category: %s (known: debug, all, "
                   "discovery, usb, network, frames)\n",
                   unknown.c_str());
    }
    return mask;
  }();
  return enabled;
}

}  // namespace

void LogMessage(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteLine("", format, arguments);
  va_end(arguments);
}

// Splits the value on commas, trims spaces and tabs, and ORs in each known name's bit. For
// example, " Usb, frames ,bogus" gives Usb | Frames = 0xA with unknown set to "bogus". Empty
// entries such as ",," are skipped. "debug" or "all" sets all 32 bits, and later names cannot
// clear any of them.
uint32_t ParseLogCategories(const char* value, std::string* unknown) {
  if (value == nullptr) {
    return 0;
  }
  uint32_t mask = 0;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    // Once no comma remains, rest becomes empty, which ends the loop after this name.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
      name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
      name.remove_suffix(1);
    }
    if (name.empty()) {
      continue;
    }
    // Names are matched without regard to case: "Debug", "USB".
    std::string lower(name);
    for (char& c : lower) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // name now views lower, which lives until the end of this iteration.
    name = lower;
    if (name == "debug" || name == "all") {
      mask = kAllCategories;
      continue;
    }
    bool known = false;
    for (const sCategoryName& entry : kCategoryNames) {
      if (name == entry.Name) {
        mask |= static_cast<uint32_t>(entry.Category);
        known = true;
      }
    }
    // An unknown name given twice is appended twice.
    if (!known && unknown != nullptr) {
      if (!unknown->empty()) {
        unknown->append(",");
      }
      unknown->append(name);
    }
  }
  return mask;
}

bool LogEnabled(eLogCategory category) {
  return (EnabledCategories() & static_cast<uint32_t>(category)) != 0;
}

void LogDebug(eLogCategory category, const char* format, ...) {
  if (!LogEnabled(category)) {
    return;
  }
  // 32 bytes hold the longest tag, "[discovery] ".
  char tag[32];
  std::snprintf(tag, sizeof(tag), "[%s] ", CategoryName(category));
  va_list arguments;
  va_start(arguments, format);
  WriteLine(tag, format, arguments);
  va_end(arguments);
}

}  // namespace CameraLibrary
