#pragma once

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CameraLibrary::Testing {

// One mocked USB device behind the real libusb: its sysfs entry lives in a
// umockdev test bed and its device node answers the usbfs ioctls the way the
// kernel would, from this object (on umockdev's worker thread). IN transfers
// complete with data the test feeds; OUT transfers complete at once, or are
// held until libusb discards them (a device that does not take the write).
class cMockUsbDevice {
 public:
  struct sEndpoint {
    uint8_t Address = 0;
    uint8_t Type = 2;  // 2 bulk, 3 interrupt
  };

  cMockUsbDevice(UMockdevTestbed* testbed, std::string sysPath, std::string devNode);
  ~cMockUsbDevice();
  cMockUsbDevice(const cMockUsbDevice&) = delete;
  cMockUsbDevice& operator=(const cMockUsbDevice&) = delete;

  // Queues one IN transfer's bytes on endpoint. One longer than a read of
  // whole packets (multiples of 512 bytes) fills it and goes on in the next
  // read; a read of another length takes it cut to its length.
  void Feed(uint8_t endpoint, std::vector<uint8_t> bytes);
  // Whether OUT transfers complete (true) or hang until discarded.
  void AcceptWrites(bool accept);
  // Pulled out: transfers in flight end as the kernel ends them on a
  // disconnect, and every later request fails with ENODEV.
  void Disconnect();

  std::vector<uint8_t> Written() const;
  int Claims() const;
  int ConfigurationsSet() const;
  int Discards() const;
  int Connections() const;
  int Flying() const;
  const std::string& SysPath() const { return mSysPath; }

 private:
  static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  static void OnConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  gboolean Handle(UMockdevIoctlClient* client);
  gboolean Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);

  struct sUrb {
    UMockdevIoctlData* Urb = nullptr;
    UMockdevIoctlData* Buffer = nullptr;
  };

  UMockdevTestbed* mTestbed;
  UMockdevIoctlBase* mHandler;
  std::string mSysPath;
  std::string mDevNode;

  mutable std::mutex mLock;
  std::deque<sUrb> mFlying;
  std::deque<sUrb> mDiscarded;
  std::map<uint8_t, std::deque<std::vector<uint8_t>>> mInData;
  std::vector<uint8_t> mWritten;
  bool mAcceptWrites = true;
  bool mGone = false;
  int mClaims = 0;
  int mConfigurationsSet = 0;
  int mDiscards = 0;
  int mConnections = 0;
};

// A umockdev test bed with root hubs and devices. Tests must run under the
// umockdev preload library (umockdev-wrapper); Active() says whether they do.
class cMockUsbBus {
 public:
  struct sDeviceSpec {
    uint8_t Bus = 1;
    std::string Ports = "1";  // "2" or "2.3"
    uint8_t Address = 2;
    uint16_t Vendor = 0;
    uint16_t Product = 0;
    std::vector<cMockUsbDevice::sEndpoint> Endpoints;
    // The active configuration as sysfs reports it ("" when unconfigured).
    std::string ActiveConfiguration = "1";
    std::string Serial;
  };

  cMockUsbBus();
  ~cMockUsbBus();
  cMockUsbBus(const cMockUsbBus&) = delete;
  cMockUsbBus& operator=(const cMockUsbBus&) = delete;

  static bool Active();

  // A root hub "usb<bus>" (Linux Foundation 1d6b:0002) with a serial.
  void AddRootHub(uint8_t bus, const std::string& serial);
  // Adds a device; with announce, an "add" uevent reports it as plugged in.
  cMockUsbDevice& AddDevice(const sDeviceSpec& spec, bool announce = false);
  // Removes a device: its node fails with ENODEV, a "remove" uevent reports
  // it, and its sysfs entry goes.
  void RemoveDevice(cMockUsbDevice& device);

  // The path the driver is expected to give a device.
  static std::string ExpectedPath(const sDeviceSpec& spec);

 private:
  UMockdevTestbed* mTestbed;
  std::vector<std::unique_ptr<cMockUsbDevice>> mDevices;
};

}  // namespace CameraLibrary::Testing
