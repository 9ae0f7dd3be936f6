#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cameralibrary/CameraLibrary.h"

namespace CameraLibrary {
class Camera;
class Frame;
class cModuleVideoDecompressorLibav;
}  // namespace CameraLibrary

namespace PythonModule {

// What a script holds of one camera: the camera itself, a listener that
// wakes a waiting next_frame as soon as a frame is queued, and for a colour
// camera the video decoder that turns its compressed pictures into the
// frames' images. One handle per camera at a time (see HandleFor), so the
// decoder is attached once however often the script lists the cameras.
class cPyCamera : public CameraLibrary::cCameraListener {
 public:
  explicit cPyCamera(std::shared_ptr<CameraLibrary::Camera> camera);
  // Detaches the listener and the decoder; calls under way on the camera's
  // threads finish first.
  ~cPyCamera() override;
  cPyCamera(const cPyCamera&) = delete;
  cPyCamera& operator=(const cPyCamera&) = delete;

  // The handle of camera: the one that exists, or a new one.
  static std::shared_ptr<cPyCamera> HandleFor(const std::shared_ptr<CameraLibrary::Camera>& camera);

  CameraLibrary::Camera& Get() const { return *mCamera; }

  // The oldest queued frame, waiting up to seconds for one (none: at once).
  // Null when none came in time or the camera is disconnected. Blocks the
  // calling thread; call it without the interpreter lock.
  std::shared_ptr<CameraLibrary::Frame> WaitForFrame(double seconds);
  // Waits up to seconds for the camera to be initialised (or lost).
  bool WaitForInitialized(double seconds) const;

  // ---- cCameraListener (the camera's transport threads)
  void FrameAvailable(CameraLibrary::Camera& camera) override;

 private:
  std::shared_ptr<CameraLibrary::Camera> mCamera;
  std::unique_ptr<CameraLibrary::cModuleVideoDecompressorLibav> mDecoder;
  std::mutex mLock;
  std::condition_variable mSignal;
  uint64_t mFramesSignalled = 0;
};

}  // namespace PythonModule
