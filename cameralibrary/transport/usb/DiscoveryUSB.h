#pragma once

#include "cameralibrary/platform/Internal.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "cameralibrary/transport/usb/UsbDriver.h"

namespace CameraLibrary {

// Device-change notices as the plug-and-play handler receives them.
constexpr uint32_t kDeviceChangeMessage = 0x219;
constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;

class CPnPNotifyHandler {
 public:
  virtual ~CPnPNotifyHandler() = default;
  // event: kDeviceArrival or kDeviceRemoveComplete; path: the device's path.
  virtual void OnPnPMessage(uint32_t message, uint32_t event, const std::string& path) = 0;
};

// The notifier: arrivals and removals that the driver reports (on its own
// thread) are queued and handed to the handler on the notifier's thread, in
// order. The handler may open and close devices there, which it could not
// do on the driver's thread (closing waits for completions only that thread
// delivers). Only devices of registered interface classes are passed on.
class cDiscoveryUSB {
 public:
  explicit cDiscoveryUSB(cUsbDriver& driver);
  ~cDiscoveryUSB();
  cDiscoveryUSB(const cDiscoveryUSB&) = delete;
  cDiscoveryUSB& operator=(const cDiscoveryUSB&) = delete;

  // Starts the notifier's thread; false without a handler or when started
  // already.
  bool StartNotifier(CPnPNotifyHandler* handler);
  // Stops the driver's notifications and the thread (events still queued
  // are dropped); true when the thread ended within 10 s.
  bool StopNotifier();
  // Passes on the devices of one interface class (0 or 1); false when the
  // notifier is not started or the driver cannot notify.
  bool RegisterInterfaceClass(int interfaceClass);
  bool UnregisterInterfaceClass(int interfaceClass);

 private:
  void Post(const sUsbDeviceEvent& event);
  void Run();
  bool Registered(const std::string& path);

  cUsbDriver& mDriver;
  std::mutex mLock;  // the fields below
  std::condition_variable mWake;
  bool mStarted = false;
  bool mStopping = false;
  bool mDriverNotifying = false;
  CPnPNotifyHandler* mHandler = nullptr;
  std::set<int> mClasses;
  std::deque<sUsbDeviceEvent> mQueue;
  std::thread mThread;
};

}  // namespace CameraLibrary
