// What the test process holds, read from /proc/self: for tests that check a
// long run or a flood leaves no threads, descriptors or memory behind.
#pragma once

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace CameraLibrary::Testing {

// Under a sanitizer resident memory says little: shadow memory and the
// sanitizer's allocator keep what the program has given back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

struct sProcessFigures {
  long Threads = 0;
  long Descriptors = 0;
  long ResidentKB = 0;
  // What the program holds allocated on the heap (the allocator's own
  // count): resident memory also counts what the allocator keeps for reuse.
  long HeapInUseKB = 0;
};

// A numeric field of /proc/self/status ("Threads", "VmRSS"); -1 when absent.
inline long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      return std::stol(line.substr(name.size() + 1));
    }
  }
  return -1;
}

inline sProcessFigures ReadProcessFigures() {
  sProcessFigures figures;
  figures.Threads = StatusField("Threads");
  figures.ResidentKB = StatusField("VmRSS");
  const struct mallinfo2 heap = mallinfo2();
  figures.HeapInUseKB = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++figures.Descriptors;
  }
  return figures;
}

inline std::string Describe(const sProcessFigures& f) {
  std::ostringstream text;
  text << f.Threads << " threads, " << f.Descriptors << " descriptors, " << f.ResidentKB
       << " kB resident, " << f.HeapInUseKB << " kB heap in use";
  return text.str();
}

}  // namespace CameraLibrary::Testing
