// The viewer program: shows the newest frame of one camera with its status
// overlay; the keyboard switches cameras and video modes and steps exposure
// and frame rate.
#include <string>

#include "Display.h"
#include "PresentationWindow.h"
#include "Viewer.h"
#include "core/CameraManager.h"

int main() {
  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
  // The library's warnings (an unsupported device) as message boxes.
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
