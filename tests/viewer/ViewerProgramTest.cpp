// The viewer program itself on an X display with no device attached: its
// window shows what the viewer draws (red and blue exchanged by the RGBA
// upload), and Escape ends it cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MemoryDisplay.h"
#include "Viewer.h"
#include "WindowTestSupport.h"
#include "cameralibrary/devices/RevisionFactory.h"
#include "support/ScriptedInput.h"

namespace Viewer {
namespace {

using namespace std::chrono_literals;

constexpr char kWindowTitle[] = "Camera Viewbench Application";

// The viewer as a child process. In a network namespace of its own (when
// allowed) it finds no adapter: nothing on the machine's networks is
// discovered or disturbed.
std::vector<std::string> ViewerCommand() {
  if (geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0) {
    return {"/usr/bin/unshare", "--net", VIEWER_PROGRAM};
  }
  return {VIEWER_PROGRAM};
}

// What the viewer draws while it looks for a camera, as the screen shows it.
std::vector<uint32_t> ExpectedSearchScreen() {
  CameraLibrary::Testing::cScriptedInputManager noDevices;
  CameraManager manager(CameraLibrary::cCameraLibraryStartupSettings(), {&noDevices},
                        CameraLibrary::cRevisionFactory());
  Testing::cMemoryDisplay display;
  cViewer viewer(manager, display);
  EXPECT_TRUE(viewer.StartUp());
  viewer.SearchPass();
  const CameraLibrary::Bitmap& bitmap = viewer.ViewerBitmap();
  std::vector<uint32_t> pixels;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.Data() + static_cast<size_t>(y) * bitmap.Stride();
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Bytes B, G, R in memory are uploaded as R, G, B.
      const uint8_t* p = row + 4 * x;
      pixels.push_back((static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]);
    }
  }
  manager.Shutdown();
  return pixels;
}

TEST(ViewerProgramTest, SearchScreenThenEscapeEndsCleanly) {
  const std::vector<uint32_t> expected = ExpectedSearchScreen();
  Testing::cChildProcess viewer(ViewerCommand());
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = Testing::WaitForWindow(kWindowTitle);
  ASSERT_NE(window, 0u) << "no window titled \"Camera Viewbench Application\"";

  // The search screen is presented every 20 ms; give it a few passes.
  Testing::sImage shot;
  bool matched = false;
  for (int attempt = 0; attempt < 50 && !matched; ++attempt) {
    std::this_thread::sleep_for(100ms);
    shot = Testing::Screenshot(window);
    matched = shot.Width == 800 && shot.Height == 480 && shot.Pixels == expected;
  }
  ASSERT_EQ(shot.Width, 800);
  ASSERT_EQ(shot.Height, 480);
  if (!matched) {
    int differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      differing += shot.Pixels[i] != expected[i] ? 1 : 0;
    }
    FAIL() << differing << " pixels differ from the viewer's drawing";
  }
  // A white text pixel and the help colour 0x646E82, as the screen shows them.
  EXPECT_NE(std::find(shot.Pixels.begin(), shot.Pixels.end(), 0xFFFFFFu), shot.Pixels.end());
  EXPECT_NE(std::find(shot.Pixels.begin(), shot.Pixels.end(), 0x826E64u), shot.Pixels.end());

  const std::string id = std::to_string(window);
  Testing::RunCommand("xdotool mousemove --window " + id + " 400 240");
  Testing::RunCommand("xdotool keydown --window " + id + " Escape");
  std::this_thread::sleep_for(300ms);
  Testing::RunCommand("xdotool keyup --window " + id + " Escape");
  EXPECT_EQ(viewer.WaitForExit(20s), 0) << "the viewer did not end cleanly on Escape";
}

}  // namespace
}  // namespace Viewer
