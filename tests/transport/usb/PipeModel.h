#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary::Testing {

// A simulated device that only has pipes: it records what the host writes
// and sends what the test asks it to, on any IN endpoint. Enough to see
// where the transport routes each pipe.
class cPipeModel : public cSimulatedUsbDevice {
 public:
  struct sWrite {
    uint8_t Endpoint;
    std::vector<uint8_t> Data;
  };

  cPipeModel(uint16_t product, std::vector<uint8_t> endpoints, uint16_t vendor = kPrimaryVendorId)
      : mVendor(vendor), mProduct(product), mEndpoints(std::move(endpoints)) {}

  uint16_t VendorId() const override { return mVendor; }
  uint16_t ProductId() const override { return mProduct; }
  std::vector<uint8_t> Endpoints() const override { return mEndpoints; }
  void Plugged(cSimulatedUsbPort& port) override {
    std::lock_guard<std::mutex> lock(mLock);
    mPort = &port;
  }
  void Unplugged() override {
    std::lock_guard<std::mutex> lock(mLock);
    mPort = nullptr;
  }
  uint32_t OnWrite(uint8_t endpoint, const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mLock);
    mWrites.push_back({endpoint, std::vector<uint8_t>(data, data + length)});
    return mWriteStatus;
  }

  // Sends bytes on an IN endpoint; false when unplugged or its queue is full.
  bool Send(uint8_t endpoint, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mLock);
    return mPort != nullptr &&
           mPort->Send(endpoint, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  int PendingReads(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(mLock);
    return mPort != nullptr ? mPort->PendingReads(endpoint) : 0;
  }
  void SetWriteStatus(uint32_t status) {
    std::lock_guard<std::mutex> lock(mLock);
    mWriteStatus = status;
  }
  std::vector<sWrite> Writes() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mWrites;
  }

 private:
  const uint16_t mVendor;
  const uint16_t mProduct;
  const std::vector<uint8_t> mEndpoints;
  mutable std::mutex mLock;
  cSimulatedUsbPort* mPort = nullptr;
  uint32_t mWriteStatus = 0;
  std::vector<sWrite> mWrites;
};

}  // namespace CameraLibrary::Testing
