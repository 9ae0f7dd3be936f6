/*
 * Implements the scripted input and its manager. Commands and datagrams the camera sends are
 * recorded under one mutex. Device bytes a test pushes reach the attached listener only under the
 * shared delivery lock, and only while the input is not closed. Open and Close take that lock
 * exclusively to flip the closed flag, so Close waits for any delivery still running. The manager
 * owns its inputs and hides claimed ones from Input.
 */
#include "support/ScriptedInput.h"

#include <utility>

namespace CameraLibrary::Testing {

cScriptedInput::cScriptedInput(int32_t transport, std::string location)
    : mTransport(transport), mLocation(std::move(location)) {}

int32_t cScriptedInput::Open() {
  {
    std::unique_lock<std::shared_mutex> deliveries(mDeliveryLock);
    // Taking the delivery lock exclusively waits for any delivery running in the listener before
    // the flag changes.
    mClosed = false;
  }
  std::lock_guard<std::mutex> lock(mLock);
  ++mOpenCount;
  return 0;
}

void cScriptedInput::Close() {
  {
    std::unique_lock<std::shared_mutex> deliveries(mDeliveryLock);
    mClosed = true;
  }
  std::lock_guard<std::mutex> lock(mLock);
  ++mCloseCount;
}

int32_t cScriptedInput::SendCommand(const uint8_t* data, int32_t length) {
  // A zero or negative length records an empty command, yet the length passed is still returned.
  Bytes command(data, data + (length > 0 ? length : 0));
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mCommands.push_back(command);
    // The responder is copied under the lock and called after it is released, so it may call back
    // into this input, SetResponder included, without deadlocking on mLock.
    responder = mResponder;
  }
  if (responder) {
    responder(*this, command);
  }
  return length;
}

int32_t cScriptedInput::SendDatagram(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(mLock);
  // Only an Ethernet input takes datagrams; any other records nothing and reports 0 bytes sent.
  if (mTransport != kTransportEthernet) {
    return 0;
  }
  mDatagrams.emplace_back(data, data + (length > 0 ? length : 0));
  return length;
}

void cScriptedInput::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mLock);
  mResponder = std::move(responder);
}

void cScriptedInput::DeliverData(const Bytes& bytes) {
  std::shared_lock<std::shared_mutex> deliveries(mDeliveryLock);
  // mClosed starts false, so deliveries before the first Open still reach the listener; the shared
  // lock lets deliveries from several threads run at once.
  if (cInputListener* listener = Listener(); listener != nullptr && !mClosed) {
    listener->OnDataReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
}

void cScriptedInput::DeliverControl(const Bytes& bytes) {
  std::shared_lock<std::shared_mutex> deliveries(mDeliveryLock);
  if (cInputListener* listener = Listener(); listener != nullptr && !mClosed) {
    listener->OnControlReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
}

void cScriptedInput::DeliverNotice(const Bytes& bytes) {
  std::shared_lock<std::shared_mutex> deliveries(mDeliveryLock);
  if (cInputListener* listener = Listener(); listener != nullptr && !mClosed) {
    listener->OnInputNotice(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
}

void cScriptedInput::Lose() {
  std::shared_lock<std::shared_mutex> deliveries(mDeliveryLock);
  if (cInputListener* listener = Listener(); listener != nullptr && !mClosed) {
    listener->OnInputLost();
  }
}

std::vector<Bytes> cScriptedInput::Commands() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mCommands;
}

std::vector<Bytes> cScriptedInput::Datagrams() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mDatagrams;
}

int cScriptedInput::OpenCount() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mOpenCount;
}

int cScriptedInput::CloseCount() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mCloseCount;
}

cScriptedInput& cScriptedInputManager::AddInput(std::unique_ptr<cScriptedInput> input,
                                                DeviceKind kind) {
  cScriptedInput* added = input.get();
  {
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.push_back({std::move(input), kind});
  }
  // The listener is told after mLock is released, so it may call Input or InputCount from the
  // callback.
  NotifyListener([](cInputManagerListener& listener) { listener.OnInputsChanged(); });
  return *added;
}

cInputBase* cScriptedInputManager::Input(int32_t index) {
  std::lock_guard<std::mutex> lock(mLock);
  if (index < 0 || index >= static_cast<int32_t>(mEntries.size())) {
    return nullptr;
  }
  cScriptedInput* input = mEntries[index].Input.get();
  // Both an out-of-range index and a claimed input give null, though InputCount still counts the
  // claimed one.
  return input->IsClaimed() ? nullptr : input;
}

int32_t cScriptedInputManager::InputCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return static_cast<int32_t>(mEntries.size());
}

void cScriptedInputManager::InputKind(int32_t index, DeviceKind& kind) {
  std::lock_guard<std::mutex> lock(mLock);
  if (index >= 0 && index < static_cast<int32_t>(mEntries.size())) {
    // For an out-of-range index, kind keeps whatever value the caller put in it.
    kind = mEntries[index].Kind;
  }
}

}  // namespace CameraLibrary::Testing
