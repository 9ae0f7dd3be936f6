// An emulated camera power-cycled again and again against one running camera
// manager: every cycle ends with a new camera Initialized, and the process's
// threads, file descriptors and resident memory stay near the first cycle's.
// CAMLIB_CYCLES sets the number of cycles (20 by default).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "EmulatedCameraRig.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatedCameraRig;

constexpr const char* kSerial = "M2001";
constexpr int kDefaultCycles = 20;

// What the process holds, read from /proc/self.
struct sResources {
  long Threads = 0;
  long Descriptors = 0;
  long ResidentKB = 0;
};

sResources ReadResources() {
  sResources resources;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) {
      resources.Threads = std::stol(line.substr(8));
    } else if (line.rfind("VmRSS:", 0) == 0) {
      resources.ResidentKB = std::stol(line.substr(6));
    }
  }
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++resources.Descriptors;
  }
  return resources;
}

int CycleCount() {
  const char* text = std::getenv("CAMLIB_CYCLES");
  const int count = text != nullptr ? std::atoi(text) : kDefaultCycles;
  return count > 0 ? count : kDefaultCycles;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(NetworkCameraCyclesTest, PowerCycledCameraComesBackEveryTimeWithoutGrowingTheProcess) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  const int cycles = CycleCount();
  cEmulatedCameraRig rig;
  ASSERT_TRUE(rig.Start({"--device", std::string("revision=11,serial=") + kSerial}));

  sResources first;
  // Identities, not addresses: a new camera may take the old one's memory.
  sCameraIdentity previous;
  const auto start = std::chrono::steady_clock::now();
  auto cycleStart = start;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    // A camera other than the last one: the device came back as a new one.
    std::shared_ptr<Camera> camera = rig.WaitForCamera(
        kSerial, [&](const Camera& c) { return !(c.Identity() == previous) && c.IsInitialized(); },
        60s);
    ASSERT_NE(camera, nullptr) << "cycle " << cycle << " did not end in Initialized";
    previous = camera->Identity();
    camera.reset();
    const auto now = std::chrono::steady_clock::now();
    const sResources resources = ReadResources();
    if (cycle == 1) {
      first = resources;
    }
    if (cycle == 1 || cycle == cycles || cycle % 10 == 0) {
      std::printf("cycle %d: %.2f s, threads %ld, descriptors %ld, resident %ld KB\n", cycle,
                  std::chrono::duration<double>(now - cycleStart).count(), resources.Threads,
                  resources.Descriptors, resources.ResidentKB);
      std::fflush(stdout);
    }
    cycleStart = now;
    if (cycle < cycles) {
      // The device forgets everything and announces itself again; the
      // manager loses the old camera once the device has been silent.
      ASSERT_TRUE(rig.Emulator().Signal(SIGUSR1));
    }
  }
  const sResources last = ReadResources();
  std::printf(
      "%d cycles in %.1f s; first cycle: threads %ld, descriptors %ld, resident %ld KB; "
      "last: threads %ld, descriptors %ld, resident %ld KB\n",
      cycles, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
      first.Threads, first.Descriptors, first.ResidentKB, last.Threads, last.Descriptors,
      last.ResidentKB);
  // The lost cameras' threads and sockets are gone (a retired camera is let
  // go by the manager's thread a moment after the loss).
  EXPECT_LE(last.Threads, first.Threads + 2);
  EXPECT_LE(last.Descriptors, first.Descriptors + 2);
  if (!kSanitized) {
    // Each camera's 12.8 MB assembler and frame pool go back; a little heap
    // may stay with the allocator.
    EXPECT_LE(last.ResidentKB, first.ResidentKB + 16 * 1024);
  }
}

}  // namespace
}  // namespace CameraLibrary
