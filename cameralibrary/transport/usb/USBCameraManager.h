#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cameralibrary/platform/Singleton.h"
#include "cameralibrary/transport/usb/CameraManagerCamera.h"
#include "cameralibrary/transport/usb/DiscoveryUSB.h"
#include "cameralibrary/transport/usb/UsbIo.h"

namespace CameraLibrary {

class cInputManager;

// Finds the USB devices the driver serves and keeps one connection record
// per device path, current while devices are plugged in and pulled out.
// Arrivals and removals come from the notifier's thread; the USB input
// manager's listener (the camera manager) hears of them.
//
// Records are shared: the manager's list holds each record until its
// device is closed, and the input made for it holds it for as long as the
// input lives, so no input ever uses a destroyed record.
class cUSBCameraManager : public Singleton<cUSBCameraManager>, public CPnPNotifyHandler {
 public:
  // Devices searched per set: numbers 0 to 62.
  static constexpr uint32_t kDevicesPerSet = 63;

  // A manager over driver (null: a transport that finds nothing). Starts
  // the notifier and scans.
  explicit cUSBCameraManager(std::shared_ptr<cUsbDriver> driver);
  ~cUSBCameraManager() override;

  // Scans the present devices and adds a record for each one that has none.
  void EnumerateDevices();
  void RefreshDeviceSets();
  void AddDeviceRecord(const std::string& path);
  int32_t DeviceRecordCount() const;
  // Null when the index is out of range.
  std::shared_ptr<cCameraManagerCamera> DeviceRecordAt(int32_t index) const;
  bool OpenByPath(const std::string& path, CUsbIo& target);
  bool BindByPath(const std::string& path, uint8_t endpoint, cUsbIoPipe& pipe);
  // Closes the first record with that path.
  void CloseByPath(const std::string& path);
  // Called by a record as it closes.
  void RemoveRecord(const cCameraManagerCamera* record);
  // The USB input manager, whose listener hears of arrivals and removals.
  void SetInputManager(cInputManager* manager);
  // The driver (null when there is none); it lives as long as the manager.
  cUsbDriver* Driver() const { return mDriver.get(); }

  // ---- CPnPNotifyHandler
  void OnPnPMessage(uint32_t message, uint32_t event, const std::string& path) override;

 private:
  friend class Singleton<cUSBCameraManager>;
  // The driver of the start-up settings, else libusb.
  cUSBCameraManager();

  static constexpr int32_t kFirstDeviceId = 4096;

  std::shared_ptr<cCameraManagerCamera> FindRecord(const std::string& path) const;
  // Finds the (set, number) of a present device with path and runs open on
  // it; false when no present device has the path.
  template <typename Open>
  bool WithDevice(const std::string& path, Open&& open);

  std::shared_ptr<cUsbDriver> mDriver;
  std::unique_ptr<cDiscoveryUSB> mNotifier;

  mutable std::mutex mRecordLock;
  std::vector<std::shared_ptr<cCameraManagerCamera>> mRecords;
  std::atomic<int32_t> mNextDeviceId{kFirstDeviceId};

  std::mutex mSetLock;
  std::vector<cUsbDeviceSet> mSets;

  std::mutex mInputManagerLock;
  cInputManager* mInputManager = nullptr;

  std::mutex mRefusedLock;
  std::set<std::string> mRefusedPaths;  // told once each
};

}  // namespace CameraLibrary
