#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "support/ScriptedInput.h"

namespace CameraLibrary::Testing {

// The device side of the base USB dialogue, answering through a scripted
// input: the configuration read (class 4 reply), the status read (class 2,
// with an FPGA checksum and imager state) and register reads. Replies go
// back synchronously, on the thread that sent the command, as a control
// transfer whose byte 1 carries the reply class.
class cScriptedUsbDevice {
 public:
  struct sIdentity {
    uint8_t HardwareRevision = 6;
    uint8_t Variant = 0;
    uint32_t Serial = 4242;
    uint8_t ModelByte = 6;
    uint8_t Byte7 = 0;
    uint8_t InterfaceByte = 0;
  };

  explicit cScriptedUsbDevice(cScriptedInput& input) : mInput(input) {
    input.SetResponder(
        [this](cScriptedInput& self, const Bytes& command) { Answer(self, command); });
  }
  ~cScriptedUsbDevice() { mInput.SetResponder(nullptr); }

  void SetIdentity(const sIdentity& identity) {
    std::lock_guard<std::mutex> lock(mLock);
    mIdentity = identity;
  }
  void SetStatus(uint16_t checksum, uint8_t imagerState) {
    std::lock_guard<std::mutex> lock(mLock);
    mChecksum = checksum;
    mImagerState = imagerState;
  }
  void SetRegister(uint8_t reg, uint16_t value) {
    std::lock_guard<std::mutex> lock(mLock);
    mRegisters[reg] = value;
  }
  // When silent the device answers nothing.
  void SetSilent(bool silent) { mSilent.store(silent); }
  // Register reads go unanswered while set; everything else is answered.
  void SetIgnoreRegisterReads(bool ignore) { mIgnoreRegisterReads.store(ignore); }
  // Register replies are kept back while set, until ReleaseHeldReplies
  // sends those kept so far, in order.
  void SetHoldRegisterReplies(bool hold) { mHoldRegisterReplies.store(hold); }
  void ReleaseHeldReplies() {
    std::vector<Bytes> held;
    {
      std::lock_guard<std::mutex> lock(mLock);
      held.swap(mHeld);
    }
    for (const Bytes& reply : held) {
      mInput.DeliverControl(reply);
    }
  }
  size_t HeldReplies() {
    std::lock_guard<std::mutex> lock(mLock);
    return mHeld.size();
  }

 private:
  void Answer(cScriptedInput& input, const Bytes& command) {
    if (command.empty() || mSilent.load()) {
      return;
    }
    Bytes reply;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (command.size() >= 2 && command[0] == 0x17 && command[1] == 0x01) {
        reply.assign(21, 0);
        reply[1] = 0x40;
        reply[2] = mIdentity.HardwareRevision;
        reply[3] = mIdentity.Variant;
        reply[4] = static_cast<uint8_t>(mIdentity.Serial >> 16);
        reply[5] = static_cast<uint8_t>(mIdentity.Serial >> 8);
        reply[6] = static_cast<uint8_t>(mIdentity.Serial);
        reply[7] = mIdentity.ModelByte;
        reply[8] = mIdentity.Byte7;
        reply[20] = mIdentity.InterfaceByte;
      } else if (command[0] == 0x1D) {
        reply = {0,
                 0x20,
                 0,
                 0,
                 static_cast<uint8_t>(mChecksum >> 8),
                 static_cast<uint8_t>(mChecksum),
                 mImagerState};
      } else if (command.size() >= 2 && command[0] == 0x1F && !mIgnoreRegisterReads.load()) {
        const uint16_t value = mRegisters.count(command[1]) ? mRegisters[command[1]] : 0;
        reply = {
            0, 0x20, command[1], 0, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        if (mHoldRegisterReplies.load()) {
          mHeld.push_back(std::move(reply));
          return;
        }
      }
    }
    if (!reply.empty()) {
      input.DeliverControl(reply);
    }
  }

  cScriptedInput& mInput;
  std::mutex mLock;
  sIdentity mIdentity;
  uint16_t mChecksum = 0;
  uint8_t mImagerState = 2;
  std::map<uint8_t, uint16_t> mRegisters;
  std::atomic<bool> mSilent{false};
  std::atomic<bool> mIgnoreRegisterReads{false};
  std::atomic<bool> mHoldRegisterReplies{false};
  std::vector<Bytes> mHeld;
};

}  // namespace CameraLibrary::Testing
