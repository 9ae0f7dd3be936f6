#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

cCameraLibraryStartupSettings& cCameraLibraryStartupSettings::Instance() {
  // Made once, thread-safely, on first use.
  static cCameraLibraryStartupSettings settings;
  return settings;
}

}  // namespace CameraLibrary
