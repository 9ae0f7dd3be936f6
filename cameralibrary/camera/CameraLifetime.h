#pragma once

#include "cameralibrary/platform/Internal.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "cameralibrary/platform/Singleton.h"
#include "cameralibrary/platform/Thread.h"

namespace CameraLibrary {

class cCameraDevice;

// Releases a camera made by MakeCamera when its last reference goes: its
// threads (the command thread, the input's readers) are stopped first,
// while every part of the object, down to the most derived class, still
// exists; only then is it destroyed. So no device class has to remember to
// stop them in its own destructor.
//
// A camera is never destroyed on one of its own threads, which would have
// to join themselves: when the last reference goes there, the camera is
// handed to the camera releaser, which destroys it on its own thread.
struct sCameraRelease {
  void operator()(cCameraDevice* camera) const;
};

// Makes a camera of class T whose references release it as above. Every
// camera the library makes is made here.
template <typename T, typename... Arguments>
std::shared_ptr<T> MakeCamera(Arguments&&... arguments) {
  std::unique_ptr<T> camera = std::make_unique<T>(std::forward<Arguments>(arguments)...);
  return std::shared_ptr<T>(camera.release(), sCameraRelease());
}

// The thread that destroys cameras released on their own threads. The
// camera manager makes it before itself, so that it outlives the manager.
class cCameraReleaser : public Singleton<cCameraReleaser> {
 public:
  ~cCameraReleaser();
  // Takes the camera and destroys it on the releaser's thread.
  void Release(std::unique_ptr<cCameraDevice, sCameraRelease> camera);
  // Waits until every camera handed over so far is destroyed.
  void Flush();

 private:
  friend class Singleton<cCameraReleaser>;
  cCameraReleaser();
  void Run(const std::atomic<bool>& stop);

  std::mutex mLock;
  std::condition_variable mChanged;
  std::deque<std::unique_ptr<cCameraDevice, sCameraRelease>> mQueue;
  int mBusy = 0;
  cThread mThread;
};

}  // namespace CameraLibrary
