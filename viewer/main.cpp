// The viewer program: shows the newest frame of one camera with its status
// overlay; the keyboard switches cameras and video modes and steps exposure
// and frame rate.
//
//   viewer [--simulate KIND[,KIND...]]
//
// With --simulate the library reaches USB devices through the simulated
// driver, with models of the given device kinds plugged in.
//
// Exit status: 0 after the window was closed (or Escape, SIGINT, SIGTERM),
// 1 when the window could not be made, 2 for a bad command line, 3 when the
// display went away under the viewer.
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Display.h"
#include "PresentationWindow.h"
#include "Viewer.h"
#include "ViewerOptions.h"
#include "cameralibrary/CameraLibrary.h"
#include "usb/SimulatedUsbSetup.h"

namespace {

// How long the library may take to shut down once the display is gone,
// before the viewer ends without waiting for it any longer.
constexpr auto kDisplayLostShutdownLimit = std::chrono::milliseconds(1500);

// Shuts the library down on a thread of its own; whether it finished within
// the limit. A shutdown still running is left to the process's end.
bool ShutDownWithin(CameraLibrary::CameraManager& manager, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([&manager, done] {
    manager.Shutdown();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

// A signal that SDL turned into a quit request ends the process at once
// from now on, as it would without SDL; one the viewer was started with
// ignored stays ignored.
void RestoreDefaultAction(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
    std::signal(signal, SIG_DFL);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Viewer::sViewerOptions options;
  std::string error;
  if (!Viewer::ParseViewerOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                                  error)) {
    std::fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(),
                 Viewer::ViewerUsage(argv[0]).c_str());
    return 2;
  }
  if (options.Help) {
    std::printf("%s", Viewer::ViewerUsage(argv[0]).c_str());
    return 0;
  }
  // A display connection that breaks while the viewer writes to it is
  // reported by Xlib (below), not by a signal that ends the process unheard.
  std::signal(SIGPIPE, SIG_IGN);
  // The driver must be chosen before the camera manager is first used.
  if (!options.SimulatedKinds.empty()) {
    Emulator::Usb::UseSimulatedUsbDevices(options.SimulatedKinds);
  }

  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
  // The library's warnings (an unsupported device) as message boxes, shown
  // from the viewer's loop (cViewer::RefreshList).
  manager.SetWarningPresenter([](const std::string& title, const std::string& text) {
    Viewer::ShowMessageBox(title.c_str(), text.c_str(), Viewer::eMessageIcon::Warning);
  });
  Viewer::SetPowerHandlers({[&manager] { manager.Suspend(); }, [&manager] { manager.Resume(); }});
  // The display can go away under the viewer (its X server ended). That is
  // found inside a window call, which cannot go on: nothing of the window may
  // be used again, so the loop cannot be returned to, and the viewer ends
  // from here, after a bounded shutdown of the library that leaves the
  // cameras stopped.
  Viewer::SetDisplayLostHandler([&manager](const char* display) {
    std::fprintf(stderr, "viewer: lost the connection to display %s; shutting down\n", display);
    RestoreDefaultAction(SIGINT);
    RestoreDefaultAction(SIGTERM);
    // Warnings go to standard error: no box can be shown now.
    manager.SetWarningPresenter(nullptr);
    if (!ShutDownWithin(manager, kDisplayLostShutdownLimit)) {
      std::fprintf(stderr, "viewer: the camera library did not shut down within %.1f s\n",
                   std::chrono::duration<double>(kDisplayLostShutdownLimit).count());
    }
    std::_Exit(Viewer::kDisplayLostStatus);
  });
  Viewer::cWindowDisplay display;
  Viewer::cViewer viewer(manager, display);
  const int result = viewer.Run();
  Viewer::SetPowerHandlers({});
  // Also when the window could not be made: the library is shut down before
  // the process ends, never by it.
  manager.Shutdown();
  return result == 1 ? 0 : 1;
}
