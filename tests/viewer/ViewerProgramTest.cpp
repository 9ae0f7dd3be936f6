// The viewer program itself on an X display with no device attached: its
// window shows what the viewer draws (red and blue exchanged by the RGBA
// upload), and Escape ends it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MemoryDisplay.h"
#include "Viewer.h"
#include "WindowTestSupport.h"
#include "support/ScriptedInput.h"

namespace Viewer {
namespace {

using namespace std::chrono_literals;

// The viewer as a child process, killed if a test leaves it running.
class cViewerProcess {
 public:
  cViewerProcess() {
    const Testing::cChildEnvironment environment;
    // In a network namespace of its own (when allowed) the viewer finds no
    // adapter: nothing on the machine's networks is discovered or disturbed.
    std::string program = VIEWER_PROGRAM;
    std::string unshare = "/usr/bin/unshare";
    std::string netFlag = "--net";
    std::vector<char*> arguments;
    if (geteuid() == 0 && access(unshare.c_str(), X_OK) == 0) {
      arguments = {unshare.data(), netFlag.data(), program.data(), nullptr};
    } else {
      arguments = {program.data(), nullptr};
    }
    if (posix_spawn(&mPid, arguments[0], nullptr, nullptr, arguments.data(), environment.Get()) !=
        0) {
      mPid = -1;
    }
  }
  ~cViewerProcess() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
  }
  bool Started() const { return mPid > 0; }

  // The exit status once the process has ended within the limit; -1 if not.
  int WaitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t mPid = -1;
};

unsigned long WaitForWindow() {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    const std::vector<unsigned long> windows =
        Testing::FindWindows("^Camera Viewbench Application$");
    if (!windows.empty()) {
      return windows.front();
    }
    std::this_thread::sleep_for(50ms);
  }
  return 0;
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
  cViewerProcess viewer;
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = WaitForWindow();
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
