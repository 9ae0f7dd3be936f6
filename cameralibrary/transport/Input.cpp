#include "transport/Input.h"

#include <algorithm>

namespace CameraLibrary {

cInputListener::~cInputListener() = default;

cInputBase::cInputBase() = default;
cInputBase::~cInputBase() = default;

int32_t cInputBase::SendDatagram(const uint8_t* /*data*/, int32_t /*length*/) {
  return 0;
}
bool cInputBase::IsPlayback() const {
  return false;
}
bool cInputBase::StopDataReader() {
  return false;
}
bool cInputBase::RestartDataReader() {
  return false;
}
uint8_t cInputBase::AnnouncedRevision() const {
  return 0;
}
uint8_t cInputBase::AnnouncedVariant() const {
  return 0;
}
uint8_t cInputBase::AnnouncedOption() const {
  return 0;
}
uint8_t cInputBase::AnnouncedModelOption() const {
  return 0;
}
std::string cInputBase::SerialString() const {
  return std::string();
}
bool cInputBase::Reserved26() const {
  return false;
}

void cInputBase::Attach(cInputListener* listener) {
  mListener.store(listener, std::memory_order_release);
  mClaimed.store(true, std::memory_order_release);
}

void cInputBase::Detach() {
  mListener.store(nullptr, std::memory_order_release);
}

cInputManagerListener::~cInputManagerListener() = default;

cInputManager::cInputManager() = default;
cInputManager::~cInputManager() = default;

void cInputManager::SetListener(cInputManagerListener* listener) {
  std::unique_lock<std::mutex> lock(mListenerLock);
  mListener = listener;
  const std::thread::id self = std::this_thread::get_id();
  mListenerIdle.wait(lock, [&] {
    return std::all_of(mListenerCallers.begin(), mListenerCallers.end(),
                       [&](std::thread::id caller) { return caller == self; });
  });
}

bool cInputManager::HasListener() const {
  std::lock_guard<std::mutex> lock(mListenerLock);
  return mListener != nullptr;
}

cInputManagerListener* cInputManager::BeginListenerCall() {
  std::lock_guard<std::mutex> lock(mListenerLock);
  if (mListener != nullptr) {
    mListenerCallers.push_back(std::this_thread::get_id());
  }
  return mListener;
}

void cInputManager::EndListenerCall() {
  {
    std::lock_guard<std::mutex> lock(mListenerLock);
    auto mine =
        std::find(mListenerCallers.begin(), mListenerCallers.end(), std::this_thread::get_id());
    if (mine != mListenerCallers.end()) {
      mListenerCallers.erase(mine);
    }
  }
  mListenerIdle.notify_all();
}

}  // namespace CameraLibrary
