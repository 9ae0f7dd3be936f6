// The viewer program: shows the newest frame of one camera with its status
// overlay; the keyboard switches cameras and video modes and steps exposure
// and frame rate.
//
//   viewer [--simulate KIND[,KIND...]]
//
// With --simulate the library reaches USB devices through the simulated
// driver, with models of the given device kinds plugged in.
#include <cstdio>
#include <string>
#include <vector>

#include "Display.h"
#include "PresentationWindow.h"
#include "Viewer.h"
#include "ViewerOptions.h"
#include "cameralibrary/CameraLibrary.h"
#include "usb/SimulatedUsbSetup.h"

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
  Viewer::cWindowDisplay display;
  Viewer::cViewer viewer(manager, display);
  const int result = viewer.Run();
  Viewer::SetPowerHandlers({});
  return result == 1 ? 0 : 1;
}
