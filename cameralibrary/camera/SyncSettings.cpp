/*
 * Builds the default sync record from the manager's connected devices; the multi-imager check runs
 * second, so its 120 Hz overrides the USB sync device's 100 Hz.
 */
#include "cameralibrary/camera/SyncSettings.h"

#include "cameralibrary/camera/CameraHost.h"

namespace CameraLibrary {

SyncSettings SyncSettings::Default(const cCameraHost* manager) {
  SyncSettings settings;
  if (manager != nullptr) {
    if (manager->IsUSBSyncDeviceConnected()) {
      settings.InternalRate = 100.0f;
    }
    if (manager->IsMultiImagerConnected()) {
      settings.InternalRate = 120.0f;
    }
  }
  return settings;
}

}  // namespace CameraLibrary
