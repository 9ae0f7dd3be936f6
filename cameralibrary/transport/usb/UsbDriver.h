#pragma once

#include "cameralibrary/platform/Internal.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/transport/usb/UsbStatus.h"

namespace CameraLibrary {

// The driver seam of the USB transport. The driver layer (CUsbIo and its
// pipes and readers) talks to devices only through these interfaces; two
// drivers implement them: one on libusb-1.0 for real devices, and a
// simulated one that hosts device models in-process.
//
// Every operation returns a status of UsbStatus.h.

// The completion record of one asynchronous read. The driver records the
// outcome and signals it (on a thread of its own); the reader waits for it.
// A record is pending from SubmitRead until Complete.
class cUsbOverlapped {
 public:
  // Marks the record pending (status kUsbStatusPending, nothing moved).
  void Begin();
  // Records the outcome and wakes the waiters. Drivers call it exactly once
  // per submission that returned kUsbStatusPending.
  void Complete(uint32_t status, uint32_t transferred);
  // Waits up to timeoutMs (kUsbWaitForever: without a limit); true once
  // the record is complete.
  bool Wait(uint32_t timeoutMs);
  bool IsComplete() const;
  uint32_t Status() const;
  uint32_t Transferred() const;

 private:
  mutable std::mutex mLock;
  std::condition_variable mDone;
  bool mComplete = true;
  uint32_t mStatus = kUsbOk;
  uint32_t mTransferred = 0;
};

// One open instance of one device, bound to at most one endpoint. Closing
// an instance (destroying it) cancels its pending reads and returns only
// once each has been completed, so no record is touched afterwards.
class cUsbDriverHandle {
 public:
  virtual ~cUsbDriverHandle() = default;

  // The driver's interface version (0x0200 <= v < 0x0300 with a low byte
  // above 0x30 is the range the layer accepts).
  virtual uint16_t InterfaceVersion() const = 0;
  // Selects configuration 0 with interface 0, alternate setting 0, and makes
  // the interface ours. kUsbStatusAlreadyConfigured when the device is
  // configured by another instance and cannot be selected again.
  virtual uint32_t SelectConfiguration() = 0;
  virtual uint32_t UndoConfiguration() = 0;
  // The endpoint addresses of the configured interface, in pipe order.
  virtual uint32_t ActiveEndpoints(std::vector<uint8_t>& endpoints) = 0;
  virtual uint32_t ResetDevice() = 0;
  // Binds this instance to one endpoint of the configured interface.
  virtual uint32_t BindEndpoint(uint8_t endpoint) = 0;
  // Clears the bound endpoint's halt state.
  virtual uint32_t ResetEndpoint() = 0;
  // Every read pending on this instance completes promptly with a failure
  // (kUsbStatusCancelled).
  virtual uint32_t AbortTransfers() = 0;
  // Writes to the bound OUT endpoint and waits up to timeoutMs. On a time-out
  // the write is cancelled and waited for before kUsbStatusTimeout returns.
  // length: in, bytes to write; out, bytes written.
  virtual uint32_t Write(const uint8_t* data, uint32_t& length, uint32_t timeoutMs) = 0;
  // Starts a read of up to length bytes from the bound IN endpoint into
  // data. Returns kUsbStatusPending (the overlapped record completes later),
  // or a failure (the record is left complete with that status).
  virtual uint32_t SubmitRead(uint8_t* data, uint32_t length, cUsbOverlapped& overlapped) = 0;
};

// What the driver knows of the device a device is plugged into.
struct sUsbParent {
  uint16_t Vendor = 0;
  uint16_t Product = 0;
  // The parent's serial number text, empty when it has none or it cannot
  // be read.
  std::string Serial;
};

// A device arrived or was removed. Path is the device's path (see
// UsbDevicePath.h), formed when the device arrived, so a removal names the
// same path as the arrival.
struct sUsbDeviceEvent {
  bool Arrived = false;
  std::string Path;
};

class cUsbDriver {
 public:
  // Devices are served under two interface classes, searched in this
  // order: 0, the primary vendor's devices; 1, the secondary vendor's.
  static constexpr int kInterfaceClasses = 2;

  virtual ~cUsbDriver() = default;

  // A name for logs: "libusb" or "simulated".
  virtual std::string Name() const = 0;
  // Paths of the present devices of one interface class, in a stable order.
  virtual std::vector<std::string> PresentDevices(int interfaceClass) = 0;
  // Opens a new instance of the device at path. kUsbStatusNotFound when no
  // present device has that path; kUsbStatusAccessDenied when the system
  // refuses access.
  virtual uint32_t Open(const std::string& path, std::unique_ptr<cUsbDriverHandle>& handle) = 0;
  // Arrivals and removals go to handler, on a thread of the driver's, until
  // StopNotifications returns. The handler must only hand the event on (it
  // must not open or close devices). False when the driver cannot notify.
  virtual bool StartNotifications(std::function<void(const sUsbDeviceEvent&)> handler) = 0;
  virtual void StopNotifications() = 0;
  // The device the device at path is plugged into; false when unknown.
  virtual bool Parent(const std::string& path, sUsbParent& parent) = 0;
};

// The libusb-1.0 driver; null when libusb cannot be initialised.
std::unique_ptr<cUsbDriver> MakeLibUsbDriver();

// The present devices of both interface classes (the library's two vendor
// IDs) that driver refuses to open for lack of permission. Each device is
// opened once and closed again at once.
std::vector<std::string> InaccessibleUsbDevices(cUsbDriver& driver);

}  // namespace CameraLibrary
