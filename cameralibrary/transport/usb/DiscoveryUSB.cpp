/*
 * Turns the driver's plug and unplug reports into handler calls on a dedicated thread. Post runs
 * on the driver's thread, filters events by interface class and queues them; Run pops them in
 * order and calls OnPnPMessage with the lock released. StartNotifier must come first, since
 * RegisterInterfaceClass and Post refuse while the notifier is not started. Driver notifications
 * begin with the first registered class, and StopNotifier stops them before waking and joining the
 * thread.
 */
#include "cameralibrary/transport/usb/DiscoveryUSB.h"

#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/usb/UsbDevicePath.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary {

namespace {

// Interface class 0 serves the primary vendor's devices, 1 the secondary's.
int InterfaceClassOf(const std::string& path) {
  // A path naming neither vendor gives -1, so such a device passes only if class -1 itself was
  // registered.
  if (PathNamesVendor(path, kPrimaryVendorId)) {
    return 0;
  }
  return PathNamesVendor(path, kSecondaryVendorId) ? 1 : -1;
}

}  // namespace

cDiscoveryUSB::cDiscoveryUSB(cUsbDriver& driver) : mDriver(driver) {}

cDiscoveryUSB::~cDiscoveryUSB() {
  StopNotifier();
}

bool cDiscoveryUSB::StartNotifier(CPnPNotifyHandler* handler) {
  std::lock_guard<std::mutex> lock(mLock);
  if (handler == nullptr || mStarted) {
    return false;
  }
  mHandler = handler;
  mStopping = false;
  mStarted = true;
  mThread = std::thread([this] { Run(); });
  return true;
}

bool cDiscoveryUSB::StopNotifier() {
  bool notifying = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mStarted) {
      return true;
    }
    // Clearing the classes first makes Post drop any event that arrives while the driver's
    // notifications are being stopped.
    notifying = mDriverNotifying;
    mDriverNotifying = false;
    mClasses.clear();
  }
  // Outside the lock: the driver waits for a notice under way, and that
  // notice takes the lock to queue itself.
  if (notifying) {
    mDriver.StopNotifications();
  }
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mStopping = true;
    mQueue.clear();
    thread = std::move(mThread);
    mStarted = false;
  }
  mWake.notify_all();
  if (thread.joinable()) {
    // When the handler stops the notifier from the notifier's own thread, joining would wait on
    // itself, so the thread is detached instead. Run then sees mStopping and returns once the
    // handler returns.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stopped by the handler itself: the thread ends on return
    } else {
      thread.join();
    }
  }
  return true;
}

bool cDiscoveryUSB::RegisterInterfaceClass(int interfaceClass) {
  bool startDriver = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mStarted || mStopping) {
      return false;
    }
    mClasses.insert(interfaceClass);
    // Only the first registration starts the driver. mDriverNotifying is set before the start,
    // which happens outside the lock; a failed start clears the flag and removes the class again.
    startDriver = !mDriverNotifying;
    mDriverNotifying = true;
  }
  if (startDriver &&
      !mDriver.StartNotifications([this](const sUsbDeviceEvent& event) { Post(event); })) {
    std::lock_guard<std::mutex> lock(mLock);
    mDriverNotifying = false;
    mClasses.erase(interfaceClass);
    LogMessage(
        "USB devices plugged in or out will not be noticed: the %s driver cannot report them",
        mDriver.Name().c_str());
    return false;
  }
  return true;
}

bool cDiscoveryUSB::UnregisterInterfaceClass(int interfaceClass) {
  std::lock_guard<std::mutex> lock(mLock);
  mClasses.erase(interfaceClass);
  return true;
}

bool cDiscoveryUSB::Registered(const std::string& path) {
  // The caller must hold mLock; Post calls this under it.
  return mClasses.count(InterfaceClassOf(path)) != 0;
}

void cDiscoveryUSB::Post(const sUsbDeviceEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mStarted || mStopping || !Registered(event.Path)) {
      return;
    }
    mQueue.push_back(event);
  }
  mWake.notify_one();
}

void cDiscoveryUSB::Run() {
  while (true) {
    sUsbDeviceEvent event;
    CPnPNotifyHandler* handler = nullptr;
    {
      std::unique_lock<std::mutex> lock(mLock);
      mWake.wait(lock, [&] { return mStopping || !mQueue.empty(); });
      // mStopping is checked before the queue, so events still queued at stop are never delivered.
      if (mStopping) {
        return;
      }
      event = std::move(mQueue.front());
      mQueue.pop_front();
      handler = mHandler;
    }
    LogDebug(eLogCategory::Discovery, "USB device %s: %s", event.Arrived ? "arrived" : "removed",
             event.Path.c_str());
    // Called without mLock, so the handler may register classes or stop the notifier from here.
    handler->OnPnPMessage(kDeviceChangeMessage,
                          event.Arrived ? kDeviceArrival : kDeviceRemoveComplete, event.Path);
  }
}

}  // namespace CameraLibrary
