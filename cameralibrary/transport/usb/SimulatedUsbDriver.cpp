#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>

#include "cameralibrary/transport/usb/UsbDevicePath.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

// Threads. Models send from threads of their own while the host reads,
// aborts, writes and closes on others, so every device keeps its state under
// its own lock, and the driver keeps its list of devices under another
// (always taken before a device's). Completing a read only records its
// outcome and signals it, so it is done under the device's lock, on whatever
// thread caused it: the model's (Send), the host's (SubmitRead, abort,
// close), or the one plugging and unplugging. Model callbacks (Plugged,
// Unplugged, OnWrite) and the notification handler run outside every lock
// of the driver: Plugged, Unplugged and the handler on the thread that called
// Plug or Unplug, OnWrite on the host's writing thread. Neither the model's
// callbacks nor the handler may call Unplug for the device being plugged in,
// nor StopNotifications: those wait for them.

namespace CameraLibrary {

namespace {

// Transfers a model may queue on one IN endpoint before Send refuses more.
constexpr size_t kQueuedTransfersPerEndpoint = 64;
// The largest packet of a high-speed bulk endpoint: a read of whole packets
// that a transfer fills ends there, and the transfer goes on in the next.
constexpr uint32_t kBulkPacketBytes = 512;
// The interface version the simulated driver reports.
constexpr uint16_t kSimulatedInterfaceVersion = 0x0231;

bool IsInEndpoint(uint8_t endpoint) {
  return (endpoint & 0x80) != 0;
}

struct sHandleState;

// A read the host has waiting on an IN endpoint.
struct sPendingRead {
  const sHandleState* Owner = nullptr;
  uint8_t* Data = nullptr;
  uint32_t Length = 0;
  cUsbOverlapped* Overlapped = nullptr;
};

// What the model sent that no read has taken yet: a transfer (from Taken on,
// the part earlier reads took), or a failure for the read that takes it.
struct sQueued {
  uint32_t Status = kUsbOk;
  std::vector<uint8_t> Data;
  size_t Taken = 0;
};

// Sent transfers and failures wait in one queue, so reads meet them in the
// order the model produced them. Reads wait only while the queue is empty.
struct sInEndpoint {
  std::deque<sQueued> Queue;
  std::deque<sPendingRead> Reads;
  int QueuedTransfers = 0;  // the entries of Queue that carry data
};

// Completes a read with the rest of a transfer, as much of it as the read
// asked for; how much of the rest the read used up. What does not fit goes
// on in the next read when the read is of whole bulk packets, and is lost
// otherwise.
uint32_t Deliver(const sPendingRead& read, const uint8_t* data, uint32_t size) {
  const uint32_t length = std::min(read.Length, size);
  if (length > 0) {
    std::memcpy(read.Data, data, length);
  }
  read.Overlapped->Complete(kUsbOk, length);
  const bool wholePackets = read.Length > 0 && read.Length % kBulkPacketBytes == 0;
  return wholePackets ? length : size;
}

// One plugged-in device: the port its model sends through, and the reads
// and transfers waiting on its IN endpoints.
struct sDevice : public cSimulatedUsbPort {
  std::shared_ptr<cSimulatedUsbDevice> Model;
  std::string Path;
  sUsbParent Parent;
  uint16_t Vendor = 0;
  uint16_t Product = 0;
  std::vector<uint8_t> Endpoints;

  mutable std::mutex Lock;          // guards everything below
  std::condition_variable Changed;  // signalled when announced or pulled out
  bool Present = true;
  // Plugged has run and the arrival is notified; a removal waits for it, so
  // the model and the handler never hear of a removal before the arrival.
  bool Announced = false;
  bool Configured = false;
  std::map<uint8_t, sInEndpoint> In;

  bool HasEndpoint(uint8_t endpoint) const {
    return std::find(Endpoints.begin(), Endpoints.end(), endpoint) != Endpoints.end();
  }

  // Completes every waiting read that matches with status. Called with
  // Lock held.
  template <typename Match>
  void FailReads(uint32_t status, Match match) {
    for (auto& [address, endpoint] : In) {
      auto& reads = endpoint.Reads;
      for (auto it = reads.begin(); it != reads.end();) {
        if (match(*it)) {
          it->Overlapped->Complete(status, 0);
          it = reads.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  bool Send(uint8_t endpoint, const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(Lock);
    auto found = In.find(endpoint);
    if (!Present || found == In.end()) {
      return false;
    }
    sInEndpoint& in = found->second;
    // Reads wait only while the queue is empty: the transfer goes to them
    // first, and what they leave is queued.
    uint32_t used = 0;
    bool taken = false;
    while (!in.Reads.empty() && (!taken || used < length)) {
      used += Deliver(in.Reads.front(), data + used, length - used);
      in.Reads.pop_front();
      taken = true;
    }
    if (taken && used >= length) {
      return true;
    }
    if (!taken && in.Queue.size() >= kQueuedTransfersPerEndpoint) {
      return false;
    }
    in.Queue.push_back(sQueued{kUsbOk, std::vector<uint8_t>(data + used, data + length)});
    ++in.QueuedTransfers;
    return true;
  }

  void FailNextRead(uint8_t endpoint, uint32_t status) override {
    std::lock_guard<std::mutex> lock(Lock);
    auto found = In.find(endpoint);
    if (!Present || found == In.end()) {
      return;
    }
    sInEndpoint& in = found->second;
    if (!in.Reads.empty()) {
      in.Reads.front().Overlapped->Complete(status, 0);
      in.Reads.pop_front();
    } else {
      in.Queue.push_back(sQueued{status, {}});
    }
  }

  int PendingReads(uint8_t endpoint) const override {
    std::lock_guard<std::mutex> lock(Lock);
    auto found = In.find(endpoint);
    return found == In.end() ? 0 : static_cast<int>(found->second.Reads.size());
  }

  int QueuedTransfers(uint8_t endpoint) const override {
    std::lock_guard<std::mutex> lock(Lock);
    auto found = In.find(endpoint);
    return found == In.end() ? 0 : found->second.QueuedTransfers;
  }
};

}  // namespace

struct cSimulatedUsbDriver::sState {
  mutable std::mutex Lock;                        // guards Devices and NextPlug
  std::vector<std::shared_ptr<sDevice>> Devices;  // plugged in, in plug order
  uint32_t NextPlug = 1;
  // Counts the host's open instances; instances may outlive the driver.
  std::shared_ptr<std::atomic<int>> OpenHandles = std::make_shared<std::atomic<int>>(0);

  // The notification handler, called outside this lock; StopNotifications
  // waits until no call is in flight.
  std::mutex HandlerLock;
  std::condition_variable HandlerIdle;
  std::function<void(const sUsbDeviceEvent&)> Handler;
  int HandlerCalls = 0;  // calls in flight

  void Notify(const sUsbDeviceEvent& event) {
    std::function<void(const sUsbDeviceEvent&)> handler;
    {
      std::lock_guard<std::mutex> lock(HandlerLock);
      if (!Handler) {
        return;
      }
      handler = Handler;
      ++HandlerCalls;
    }
    handler(event);
    std::lock_guard<std::mutex> lock(HandlerLock);
    --HandlerCalls;
    HandlerIdle.notify_all();
  }
};

namespace {

// Per-handle state that the device's pending reads point back to.
struct sHandleState {
  int Bound = -1;  // the bound endpoint, or -1
};

class cSimulatedHandle : public cUsbDriverHandle {
 public:
  cSimulatedHandle(std::shared_ptr<std::atomic<int>> openHandles, std::shared_ptr<sDevice> device)
      : mOpenHandles(std::move(openHandles)), mDevice(std::move(device)) {
    mOpenHandles->fetch_add(1);
  }

  ~cSimulatedHandle() override {
    {
      std::lock_guard<std::mutex> lock(mDevice->Lock);
      CancelOwnReads();
    }
    mOpenHandles->fetch_sub(1);
  }

  cSimulatedHandle(const cSimulatedHandle&) = delete;
  cSimulatedHandle& operator=(const cSimulatedHandle&) = delete;

  uint16_t InterfaceVersion() const override { return kSimulatedInterfaceVersion; }

  uint32_t SelectConfiguration() override {
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    if (!mDevice->Present) {
      return kUsbStatusNotFound;
    }
    mDevice->Configured = true;
    return kUsbOk;
  }

  uint32_t UndoConfiguration() override {
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    if (!mDevice->Present) {
      return kUsbStatusNotFound;
    }
    mDevice->Configured = false;
    return kUsbOk;
  }

  uint32_t ActiveEndpoints(std::vector<uint8_t>& endpoints) override {
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    if (!mDevice->Present) {
      return kUsbStatusNotFound;
    }
    // A device reports its pipes only once a configuration is selected.
    if (!mDevice->Configured) {
      return kUsbStatusFailed;
    }
    endpoints = mDevice->Endpoints;
    return kUsbOk;
  }

  uint32_t ResetDevice() override {
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    return mDevice->Present ? kUsbOk : kUsbStatusNotFound;
  }

  uint32_t BindEndpoint(uint8_t endpoint) override {
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    if (!mDevice->Present) {
      return kUsbStatusNotFound;
    }
    if (!mDevice->Configured) {
      return kUsbStatusFailed;
    }
    if (!mDevice->HasEndpoint(endpoint)) {
      return kUsbStatusInvalidParameter;
    }
    // Reads waiting on a previous endpoint end with the old binding.
    CancelOwnReads();
    mOwn.Bound = endpoint;
    return kUsbOk;
  }

  uint32_t ResetEndpoint() override {
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    if (!mDevice->Present) {
      return kUsbStatusNotFound;
    }
    return mOwn.Bound < 0 ? kUsbStatusInvalidParameter : kUsbOk;
  }

  uint32_t AbortTransfers() override {
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    CancelOwnReads();
    return mDevice->Present ? kUsbOk : kUsbStatusNotFound;
  }

  uint32_t Write(const uint8_t* data, uint32_t& length, uint32_t timeoutMs) override {
    const uint32_t requested = length;
    length = 0;
    uint8_t endpoint = 0;
    {
      std::lock_guard<std::mutex> lock(mDevice->Lock);
      if (!mDevice->Present) {
        return kUsbStatusNotFound;
      }
      if (mOwn.Bound < 0 || IsInEndpoint(static_cast<uint8_t>(mOwn.Bound))) {
        return kUsbStatusInvalidParameter;
      }
      endpoint = static_cast<uint8_t>(mOwn.Bound);
    }
    const uint32_t status = mDevice->Model->OnWrite(endpoint, data, requested);
    if (status == kUsbOk) {
      length = requested;
      return kUsbOk;
    }
    if (status == kUsbStatusTimeout) {
      // A stalled write: the host waits out its limit (or until the device
      // is pulled out) and then cancels it, having moved nothing.
      std::unique_lock<std::mutex> lock(mDevice->Lock);
      if (timeoutMs == kUsbWaitForever) {
        mDevice->Changed.wait(lock, [this] { return !mDevice->Present; });
      } else {
        mDevice->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return !mDevice->Present; });
      }
    }
    return status;
  }

  uint32_t SubmitRead(uint8_t* data, uint32_t length, cUsbOverlapped& overlapped) override {
    overlapped.Begin();
    std::lock_guard<std::mutex> lock(mDevice->Lock);
    const auto fail = [&overlapped](uint32_t status) {
      overlapped.Complete(status, 0);
      return status;
    };
    if (!mDevice->Present) {
      return fail(kUsbStatusNotFound);
    }
    if (mOwn.Bound < 0) {
      return fail(kUsbStatusInvalidParameter);
    }
    auto found = mDevice->In.find(static_cast<uint8_t>(mOwn.Bound));
    if (found == mDevice->In.end()) {
      return fail(kUsbStatusInvalidParameter);
    }
    sInEndpoint& in = found->second;
    const sPendingRead read{&mOwn, data, length, &overlapped};
    // A read that finds its outcome ready completes at once, and is still
    // reported pending: the caller collects it from the record.
    if (!in.Queue.empty()) {
      sQueued& queued = in.Queue.front();
      if (queued.Status != kUsbOk) {
        overlapped.Complete(queued.Status, 0);
        in.Queue.pop_front();
      } else {
        const auto rest = static_cast<uint32_t>(queued.Data.size() - queued.Taken);
        const uint32_t used = Deliver(read, queued.Data.data() + queued.Taken, rest);
        queued.Taken += used;
        if (used >= rest) {
          --in.QueuedTransfers;
          in.Queue.pop_front();
        }
      }
    } else {
      in.Reads.push_back(read);
    }
    return kUsbStatusPending;
  }

 private:
  // Completes this handle's waiting reads as cancelled. Called with the
  // device's lock held.
  void CancelOwnReads() {
    mDevice->FailReads(kUsbStatusCancelled,
                       [this](const sPendingRead& read) { return read.Owner == &mOwn; });
  }

  std::shared_ptr<std::atomic<int>> mOpenHandles;
  std::shared_ptr<sDevice> mDevice;
  sHandleState mOwn;  // guarded by the device's lock
};

}  // namespace

cSimulatedUsbDriver::cSimulatedUsbDriver() : mState(std::make_shared<sState>()) {}

cSimulatedUsbDriver::~cSimulatedUsbDriver() {
  StopNotifications();
  // Devices still plugged in are pulled out, so their models stop sending;
  // handles the host still holds keep their device's state alive and fail.
  for (const std::string& path : PluggedPaths()) {
    Unplug(path);
  }
}

std::string cSimulatedUsbDriver::Plug(std::shared_ptr<cSimulatedUsbDevice> device,
                                      const sUsbParent& parent) {
  auto plugged = std::make_shared<sDevice>();
  plugged->Model = std::move(device);
  plugged->Parent = parent;
  plugged->Vendor = plugged->Model->VendorId();
  plugged->Product = plugged->Model->ProductId();
  plugged->Endpoints = plugged->Model->Endpoints();
  for (uint8_t endpoint : plugged->Endpoints) {
    if (IsInEndpoint(endpoint)) {
      plugged->In[endpoint];
    }
  }
  {
    std::lock_guard<std::mutex> lock(mState->Lock);
    plugged->Path = MakeDevicePath("sim:" + std::to_string(mState->NextPlug++), plugged->Vendor,
                                   plugged->Product);
    mState->Devices.push_back(plugged);
  }
  plugged->Model->Plugged(*plugged);
  mState->Notify(sUsbDeviceEvent{true, plugged->Path});
  {
    std::lock_guard<std::mutex> lock(plugged->Lock);
    plugged->Announced = true;
    plugged->Changed.notify_all();
  }
  return plugged->Path;
}

bool cSimulatedUsbDriver::Unplug(const std::string& path) {
  std::shared_ptr<sDevice> removed;
  {
    std::lock_guard<std::mutex> lock(mState->Lock);
    auto& devices = mState->Devices;
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&path](const auto& device) { return SamePath(device->Path, path); });
    if (found == devices.end()) {
      return false;
    }
    removed = *found;
    devices.erase(found);
  }
  {
    std::unique_lock<std::mutex> lock(removed->Lock);
    removed->Changed.wait(lock, [&removed] { return removed->Announced; });
    removed->Present = false;
    removed->FailReads(kUsbStatusNotFound, [](const sPendingRead&) { return true; });
    for (auto& [address, endpoint] : removed->In) {
      endpoint.Queue.clear();
      endpoint.QueuedTransfers = 0;
    }
    removed->Changed.notify_all();
  }
  removed->Model->Unplugged();
  mState->Notify(sUsbDeviceEvent{false, removed->Path});
  return true;
}

std::vector<std::string> cSimulatedUsbDriver::PluggedPaths() const {
  std::lock_guard<std::mutex> lock(mState->Lock);
  std::vector<std::string> paths;
  for (const auto& device : mState->Devices) {
    paths.push_back(device->Path);
  }
  return paths;
}

int cSimulatedUsbDriver::OpenHandles() const {
  return mState->OpenHandles->load();
}

int cSimulatedUsbDriver::PendingReads() const {
  // Only present devices can have reads waiting: pulling a device out
  // completes all of its reads.
  std::lock_guard<std::mutex> lock(mState->Lock);
  int pending = 0;
  for (const auto& device : mState->Devices) {
    std::lock_guard<std::mutex> deviceLock(device->Lock);
    for (const auto& [address, endpoint] : device->In) {
      pending += static_cast<int>(endpoint.Reads.size());
    }
  }
  return pending;
}

std::string cSimulatedUsbDriver::Name() const {
  return "simulated";
}

std::vector<std::string> cSimulatedUsbDriver::PresentDevices(int interfaceClass) {
  uint16_t vendor = 0;
  if (interfaceClass == 0) {
    vendor = kPrimaryVendorId;
  } else if (interfaceClass == 1) {
    vendor = kSecondaryVendorId;
  } else {
    return {};
  }
  std::lock_guard<std::mutex> lock(mState->Lock);
  std::vector<std::string> paths;
  for (const auto& device : mState->Devices) {
    if (device->Vendor == vendor) {
      paths.push_back(device->Path);
    }
  }
  return paths;
}

uint32_t cSimulatedUsbDriver::Open(const std::string& path,
                                   std::unique_ptr<cUsbDriverHandle>& handle) {
  std::shared_ptr<sDevice> device;
  {
    std::lock_guard<std::mutex> lock(mState->Lock);
    for (const auto& candidate : mState->Devices) {
      if (SamePath(candidate->Path, path)) {
        device = candidate;
        break;
      }
    }
  }
  if (!device) {
    return kUsbStatusNotFound;
  }
  // A device pulled out since the lookup leaves an instance whose every
  // operation fails with kUsbStatusNotFound, as a real one would.
  handle = std::make_unique<cSimulatedHandle>(mState->OpenHandles, std::move(device));
  return kUsbOk;
}

bool cSimulatedUsbDriver::StartNotifications(std::function<void(const sUsbDeviceEvent&)> handler) {
  std::lock_guard<std::mutex> lock(mState->HandlerLock);
  mState->Handler = std::move(handler);
  return true;
}

void cSimulatedUsbDriver::StopNotifications() {
  std::unique_lock<std::mutex> lock(mState->HandlerLock);
  mState->Handler = nullptr;
  mState->HandlerIdle.wait(lock, [this] { return mState->HandlerCalls == 0; });
}

bool cSimulatedUsbDriver::Parent(const std::string& path, sUsbParent& parent) {
  std::lock_guard<std::mutex> lock(mState->Lock);
  for (const auto& device : mState->Devices) {
    if (SamePath(device->Path, path)) {
      const sUsbParent& known = device->Parent;
      if (known.Vendor == 0 && known.Product == 0) {
        return false;
      }
      parent = known;
      return true;
    }
  }
  return false;
}

}  // namespace CameraLibrary
