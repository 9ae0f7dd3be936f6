#pragma once

#include <cstdint>

namespace CameraLibrary {

class Camera;

// The way a blocking-mask control reaches its camera: each operation hands
// one blocking-mask request to the camera.
class cCameraBridge {
 public:
  virtual ~cCameraBridge();
  virtual void SetBlockingMaskChunk(int32_t index, int32_t bits) = 0;
  virtual void ClearBlockingMask() = 0;
  virtual void EnableBlockingMask() = 0;
  virtual void DisableBlockingMask() = 0;
  // data holds length bytes; last is 1 for the final chunk of an update.
  virtual void SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                                       int32_t last) = 0;
  // Whether the camera has no device behind it (nothing would receive a mask).
  virtual bool IsVirtual() const = 0;
};

// Queues each request as the command of the same name on the camera, whose
// command thread carries it to the device.
class cCameraLibraryBridge : public cCameraBridge {
 public:
  explicit cCameraLibraryBridge(Camera& camera) : mCamera(camera) {}
  void SetBlockingMaskChunk(int32_t index, int32_t bits) override;
  void ClearBlockingMask() override;
  void EnableBlockingMask() override;
  void DisableBlockingMask() override;
  void SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                               int32_t last) override;
  bool IsVirtual() const override;

 private:
  Camera& mCamera;
};

}  // namespace CameraLibrary
