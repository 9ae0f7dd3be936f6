/*
 * Each bridge request becomes one command object of the matching kind, queued on the camera the
 * bridge was built with; the bridge keeps no state beyond that camera reference.
 */
#include "cameralibrary/services/blockcontrol/CameraBridge.h"

#include <memory>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"

namespace CameraLibrary {

cCameraBridge::~cCameraBridge() = default;

void cCameraLibraryBridge::SetBlockingMaskChunk(int32_t index, int32_t bits) {
  mCamera.QueueCommand(std::make_shared<cCommand_SetBlockingMaskChunk>(index, bits));
}

void cCameraLibraryBridge::ClearBlockingMask() {
  mCamera.QueueCommand(std::make_shared<cCommand_ClearBlockingMask>());
}

void cCameraLibraryBridge::EnableBlockingMask() {
  mCamera.QueueCommand(std::make_shared<cCommand_EnableBlockingMask>());
}

void cCameraLibraryBridge::DisableBlockingMask() {
  mCamera.QueueCommand(std::make_shared<cCommand_DisableBlockingMask>());
}

void cCameraLibraryBridge::SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data,
                                                   int32_t length, int32_t last) {
  // Any nonzero last becomes 1, so the command's byte flag is only ever 0 or 1.
  mCamera.QueueCommand(std::make_shared<cCommand_SendBlockingUpdateChunk>(
      chunk, data, length, static_cast<uint8_t>(last != 0 ? 1 : 0)));
}

// True when the camera has no transport to carry commands.
bool cCameraLibraryBridge::IsVirtual() const {
  return mCamera.HasNoTransport();
}

}  // namespace CameraLibrary
