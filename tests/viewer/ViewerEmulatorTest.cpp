// The viewer program with an emulated camera (revision 11, and revision 31
// of the imaging family) on a real network:
// the viewer runs in the host namespace of a test network and the device
// emulator in its device namespace, the window on this test's private X
// display. The screen must show the emulator's markers as discs where its
// ground truth puts them, and the Right arrow key must switch the camera to
// the next video mode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetworkHarness.h"
#include "WindowTestSupport.h"

namespace Viewer {
namespace {

using namespace std::chrono_literals;
using CameraLibrary::Testing::cEmulatorProcess;
using CameraLibrary::Testing::cTestNetwork;
using Testing::cTempPath;
using Testing::HoldKeyUntil;

// A camera the emulator plays: revision 11, and revision 31 of the
// imaging family with its larger sensor.
struct sCameraKind {
  int Revision;
  const char* Serial;
  int Width;
  int Height;
};
// The emulator paces its frames itself: slow enough for the viewer under
// the sanitizers and a loaded machine, fast enough to show movement.
constexpr char kFrameRate[] = "30";
// The truth of the last few seconds of frames is what the screen may show.
constexpr size_t kRecentFrames = 150;

// The camera's object colour 0xFF8C8C as the screen shows it (red and blue
// exchanged by the RGBA upload). No text of the overlay has this colour
// except the corrupt-frame warning, which sits in the top left corner, far
// from every marker.
constexpr uint32_t kDiscColour = 0x8C8CFF;

// How far (in pixels, on either axis) a disc's centre may be from where its
// marker's disc belongs (see Distance).
constexpr double kCentreTolerance = 0.6;

// The viewer starts in object mode (2); its forward ring is 0, 2, 6, 1, 4, 9
// and revisions 11 and 31 support 6, so Right selects MJPEG: frame type
// 0x1003 by the video-type command.
constexpr int kVideoTypeCommand = 17;
constexpr int kMJPEGFrameType = 0x1003;
constexpr char kMJPEGName[] = "mjpeg";

constexpr char kWindowTitle[] = "Camera Viewbench Application";

struct sPoint {
  double X = 0;
  double Y = 0;
};

// One line of the truth file: a frame the emulator sent.
struct sTruthFrame {
  long Frame = -1;
  std::string Mode;
  std::vector<sPoint> Markers;
};

// The complete lines of the truth file for the serial; a line being
// written may be cut short and is left out.
std::vector<sTruthFrame> ReadTruth(const std::string& path, const std::string& wanted) {
  std::vector<sTruthFrame> frames;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string serial;
    sTruthFrame frame;
    size_t count = 0;
    if (!(words >> serial >> frame.Frame >> frame.Mode >> count) || serial != wanted) {
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      sPoint marker;
      double roundness = 0;
      long brightness = 0;
      if (!(words >> marker.X >> marker.Y >> roundness >> brightness)) {
        break;
      }
      frame.Markers.push_back(marker);
    }
    if (frame.Markers.size() == count) {
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

// A 4-connected region of disc-coloured pixels.
struct sComponent {
  sPoint Centre;
  int Pixels = 0;
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

std::vector<sComponent> DiscComponents(const Testing::sImage& image) {
  std::vector<sComponent> components;
  std::vector<bool> seen(image.Pixels.size(), false);
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < image.Height; ++y0) {
    for (int x0 = 0; x0 < image.Width; ++x0) {
      const size_t start = static_cast<size_t>(y0) * image.Width + x0;
      if (seen[start] || image.Pixels[start] != kDiscColour) {
        continue;
      }
      sComponent component{{0, 0}, 0, x0, y0, x0, y0};
      double sumX = 0;
      double sumY = 0;
      seen[start] = true;
      stack.assign(1, {x0, y0});
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        ++component.Pixels;
        sumX += x;
        sumY += y;
        component.Left = std::min(component.Left, x);
        component.Right = std::max(component.Right, x);
        component.Top = std::min(component.Top, y);
        component.Bottom = std::max(component.Bottom, y);
        const std::pair<int, int> neighbours[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : neighbours) {
          if (nx < 0 || ny < 0 || nx >= image.Width || ny >= image.Height) {
            continue;
          }
          const size_t at = static_cast<size_t>(ny) * image.Width + nx;
          if (!seen[at] && image.Pixels[at] == kDiscColour) {
            seen[at] = true;
            stack.emplace_back(nx, ny);
          }
        }
      }
      component.Centre = {sumX / component.Pixels, sumY / component.Pixels};
      components.push_back(component);
    }
  }
  return components;
}

// How far a disc's centre is from where the disc of a marker belongs: the
// disc is drawn around the truncated centroid, up to a pixel up and left of
// the marker, so the expected centre is half a pixel up and left; the
// larger of the two axes' distances.
double Distance(const sPoint& marker, const sPoint& disc) {
  return std::max(std::abs(disc.X - (marker.X - 0.5)), std::abs(disc.Y - (marker.Y - 0.5)));
}

// How well a frame's markers explain the discs: the farthest any marker is
// from its nearest disc, or any disc from its nearest marker. With equal
// counts and markers far apart a small value pairs them one-to-one.
double MatchError(const sTruthFrame& frame, const std::vector<sComponent>& discs) {
  double worst = 0;
  for (const sPoint& marker : frame.Markers) {
    double nearest = INFINITY;
    for (const sComponent& disc : discs) {
      nearest = std::min(nearest, Distance(marker, disc.Centre));
    }
    worst = std::max(worst, nearest);
  }
  for (const sComponent& disc : discs) {
    double nearest = INFINITY;
    for (const sPoint& marker : frame.Markers) {
      nearest = std::min(nearest, Distance(marker, disc.Centre));
    }
    worst = std::max(worst, nearest);
  }
  return worst;
}

// The recent object-mode frame whose markers are closest to the discs.
struct sMatch {
  std::optional<sTruthFrame> Frame;
  double Error = INFINITY;
  // Whether the frame's markers are the discs, one-to-one.
  bool Matches(const std::vector<sComponent>& discs) const {
    return Frame && !discs.empty() && Frame->Markers.size() == discs.size() &&
           Error <= kCentreTolerance;
  }
};

sMatch BestMatch(const std::vector<sTruthFrame>& frames, const std::vector<sComponent>& discs) {
  sMatch best;
  const size_t first = frames.size() - std::min(frames.size(), kRecentFrames);
  for (size_t i = first; i < frames.size(); ++i) {
    const double error = MatchError(frames[i], discs);
    if (frames[i].Mode == "objects" && (!best.Frame || error < best.Error)) {
      best.Frame = frames[i];
      best.Error = error;
    }
  }
  return best;
}

std::string Describe(const std::vector<sComponent>& discs, const sMatch& match) {
  std::ostringstream text;
  text.precision(6);
  text << discs.size() << " discs on the screen:";
  for (const sComponent& disc : discs) {
    text << "\n  (" << disc.Centre.X << ", " << disc.Centre.Y << ") " << disc.Pixels
         << " pixels, box " << disc.Left << "," << disc.Top << " to " << disc.Right << ","
         << disc.Bottom;
    if (match.Frame) {
      double nearest = INFINITY;
      for (const sPoint& marker : match.Frame->Markers) {
        nearest = std::min(nearest, Distance(marker, disc.Centre));
      }
      text << ", " << nearest << " px from where its nearest marker's disc belongs";
    }
  }
  if (match.Frame) {
    text << "\nthe closest recent frame, " << match.Frame->Frame << ", has "
         << match.Frame->Markers.size() << " markers:";
    for (const sPoint& marker : match.Frame->Markers) {
      text << " (" << marker.X << ", " << marker.Y << ")";
    }
  } else {
    text << "\nno recent object-mode frame in the truth file";
  }
  return text.str();
}

// Whether a disc of FillCircle is what the component is: a square box of odd
// side around its centre, filled to about pi / 4.
bool LooksLikeDisc(const sComponent& disc) {
  const int width = disc.Right - disc.Left + 1;
  const int height = disc.Bottom - disc.Top + 1;
  const double fill = static_cast<double>(disc.Pixels) / (width * height);
  return width == height && width % 2 == 1 && width >= 3 && fill > 0.65 && fill < 0.9;
}

std::vector<std::string> VideoTypeCodesSince(const cEmulatorProcess& emulator, size_t from,
                                             const std::string& serial) {
  const std::vector<cEmulatorProcess::sLine> lines = emulator.Lines();
  const std::string prefix =
      std::string("command ") + serial + " " + std::to_string(kVideoTypeCommand) + " ";
  std::vector<std::string> codes;
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].Text.rfind(prefix, 0) == 0) {
      codes.push_back(CameraLibrary::Testing::Words(lines[i].Text).at(3));
    }
  }
  return codes;
}

class ViewerEmulatorTest : public ::testing::TestWithParam<sCameraKind> {};

TEST_P(ViewerEmulatorTest, ScreenShowsTruthMarkersAndRightSwitchesVideoMode) {
  if (!CameraLibrary::Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  const sCameraKind& kind = GetParam();
  const std::string serial = kind.Serial;
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cTempPath truth;
  ASSERT_FALSE(truth.Path().empty());
  cEmulatorProcess emulator(
      network, {"--device", "revision=" + std::to_string(kind.Revision) + ",serial=" + serial,
                "--truth", truth.Path(), "--frame-rate", kFrameRate});
  ASSERT_TRUE(emulator.Ready());

  // `ip netns exec` replaces itself by the viewer, so the child is the
  // viewer.
  Testing::cChildProcess viewer({"ip", "netns", "exec", network.HostNamespace(), VIEWER_PROGRAM});
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = Testing::WaitForWindow(kWindowTitle);
  ASSERT_NE(window, 0u) << "no window titled \"Camera Viewbench Application\"";
  ASSERT_FALSE(emulator.WaitForLine(std::string("streaming ") + serial + " objects", 30s).empty())
      << "the viewer did not start the camera in object mode";

  // The window takes the frame's size once frames come; then the discs on
  // the screen must be those of one of the frames sent last.
  Testing::sImage shot;
  std::vector<sComponent> discs;
  sMatch match;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!match.Matches(discs) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    shot = Testing::Screenshot(window);
    if (shot.Width != kind.Width || shot.Height != kind.Height) {
      continue;
    }
    discs = DiscComponents(shot);
    // The frame shown may not be in the truth file yet: the emulator writes
    // it out within 0.1 s.
    CameraLibrary::Testing::Eventually(
        [&] {
          match = BestMatch(ReadTruth(truth.Path(), serial), discs);
          return match.Matches(discs);
        },
        2s);
  }
  ASSERT_EQ(shot.Width, kind.Width) << "the window did not take the sensor's size";
  ASSERT_EQ(shot.Height, kind.Height);
  ASSERT_TRUE(match.Matches(discs)) << Describe(discs, match);
  for (const sComponent& disc : discs) {
    EXPECT_TRUE(LooksLikeDisc(disc)) << Describe(discs, match);
  }

  // Right: one step forward, to MJPEG.
  const size_t before = emulator.Lines().size();
  const std::string expectedCommand = std::string("command ") + serial + " " +
                                      std::to_string(kVideoTypeCommand) + " " +
                                      std::to_string(kMJPEGFrameType) + " ";
  EXPECT_TRUE(HoldKeyUntil(
      window, "Right", [&] { return !VideoTypeCodesSince(emulator, before, serial).empty(); }, 20s))
      << "no video-type command after Right";
  EXPECT_FALSE(emulator.WaitForLine(expectedCommand, 5s, before).empty())
      << "no video-type command for MJPEG after Right";
  EXPECT_FALSE(
      emulator.WaitForLine(std::string("streaming ") + serial + " " + kMJPEGName, 5s, before)
          .empty())
      << "the camera did not stream MJPEG after Right";
  // One press is one step: no further mode follows.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(VideoTypeCodesSince(emulator, before, serial),
            std::vector<std::string>{std::to_string(kMJPEGFrameType)});

  // Escape ends the viewer cleanly; it is held until the viewer has gone.
  int status = -1;
  HoldKeyUntil(
      window, "Escape", [&] { return (status = viewer.WaitForExit(100ms)) >= 0; }, 20s);
  EXPECT_EQ(status, 0) << "the viewer did not end cleanly on Escape";
}

// Revision 31's sensor fills the test display (1280 x 1024) exactly.
INSTANTIATE_TEST_SUITE_P(Cameras, ViewerEmulatorTest,
                         ::testing::Values(sCameraKind{11, "M1001", 832, 832},
                                           sCameraKind{31, "F3101", 1280, 1024}),
                         [](const auto& info) {
                           return "Revision" + std::to_string(info.param.Revision);
                         });

}  // namespace
}  // namespace Viewer
