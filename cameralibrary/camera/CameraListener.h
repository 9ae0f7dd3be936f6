#pragma once

namespace CameraLibrary {

class Camera;

// What an application may be told by a camera as frames arrive. Called on
// the camera's transport threads.
class cCameraListener {
 public:
  virtual ~cCameraListener() = default;
  // A frame was queued for the application.
  virtual void FrameAvailable(Camera& /*camera*/) {}
  // A packet was lost because every frame of the pool was out.
  virtual void FrameQueueOverflow(Camera& /*camera*/) {}
  // A sync device's input toggled.
  virtual void SyncToggle(Camera& /*camera*/) {}
};

}  // namespace CameraLibrary
