// The viewer program with one simulated USB camera of each family (viewer
// --simulate KIND) on a real X server: the window takes the sensor's size
// and shows the device's frames, and the Right arrow key steps the camera
// through every video mode of the viewer's ring that the family supports,
// as the device's truth file shows (CAMLIB_SIMULATED_TRUTH).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "support/Eventually.h"

namespace Viewer {
namespace {

using namespace std::chrono_literals;
using CameraLibrary::Testing::Eventually;

constexpr char kWindowTitle[] = "Camera Viewbench Application";
// The modes the viewer's Right key steps through, in its order.
constexpr int kViewerRing[] = {0, 2, 6, 1, 4, 9};

struct sFamily {
  const char* Name;
  int Kind;
  int Width;
  int Height;
  // The modes of the family the ring holds, as the device streams them (the
  // revision 21 family sends MJPEG, mode 6, as its packet type 7).
  std::vector<int> Modes;
};

// The video mode the device streamed last, from the truth file's last
// whole line ("frame SERIAL COUNTER mode MODE ..."); -1 before any frame.
int LastStreamedMode(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      last = line;
    }
  }
  std::istringstream words(last);
  std::string frame;
  std::string serial;
  std::string counter;
  std::string modeWord;
  int mode = -1;
  if (words >> frame >> serial >> counter >> modeWord >> mode && modeWord == "mode") {
    return mode;
  }
  return -1;
}

// The window shows a frame: it has the sensor's size and more than the
// background (markers, or a picture with discs).
bool ShowsFrame(unsigned long window, int width, int height) {
  const Testing::sImage shot = Testing::Screenshot(window);
  if (shot.Width != width || shot.Height != height) {
    return false;
  }
  std::set<uint32_t> colours(shot.Pixels.begin(), shot.Pixels.end());
  return colours.size() >= 2;
}

class ViewerSimulatedTest : public ::testing::TestWithParam<sFamily> {};

TEST_P(ViewerSimulatedTest, ShowsFramesAndRightStepsThroughTheFamilysModes) {
  const sFamily& family = GetParam();
  Testing::cTempPath truth;
  ASSERT_FALSE(truth.Path().empty());
  const Testing::cScopedEnv truthPath("CAMLIB_SIMULATED_TRUTH", truth.Path().c_str());
  Testing::cChildProcess viewer({VIEWER_PROGRAM, "--simulate", std::to_string(family.Kind)});
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = Testing::WaitForWindow(kWindowTitle);
  ASSERT_NE(window, 0u) << "no window titled \"Camera Viewbench Application\"";

  ASSERT_TRUE(Eventually([&] { return LastStreamedMode(truth.Path()) >= 0; }, 30s))
      << "the viewer did not start the camera";
  ASSERT_TRUE(Eventually([&] { return ShowsFrame(window, family.Width, family.Height); }, 20s))
      << "the window does not show the camera's frames";

  // Right until the first mode comes round again: every mode of the
  // family, each once, each shown. A family of one mode stays in it.
  std::vector<int> seen = {LastStreamedMode(truth.Path())};
  if (family.Modes.size() == 1) {
    Testing::HoldKeyUntil(
        window, "Right", [] { return false; }, 1s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(LastStreamedMode(truth.Path()), seen.front());
  }
  for (size_t step = 0; family.Modes.size() > 1 && step < std::size(kViewerRing); ++step) {
    const int before = seen.back();
    int now = before;
    ASSERT_TRUE(Testing::HoldKeyUntil(
        window, "Right", [&] { return (now = LastStreamedMode(truth.Path())) != before; }, 20s))
        << "Right did not change the mode from " << before;
    // The device may still finish a frame of the old mode: wait until the
    // new mode holds.
    std::this_thread::sleep_for(300ms);
    now = LastStreamedMode(truth.Path());
    EXPECT_TRUE(Eventually([&] { return ShowsFrame(window, family.Width, family.Height); }, 10s))
        << "nothing shown in mode " << now;
    if (now == seen.front()) {
      break;
    }
    seen.push_back(now);
  }
  std::vector<int> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, family.Modes);

  int status = -1;
  Testing::HoldKeyUntil(
      window, "Escape", [&] { return (status = viewer.WaitForExit(100ms)) >= 0; }, 20s);
  EXPECT_EQ(status, 0) << "the viewer did not end cleanly on Escape";
}

INSTANTIATE_TEST_SUITE_P(Families, ViewerSimulatedTest,
                         ::testing::Values(sFamily{"Rev7", 4, 640, 480, {0, 1, 2, 4}},
                                           sFamily{"Rev12", 9, 640, 480, {0, 1, 2, 4, 6}},
                                           sFamily{"Rev9", 6, 640, 480, {0, 4}},
                                           sFamily{"Rev5", 2, 353, 288, {0}},
                                           sFamily{"Rev6", 3, 353, 288, {0, 1, 2}},
                                           sFamily{"Rev21", 16, 1280, 1024, {0, 1, 2, 4, 7}}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Viewer
