#include "PyCamera.h"

#include <chrono>
#include <map>
#include <thread>

#include "cameralibrary/CameraLibrary.h"

namespace PythonModule {

namespace {

using Clock = std::chrono::steady_clock;

// A waiting thread looks at the camera's state at least this often, so that
// a camera lost while nothing arrives ends the wait.
constexpr auto kStatePollInterval = std::chrono::milliseconds(50);

Clock::time_point DeadlineAfter(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

cPyCamera::cPyCamera(std::shared_ptr<CameraLibrary::Camera> camera) : mCamera(std::move(camera)) {
  mCamera->AddListener(this);
  if (mCamera->IsColorCamera()) {
    // Frames then arrive with their picture decoded into the image.
    mDecoder = std::make_unique<CameraLibrary::cModuleVideoDecompressorLibav>();
    mCamera->AddModule(mDecoder.get());
  }
}

cPyCamera::~cPyCamera() {
  mCamera->RemoveListener(this);
  if (mDecoder) {
    mCamera->RemoveModule(mDecoder.get());
  }
}

std::shared_ptr<cPyCamera> cPyCamera::HandleFor(
    const std::shared_ptr<CameraLibrary::Camera>& camera) {
  // Called with the interpreter lock held, but handles are released on
  // whatever thread drops the last reference: the map has its own lock.
  static std::mutex lock;
  static std::map<const CameraLibrary::Camera*, std::weak_ptr<cPyCamera>> handles;
  std::lock_guard<std::mutex> guard(lock);
  for (auto it = handles.begin(); it != handles.end();) {
    it = it->second.expired() ? handles.erase(it) : std::next(it);
  }
  std::weak_ptr<cPyCamera>& slot = handles[camera.get()];
  std::shared_ptr<cPyCamera> handle = slot.lock();
  if (!handle) {
    handle = std::make_shared<cPyCamera>(camera);
    slot = handle;
  }
  return handle;
}

std::shared_ptr<CameraLibrary::Frame> cPyCamera::WaitForFrame(double seconds) {
  const Clock::time_point deadline = DeadlineAfter(seconds);
  std::unique_lock<std::mutex> lock(mLock);
  for (;;) {
    // A frame queued after this count was read wakes the wait below.
    const uint64_t seen = mFramesSignalled;
    lock.unlock();
    if (std::shared_ptr<CameraLibrary::Frame> frame = mCamera->GetNextFrame()) {
      return frame;
    }
    if (mCamera->IsDisconnected()) {
      return nullptr;
    }
    lock.lock();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return nullptr;
    }
    mSignal.wait_until(lock, std::min(deadline, now + kStatePollInterval),
                       [&] { return mFramesSignalled != seen; });
  }
}

bool cPyCamera::WaitForInitialized(double seconds) const {
  const Clock::time_point deadline = DeadlineAfter(seconds);
  for (;;) {
    if (mCamera->IsInitialized()) {
      return true;
    }
    if (mCamera->IsDisconnected() || Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void cPyCamera::FrameAvailable(CameraLibrary::Camera& /*camera*/) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    ++mFramesSignalled;
  }
  mSignal.notify_all();
}

}  // namespace PythonModule
