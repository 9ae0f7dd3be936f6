#include "cameralibrary/transport/usb/UsbDriver.h"

#include <chrono>

namespace CameraLibrary {

void cUsbOverlapped::Begin() {
  std::lock_guard<std::mutex> lock(mLock);
  mComplete = false;
  mStatus = kUsbStatusPending;
  mTransferred = 0;
}

void cUsbOverlapped::Complete(uint32_t status, uint32_t transferred) {
  // Notified under the lock: a waiter that sees the record complete may
  // destroy it at once, so nothing may touch it after the lock is released.
  std::lock_guard<std::mutex> lock(mLock);
  mComplete = true;
  mStatus = status;
  mTransferred = transferred;
  mDone.notify_all();
}

bool cUsbOverlapped::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mLock);
  if (timeoutMs == kUsbWaitForever) {
    mDone.wait(lock, [this] { return mComplete; });
    return true;
  }
  return mDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mComplete; });
}

bool cUsbOverlapped::IsComplete() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mComplete;
}

uint32_t cUsbOverlapped::Status() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mStatus;
}

uint32_t cUsbOverlapped::Transferred() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mTransferred;
}

}  // namespace CameraLibrary
