#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cameralibrary/camera/CameraCommand.h"
#include "cameralibrary/frames/ObjectModeSettings.h"

namespace CameraLibrary {

class cSteadyClock;
class cStopwatch;

// The command classes. Each holds its arguments and, executed on the
// camera's command thread, calls one operation of its camera. Reply codes
// are the classes of the USB replies that answer them.

// ---------------------------------------------------------------- plain

// Turns the device's illumination off (the camera's shutdown sends it
// through the command thread like every other request).
class cCommand_IlluminationOff : public cCameraCommand {
 public:
  void Execute() override;
};

class cCommand_Open : public cCameraCommand {
 public:
  explicit cCommand_Open(uint8_t mode) : mMode(mode) {}
  void Execute() override;

 private:
  uint8_t mMode;
};

class cCommand_Start : public cCameraCommand {
 public:
  void Execute() override;
};

class cCommand_Stop : public cCameraCommand {
 public:
  explicit cCommand_Stop(uint8_t flag) : mFlag(flag) {}
  void Execute() override;

 private:
  uint8_t mFlag;
};

class cCommand_TurnVideoOff : public cCameraCommand {
 public:
  void Execute() override;
};

class cCommand_SetNumeric : public cCameraCommand {
 public:
  cCommand_SetNumeric(uint8_t flag, int32_t value) : mFlag(flag), mValue(value) {}
  void Execute() override;

 private:
  uint8_t mFlag;
  int32_t mValue;
};

class cCommand_SetExposure : public cCameraCommand {
 public:
  explicit cCommand_SetExposure(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_SetThreshold : public cCameraCommand {
 public:
  explicit cCommand_SetThreshold(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_SetIntensity : public cCameraCommand {
 public:
  explicit cCommand_SetIntensity(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_SetVideoType : public cCameraCommand {
 public:
  explicit cCommand_SetVideoType(int32_t mode) : mMode(mode) {}
  void Execute() override;

 private:
  int32_t mMode;
};

class cCommand_SetFrameRate : public cCameraCommand {
 public:
  explicit cCommand_SetFrameRate(int32_t rate) : mRate(rate) {}
  void Execute() override;

 private:
  int32_t mRate;
};

class cCommand_SetFrameDecimation : public cCameraCommand {
 public:
  explicit cCommand_SetFrameDecimation(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_SetShutterDelay : public cCameraCommand {
 public:
  explicit cCommand_SetShutterDelay(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_SetStrobeOffset : public cCameraCommand {
 public:
  explicit cCommand_SetStrobeOffset(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_SetIRFilter : public cCameraCommand {
 public:
  explicit cCommand_SetIRFilter(uint8_t flag) : mFlag(flag) {}
  void Execute() override;

 private:
  uint8_t mFlag;
};

class cCommand_SetActivePatternBitDepth : public cCameraCommand {
 public:
  explicit cCommand_SetActivePatternBitDepth(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_UpdateActiveTagFlags : public cCameraCommand {
 public:
  cCommand_UpdateActiveTagFlags(int32_t a, int32_t b) : mA(a), mB(b) {}
  void Execute() override;

 private:
  int32_t mA;
  int32_t mB;
};

class cCommand_EnableClockOutput : public cCameraCommand {
 public:
  cCommand_EnableClockOutput(uint8_t flag, int32_t value) : mFlag(flag), mValue(value) {}
  void Execute() override;

 private:
  uint8_t mFlag;
  int32_t mValue;
};

class cCommand_SetContinuousIR : public cCameraCommand {
 public:
  explicit cCommand_SetContinuousIR(uint8_t flag) : mFlag(flag) {}
  void Execute() override;

 private:
  uint8_t mFlag;
};

class cCommand_SetCameraID : public cCameraCommand {
 public:
  explicit cCommand_SetCameraID(int32_t id) : mId(id) {}
  void Execute() override;

 private:
  int32_t mId;
};

class cCommand_SetExternalSyncRateDivisor : public cCameraCommand {
 public:
  explicit cCommand_SetExternalSyncRateDivisor(int32_t value) : mValue(value) {}
  void Execute() override;

 private:
  int32_t mValue;
};

class cCommand_SetPayloadSuppression : public cCameraCommand {
 public:
  explicit cCommand_SetPayloadSuppression(uint8_t flag) : mFlag(flag) {}
  void Execute() override;

 private:
  uint8_t mFlag;
};

class cCommand_SetHighPowerMode : public cCameraCommand {
 public:
  explicit cCommand_SetHighPowerMode(uint8_t flag) : mFlag(flag) {}
  void Execute() override;

 private:
  uint8_t mFlag;
};

class cCommand_SetRinglightEnabledWhileStopped : public cCameraCommand {
 public:
  explicit cCommand_SetRinglightEnabledWhileStopped(uint8_t flag) : mFlag(flag) {}
  void Execute() override;

 private:
  uint8_t mFlag;
};

class cCommand_SoftReset : public cCameraCommand {
 public:
  void Execute() override;
};

class cCommand_ClearBlockingMask : public cCameraCommand {
 public:
  void Execute() override;
};

class cCommand_EnableBlockingMask : public cCameraCommand {
 public:
  void Execute() override;
};

class cCommand_DisableBlockingMask : public cCameraCommand {
 public:
  void Execute() override;
};

class cCommand_SetBlockingMaskChunk : public cCameraCommand {
 public:
  cCommand_SetBlockingMaskChunk(int32_t a, int32_t b) : mA(a), mB(b) {}
  void Execute() override;

 private:
  int32_t mA;
  int32_t mB;
};

class cCommand_SetWindow : public cCameraCommand {
 public:
  cCommand_SetWindow(int32_t left, int32_t right, int32_t top, int32_t bottom)
      : mLeft(left), mRight(right), mTop(top), mBottom(bottom) {}
  void Execute() override;

 private:
  int32_t mLeft;
  int32_t mRight;
  int32_t mTop;
  int32_t mBottom;
};

class cCommand_SetObjectModeSettings : public cCameraCommand {
 public:
  explicit cCommand_SetObjectModeSettings(const sObjectModeSettings& settings)
      : mSettings(settings) {}
  void Execute() override;

 private:
  sObjectModeSettings mSettings;
};

// Blocking-mask update data: up to 1452 bytes, copied.
class cCommand_SendBlockingUpdateChunk : public cCameraCommand {
 public:
  static constexpr int32_t kMaxBytes = 1452;
  cCommand_SendBlockingUpdateChunk(int32_t first, const uint8_t* data, int32_t length,
                                   uint8_t last);
  void Execute() override;

 private:
  int32_t mFirst;
  uint8_t mData[kMaxBytes] = {};
  int32_t mLength;
  uint8_t mLast;
};

// The pieces of one device-storage write, shared by its chunk commands and
// the writer waiting for them. Pieces go out in order; once the write is
// withdrawn, or a piece failed to go out, no further piece is sent, so what
// reached the device is always the first sReached::Bytes bytes of the store.
class cStorageWriteProgress {
 public:
  struct sReached {
    int32_t Pieces = 0;
    int32_t Bytes = 0;
    // A piece was sent and did not go out whole.
    bool Failed = false;
  };

  // Sends one piece through send (true when it went out whole) unless the
  // write is over. Called on the command thread.
  template <class Send>
  void SendPiece(int32_t length, Send&& send) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mOver.load()) {
      return;
    }
    if (send()) {
      ++mReached.Pieces;
      mReached.Bytes += length;
    } else {
      mReached.Failed = true;
      mOver.store(true);
    }
  }
  // Ends the write: a piece being sent finishes first, and none follows.
  // What reached the device, final from now on.
  sReached Withdraw() {
    // Set before taking the lock: the command thread takes it again right
    // after each piece, and a waiter for the lock alone could lose to it
    // until the last piece.
    mOver.store(true);
    std::lock_guard<std::mutex> lock(mLock);
    return mReached;
  }

 private:
  std::mutex mLock;
  std::atomic<bool> mOver{false};
  sReached mReached;
};

// One chunk of device storage: up to 256 bytes, copied. With a progress
// record it is one piece of that write.
class cCommand_StorageWriteChunk : public cCameraCommand {
 public:
  static constexpr int32_t kMaxBytes = 256;
  cCommand_StorageWriteChunk(int32_t address, const uint8_t* data, int32_t length,
                             std::shared_ptr<cStorageWriteProgress> progress = nullptr);
  void Execute() override;

 private:
  int32_t mAddress;
  uint8_t mData[kMaxBytes] = {};
  int32_t mLength;
  std::shared_ptr<cStorageWriteProgress> mProgress;
};

// Runs the camera's settings initialisation. Created deferred, it completes
// only once the camera's command queue has run empty, that is after every
// command the initialisation queued; the camera is then initialized.
class cCommand_InitializeCamera : public cCameraCommand {
 public:
  explicit cCommand_InitializeCamera(bool deferred) : mDeferred(deferred) {}
  bool IsDeferred() const override { return mDeferred; }
  bool IsComplete() override;
  void Execute() override;

 private:
  const bool mDeferred;
  std::atomic<bool> mIsDone{false};
};

// Does nothing, and is complete once the command thread has run it: queued
// behind other commands, it tells when they have all been executed.
class cCommand_Barrier : public cDeferredCameraCommand {
 public:
  void Execute() override { Complete(); }
};

// Asks the device for its hardware time; completes when the camera has
// accepted a reply.
class cCommand_QueryHardwareTimeInfo : public cCameraCommand {
 public:
  static constexpr int kRequestBytes = 48;
  cCommand_QueryHardwareTimeInfo(const uint8_t request[kRequestBytes], int32_t kind);
  ~cCommand_QueryHardwareTimeInfo() override;
  bool IsComplete() override { return mIsDone.load(); }
  void Complete() override { mIsDone.store(true); }
  bool ExpectsReply() const override { return true; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void Execute() override;

 private:
  uint8_t mRequest[kRequestBytes];
  int32_t mKind;
  // Times the reply from the request's sending on.
  std::unique_ptr<cSteadyClock> mClock;
  std::unique_ptr<cStopwatch> mTimer;
  std::atomic<bool> mIsDone{false};
};

// ---------------------------------------------------------------- deferred

class cCommand_InitializeFPGA : public cDeferredCameraCommand {
 public:
  void Execute() override;
};

class cCommand_LoadFirmware : public cDeferredCameraCommand {
 public:
  void Execute() override;
};

class cCommand_ReadConfigData : public cDeferredCameraCommand {
 public:
  const char* BringUpStep() const override { return "Configuration Read"; }
  std::shared_ptr<cCameraCommand> Again() const override {
    return std::make_shared<cCommand_ReadConfigData>();
  }
  int ReplyCode() const override { return 0x40; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void Execute() override;
};

class cCommand_ReadCameraStatus : public cDeferredCameraCommand {
 public:
  const char* BringUpStep() const override { return "Status Read"; }
  std::shared_ptr<cCameraCommand> Again() const override {
    return std::make_shared<cCommand_ReadCameraStatus>();
  }
  int ReplyCode() const override { return 0x20; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void OnNoReply() override;
  void Execute() override;
};

class cCommand_ValidateFPGA : public cDeferredCameraCommand {
 public:
  const char* BringUpStep() const override { return "FPGA Validation"; }
  std::shared_ptr<cCameraCommand> Again() const override {
    return std::make_shared<cCommand_ValidateFPGA>();
  }
  int ReplyCode() const override { return 0x20; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void Execute() override;
};

class cCommand_ValidateImagerConfig : public cDeferredCameraCommand {
 public:
  const char* BringUpStep() const override { return "Imager Validation"; }
  std::shared_ptr<cCameraCommand> Again() const override {
    return std::make_shared<cCommand_ValidateImagerConfig>();
  }
  int ReplyCode() const override { return 0x20; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void Execute() override;
};

class cCommand_ReadCameraFirmwareVersion : public cDeferredCameraCommand {
 public:
  const char* BringUpStep() const override { return "Firmware Version Read"; }
  std::shared_ptr<cCameraCommand> Again() const override {
    return std::make_shared<cCommand_ReadCameraFirmwareVersion>();
  }
  int ReplyCode() const override { return 0x50; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void OnNoReply() override;
  void Execute() override;
};

// Reads one device register; the value is -1 until the reply came.
class cCommand_RegRead : public cDeferredCameraCommand {
 public:
  explicit cCommand_RegRead(uint8_t reg) : mRegister(reg) {}
  int ReplyCode() const override { return 0x20; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void Execute() override;
  int32_t Value() const { return mValue.load(); }

 private:
  uint8_t mRegister;
  std::atomic<int32_t> mValue{-1};
};

// Reads the camera ID the device holds; -1 until the reply came.
class cCommand_CameraID : public cDeferredCameraCommand {
 public:
  int ReplyCode() const override { return 0x20; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void Execute() override;
  int32_t Id() const { return mId.load(); }

 private:
  std::atomic<int32_t> mId{-1};
};

// Reads up to 256 bytes of device storage.
class cCommand_StorageReadChunk : public cDeferredCameraCommand {
 public:
  static constexpr int32_t kMaxBytes = 256;
  // The chunk's bytes start at this offset of the reply.
  static constexpr int32_t kReplyDataOffset = 4;
  cCommand_StorageReadChunk(int32_t address, int32_t length);
  int ReplyCode() const override { return 0x70; }
  void OnReply(const uint8_t* data, int32_t length) override;
  void Execute() override;
  // The bytes read; valid once the command is complete, and only the first
  // Received() of them.
  const uint8_t* Data() const { return mBuffer; }
  int32_t Length() const { return mLength; }
  // How many of the requested bytes the reply carried: 0 until it came (or
  // when the command completed without a reply), less than Length() for a
  // short reply.
  int32_t Received() const { return mReceived.load(); }

 private:
  int32_t mAddress;
  uint8_t mBuffer[kMaxBytes] = {};
  int32_t mLength;
  std::atomic<int32_t> mReceived{0};
};

}  // namespace CameraLibrary
