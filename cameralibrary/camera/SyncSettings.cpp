#include "cameralibrary/camera/SyncSettings.h"

#include "cameralibrary/system/CameraManager.h"

namespace CameraLibrary {

SyncSettings SyncSettings::Default(const CameraManager* manager) {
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
