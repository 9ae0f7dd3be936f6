// The USB driver on libusb-1.0.
//
// One libusb context serves every device, with one event thread of its own
// that delivers the completions of asynchronous reads and the hot-plug
// notifications. Completion callbacks only record the outcome in the
// reader's overlapped record and free the transfer; the readers decode on
// their own threads. Writes are synchronous libusb calls on the writer's
// thread.
//
// Several instances of one device are open at once (the transport opens a
// scratch instance, a writer, a control reader and data readers per device):
// they share one libusb device handle, counted by the instances, and the
// interface is claimed once per device.

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/transport/usb/UsbDevicePath.h"
#include "cameralibrary/transport/usb/UsbDriver.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary {

namespace {

constexpr uint16_t kLibUsbInterfaceVersion = 0x0231;
// The interface every device is driven through (alternate setting 0).
constexpr int kInterfaceNumber = 0;
// USB allows at most seven tiers of hubs below the root.
constexpr int kMaxPortDepth = 7;
// How often the device list is compared where libusb cannot notify.
constexpr auto kPollInterval = std::chrono::seconds(2);
// How long one round of the event thread waits before it checks its stop
// flag (an interrupt ends the wait earlier).
constexpr int kEventWaitSeconds = 1;

uint16_t VendorOfClass(int interfaceClass) {
  return interfaceClass == 0 ? kPrimaryVendorId : kSecondaryVendorId;
}

bool IsOurVendor(uint16_t vendor) {
  return vendor == kPrimaryVendorId || vendor == kSecondaryVendorId;
}

// Maps a libusb error code onto the layer's status codes. Never onto the
// codes the readers ignore (995, 996, 997, kUsbStatusNoHandle,
// kUsbStatusPoweredDown): a failure they ignore would make a worker spin.
uint32_t StatusOfError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS:
      return kUsbOk;
    case LIBUSB_ERROR_ACCESS:
      return kUsbStatusAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return kUsbStatusNotFound;
    case LIBUSB_ERROR_NO_MEM:
      return kUsbStatusNoMemory;
    case LIBUSB_ERROR_TIMEOUT:
      return kUsbStatusTimeout;
    case LIBUSB_ERROR_PIPE:
      return kUsbStatusStall;
    case LIBUSB_ERROR_OVERFLOW:
      return kUsbStatusOverflow;
    case LIBUSB_ERROR_INVALID_PARAM:
      return kUsbStatusInvalidParameter;
    default:
      return kUsbStatusIoError;
  }
}

uint32_t StatusOfTransfer(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return kUsbOk;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return kUsbStatusTimeout;
    case LIBUSB_TRANSFER_CANCELLED:
      return kUsbStatusCancelled;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return kUsbStatusNotFound;
    case LIBUSB_TRANSFER_STALL:
      return kUsbStatusStall;
    case LIBUSB_TRANSFER_OVERFLOW:
      return kUsbStatusOverflow;
    case LIBUSB_TRANSFER_ERROR:
    default:
      return kUsbStatusIoError;
  }
}

// Two devices with five pipes each need more buffer space than the kernel
// grants a program by default (16 MiB); say once how to raise the limit.
void LogSubmitOutOfMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    LogMessage(
        "USB: a read could not be submitted for lack of kernel buffer space; the usbcore "
        "module's usbfs_memory_mb parameter limits it (16 MiB by default). Raise it, e.g. "
        "`echo 256 | sudo tee /sys/module/usbcore/parameters/usbfs_memory_mb`, or boot with "
        "usbcore.usbfs_memory_mb=256");
  });
}

struct sDeviceListFree {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using tDeviceList = std::unique_ptr<libusb_device*, sDeviceListFree>;

struct sConfigFree {
  void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using tConfig = std::unique_ptr<libusb_config_descriptor, sConfigFree>;

// Where a device sits: its bus and the port numbers from the root down.
struct sLocation {
  uint8_t Bus = 0;
  std::vector<uint8_t> Ports;
  uint8_t Address = 0;
};

sLocation LocationOf(libusb_device* device) {
  sLocation location;
  location.Bus = libusb_get_bus_number(device);
  location.Address = libusb_get_device_address(device);
  uint8_t ports[kMaxPortDepth] = {};
  const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
  if (depth > 0) {
    location.Ports.assign(ports, ports + depth);
  }
  return location;
}

// "<bus>-<ports joined by .>", the name sysfs gives the device; "usb<bus>"
// for a root hub.
std::string SysfsName(const sLocation& location) {
  if (location.Ports.empty()) {
    return "usb" + std::to_string(location.Bus);
  }
  std::string name = std::to_string(location.Bus);
  char separator = '-';
  for (uint8_t port : location.Ports) {
    name += separator;
    name += std::to_string(port);
    separator = '.';
  }
  return name;
}

std::string ReadSysfsSerial(const std::string& sysfsName) {
  std::ifstream file("/sys/bus/usb/devices/" + sysfsName + "/serial");
  std::string serial;
  if (!file || !std::getline(file, serial)) {
    return {};
  }
  while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\r')) {
    serial.pop_back();
  }
  return serial;
}

// The first configuration of a device: the one the driver selects.
tConfig FirstConfig(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
    return nullptr;
  }
  return tConfig(config);
}

const libusb_interface_descriptor* DrivenInterface(const libusb_config_descriptor& config) {
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      if (setting.bInterfaceNumber == kInterfaceNumber && setting.bAlternateSetting == 0) {
        return &setting;
      }
    }
  }
  return nullptr;
}

// One libusb handle shared by every open instance of a device.
struct sOpenDevice {
  libusb_device* Device = nullptr;  // referenced while open
  libusb_device_handle* Handle = nullptr;
  int Instances = 0;
  bool Claimed = false;
};

class cLibUsbDriver;

class cLibUsbHandle : public cUsbDriverHandle {
 public:
  cLibUsbHandle(cLibUsbDriver& driver, std::shared_ptr<sOpenDevice> device)
      : mDriver(driver), mDevice(std::move(device)) {}
  ~cLibUsbHandle() override;
  cLibUsbHandle(const cLibUsbHandle&) = delete;
  cLibUsbHandle& operator=(const cLibUsbHandle&) = delete;

  uint16_t InterfaceVersion() const override { return kLibUsbInterfaceVersion; }
  uint32_t SelectConfiguration() override;
  uint32_t UndoConfiguration() override;
  uint32_t ActiveEndpoints(std::vector<uint8_t>& endpoints) override;
  uint32_t ResetDevice() override;
  uint32_t BindEndpoint(uint8_t endpoint) override;
  uint32_t ResetEndpoint() override;
  uint32_t AbortTransfers() override;
  uint32_t Write(const uint8_t* data, uint32_t& length, uint32_t timeoutMs) override;
  uint32_t SubmitRead(uint8_t* data, uint32_t length, cUsbOverlapped& overlapped) override;

 private:
  static void LIBUSB_CALL ReadDone(libusb_transfer* transfer);

  cLibUsbDriver& mDriver;
  std::shared_ptr<sOpenDevice> mDevice;
  bool mBound = false;
  uint8_t mEndpoint = 0;
  uint8_t mTransferType = LIBUSB_TRANSFER_TYPE_BULK;

  // Reads in flight on this instance and the records they complete. The
  // lock is held while a read is cancelled, so the event thread cannot free
  // the transfer under the cancel.
  std::mutex mLock;
  std::condition_variable mIdle;
  std::map<libusb_transfer*, cUsbOverlapped*> mPending;
  // Callbacks between taking their read off mPending and completing it.
  int mCompleting = 0;
};

class cLibUsbDriver : public cUsbDriver {
 public:
  explicit cLibUsbDriver(libusb_context* context);
  ~cLibUsbDriver() override;
  cLibUsbDriver(const cLibUsbDriver&) = delete;
  cLibUsbDriver& operator=(const cLibUsbDriver&) = delete;

  std::string Name() const override { return "libusb"; }
  std::vector<std::string> PresentDevices(int interfaceClass) override;
  uint32_t Open(const std::string& path, std::unique_ptr<cUsbDriverHandle>& handle) override;
  bool StartNotifications(std::function<void(const sUsbDeviceEvent&)> handler) override;
  void StopNotifications() override;
  bool Parent(const std::string& path, sUsbParent& parent) override;

  // Used by the handles: the device's shared state is guarded by this lock.
  std::mutex& DeviceLock() { return mOpenLock; }
  void Release(const std::shared_ptr<sOpenDevice>& device);

 private:
  static int LIBUSB_CALL HotplugCallback(libusb_context* context, libusb_device* device,
                                         libusb_hotplug_event event, void* self);
  tDeviceList DeviceList(ssize_t& count);
  // The device's path, formed on first sight and cached (holding a
  // reference to the device) so a removal names the path of the arrival.
  std::string PathOf(libusb_device* device);
  void Forget(libusb_device* device);
  // Drops cached paths of devices no longer in the list.
  void Prune(libusb_device* const* list, ssize_t count);
  libusb_device* FindDevice(libusb_device* const* list, ssize_t count, const std::string& path);
  void Notify(bool arrived, const std::string& path);
  void PollDevices(const std::atomic<bool>& stop);
  std::vector<std::string> OurPresentPaths();

  libusb_context* mContext;
  cThread mEventThread;

  std::mutex mPathLock;
  std::map<libusb_device*, std::string> mPaths;

  // Open devices; never taken on the event thread, so libusb calls that
  // wait for the event thread (open, close) may run under it.
  std::mutex mOpenLock;
  std::map<libusb_device*, std::shared_ptr<sOpenDevice>> mOpen;

  // Notifications: the handler is called outside the lock; Stop waits until
  // no call is under way.
  std::mutex mNotifyLock;
  std::condition_variable mNotifyIdle;
  std::function<void(const sUsbDeviceEvent&)> mHandler;
  bool mNotifying = false;
  int mHandlerCalls = 0;
  std::vector<libusb_hotplug_callback_handle> mHotplugHandles;
  // Where libusb has no hot-plug support: a thread that compares the device
  // list every kPollInterval.
  cThread mPollThread;
  std::mutex mPollLock;
  std::condition_variable mPollWake;
};

// ---------------------------------------------------------------- handle

cLibUsbHandle::~cLibUsbHandle() {
  AbortTransfers();
  {
    // Each cancelled read completes on the event thread; its callback is
    // the last to touch this instance.
    std::unique_lock<std::mutex> lock(mLock);
    mIdle.wait(lock, [this] { return mPending.empty() && mCompleting == 0; });
  }
  mDriver.Release(mDevice);
}

uint32_t cLibUsbHandle::SelectConfiguration() {
  std::lock_guard<std::mutex> lock(mDriver.DeviceLock());
  sOpenDevice& device = *mDevice;
  if (device.Claimed) {
    return kUsbOk;
  }
  tConfig config = FirstConfig(device.Device);
  if (!config) {
    return kUsbStatusIoError;
  }
  // Setting a configuration resets the device; do it only when another one
  // (or none) is active.
  int active = 0;
  int result = libusb_get_configuration(device.Handle, &active);
  if (result != LIBUSB_SUCCESS) {
    return StatusOfError(result);
  }
  if (active != config->bConfigurationValue) {
    result = libusb_set_configuration(device.Handle, config->bConfigurationValue);
    if (result != LIBUSB_SUCCESS) {
      return StatusOfError(result);
    }
  }
  if (libusb_kernel_driver_active(device.Handle, kInterfaceNumber) == 1) {
    result = libusb_detach_kernel_driver(device.Handle, kInterfaceNumber);
    if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_NOT_FOUND) {
      return StatusOfError(result);
    }
  }
  result = libusb_claim_interface(device.Handle, kInterfaceNumber);
  if (result != LIBUSB_SUCCESS) {
    return StatusOfError(result);
  }
  device.Claimed = true;
  return kUsbOk;
}

uint32_t cLibUsbHandle::UndoConfiguration() {
  std::lock_guard<std::mutex> lock(mDriver.DeviceLock());
  if (!mDevice->Claimed) {
    return kUsbOk;
  }
  mDevice->Claimed = false;
  return StatusOfError(libusb_release_interface(mDevice->Handle, kInterfaceNumber));
}

uint32_t cLibUsbHandle::ActiveEndpoints(std::vector<uint8_t>& endpoints) {
  endpoints.clear();
  tConfig config = FirstConfig(mDevice->Device);
  const libusb_interface_descriptor* setting = config ? DrivenInterface(*config) : nullptr;
  if (setting == nullptr) {
    return kUsbStatusIoError;
  }
  for (int e = 0; e < setting->bNumEndpoints; ++e) {
    endpoints.push_back(setting->endpoint[e].bEndpointAddress);
  }
  return kUsbOk;
}

uint32_t cLibUsbHandle::ResetDevice() {
  return StatusOfError(libusb_reset_device(mDevice->Handle));
}

uint32_t cLibUsbHandle::BindEndpoint(uint8_t endpoint) {
  tConfig config = FirstConfig(mDevice->Device);
  const libusb_interface_descriptor* setting = config ? DrivenInterface(*config) : nullptr;
  if (setting == nullptr) {
    return kUsbStatusIoError;
  }
  for (int e = 0; e < setting->bNumEndpoints; ++e) {
    const libusb_endpoint_descriptor& descriptor = setting->endpoint[e];
    if (descriptor.bEndpointAddress != endpoint) {
      continue;
    }
    const uint8_t type = descriptor.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
    if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
      return kUsbStatusInvalidParameter;
    }
    mEndpoint = endpoint;
    mTransferType = type;
    mBound = true;
    return kUsbOk;
  }
  return kUsbStatusInvalidParameter;
}

uint32_t cLibUsbHandle::ResetEndpoint() {
  if (!mBound) {
    return kUsbStatusInvalidParameter;
  }
  return StatusOfError(libusb_clear_halt(mDevice->Handle, mEndpoint));
}

uint32_t cLibUsbHandle::AbortTransfers() {
  std::lock_guard<std::mutex> lock(mLock);
  for (const auto& pending : mPending) {
    // NOT_FOUND: already completing; its callback is on its way.
    libusb_cancel_transfer(pending.first);
  }
  return kUsbOk;
}

uint32_t cLibUsbHandle::Write(const uint8_t* data, uint32_t& length, uint32_t timeoutMs) {
  const uint32_t wanted = length;
  length = 0;
  if (!mBound || (mEndpoint & LIBUSB_ENDPOINT_IN) != 0) {
    return kUsbStatusInvalidParameter;
  }
  // libusb's synchronous calls cancel a transfer that runs out of time and
  // wait for the cancellation to complete before they return, so nothing of
  // the write is in flight once this returns.
  const unsigned int limit = timeoutMs == kUsbWaitForever ? 0 : (timeoutMs == 0 ? 1 : timeoutMs);
  int written = 0;
  // libusb does not write through the buffer of an OUT transfer.
  auto* buffer = const_cast<uint8_t*>(data);
  const int result = mTransferType == LIBUSB_TRANSFER_TYPE_INTERRUPT
                         ? libusb_interrupt_transfer(mDevice->Handle, mEndpoint, buffer,
                                                     static_cast<int>(wanted), &written, limit)
                         : libusb_bulk_transfer(mDevice->Handle, mEndpoint, buffer,
                                                static_cast<int>(wanted), &written, limit);
  length = written > 0 ? static_cast<uint32_t>(written) : 0;
  return StatusOfError(result);
}

uint32_t cLibUsbHandle::SubmitRead(uint8_t* data, uint32_t length, cUsbOverlapped& overlapped) {
  if (!mBound || (mEndpoint & LIBUSB_ENDPOINT_IN) == 0) {
    overlapped.Complete(kUsbStatusInvalidParameter, 0);
    return kUsbStatusInvalidParameter;
  }
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) {
    overlapped.Complete(kUsbStatusNoMemory, 0);
    return kUsbStatusNoMemory;
  }
  if (mTransferType == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
    libusb_fill_interrupt_transfer(transfer, mDevice->Handle, mEndpoint, data,
                                   static_cast<int>(length), &cLibUsbHandle::ReadDone, this, 0);
  } else {
    libusb_fill_bulk_transfer(transfer, mDevice->Handle, mEndpoint, data, static_cast<int>(length),
                              &cLibUsbHandle::ReadDone, this, 0);
  }
  overlapped.Begin();
  int result;
  {
    // Registered before it is submitted, so the callback (which may run at
    // once on the event thread) always finds it.
    std::lock_guard<std::mutex> lock(mLock);
    mPending.emplace(transfer, &overlapped);
    result = libusb_submit_transfer(transfer);
    if (result != LIBUSB_SUCCESS) {
      mPending.erase(transfer);
    }
  }
  if (result != LIBUSB_SUCCESS) {
    libusb_free_transfer(transfer);
    if (result == LIBUSB_ERROR_NO_MEM) {
      LogSubmitOutOfMemory();
    }
    const uint32_t status = StatusOfError(result);
    overlapped.Complete(status, 0);
    return status;
  }
  return kUsbStatusPending;
}

void LIBUSB_CALL cLibUsbHandle::ReadDone(libusb_transfer* transfer) {
  auto* self = static_cast<cLibUsbHandle*>(transfer->user_data);
  const uint32_t status = StatusOfTransfer(transfer->status);
  const uint32_t transferred =
      transfer->actual_length > 0 ? static_cast<uint32_t>(transfer->actual_length) : 0;
  cUsbOverlapped* overlapped = nullptr;
  {
    // Out of the pending list before the transfer is freed, so an abort
    // never cancels a freed transfer; counted as completing until its
    // record is complete, so closing waits for it.
    std::lock_guard<std::mutex> lock(self->mLock);
    const auto found = self->mPending.find(transfer);
    if (found != self->mPending.end()) {
      overlapped = found->second;
      self->mPending.erase(found);
    }
    ++self->mCompleting;
  }
  libusb_free_transfer(transfer);
  if (overlapped != nullptr) {
    overlapped->Complete(status, transferred);
  }
  // Nothing of the instance is touched once the lock is released: closing
  // may destroy it at once.
  std::lock_guard<std::mutex> lock(self->mLock);
  --self->mCompleting;
  self->mIdle.notify_all();
}

// ---------------------------------------------------------------- driver

cLibUsbDriver::cLibUsbDriver(libusb_context* context) : mContext(context) {
  mEventThread.Start("usb events", [this](const std::atomic<bool>& stop) {
    while (!stop.load()) {
      timeval wait{kEventWaitSeconds, 0};
      libusb_handle_events_timeout_completed(mContext, &wait, nullptr);
    }
  });
}

cLibUsbDriver::~cLibUsbDriver() {
  StopNotifications();
  mEventThread.RequestStop();
  libusb_interrupt_event_handler(mContext);
  mEventThread.Stop();
  {
    std::lock_guard<std::mutex> lock(mPathLock);
    for (const auto& entry : mPaths) {
      libusb_unref_device(entry.first);
    }
    mPaths.clear();
  }
  libusb_exit(mContext);
}

tDeviceList cLibUsbDriver::DeviceList(ssize_t& count) {
  libusb_device** list = nullptr;
  count = libusb_get_device_list(mContext, &list);
  if (count < 0) {
    count = 0;
    return nullptr;
  }
  return tDeviceList(list);
}

std::string cLibUsbDriver::PathOf(libusb_device* device) {
  std::lock_guard<std::mutex> lock(mPathLock);
  const auto found = mPaths.find(device);
  if (found != mPaths.end()) {
    return found->second;
  }
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) {
    return {};
  }
  const sLocation location = LocationOf(device);
  std::string place = "usb:" + std::to_string(location.Bus);
  char separator = '-';
  for (uint8_t port : location.Ports) {
    place += separator;
    place += std::to_string(port);
    separator = '.';
  }
  place += '@';
  place += std::to_string(location.Address);
  std::string path = MakeDevicePath(place, descriptor.idVendor, descriptor.idProduct);
  mPaths.emplace(libusb_ref_device(device), path);
  return path;
}

void cLibUsbDriver::Forget(libusb_device* device) {
  std::lock_guard<std::mutex> lock(mPathLock);
  const auto found = mPaths.find(device);
  if (found != mPaths.end()) {
    mPaths.erase(found);
    libusb_unref_device(device);
  }
}

void cLibUsbDriver::Prune(libusb_device* const* list, ssize_t count) {
  std::lock_guard<std::mutex> lock(mPathLock);
  for (auto it = mPaths.begin(); it != mPaths.end();) {
    if (std::find(list, list + count, it->first) == list + count) {
      libusb_unref_device(it->first);
      it = mPaths.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> cLibUsbDriver::PresentDevices(int interfaceClass) {
  if (interfaceClass < 0 || interfaceClass >= kInterfaceClasses) {
    return {};
  }
  const uint16_t vendor = VendorOfClass(interfaceClass);
  ssize_t count = 0;
  tDeviceList list = DeviceList(count);
  if (!list) {
    return {};
  }
  Prune(list.get(), count);
  std::vector<std::tuple<uint8_t, std::vector<uint8_t>, std::string>> found;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list.get()[i], &descriptor) != LIBUSB_SUCCESS ||
        descriptor.idVendor != vendor) {
      continue;
    }
    const sLocation location = LocationOf(list.get()[i]);
    std::string path = PathOf(list.get()[i]);
    if (!path.empty()) {
      found.emplace_back(location.Bus, location.Ports, std::move(path));
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (auto& entry : found) {
    paths.push_back(std::move(std::get<2>(entry)));
  }
  return paths;
}

libusb_device* cLibUsbDriver::FindDevice(libusb_device* const* list, ssize_t count,
                                         const std::string& path) {
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS ||
        !IsOurVendor(descriptor.idVendor) ||
        !PathNamesProduct(path, descriptor.idVendor, descriptor.idProduct)) {
      continue;
    }
    if (SamePath(PathOf(list[i]), path)) {
      return list[i];
    }
  }
  return nullptr;
}

uint32_t cLibUsbDriver::Open(const std::string& path, std::unique_ptr<cUsbDriverHandle>& handle) {
  handle.reset();
  ssize_t count = 0;
  tDeviceList list = DeviceList(count);
  libusb_device* device = list ? FindDevice(list.get(), count, path) : nullptr;
  if (device == nullptr) {
    return kUsbStatusNotFound;
  }
  std::shared_ptr<sOpenDevice> open;
  {
    std::lock_guard<std::mutex> lock(mOpenLock);
    auto found = mOpen.find(device);
    if (found != mOpen.end()) {
      open = found->second;
    } else {
      libusb_device_handle* raw = nullptr;
      const int result = libusb_open(device, &raw);
      if (result != LIBUSB_SUCCESS) {
        return StatusOfError(result);
      }
      open = std::make_shared<sOpenDevice>();
      open->Device = libusb_ref_device(device);
      open->Handle = raw;
      mOpen.emplace(device, open);
    }
    ++open->Instances;
  }
  handle = std::make_unique<cLibUsbHandle>(*this, std::move(open));
  return kUsbOk;
}

void cLibUsbDriver::Release(const std::shared_ptr<sOpenDevice>& device) {
  std::lock_guard<std::mutex> lock(mOpenLock);
  if (--device->Instances > 0) {
    return;
  }
  if (device->Claimed) {
    libusb_release_interface(device->Handle, kInterfaceNumber);
    device->Claimed = false;
  }
  libusb_close(device->Handle);
  device->Handle = nullptr;
  mOpen.erase(device->Device);
  libusb_unref_device(device->Device);
  device->Device = nullptr;
}

bool cLibUsbDriver::Parent(const std::string& path, sUsbParent& parent) {
  parent = {};
  ssize_t count = 0;
  tDeviceList list = DeviceList(count);
  libusb_device* device = list ? FindDevice(list.get(), count, path) : nullptr;
  // The parent is valid while the list is.
  libusb_device* hub = device ? libusb_get_parent(device) : nullptr;
  if (hub == nullptr) {
    return false;
  }
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(hub, &descriptor) != LIBUSB_SUCCESS) {
    return false;
  }
  parent.Vendor = descriptor.idVendor;
  parent.Product = descriptor.idProduct;
  parent.Serial = ReadSysfsSerial(SysfsName(LocationOf(hub)));
  return true;
}

// ---------------------------------------------------------------- notifications

void cLibUsbDriver::Notify(bool arrived, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mNotifyLock);
    if (!mNotifying || path.empty()) {
      return;
    }
    ++mHandlerCalls;
  }
  sUsbDeviceEvent event;
  event.Arrived = arrived;
  event.Path = path;
  mHandler(event);
  std::lock_guard<std::mutex> lock(mNotifyLock);
  if (--mHandlerCalls == 0) {
    mNotifyIdle.notify_all();
  }
}

int LIBUSB_CALL cLibUsbDriver::HotplugCallback(libusb_context*, libusb_device* device,
                                               libusb_hotplug_event event, void* self) {
  // Runs on the event thread: only name the device and hand the event on.
  auto* driver = static_cast<cLibUsbDriver*>(self);
  const std::string path = driver->PathOf(device);
  const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
  if (!arrived) {
    driver->Forget(device);
  }
  driver->Notify(arrived, path);
  return 0;
}

bool cLibUsbDriver::StartNotifications(std::function<void(const sUsbDeviceEvent&)> handler) {
  StopNotifications();
  {
    std::lock_guard<std::mutex> lock(mNotifyLock);
    mHandler = std::move(handler);
    mNotifying = true;
  }
  if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    for (uint16_t vendor : {kPrimaryVendorId, kSecondaryVendorId}) {
      libusb_hotplug_callback_handle registration = 0;
      const int result = libusb_hotplug_register_callback(
          mContext,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          static_cast<libusb_hotplug_flag>(0), vendor, LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, &cLibUsbDriver::HotplugCallback, this, &registration);
      if (result != LIBUSB_SUCCESS) {
        LogMessage("USB: hot-plug notifications could not be registered (%s)",
                   libusb_error_name(result));
        StopNotifications();
        return false;
      }
      mHotplugHandles.push_back(registration);
    }
    return true;
  }
  mPollThread.Start("usb poll", [this](const std::atomic<bool>& stop) { PollDevices(stop); });
  return true;
}

void cLibUsbDriver::StopNotifications() {
  {
    std::unique_lock<std::mutex> lock(mNotifyLock);
    mNotifying = false;
    mNotifyIdle.wait(lock, [this] { return mHandlerCalls == 0; });
  }
  for (libusb_hotplug_callback_handle registration : mHotplugHandles) {
    libusb_hotplug_deregister_callback(mContext, registration);
  }
  mHotplugHandles.clear();
  {
    std::lock_guard<std::mutex> lock(mPollLock);
    mPollThread.RequestStop();
  }
  mPollWake.notify_all();
  mPollThread.Stop();
}

std::vector<std::string> cLibUsbDriver::OurPresentPaths() {
  std::vector<std::string> paths;
  for (int c = 0; c < kInterfaceClasses; ++c) {
    std::vector<std::string> some = PresentDevices(c);
    paths.insert(paths.end(), some.begin(), some.end());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void cLibUsbDriver::PollDevices(const std::atomic<bool>& stop) {
  // Starts from what is present now: the transport scans at start itself.
  std::vector<std::string> known = OurPresentPaths();
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mPollLock);
      mPollWake.wait_for(lock, kPollInterval, [&stop] { return stop.load(); });
    }
    if (stop.load()) {
      return;
    }
    std::vector<std::string> now = OurPresentPaths();
    std::vector<std::string> gone;
    std::vector<std::string> came;
    std::set_difference(known.begin(), known.end(), now.begin(), now.end(),
                        std::back_inserter(gone));
    std::set_difference(now.begin(), now.end(), known.begin(), known.end(),
                        std::back_inserter(came));
    for (const std::string& path : gone) {
      Notify(false, path);
    }
    for (const std::string& path : came) {
      Notify(true, path);
    }
    known = std::move(now);
  }
}

}  // namespace

std::unique_ptr<cUsbDriver> MakeLibUsbDriver() {
  libusb_context* context = nullptr;
  const int result = libusb_init(&context);
  if (result != LIBUSB_SUCCESS) {
    LogMessage("USB: libusb could not be initialised (%s); no USB devices will be found",
               libusb_error_name(result));
    return nullptr;
  }
  return std::make_unique<cLibUsbDriver>(context);
}

}  // namespace CameraLibrary
