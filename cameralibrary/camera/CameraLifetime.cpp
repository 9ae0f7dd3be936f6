/*
 * Destroys the cameras that MakeCamera built. The deleter stops a camera's threads and then
 * deletes it, unless it runs on one of that camera's own threads; in that case it hands the camera
 * to the releaser's queue. The releaser thread resets each queued pointer, so the same deleter
 * runs again, this time on its own thread. Flush waits on the shared condition variable until the
 * queue is empty and no destruction is in progress.
 */
#include "cameralibrary/camera/CameraLifetime.h"

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/platform/Memory.h"

namespace CameraLibrary {

void sCameraRelease::operator()(cCameraDevice* camera) const {
  if (camera == nullptr) {
    return;
  }
  if (camera->IsOnOwnThread()) {
    cCameraReleaser::Instance().Release(std::unique_ptr<cCameraDevice, sCameraRelease>(camera));
    return;
  }
  camera->StopDeviceThreads();
  delete camera;
  ReturnFreedMemory();
}

cCameraReleaser::cCameraReleaser() {
  mThread.Start("camera releaser", [this](const std::atomic<bool>& stop) { Run(stop); });
}

cCameraReleaser::~cCameraReleaser() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The stop is requested under the lock so that Run cannot check its wait predicate and then
    // sleep through this wake-up.
    mThread.RequestStop();
  }
  mChanged.notify_all();
  mThread.Stop();
}

void cCameraReleaser::Release(std::unique_ptr<cCameraDevice, sCameraRelease> camera) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mQueue.push_back(std::move(camera));
  }
  mChanged.notify_all();
}

void cCameraReleaser::Flush() {
  std::unique_lock<std::mutex> lock(mLock);
  mChanged.wait(lock, [this] { return mQueue.empty() && mBusy == 0; });
}

void cCameraReleaser::Run(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mLock);
  while (true) {
    mChanged.wait(lock, [&] { return !mQueue.empty() || stop.load(); });
    // The wait also ends when the queue still holds cameras after a stop, so every queued camera
    // is destroyed before the thread returns.
    if (mQueue.empty()) {
      return;  // stopping, and nothing left to destroy
    }
    std::unique_ptr<cCameraDevice, sCameraRelease> camera = std::move(mQueue.front());
    mQueue.pop_front();
    // Counts a camera that has left the queue but is not yet destroyed, so Flush does not return
    // early while the queue is already empty.
    ++mBusy;
    lock.unlock();
    camera.reset();  // on this thread, never the camera's own
    lock.lock();
    --mBusy;
    mChanged.notify_all();
  }
}

}  // namespace CameraLibrary
