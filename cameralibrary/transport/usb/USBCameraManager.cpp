#include "cameralibrary/transport/usb/USBCameraManager.h"

#include <algorithm>

#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/usb/UsbDevicePath.h"

namespace CameraLibrary {

namespace {

// The start-up settings' value with which scans add the devices they find.
constexpr int32_t kAddScannedDevices = 2;

std::shared_ptr<cUsbDriver> StartupDriver() {
  std::shared_ptr<cUsbDriver> driver = cCameraLibraryStartupSettings::Instance().UsbDriver;
  if (!driver) {
    driver = MakeLibUsbDriver();
    if (!driver) {
      LogMessage("USB devices cannot be used: libusb could not be initialised");
    }
  }
  return driver;
}

}  // namespace

cUSBCameraManager::cUSBCameraManager() : cUSBCameraManager(StartupDriver()) {}

cUSBCameraManager::cUSBCameraManager(std::shared_ptr<cUsbDriver> driver)
    : mDriver(std::move(driver)) {
  if (mDriver) {
    mNotifier = std::make_unique<cDiscoveryUSB>(*mDriver);
    // Notices are asked for before the first scan so that no device plugged
    // in meanwhile is missed; one found both ways gets one record.
    if (mNotifier->StartNotifier(this)) {
      for (int interfaceClass = 0; interfaceClass < cUsbDriver::kInterfaceClasses;
           ++interfaceClass) {
        mNotifier->RegisterInterfaceClass(interfaceClass);
      }
    }
  }
  EnumerateDevices();
}

cUSBCameraManager::~cUSBCameraManager() {
  // No notice is handled while the records go.
  if (mNotifier) {
    for (int interfaceClass = 0; interfaceClass < cUsbDriver::kInterfaceClasses; ++interfaceClass) {
      mNotifier->UnregisterInterfaceClass(interfaceClass);
    }
    mNotifier->StopNotifier();
  }
  {
    std::lock_guard<std::mutex> lock(mSetLock);
    mSets.clear();
  }
  std::vector<std::shared_ptr<cCameraManagerCamera>> records;
  {
    std::lock_guard<std::mutex> lock(mRecordLock);
    records = mRecords;
  }
  // Each leaves the list as it closes; inputs that still hold a record find
  // it closed.
  for (const auto& record : records) {
    record->CloseRecord();
  }
  std::lock_guard<std::mutex> lock(mRecordLock);
  mRecords.clear();
}

void cUSBCameraManager::SetInputManager(cInputManager* manager) {
  std::lock_guard<std::mutex> lock(mInputManagerLock);
  mInputManager = manager;
}

void cUSBCameraManager::RefreshDeviceSets() {
  std::lock_guard<std::mutex> lock(mSetLock);
  mSets.clear();
  if (!mDriver) {
    return;
  }
  for (int interfaceClass = 0; interfaceClass < cUsbDriver::kInterfaceClasses; ++interfaceClass) {
    cUsbDeviceSet set;
    set.InterfaceClass = interfaceClass;
    set.Paths = mDriver->PresentDevices(interfaceClass);
    mSets.push_back(std::move(set));
  }
}

void cUSBCameraManager::EnumerateDevices() {
  RefreshDeviceSets();
  std::vector<cUsbDeviceSet> sets;
  {
    std::lock_guard<std::mutex> lock(mSetLock);
    sets = mSets;
  }
  if (sets.size() != static_cast<size_t>(cUsbDriver::kInterfaceClasses)) {
    // Without the driver's view of both classes nothing is known: records
    // leave the list (inputs keep theirs).
    std::lock_guard<std::mutex> lock(mRecordLock);
    mRecords.clear();
    return;
  }
  const bool add = cCameraLibraryStartupSettings::Instance().UsbDeviceFilter == kAddScannedDevices;
  CUsbIo scratch(*mDriver);
  for (const cUsbDeviceSet& set : sets) {
    for (uint32_t number = 0; number < kDevicesPerSet; ++number) {
      const uint32_t status = scratch.OpenDevice(number, set, true);
      if (status == kUsbStatusNoSuchInstance) {
        break;
      }
      if (status != kUsbOk) {
        if (status == kUsbStatusAccessDenied && number < set.Paths.size()) {
          std::lock_guard<std::mutex> lock(mRefusedLock);
          if (mRefusedPaths.insert(set.Paths[number]).second) {
            LogMessage(
                "cannot open the USB device %s: permission denied; install "
                "packaging/udev/70-camera-viewbench.rules (see the README)",
                set.Paths[number].c_str());
          }
        }
        continue;  // held by another process, or refused: the next one
      }
      uint8_t info[kDriverInfoBytes] = {};
      if (scratch.Request(kRequestDriverInfo, nullptr, 0, info, sizeof(info)) != kUsbOk) {
        scratch.CloseDevice();
        break;
      }
      const std::string path = scratch.DevicePath();
      scratch.CloseDevice();
      // A device already known (found by a notice, or by an earlier scan
      // while its record is still open) keeps its one record.
      if (add && !FindRecord(path)) {
        LogDebug(eLogCategory::Discovery, "USB device found: %s", path.c_str());
        AddDeviceRecord(path);
      }
    }
  }
}

void cUSBCameraManager::AddDeviceRecord(const std::string& path) {
  if (!mDriver) {
    return;
  }
  const int32_t id = ++mNextDeviceId;
  auto record = std::make_shared<cCameraManagerCamera>(*this, *mDriver, id, path);
  std::lock_guard<std::mutex> lock(mRecordLock);
  mRecords.push_back(std::move(record));
}

int32_t cUSBCameraManager::DeviceRecordCount() const {
  std::lock_guard<std::mutex> lock(mRecordLock);
  return static_cast<int32_t>(mRecords.size());
}

std::shared_ptr<cCameraManagerCamera> cUSBCameraManager::DeviceRecordAt(int32_t index) const {
  std::lock_guard<std::mutex> lock(mRecordLock);
  if (index < 0 || static_cast<size_t>(index) >= mRecords.size()) {
    return nullptr;
  }
  return mRecords[static_cast<size_t>(index)];
}

std::shared_ptr<cCameraManagerCamera> cUSBCameraManager::FindRecord(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mRecordLock);
  for (const auto& record : mRecords) {
    if (SamePath(record->Path(), path)) {
      return record;
    }
  }
  return nullptr;
}

template <typename Open>
bool cUSBCameraManager::WithDevice(const std::string& path, Open&& open) {
  std::lock_guard<std::mutex> lock(mSetLock);
  // The sets name each device's path, so only the device asked for is
  // opened (others may be held by other processes).
  for (const cUsbDeviceSet& set : mSets) {
    const uint32_t count = std::min(static_cast<uint32_t>(set.Paths.size()), kDevicesPerSet);
    for (uint32_t number = 0; number < count; ++number) {
      if (SamePath(set.Paths[number], path)) {
        return open(number, set) == kUsbOk;
      }
    }
  }
  return false;
}

bool cUSBCameraManager::OpenByPath(const std::string& path, CUsbIo& target) {
  return WithDevice(path, [&](uint32_t number, const cUsbDeviceSet& set) {
    return target.OpenDevice(number, set, true);
  });
}

bool cUSBCameraManager::BindByPath(const std::string& path, uint8_t endpoint, cUsbIoPipe& pipe) {
  return WithDevice(path, [&](uint32_t number, const cUsbDeviceSet& set) {
    return pipe.BindEndpoint(number, endpoint, set);
  });
}

void cUSBCameraManager::CloseByPath(const std::string& path) {
  const std::shared_ptr<cCameraManagerCamera> record = FindRecord(path);
  if (record) {
    record->CloseRecord();
  }
}

void cUSBCameraManager::RemoveRecord(const cCameraManagerCamera* record) {
  std::lock_guard<std::mutex> lock(mRecordLock);
  mRecords.erase(std::remove_if(mRecords.begin(), mRecords.end(),
                                [&](const auto& held) { return held.get() == record; }),
                 mRecords.end());
}

void cUSBCameraManager::OnPnPMessage(uint32_t message, uint32_t event, const std::string& path) {
  if (message != kDeviceChangeMessage) {
    return;
  }
  if (event == kDeviceArrival) {
    // Notices are on before the first scan, so a device may be both scanned
    // and announced.
    if (!FindRecord(path)) {
      AddDeviceRecord(path);
    }
    RefreshDeviceSets();
    std::lock_guard<std::mutex> lock(mInputManagerLock);
    if (mInputManager != nullptr) {
      mInputManager->NotifyListener([](cInputManagerListener& l) { l.OnInputsChanged(); });
    }
  } else if (event == kDeviceRemoveComplete) {
    const std::shared_ptr<cCameraManagerCamera> record = FindRecord(path);
    if (record) {
      // The camera hears of the loss at once, whether or not its readers
      // saw a failed transfer before the record closed.
      record->ReportLost();
      record->CloseRecord();
    }
    RefreshDeviceSets();
    std::lock_guard<std::mutex> lock(mInputManagerLock);
    if (mInputManager != nullptr) {
      mInputManager->NotifyListener([&](cInputManagerListener& l) { l.OnInputLost(path); });
    }
  }
}

}  // namespace CameraLibrary
