// How the viewer ends while it streams from two emulated network cameras (the
// viewer in the host namespace of a test network, the device emulator in its
// device namespace): when the X server of its display ends under it, and on
// SIGTERM and SIGINT. Each time it must end soon, with the status that says
// why, and with both cameras shut down by the library first (each is told to
// turn its illumination off).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "NetworkHarness.h"
#include "PresentationWindow.h"
#include "WindowTestSupport.h"

namespace Viewer {
namespace {

using namespace std::chrono_literals;
using CameraLibrary::Testing::cEmulatorProcess;
using CameraLibrary::Testing::cTestNetwork;
using CameraLibrary::Testing::Eventually;
using Testing::cChildProcess;
using Testing::cScopedEnv;
using Testing::cTempPath;
using Testing::cXServer;
using Testing::ReadFile;

const std::vector<std::string> kSerials = {"M1001", "M1002"};

// The viewer is to end within 2 s; this leaves room for the sanitizer builds
// on a loaded machine. It is a bound on hanging, not a measure of speed.
constexpr auto kEndLimit = 10s;

// A camera's shutdown turns its illumination off: the intensity command
// (type 12) with 0.
std::string IlluminationOffLine(const std::string& serial) {
  return "command " + serial + " 12 0 ";
}

struct sEnding {
  const char* Name;
  int Signal;  // sent to the viewer; 0: the X server is killed instead
  int Status;
  bool Message;  // whether it says that the display was lost
};

void PrintTo(const sEnding& ending, std::ostream* out) {
  *out << ending.Name;
}

class ViewerEndingTest : public ::testing::TestWithParam<sEnding> {};

TEST_P(ViewerEndingTest, EndsSoonAfterShuttingTheCamerasDown) {
  if (!CameraLibrary::Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  const sEnding& ending = GetParam();
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(network, {"--device", "revision=11,serial=" + kSerials[0], "--device",
                                      "revision=11,serial=" + kSerials[1], "--frame-rate", "30"});
  ASSERT_TRUE(emulator.Ready());
  // A display of this test's own, which it can end under the viewer.
  cXServer server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  cTempPath errors;
  std::optional<cChildProcess> viewer;
  {
    const cScopedEnv display("DISPLAY", server.Display().c_str());
    viewer.emplace(
        std::vector<std::string>{"ip", "netns", "exec", network.HostNamespace(), VIEWER_PROGRAM},
        errors.Path());
  }
  ASSERT_TRUE(viewer->Started());
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string text = ReadFile(errors.Path());
        return text.find(kSerials[0] + " is ready") != std::string::npos &&
               text.find(kSerials[1] + " is ready") != std::string::npos;
      },
      60s))
      << "the library did not bring both cameras up:\n"
      << ReadFile(errors.Path());
  ASSERT_FALSE(emulator.WaitForLine("streaming ", 30s).empty()) << "the viewer shows no camera";

  const size_t before = emulator.Lines().size();
  const auto start = std::chrono::steady_clock::now();
  if (ending.Signal == 0) {
    server.Kill();
  } else {
    ASSERT_TRUE(viewer->Signal(ending.Signal));
  }
  const int status = viewer->WaitForExit(kEndLimit);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds_to_end", std::to_string(seconds));
  const std::string log = ReadFile(errors.Path());
  ASSERT_GE(status, 0) << "the viewer still runs " << seconds << " s later:\n" << log;
  EXPECT_EQ(status, ending.Status) << log;
  const std::string lost = "lost the connection to display " + server.Display();
  EXPECT_EQ(log.find(lost) != std::string::npos, ending.Message) << log;
  for (const std::string& serial : kSerials) {
    EXPECT_FALSE(emulator.WaitForLine(IlluminationOffLine(serial), 5s, before).empty())
        << serial << " was not shut down";
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ViewerEndingTest,
                         ::testing::Values(sEnding{"XServerEnds", 0, kDisplayLostStatus, true},
                                           sEnding{"SIGTERM", SIGTERM, 0, false},
                                           sEnding{"SIGINT", SIGINT, 0, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Viewer
