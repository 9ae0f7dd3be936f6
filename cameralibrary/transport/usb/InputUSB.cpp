/*
 * Bridges one device record to the camera layer. cInputUSB is the record's listener: it receives
 * pipe data and errors on the reader threads and routes them to its main listener or to two child
 * listeners. It also passes commands and open, close and reader requests to the record. mDataLock
 * serializes deliveries with child-listener changes, mErrorLock with mLost makes the loss report
 * happen once, and an optional transfer observer sees traffic in both directions.
 */
#include "cameralibrary/transport/usb/InputUSB.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/transport/usb/UsbDevicePath.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary {

namespace {

using namespace std::chrono_literals;

// A device needs a moment after it is found before it takes its
// configuration.
constexpr auto kOpenSettleTime = 200ms;
// Hubs whose serial number, read from its seventh character on as a
// hexadecimal number, is above this are the newer kind.
constexpr unsigned long kNewerHubSerial = 136888;
// The parsed substring starts at index 6 and takes at most 79 characters.
constexpr size_t kSerialNumberSkip = 6;
constexpr size_t kSerialNumberDigits = 79;

}  // namespace

cInputUSB::cInputUSB(std::shared_ptr<cCameraManagerCamera> record)
    : mRecord(std::move(record)), mPath(mRecord->Path()) {
  // The device key is the record id, which cInputManagerUSB::Refresh compares to avoid a second
  // input for the same record.
  SetDeviceKey(mRecord->Id());
}

cInputUSB::~cInputUSB() {
  // Closing first stops the readers that call into this input; clearing the listener then waits
  // for any ReportLost call under way.
  mRecord->CloseRecord();
  mRecord->SetListener(nullptr);
}

// Always returns 0: open failures arrive later as OnPipeError. A nonzero open mode defers the data
// streams.
int32_t cInputUSB::Open() {
  std::this_thread::sleep_for(kOpenSettleTime);
  // Failures reach the listener as a lost connection.
  mRecord->OpenRecord(mDeferDataStreams.load() != 0);
  return 0;
}

void cInputUSB::Close() {
  // On a reader thread, only the data readers are paused, since CloseRecord would stop those same
  // workers. Either way the input is marked lost and closed, which lets Refresh make a new input
  // for the record.
  if (IsInputThread()) {
    mRecord->PauseDataReaders();
  } else {
    mRecord->CloseRecord();
  }
  mLost.store(true);
  mClosed.store(true);
}

int32_t cInputUSB::SendCommand(const uint8_t* data, int32_t length) {
  // After a loss, nothing is observed or sent. Otherwise the observer sees the command before it
  // is sent, so it also sees commands that fail.
  if (mLost.load()) {
    return 0;
  }
  Observe(sObservedTransfer::eDirection::HostToDevice, mRecord->CommandEndpoint(), data, length);
  return mRecord->SendToDevice(data, length);
}

void cInputUSB::SetTransferObserver(std::shared_ptr<cTransferObserver> observer) {
  std::lock_guard<std::mutex> lock(mObserverLock);
  mObserver = std::move(observer);
}

void cInputUSB::Observe(sObservedTransfer::eDirection direction, int32_t endpoint,
                        const uint8_t* data, int32_t length) {
  std::shared_ptr<cTransferObserver> observer;
  {
    std::lock_guard<std::mutex> lock(mObserverLock);
    // The observer is copied under the lock and called outside it, so the callback may replace the
    // observer.
    observer = mObserver;
  }
  if (!observer || data == nullptr || length <= 0) {
    return;
  }
  sObservedTransfer transfer;
  transfer.Direction = direction;
  transfer.TimeMicroseconds = WallClockMicroseconds();
  transfer.Endpoint = static_cast<uint8_t>(endpoint);
  // Data points into the caller's buffer; it is not a copy.
  transfer.Data = data;
  transfer.Length = length;
  observer->OnTransfer(*this, transfer);
}

void cInputUSB::ReleaseDevice() {
  mRecord->ReleaseHandles();
}

bool cInputUSB::StopDataReader() {
  return mRecord->StopFirstDataReader();
}

bool cInputUSB::RestartDataReader() {
  return mRecord->RestartFirstDataReader();
}

void cInputUSB::SetOpenMode(int32_t mode) {
  // Stored as a byte: mode 1 defers the data streams, while 256 truncates to 0 and does not.
  mDeferDataStreams.store(static_cast<uint8_t>(mode));
}

void cInputUSB::OpenDataPipes(bool large) {
  mRecord->OpenDataStreams(large);
}

void cInputUSB::SetChildListener(int32_t which, cInputListener* listener) {
  // Under the data lock: a delivery under way ends before its listener is
  // replaced, so that a listener that has been taken away may be freed.
  std::lock_guard<std::mutex> lock(mDataLock);
  // Any value other than 1 or 2 changes nothing.
  if (which == 1) {
    mChild1.store(listener);
  } else if (which == 2) {
    mChild2.store(listener);
  }
}

void cInputUSB::StopReading() {
  mRecord->PauseDataReaders();
}

void cInputUSB::ReportLost() {
  // Unlike OnPipeError, this reports on every call, whatever mLost holds.
  if (cInputListener* listener = Listener()) {
    listener->OnInputLost();
  }
}

bool cInputUSB::IsInputThread() const {
  return mRecord->IsReaderThread();
}

int32_t cInputUSB::UpstreamHubKind() const {
  // Returns -1 without a known parent hub, 1 for a known hub, and 2 for a primary-vendor hub whose
  // serial parses above kNewerHubSerial. strtoul reads hex digits from index 6 until the first
  // non-hex character: six characters followed by 21B39 give 0x21B39 = 138041, which is above the
  // limit, so the result is 2.
  sUsbParent parent;
  if (!mRecord->Driver().Parent(mPath, parent)) {
    return -1;
  }
  if (parent.Vendor == kPrimaryVendorId && parent.Product == kProductHub) {
    // The hub's serial number tells the newer hubs apart.
    if (parent.Serial.size() > kSerialNumberSkip) {
      const std::string digits = parent.Serial.substr(kSerialNumberSkip, kSerialNumberDigits);
      if (std::strtoul(digits.c_str(), nullptr, 16) > kNewerHubSerial) {
        return 2;
      }
    }
    return 1;
  }
  if (parent.Vendor == kSecondaryVendorId && parent.Product == kProductSecondaryHub) {
    return 1;
  }
  return -1;
}

void cInputUSB::OnPipeData(int32_t pipeId, const uint8_t* data, uint32_t length) {
  // Runs on a reader thread under mDataLock. Control-pipe data goes to the main listener's
  // OnControlReceived. Other data goes to the main listener unless a child is set: then the data 2
  // pipe goes to child 1 (or to the main listener without one), the data 3 pipe goes to child 2
  // when set, and any other pipe goes to the main listener.
  std::lock_guard<std::mutex> lock(mDataLock);
  const auto size = static_cast<int32_t>(length);
  Observe(sObservedTransfer::eDirection::DeviceToHost, pipeId, data, size);
  cInputListener* listener = Listener();
  if (pipeId == mRecord->ControlEndpoint()) {
    if (listener != nullptr) {
      listener->OnControlReceived(data, size);
    }
    return;
  }
  cInputListener* child1 = mChild1.load();
  cInputListener* child2 = mChild2.load();
  cInputListener* target = listener;
  if (child1 != nullptr || child2 != nullptr) {
    if (pipeId == mRecord->Data2Endpoint()) {
      target = child1 != nullptr ? child1 : listener;
    } else if (child2 != nullptr && pipeId == mRecord->Data3Endpoint()) {
      target = child2;
    }
  }
  if (target != nullptr) {
    target->OnDataReceived(data, size);
  }
}

void cInputUSB::OnPipeError() {
  std::lock_guard<std::mutex> lock(mErrorLock);
  // Only the first error on an input that is not yet lost reports OnInputLost; errors after Close
  // report nothing, since Close also sets mLost.
  if (mLost.exchange(true)) {
    return;
  }
  if (cInputListener* listener = Listener()) {
    listener->OnInputLost();
  }
}

void cInputUSB::OnHostControllerFault() {
  // Passed straight to the listener, with no once-only guard.
  if (cInputListener* listener = Listener()) {
    listener->OnHostControllerError();
  }
}

}  // namespace CameraLibrary
