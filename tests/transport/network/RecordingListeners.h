/*
 * Test doubles for the transport's listener interfaces. Each records every callback under its own
 * mutex, so calls from other threads and the test's reads do not race, and hands out copies of
 * what it recorded. The manager listener also answers the connect and known-device questions from
 * sets the test fills through Refuse and Know.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cameralibrary/transport/Input.h"

namespace CameraLibrary::Testing {

// What a transport told the camera manager, with answers a test chooses.
class cRecordingManagerListener : public cInputManagerListener {
 public:
  void OnInputsChanged() override {
    std::lock_guard<std::mutex> lock(mLock);
    ++mChanged;
  }
  void OnInputLost(const std::string& location) override {
    std::lock_guard<std::mutex> lock(mLock);
    mLost.push_back(location);
  }
  // Every device is connected by default; a serial given to Refuse is declined on every adapter.
  bool ShouldConnect(const std::string& /*adapter*/, const std::string& serial) override {
    std::lock_guard<std::mutex> lock(mLock);
    return mRefused.count(serial) == 0;
  }
  // A serial is unknown unless it was given to Know first.
  bool IsKnownDevice(const std::string& serial) override {
    std::lock_guard<std::mutex> lock(mLock);
    return mKnown.count(serial) != 0;
  }
  void OnDeviceSeen(const std::string& serial) override {
    std::lock_guard<std::mutex> lock(mLock);
    mSeen.insert(serial);
  }

  void Refuse(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mLock);
    mRefused.insert(serial);
  }
  void Know(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mLock);
    mKnown.insert(serial);
  }
  int Changed() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mChanged;
  }
  std::vector<std::string> Lost() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLost;
  }
  std::set<std::string> Seen() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mSeen;
  }

 private:
  mutable std::mutex mLock;
  int mChanged = 0;
  std::vector<std::string> mLost;
  std::set<std::string> mRefused;
  std::set<std::string> mKnown;
  std::set<std::string> mSeen;
};

// What an input delivered, in order, with the time each came.
class cRecordingInputListener : public cInputListener {
 public:
  struct sDelivery {
    // Empty for the notice that a command finished without reply data.
    std::vector<uint8_t> Data;
    bool NoReplyNotice = false;
    std::chrono::steady_clock::time_point Time;
  };

  // A null data pointer marks the no-reply notice and stores no bytes; otherwise length bytes are
  // copied, so the record does not depend on the caller's buffer.
  void OnDataReceived(const uint8_t* data, int32_t length) override {
    std::lock_guard<std::mutex> lock(mLock);
    sDelivery delivery;
    delivery.NoReplyNotice = data == nullptr;
    if (data != nullptr) {
      delivery.Data.assign(data, data + length);
    }
    // The time is stamped under the lock, so Time follows the order of mDeliveries.
    delivery.Time = std::chrono::steady_clock::now();
    mDeliveries.push_back(std::move(delivery));
  }
  // The remaining callbacks are accepted and ignored.
  void OnControlReceived(const uint8_t*, int32_t) override {}
  void OnInputNotice(const uint8_t*, int32_t) override {}
  void OnInputLost() override {
    std::lock_guard<std::mutex> lock(mLock);
    mLostTimes.push_back(std::chrono::steady_clock::now());
  }
  void OnConfiguration(const cVirtualConfigurationData&) override {}
  void OnHostControllerError() override {}
  void OnLinkValue(float) override {}

  // Returns a copy, so the test can inspect it while deliveries continue.
  std::vector<sDelivery> Deliveries() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mDeliveries;
  }
  std::vector<std::chrono::steady_clock::time_point> LostTimes() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLostTimes;
  }

 private:
  mutable std::mutex mLock;
  std::vector<sDelivery> mDeliveries;
  std::vector<std::chrono::steady_clock::time_point> mLostTimes;
};

}  // namespace CameraLibrary::Testing
