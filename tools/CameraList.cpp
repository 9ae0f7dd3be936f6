// Lists the devices the camera library finds: starts the camera manager,
// waits, and prints one line per device, tab-separated: display name,
// serial text, state name, location (a USB device's path, a network
// device's address). Before that it tells on standard error of each USB
// device of ours that is present but may not be opened for lack of
// permission. With --simulate the library runs on the simulated USB driver
// with models of the given device kinds plugged in.
//
// With --stats it then starts every initialised camera and shows, every
// second until interrupted (or once with --once), the frames per second
// each camera sent and the program took, the dropped packets, command
// resends and frame-queue overflows since it started, and the active health
// conditions: a refreshing table on a terminal, "stats" lines otherwise. A
// camera that is lost is shown once as lost and then left out; plugged in
// again, it is watched as the new camera it is.
//
//   camera-list [--wait SECONDS] [--json] [--simulate KIND[,KIND...]]
//               [--stats [--once] [--mode MODE]]
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CameraListOptions.h"
#include "CameraStats.h"
#include "ToolSupport.h"
#include "UsbAccessCheck.h"
#include "cameralibrary/CameraLibrary.h"

namespace {

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

constexpr double kRefreshSeconds = 1.0;
// Time for a started camera to begin streaming before the first interval.
constexpr double kSettleSeconds = 0.5;
constexpr const char* kClearScreen = "\033[H\033[2J";

// Starts the cameras not yet watched; whether all of them started.
bool WatchNewCameras(Tools::cCameraStatsSession& session) {
  const std::vector<std::string> errors = session.WatchNewCameras();
  for (const std::string& error : errors) {
    std::fprintf(stderr, "camera-list: %s\n", error.c_str());
  }
  return errors.empty();
}

// The statistics loop; the exit status.
int RunStats(CameraLibrary::CameraManager& manager, const Tools::sCameraListOptions& options) {
  Tools::CatchInterrupts();
  Tools::cCameraStatsSession session(manager, options.Mode, options.ModeGiven);
  bool failed = !WatchNewCameras(session);
  if (session.Watched() == 0) {
    std::fprintf(stderr, "camera-list: no camera to show statistics of\n");
    for (const std::string& line : Tools::UnreachableDeviceLines(true, false)) {
      std::fprintf(stderr, "camera-list: %s\n", line.c_str());
    }
    return 1;
  }

  const bool terminal = isatty(STDOUT_FILENO) != 0;
  session.TakeFramesFor(kSettleSeconds, Tools::Interrupted);
  while (!Tools::Interrupted()) {
    const std::vector<Tools::sCameraStats> rows =
        session.Interval(kRefreshSeconds, Tools::Interrupted);
    if (Tools::Interrupted() && !options.Once) {
      break;
    }
    if (terminal) {
      std::printf("%s%s", options.Once ? "" : kClearScreen, Tools::StatsTable(rows).c_str());
    } else {
      for (const Tools::sCameraStats& row : rows) {
        std::printf("%s\n", Tools::StatsLine(row).c_str());
      }
    }
    std::fflush(stdout);
    if (options.Once) {
      break;
    }
    failed = !WatchNewCameras(session) || failed;
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Tools::sCameraListOptions options;
  if (const std::optional<int> done = Tools::ReadOptions(
          argc, argv, options, Tools::ParseCameraListOptions, Tools::CameraListUsage)) {
    return *done;
  }
  const bool json = options.Json;

  // The devices the library will use: simulated ones, or libusb's. The
  // permission check runs before the manager claims any device.
  Tools::UseUsbDevices(options.SimulatedKinds);
  for (const std::string& path : CameraLibrary::InaccessibleUsbDevices()) {
    std::fprintf(stderr, "%s\n", Tools::NoPermissionLine(path).c_str());
  }

  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
  Tools::WaitForCameras(manager, options.WaitSeconds, false, "");

  if (json) {
    std::printf("[");
  }
  bool first = true;
  for (const auto& camera : manager.Cameras()) {
    const std::string name = camera->Name();
    const std::string serial = camera->SerialText();
    const std::string state = CameraLibrary::StateName(camera->State());
    const std::string location = camera->Location();
    if (json) {
      std::printf("%s\n  {\"name\": %s, \"serial\": %s, \"state\": %s, \"location\": %s}",
                  first ? "" : ",", JsonText(name).c_str(), JsonText(serial).c_str(),
                  JsonText(state).c_str(), JsonText(location).c_str());
    } else {
      std::printf("%s\t%s\t%s\t%s\n", name.c_str(), serial.c_str(), state.c_str(),
                  location.c_str());
    }
    first = false;
  }
  if (json) {
    std::printf("%s]\n", first ? "" : "\n");
  }
  std::fflush(stdout);
  const int status = options.Stats ? RunStats(manager, options) : 0;
  manager.Shutdown();
  return status;
}
