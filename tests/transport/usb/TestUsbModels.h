#pragma once

// Small simulated devices and a recording listener for the USB driver-layer
// tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "cameralibrary/transport/usb/UsbIoThread.h"
#include "cameralibrary/transport/usb/UsbStatus.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary::Testing {

using UsbBytes = std::vector<uint8_t>;

constexpr uint8_t kDataIn = 0x81;
constexpr uint8_t kCommandOut = 0x02;

// Polls until condition holds or timeout passes; the result of the last
// poll.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A device that sends what the test tells it to on its IN endpoints and
// records what the host writes. Optionally it streams numbered transfers
// on kDataIn from a thread of its own while plugged in.
class cTestUsbModel : public cSimulatedUsbDevice {
 public:
  explicit cTestUsbModel(uint16_t vendor = kPrimaryVendorId, uint16_t product = 0x0100,
                         std::vector<uint8_t> endpoints = {kDataIn, kCommandOut})
      : mVendor(vendor), mProduct(product), mEndpoints(std::move(endpoints)) {}
  ~cTestUsbModel() override { StopStreaming(); }

  uint16_t VendorId() const override { return mVendor; }
  uint16_t ProductId() const override { return mProduct; }
  std::vector<uint8_t> Endpoints() const override { return mEndpoints; }

  void Plugged(cSimulatedUsbPort& port) override {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mPort = &port;
      ++PluggedCalls;
      Calls.push_back('P');
    }
    if (Streaming) {
      mStop.store(false);
      mStreamer = std::thread([this] { Stream(); });
    }
  }

  void Unplugged() override {
    StopStreaming();
    std::lock_guard<std::mutex> lock(mLock);
    mPort = nullptr;
    ++UnpluggedCalls;
    Calls.push_back('U');
  }

  uint32_t OnWrite(uint8_t endpoint, const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mLock);
    Writes.emplace_back(endpoint, UsbBytes(data, data + length));
    WriteThread = std::this_thread::get_id();
    return WriteResult.load();
  }

  bool Send(uint8_t endpoint, const UsbBytes& data) {
    std::lock_guard<std::mutex> lock(mLock);
    return mPort != nullptr &&
           mPort->Send(endpoint, data.data(), static_cast<uint32_t>(data.size()));
  }
  cSimulatedUsbPort* Port() {
    std::lock_guard<std::mutex> lock(mLock);
    return mPort;
  }
  int PendingReads(uint8_t endpoint = kDataIn) {
    std::lock_guard<std::mutex> lock(mLock);
    return mPort == nullptr ? 0 : mPort->PendingReads(endpoint);
  }

  // Set before plugging in: stream on kDataIn while plugged.
  bool Streaming = false;
  std::atomic<uint32_t> WriteResult{kUsbOk};
  std::mutex mLock;  // guards the fields below and the port
  std::vector<std::pair<uint8_t, UsbBytes>> Writes;
  std::thread::id WriteThread;
  int PluggedCalls = 0;
  int UnpluggedCalls = 0;
  std::vector<char> Calls;  // 'P' for Plugged, 'U' for Unplugged, in order

 private:
  void Stream() {
    uint32_t number = 0;
    while (!mStop.load()) {
      const UsbBytes packet = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
      if (Send(kDataIn, packet)) {
        ++number;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
  void StopStreaming() {
    mStop.store(true);
    if (mStreamer.joinable()) {
      mStreamer.join();
    }
  }

  uint16_t mVendor;
  uint16_t mProduct;
  std::vector<uint8_t> mEndpoints;
  cSimulatedUsbPort* mPort = nullptr;
  std::atomic<bool> mStop{false};
  std::thread mStreamer;
};

// Records what a camera reader delivers.
class cRecordingUsbListener : public cUSBListener {
 public:
  void OnPipeData(int32_t pipeId, const uint8_t* data, uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mLock);
      PipeIds.push_back(pipeId);
      Data.emplace_back(data, data + length);
    }
    if (OnData) {
      OnData();
    }
  }
  void OnPipeError() override {
    std::lock_guard<std::mutex> lock(mLock);
    ++Errors;
  }
  void OnHostControllerFault() override {}

  size_t DataCount() {
    std::lock_guard<std::mutex> lock(mLock);
    return Data.size();
  }
  int ErrorCount() {
    std::lock_guard<std::mutex> lock(mLock);
    return Errors;
  }

  std::function<void()> OnData;  // runs on the reader's worker after each delivery
  std::mutex mLock;
  std::vector<int32_t> PipeIds;
  std::vector<UsbBytes> Data;
  int Errors = 0;
};

}  // namespace CameraLibrary::Testing
