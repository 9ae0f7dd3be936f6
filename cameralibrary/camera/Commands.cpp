/*
 * Command objects run their camera operation on the command thread, and reply handlers store what
 * a reply carried and then complete the command. Commands that carry data copy the caller's bytes
 * into a fixed array in the constructor, so the caller's buffer is not needed after construction.
 * Most commands that await a reply complete on their first reply or no-reply notice. The
 * hardware-time query completes only when the camera accepts a reply. Deferred initialisation
 * completes once the command queue has run empty.
 */
#include "cameralibrary/camera/Commands.h"

#include <algorithm>
#include <cstring>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/platform/Clock.h"

namespace CameraLibrary {

namespace {

// Copies at most capacity bytes of a caller's buffer; the length kept is
// what was copied.
int32_t CopyBounded(uint8_t* target, int32_t capacity, const uint8_t* source, int32_t length) {
  // Negative lengths become 0 and long ones are cut to capacity; for example, length 300 with
  // capacity 256 copies 256 bytes.
  const int32_t kept = std::clamp(length, 0, capacity);
  if (source != nullptr && kept > 0) {
    std::memcpy(target, source, static_cast<size_t>(kept));
  }
  // A null source yields 0 even for a positive length, so the stored length never counts bytes
  // that were not copied.
  return source != nullptr ? kept : 0;
}

// A 16-bit big-endian value at bytes 3 and 4 of a reply record.
int32_t ReplyWord(const uint8_t* data, int32_t length, int32_t fallback) {
  // Bytes 3 and 4 need at least 5 bytes; on a shorter or null reply the caller's current value
  // comes back unchanged.
  if (data == nullptr || length < 5) {
    return fallback;
  }
  // For example, byte 3 = 0x01 and byte 4 = 0x2C give 256 + 44 = 300.
  return data[3] * 256 + data[4];
}

}  // namespace

void cCommand_Open::Execute() {
  mCamera->OpenInput(mMode);
}
void cCommand_Start::Execute() {
  mCamera->Start();
}
void cCommand_Stop::Execute() {
  mCamera->Stop(mFlag != 0);
}
void cCommand_TurnVideoOff::Execute() {
  mCamera->ApplyTurnVideoOff(1);
}
void cCommand_IlluminationOff::Execute() {
  mCamera->IlluminationOff();
}

void cCommand_SetNumeric::Execute() {
  mCamera->ApplyNumeric(mFlag != 0, mValue);
}
void cCommand_SetExposure::Execute() {
  mCamera->ApplyExposure(mValue);
}
void cCommand_SetThreshold::Execute() {
  mCamera->ApplyThreshold(mValue);
}
void cCommand_SetIntensity::Execute() {
  mCamera->ApplyIntensity(mValue);
}
void cCommand_SetVideoType::Execute() {
  mCamera->ApplyVideoType(mMode);
}
void cCommand_SetFrameRate::Execute() {
  mCamera->ApplyFrameRate(mRate);
}
void cCommand_SetFrameDecimation::Execute() {
  mCamera->ApplyFrameDecimation(mValue);
}
void cCommand_SetShutterDelay::Execute() {
  mCamera->ApplyShutterDelay(mValue);
}
void cCommand_SetStrobeOffset::Execute() {
  mCamera->ApplyStrobeOffset(mValue);
}
void cCommand_SetIRFilter::Execute() {
  mCamera->ApplyIRFilter(mFlag != 0);
}
void cCommand_SetActivePatternBitDepth::Execute() {
  mCamera->ApplyActivePatternBitDepth(mValue);
}
void cCommand_UpdateActiveTagFlags::Execute() {
  mCamera->ApplyActiveTagFlags(mA, mB);
}
void cCommand_EnableClockOutput::Execute() {
  mCamera->ApplyClockOutput(mFlag != 0, mValue);
}
void cCommand_SetContinuousIR::Execute() {
  mCamera->ApplyContinuousIR(mFlag != 0);
}
void cCommand_SetCameraID::Execute() {
  mCamera->ApplyCameraID(mId);
}
void cCommand_SetExternalSyncRateDivisor::Execute() {
  mCamera->ApplyExternalSyncRateDivisor(mValue);
}
void cCommand_SetPayloadSuppression::Execute() {
  mCamera->ApplyPayloadSuppression(mFlag != 0);
}
void cCommand_SetHighPowerMode::Execute() {
  mCamera->ApplyHighPowerMode(mFlag != 0);
}
void cCommand_SetRinglightEnabledWhileStopped::Execute() {
  mCamera->ApplyRinglightEnabledWhileStopped(mFlag != 0);
}
void cCommand_SoftReset::Execute() {
  mCamera->ApplySoftReset();
}
void cCommand_ClearBlockingMask::Execute() {
  mCamera->ClearBlockingMask();
}
void cCommand_EnableBlockingMask::Execute() {
  mCamera->EnableBlockingMask();
}
void cCommand_DisableBlockingMask::Execute() {
  mCamera->DisableBlockingMask();
}
void cCommand_SetBlockingMaskChunk::Execute() {
  mCamera->ApplyBlockingMaskChunk(mA, mB);
}

void cCommand_SetWindow::Execute() {
  mCamera->ApplyWindow(mLeft, mTop, mRight, mBottom);
}

void cCommand_SetObjectModeSettings::Execute() {
  mCamera->ApplyObjectModeSettings(mSettings);
}

// mLength's initializer writes into mData, which works because mData is declared, and so
// zero-initialised, before mLength; reordering those members would let the zero-initialisation
// overwrite the copied bytes.
cCommand_SendBlockingUpdateChunk::cCommand_SendBlockingUpdateChunk(int32_t first,
                                                                   const uint8_t* data,
                                                                   int32_t length, uint8_t last)
    : mFirst(first), mLength(CopyBounded(mData, kMaxBytes, data, length)), mLast(last) {}

void cCommand_SendBlockingUpdateChunk::Execute() {
  mCamera->SendBlockingUpdateChunk(mFirst, mData, mLength, mLast);
}

// The same member order applies here: mData comes before mLength, so the copy is not overwritten.
cCommand_StorageWriteChunk::cCommand_StorageWriteChunk(
    int32_t address, const uint8_t* data, int32_t length,
    std::shared_ptr<cStorageWriteProgress> progress)
    : mAddress(address),
      mLength(CopyBounded(mData, kMaxBytes, data, length)),
      mProgress(std::move(progress)) {}

void cCommand_StorageWriteChunk::Execute() {
  // Without a progress record, the result of the write is ignored.
  if (!mProgress) {
    mCamera->StorageWriteChunk(mAddress, mData, mLength);
    return;
  }
  // SendPiece calls the lambda synchronously under its lock and only while the write is not over;
  // a false result ends the write, so later pieces send nothing.
  mProgress->SendPiece(mLength,
                       [this] { return mCamera->StorageWriteChunk(mAddress, mData, mLength); });
}

bool cCommand_InitializeCamera::IsComplete() {
  // Once stored, mIsDone keeps the answer true on every later poll.
  if (mIsDone.load()) {
    return true;
  }
  // A null camera never completes a deferred initialisation.
  if (mCamera != nullptr && mCamera->IsCommandQueueEmpty()) {
    mIsDone.store(true);
    mCamera->MarkInitialized();
    return true;
  }
  return false;
}

void cCommand_InitializeCamera::Execute() {
  mCamera->InitializeSettings();
  // When not deferred, the command is done as soon as the settings were applied, without waiting
  // for the commands those settings queued.
  if (!mDeferred) {
    mCamera->MarkInitialized();
    mIsDone.store(true);
  }
}

cCommand_QueryHardwareTimeInfo::cCommand_QueryHardwareTimeInfo(const uint8_t request[kRequestBytes],
                                                               int32_t kind)
    : mKind(kind),
      mClock(std::make_unique<cSteadyClock>()),
      mTimer(std::make_unique<cStopwatch>(*mClock)) {
  std::memcpy(mRequest, request, kRequestBytes);
}

cCommand_QueryHardwareTimeInfo::~cCommand_QueryHardwareTimeInfo() = default;

void cCommand_QueryHardwareTimeInfo::OnReply(const uint8_t* data, int32_t length) {
  // A reply the camera rejects leaves the command incomplete, so it stays awaiting and can take a
  // later reply.
  if (mCamera->OnHardwareTimeInfo(*mTimer, data, length, mKind)) {
    mIsDone.store(true);
  }
}

void cCommand_QueryHardwareTimeInfo::Execute() {
  // The stopwatch restarts just before the request goes out, so OnHardwareTimeInfo sees the time
  // since sending.
  mTimer->Restart();
  mCamera->ApplyQueryHardwareTimeInfo(mRequest);
}

void cCommand_InitializeFPGA::Execute() {
  mCamera->LoadFPGA();
  // No reply is awaited, so the command completes itself as soon as the operation returns.
  Complete();
}

void cCommand_LoadFirmware::Execute() {
  mCamera->LoadFirmware();
  Complete();
}

void cCommand_ReadConfigData::Execute() {
  mCamera->RequestConfigData();
}

void cCommand_ReadConfigData::OnReply(const uint8_t* data, int32_t length) {
  mCamera->OnConfigReply(data, length);
  Complete();
}

void cCommand_ReadCameraStatus::Execute() {
  mCamera->RequestCameraStatus();
}

void cCommand_ReadCameraStatus::OnReply(const uint8_t* data, int32_t length) {
  mCamera->OnStatusReply(data, length);
  Complete();
}

void cCommand_ReadCameraStatus::OnNoReply() {
  // The notice that the device finished without reply data still completes the command, so nobody
  // keeps waiting for it.
  mCamera->OnStatusReply2();
  Complete();
}

void cCommand_ValidateFPGA::Execute() {
  mCamera->RequestCameraStatus();
}

void cCommand_ValidateFPGA::OnReply(const uint8_t* data, int32_t length) {
  mCamera->OnFPGAValidateResult(data, length);
  Complete();
}

void cCommand_ValidateImagerConfig::Execute() {
  mCamera->RequestCameraStatus();
}

void cCommand_ValidateImagerConfig::OnReply(const uint8_t* data, int32_t length) {
  mCamera->OnImagerValidateResult(data, length);
  Complete();
}

void cCommand_ReadCameraFirmwareVersion::Execute() {
  mCamera->RequestFirmwareVersion();
}

void cCommand_ReadCameraFirmwareVersion::OnReply(const uint8_t* data, int32_t length) {
  mCamera->OnFirmwareVersion(data, length);
  Complete();
}

void cCommand_ReadCameraFirmwareVersion::OnNoReply() {
  mCamera->OnFirmwareVersion2();
  Complete();
}

void cCommand_RegRead::Execute() {
  mCamera->RequestRegister(mRegister);
}

void cCommand_RegRead::OnReply(const uint8_t* data, int32_t length) {
  // The current value is the fallback, so a reply too short to hold a word leaves -1.
  mValue.store(ReplyWord(data, length, mValue.load()));
  Complete();
}

void cCommand_CameraID::Execute() {
  // The unit's camera ID is register 7.
  constexpr int kCameraIDRegister = 7;
  mCamera->RequestRegister(kCameraIDRegister);
}

void cCommand_CameraID::OnReply(const uint8_t* data, int32_t length) {
  mId.store(ReplyWord(data, length, mId.load()));
  Complete();
}

cCommand_StorageReadChunk::cCommand_StorageReadChunk(int32_t address, int32_t length)
    : mAddress(address), mLength(std::clamp(length, 0, kMaxBytes)) {}

void cCommand_StorageReadChunk::Execute() {
  mCamera->StorageReadChunk(mAddress, mLength);
}

void cCommand_StorageReadChunk::OnReply(const uint8_t* data, int32_t length) {
  // Never more than the reply holds; how much came is kept, so that the
  // reader can tell a short reply from a whole one.
  if (data != nullptr && length > kReplyDataOffset) {
    // For example, with mLength 256 and a 100-byte reply, 96 bytes are copied and Received()
    // reports 96. A reply of 4 bytes or fewer stores nothing and leaves Received() at 0.
    const int32_t count = std::min(mLength, length - kReplyDataOffset);
    std::memcpy(mBuffer, data + kReplyDataOffset, static_cast<size_t>(count));
    mReceived.store(count);
  }
  // Completes even when nothing was stored, so the reader can see a failed or short read through
  // Received().
  Complete();
}

}  // namespace CameraLibrary
