// The viewer program with an emulated colour video camera (revision 37) on a
// real network (needs root): the viewer decodes the camera's H.264 and the
// screen shows the emulator's coloured scene (its background and its disc
// colours), moving from one screenshot to the next.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "NetworkHarness.h"
#include "WindowTestSupport.h"
#include "network/ColourDevice.h"

namespace Viewer {
namespace {

using namespace std::chrono_literals;
using CameraLibrary::Testing::cEmulatorProcess;
using CameraLibrary::Testing::cTestNetwork;

constexpr char kWindowTitle[] = "Camera Viewbench Application";
constexpr char kSerial[] = "C3710";
// How far a screen channel may be from the scene's colour: the codec's 4:2:0
// sampling and the viewer's scaling blur the colours a little.
constexpr int kColourTolerance = 30;

bool Near(uint32_t pixel, const std::array<uint8_t, 3>& colour) {
  const int rgb[3] = {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                      static_cast<int>(pixel & 0xFF)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(rgb[c] - colour[c]) > kColourTolerance) {
      return false;
    }
  }
  return true;
}

// Where the pixels of a colour are on a screenshot.
struct sColourSpread {
  int Pixels = 0;
  double X = 0;
  double Y = 0;
};

sColourSpread Spread(const Testing::sImage& shot, const std::array<uint8_t, 3>& colour) {
  sColourSpread spread;
  for (int y = 0; y < shot.Height; ++y) {
    for (int x = 0; x < shot.Width; ++x) {
      if (Near(shot.At(x, y), colour)) {
        ++spread.Pixels;
        spread.X += x;
        spread.Y += y;
      }
    }
  }
  if (spread.Pixels > 0) {
    spread.X /= spread.Pixels;
    spread.Y /= spread.Pixels;
  }
  return spread;
}

// The disc colours looked for: all but the near-white one, which the
// overlay's text also has. The window is larger than the test display, so
// only the discs on the visible part of the picture can be seen; at least
// this many of them must be.
constexpr int kCheckedDiscs[] = {0, 1, 2, 4};
constexpr int kLeastVisibleDiscs = 2;
constexpr int kLeastDiscPixels = 40;

std::string Describe(const Testing::sImage& shot) {
  std::ostringstream text;
  text << shot.Width << " x " << shot.Height << ": background "
       << Spread(shot, DeviceEmulator::kColourBackground).Pixels << " pixels";
  for (int k : kCheckedDiscs) {
    const sColourSpread disc = Spread(shot, DeviceEmulator::kColourDiscs[k]);
    text << ", disc " << k << " " << disc.Pixels << " pixels at (" << disc.X << ", " << disc.Y
         << ")";
  }
  return text.str();
}

bool Visible(const sColourSpread& disc) {
  return disc.Pixels >= kLeastDiscPixels;
}

// Whether the screen shows the scene: mostly background, and discs in their
// colours.
bool ShowsTheScene(const Testing::sImage& shot) {
  if (shot.Width <= 0 || shot.Height <= 0) {
    return false;
  }
  const int total = shot.Width * shot.Height;
  if (Spread(shot, DeviceEmulator::kColourBackground).Pixels < total / 2) {
    return false;
  }
  int visible = 0;
  for (int k : kCheckedDiscs) {
    visible += Visible(Spread(shot, DeviceEmulator::kColourDiscs[k])) ? 1 : 0;
  }
  return visible >= kLeastVisibleDiscs;
}

TEST(ViewerColourCameraTest, ScreenShowsTheColourSceneMoving) {
  if (!CameraLibrary::Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(
      network, {"--device", std::string("revision=37,serial=") + kSerial, "--frame-rate", "30"});
  ASSERT_TRUE(emulator.Ready());
  Testing::cChildProcess viewer({"ip", "netns", "exec", network.HostNamespace(), VIEWER_PROGRAM});
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = Testing::WaitForWindow(kWindowTitle);
  ASSERT_NE(window, 0u) << "no window titled \"Camera Viewbench Application\"";
  ASSERT_FALSE(emulator.WaitForLine(std::string("streaming ") + kSerial + " video", 60s).empty())
      << "the viewer did not start the colour camera";

  // The first screenshot that shows the scene (the window takes the
  // picture's size, larger than the test display: what is on the screen).
  Testing::sImage first;
  const auto end = std::chrono::steady_clock::now() + 30s;
  do {
    std::this_thread::sleep_for(200ms);
    first = Testing::VisibleScreenshot(window);
  } while (!ShowsTheScene(first) && std::chrono::steady_clock::now() < end);
  ASSERT_TRUE(ShowsTheScene(first)) << Describe(first);

  // Two seconds on, every disc has moved along its orbit (by several
  // percent of the window) and the scene is still shown. On a slow build the
  // emulator's encoder can leave gaps long enough for the viewer to show "No
  // Frame Data" between pictures, so the next screenshot with the scene is
  // taken.
  std::this_thread::sleep_for(2s);
  Testing::sImage second;
  const auto secondEnd = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    second = Testing::VisibleScreenshot(window);
    if (ShowsTheScene(second) || std::chrono::steady_clock::now() >= secondEnd) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ShowsTheScene(second)) << Describe(second);
  ASSERT_EQ(second.Width, first.Width);
  const double least = 0.01 * std::min(first.Width, first.Height);
  int moved = 0;
  int seen = 0;
  for (int k : kCheckedDiscs) {
    const sColourSpread before = Spread(first, DeviceEmulator::kColourDiscs[k]);
    const sColourSpread after = Spread(second, DeviceEmulator::kColourDiscs[k]);
    if (!Visible(before) || !Visible(after)) {
      continue;
    }
    ++seen;
    moved += std::hypot(after.X - before.X, after.Y - before.Y) > least ? 1 : 0;
  }
  EXPECT_GE(seen, kLeastVisibleDiscs) << Describe(first) << "\n" << Describe(second);
  EXPECT_EQ(moved, seen) << Describe(first) << "\n" << Describe(second);

  int status = -1;
  Testing::HoldKeyUntil(
      window, "Escape", [&] { return (status = viewer.WaitForExit(100ms)) >= 0; }, 20s);
  EXPECT_EQ(status, 0) << "the viewer did not end cleanly on Escape";
}

}  // namespace
}  // namespace Viewer
