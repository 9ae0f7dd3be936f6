#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/transport/usb/UsbDriver.h"

namespace CameraLibrary {

// A driver that hosts simulated USB devices in-process: tests, benchmarks
// and the rootless demo plug device models into it and pull them out again,
// and the transport finds them through the same calls and notifications as
// real devices. The models themselves live outside the library (the
// emulator); the library sees only the interfaces below.

// How a plugged-in model sends to the host.
class cSimulatedUsbPort {
 public:
  virtual ~cSimulatedUsbPort() = default;
  // Queues one IN transfer on endpoint; a read of the host takes it whole.
  // One longer than the read fills a read of whole bulk packets (a multiple
  // of 512 bytes) and goes on in the next reads, as on the bus; a read of
  // another length takes it cut to that length. False when the endpoint's
  // queue is full: the transfer is dropped, as a device's full buffer would
  // drop it.
  virtual bool Send(uint8_t endpoint, const uint8_t* data, uint32_t length) = 0;
  // The next read on endpoint (pending or future) fails with status.
  virtual void FailNextRead(uint8_t endpoint, uint32_t status) = 0;
  // Reads the host has waiting on endpoint.
  virtual int PendingReads(uint8_t endpoint) const = 0;
  // Transfers queued on endpoint that no read has taken yet.
  virtual int QueuedTransfers(uint8_t endpoint) const = 0;
};

// The device side of one simulated device.
class cSimulatedUsbDevice {
 public:
  virtual ~cSimulatedUsbDevice() = default;
  virtual uint16_t VendorId() const = 0;
  virtual uint16_t ProductId() const = 0;
  // Endpoint addresses of interface 0 in descriptor (pipe) order; bit 7
  // set for IN endpoints.
  virtual std::vector<uint8_t> Endpoints() const = 0;
  // Plugged in: from now until Unplugged returns, the model may send
  // through port. Called outside the driver's locks.
  virtual void Plugged(cSimulatedUsbPort& port) = 0;
  // Pulled out: the model stops sending; port is not used afterwards.
  virtual void Unplugged() = 0;
  // The host wrote data to an OUT endpoint. Returns kUsbOk, or the status
  // the write fails with; kUsbStatusTimeout makes the write hang until the
  // host's time limit runs out. Called on the host's writing thread.
  virtual uint32_t OnWrite(uint8_t endpoint, const uint8_t* data, uint32_t length) = 0;
};

class cSimulatedUsbDriver : public cUsbDriver {
 public:
  cSimulatedUsbDriver();
  ~cSimulatedUsbDriver() override;
  cSimulatedUsbDriver(const cSimulatedUsbDriver&) = delete;
  cSimulatedUsbDriver& operator=(const cSimulatedUsbDriver&) = delete;

  // Plugs a device in, behind parent (a hub the driver reports through
  // Parent; none by default), and returns its path; notifications report
  // the arrival.
  std::string Plug(std::shared_ptr<cSimulatedUsbDevice> device, const sUsbParent& parent = {});
  // Pulls the device at path out: its pending reads fail with
  // kUsbStatusNotFound, later opens and transfers fail, and notifications
  // report the removal. False when no device has that path.
  bool Unplug(const std::string& path);
  std::vector<std::string> PluggedPaths() const;
  // Open instances of all devices, reads pending in all of them: a test's
  // view of what the host still holds.
  int OpenHandles() const;
  int PendingReads() const;

  // ---- cUsbDriver
  std::string Name() const override;
  std::vector<std::string> PresentDevices(int interfaceClass) override;
  uint32_t Open(const std::string& path, std::unique_ptr<cUsbDriverHandle>& handle) override;
  bool StartNotifications(std::function<void(const sUsbDeviceEvent&)> handler) override;
  void StopNotifications() override;
  bool Parent(const std::string& path, sUsbParent& parent) override;

 private:
  struct sState;
  std::shared_ptr<sState> mState;
};

}  // namespace CameraLibrary
