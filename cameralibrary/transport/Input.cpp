/*
 * Gives cInputBase the defaults of a transport without the optional features, and lends an input
 * to a camera. Attach stores the listener and then marks the input claimed, both with release
 * order paired with the acquire loads in Listener and IsClaimed. Detach clears only the listener,
 * so a detached input is never offered again.
 */
#include "cameralibrary/transport/Input.h"

namespace CameraLibrary {

cInputListener::~cInputListener() = default;

cInputBase::cInputBase() = default;
cInputBase::~cInputBase() = default;

int32_t cInputBase::SendDatagram(const uint8_t* /*data*/, int32_t /*length*/) {
  return 0;
}
int32_t cInputBase::SendTrackedCommand(const uint8_t* data, int32_t length, uint64_t token) {
  // Only a send that accepted bytes reports the token, with sequence 0; a send returning 0 or less
  // notifies nothing.
  const int32_t sent = SendCommand(data, length);
  if (sent > 0) {
    if (cInputListener* listener = Listener()) {
      listener->OnCommandSent(token, 0);
    }
  }
  return sent;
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

}  // namespace CameraLibrary
