// An emulated camera power-cycled again and again against one running camera
// manager: every cycle ends with a new camera Initialized, and the process's
// threads, file descriptors and resident memory stay near the first cycle's.
// CAMLIB_CYCLES sets the number of cycles (12 by default).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedCameraRig.h"
#include "support/ProcessFigures.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatedCameraRig;
using Testing::kUnderSanitizer;
using Testing::ReadProcessFigures;
using Testing::sProcessFigures;

constexpr int kDefaultCycles = 12;

int EnvironmentCount(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int count = text != nullptr ? std::atoi(text) : fallback;
  return count > 0 ? count : fallback;
}

TEST(NetworkCameraCyclesTest, PowerCycledCameraComesBackEveryTimeWithoutGrowingTheProcess) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  // CAMLIB_CYCLES cycles in all, shared by CAMLIB_CYCLE_CAMERAS emulated
  // cameras power-cycled together (one by default): a cycle is one camera
  // lost and back, so a long run can go several times faster.
  const int cameras = std::min(EnvironmentCount("CAMLIB_CYCLE_CAMERAS", 1), 32);
  const int cycles = EnvironmentCount("CAMLIB_CYCLES", kDefaultCycles);
  const int rounds = (cycles + cameras - 1) / cameras;
  std::vector<std::string> serials;
  std::vector<std::string> arguments;
  for (int i = 0; i < cameras; ++i) {
    serials.push_back("M" + std::to_string(2001 + i));
    arguments.insert(arguments.end(), {"--device", "revision=11,serial=" + serials.back()});
  }
  cEmulatedCameraRig rig;
  ASSERT_TRUE(rig.Start(arguments));

  sProcessFigures first;
  // Identities, not addresses: a new camera may take the old one's memory.
  std::vector<sCameraIdentity> previous(serials.size());
  // The cameras of the round before: gone for good once their devices are
  // back as new cameras.
  std::vector<std::weak_ptr<Camera>> retired(serials.size());
  const auto start = std::chrono::steady_clock::now();
  auto roundStart = start;
  for (int round = 1; round <= rounds; ++round) {
    for (size_t i = 0; i < serials.size(); ++i) {
      // A camera other than the last one: the device came back as a new one.
      std::shared_ptr<Camera> camera = rig.WaitForCamera(
          serials[i],
          [&](const Camera& c) { return !(c.Identity() == previous[i]) && c.IsInitialized(); },
          60s);
      ASSERT_NE(camera, nullptr) << serials[i] << " did not end round " << round
                                 << " in Initialized";
      previous[i] = camera->Identity();
      EXPECT_TRUE(Testing::Eventually([&] { return retired[i].expired(); }, 5s))
          << "the camera " << serials[i] << " lost before round " << round << " still exists";
      retired[i] = camera;
    }
    // The test's own record of the emulator's command lines would grow.
    rig.Emulator().ForgetLines();
    const auto now = std::chrono::steady_clock::now();
    const sProcessFigures resources = ReadProcessFigures();
    if (round == 1) {
      first = resources;
    }
    const int done = round * cameras;
    if (round == 1 || round == rounds || (done / 10) != ((done - cameras) / 10)) {
      std::printf("cycle %d: %.2f s, %s, %d inputs\n", done,
                  std::chrono::duration<double>(now - roundStart).count(),
                  Testing::Describe(resources).c_str(), rig.Transport().InputCount());
      std::fflush(stdout);
    }
    roundStart = now;
    if (round < rounds) {
      // The devices forget everything and announce themselves again; the
      // manager loses the old cameras once the devices have been silent.
      ASSERT_TRUE(rig.Emulator().Signal(SIGUSR1));
    }
  }
  const sProcessFigures last = ReadProcessFigures();
  std::printf("%d cycles (%d cameras, %d rounds) in %.1f s; first round: %s; last: %s\n",
              rounds * cameras, cameras, rounds,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              Testing::Describe(first).c_str(), Testing::Describe(last).c_str());
  // The lost cameras' threads and sockets are gone (a retired camera is let
  // go by the manager's thread a moment after the loss, its input by the
  // transport's next scan): a few per camera may still be on their way.
  EXPECT_LE(last.Threads, first.Threads + 2 * cameras);
  EXPECT_LE(last.Descriptors, first.Descriptors + 2 * cameras);
  if (!kUnderSanitizer) {
    // Each camera's 12.8 MB assembler and frame pool go back. What the
    // program holds is checked; resident memory is printed, as the allocator
    // keeps some freed memory for reuse (more with more threads' heaps).
    EXPECT_LE(last.HeapInUseKB, first.HeapInUseKB + 16 * 1024) << Testing::Describe(last);
  }
}

}  // namespace
}  // namespace CameraLibrary
