#include "cameralibrary/devices/usb/CameraRev9.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/DistortionModel.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/services/blockcontrol/BlockControlMask.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"

namespace CameraLibrary {

namespace {

using namespace UsbProtocol::Dialogue;

// ---- the family's own commands
constexpr uint8_t kCommandFirmwareVersion = 0x16;  // one byte; reply class 0x5
constexpr uint8_t kCommandOutputBits = 0x10;
constexpr uint8_t kCommandTwoWire = 0x23;  // then a, b, c, 0, 0
// Output-bits command that turns the illumination off.
constexpr uint8_t kIlluminationOffCommand[3] = {kCommandOutputBits, 0x00, 0x80};

// The firmware version reply the library knows: three record bytes, the
// class byte, this value, and one more byte.
constexpr int32_t kFirmwareRecordBytes = 3;
constexpr uint8_t kSupportedFirmware = 3;
// Device notices to the camera manager about the firmware check.
constexpr int kNoticeFirmware = 4096;
constexpr int kNoticeUnsupportedFirmware = 2;
constexpr int kNoticeSecondFirmwareReply = 1;

// ---- registers of bank 16
constexpr int kBank = 16;
constexpr int kRegisterVideoModeOfFamily = 3;  // the video mode
constexpr int kRegisterOutputWord = 4;
constexpr int kRegisterThreshold = 5;  // revision 35: twice the threshold
constexpr int kRegisterIllumination = 9;

// ---- two-wire exposure: revisions 9 and 18 write the two bytes of the
// value into this imager register pair.
constexpr int kExposureDevice = 0x42;
constexpr int kExposureHigh = 0x08;
constexpr int kExposureLow = 0x10;

// ---- video off: the device drops out of streaming only after repeated
// off commands, with pauses for its readout to settle.
constexpr int kVideoOffRepeats = 5;
constexpr auto kVideoOffFirstPause = std::chrono::milliseconds(10);
constexpr auto kVideoOffSecondPause = std::chrono::milliseconds(50);

// ---- output word
constexpr int kOutputBitsMask = 0xFF;
constexpr int kLightLevelMax = 255;
constexpr int kLightLevelStepShift = 6;  // four levels of 64
constexpr int kDarkestLevelCode = 3;

constexpr int kFPGAChunk = 60;

// Settings the family starts with.
constexpr int kDefaultThreshold = 150;
constexpr int kDefaultIntensity = 10;
constexpr int kDefaultVideoMode = 5;
constexpr int kRev35DefaultExposure = 120;
constexpr int kRev35DefaultIntensity = 1;
// The output bits cleared at initialisation, and the light level set.
constexpr int kInitialOutputBitsCleared = 0x33;
constexpr int kInitialLightLevel = 255;

constexpr int kBlockSize = 3;

// Columns: revision; imager size in mm; focal length in mm; uploads, image
// key and variant; replacement file; model name.
// clang-format off
constexpr sRev9FamilyRevision kRev9 = {
    9, 3.84, 2.88, 3.99, true, 9, 0, "camerarev9.bit", kModelNameRev9};
constexpr sRev9FamilyRevision kRev18 = {
    18, 3.84, 2.88, 3.99, true, 18, 0, "camerarev18.bit", kModelNameRev18};
constexpr sRev9FamilyRevision kRev35 = {
    35, 1.92, 1.44, 1.67, false, 0, 0, nullptr, kModelNameRev9};
// clang-format on

// Lens distortion (model 1).
constexpr sLensModel kLens9 = {630.0f, 0.0614822f, -0.684426f, 0.0143133f};
constexpr sLensModel kLens35First = {583.0f, -0.0862667f, 0.230944f, 0.0f};
constexpr sLensModel kLens35Second = {594.0f, -0.0960102f, 0.424944f, 0.0f};

void SendTwoWire(cCameraDevice& camera, int a, int b, int c) {
  const uint8_t command[6] = {kCommandTwoWire,
                              static_cast<uint8_t>(a),
                              static_cast<uint8_t>(b),
                              static_cast<uint8_t>(c),
                              0x00,
                              0x00};
  camera.SendControlData(command, sizeof(command));
}

}  // namespace

// ------------------------------------------------------------------ construction

CameraRev9::CameraRev9() : CameraRev9(kRev9) {}

CameraRev9::CameraRev9(const sRev9FamilyRevision& row)
    : cUsbCamera(eUsbFrameFormat::Compact), mRow(row) {
  SetBlockingMask(std::make_unique<cBlockControlMask>(std::make_unique<cCameraLibraryBridge>(*this),
                                                      kImagerWidth, kImagerHeight, kBlockSize));
}

CameraRev18::CameraRev18() : CameraRev9(kRev18) {}

CameraRev35::CameraRev35() : CameraRev18(kRev35) {}

// ------------------------------------------------------------------ characteristics

bool CameraRev9::IsVideoTypeSupported(int mode) const {
  using namespace UsbProtocol;
  return mode == kModeSegments || mode == kModeInterleavedGrayscale || mode == kModePrecision ||
         mode == kModeWeightedSegments;
}

bool CameraRev9::GetDistortionModel(float* parameters, int32_t count) const {
  return FillDistortionModel(kLens9, kImagerWidth, kImagerHeight, parameters, count);
}

bool CameraRev35::GetDistortionModel(float* parameters, int32_t count) const {
  const sLensModel& lens = Serial() >= kSecondLensSerial ? kLens35Second : kLens35First;
  return FillDistortionModel(lens, kImagerWidth, kImagerHeight, parameters, count);
}

int CameraRev9::FPGAChunkBytes() const {
  return kFPGAChunk;
}

// ------------------------------------------------------------------ bring-up

void CameraRev9::RequestConfigData() {
  for (const uint8_t command : {kCommandPreStartA, kCommandPreStartB, kCommandConfigRead}) {
    SendControlData(&command, 1);
  }
}

void CameraRev35::RequestConfigData() {
  const uint8_t command = kCommandConfigRead;
  SendControlData(&command, 1);
}

void CameraRev9::NameModel() {
  SetName(std::string(mRow.ModelName) + " #" + std::to_string(Serial()));
}

void CameraRev9::RequestFullWindow() {
  RequestClippedWindow(0, 0, kImagerWidth - 1, kImagerHeight - 1);
  UpdateWindow();
}

void CameraRev9::IdentifyModel() {
  mFrameRate.store(kNativeFrameRate);
  mExposure.store(kMaximumExposure);
  mFrameDecimation.store(0);
  SetImagerSize(kImagerWidth, kImagerHeight);
  // The configuration reply arrives on the control reader: the device's
  // first settings go out through the command thread, ahead of the
  // firmware check.
  QueueCommand(std::make_shared<cCommand_SetIntensity>(kDefaultIntensity));
  QueueCommand(std::make_shared<cCommand_SetExposure>(kMaximumExposure));
  RequestFullWindow();
  NameModel();
  QueueCommand(std::make_shared<cCommand_ReadCameraFirmwareVersion>());
}

void CameraRev35::IdentifyModel() {
  mFrameRate.store(kNativeFrameRate);
  mFrameDecimation.store(0);
  SetImagerSize(kImagerWidth, kImagerHeight);
  RequestFullWindow();
  NameModel();
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

void CameraRev9::RequestFirmwareVersion() {
  const uint8_t command = kCommandFirmwareVersion;
  SendControlData(&command, 1);
}

void CameraRev9::OnFirmwareVersion(const uint8_t* record, int32_t length) {
  if (record != nullptr && length > 0) {
    const int32_t kept = std::min<int32_t>(length, static_cast<int32_t>(sizeof(mFirmwareVersion)));
    std::copy(record, record + kept, mFirmwareVersion);
  }
  if (record != nullptr && length == kFirmwareRecordBytes && record[1] == kSupportedFirmware) {
    QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
    return;
  }
  LogMessage("camera %s runs firmware the library does not support; it is not brought up",
             SerialText().c_str());
  if (cCameraHost* manager = Manager()) {
    manager->DeviceNotice(kNoticeFirmware, kNoticeUnsupportedFirmware, SerialText());
  }
}

void CameraRev9::OnFirmwareVersion2() {
  if (cCameraHost* manager = Manager()) {
    manager->DeviceNotice(kNoticeFirmware, kNoticeSecondFirmwareReply, SerialText());
  }
}

void CameraRev35::LoadFPGA() {}

void CameraRev9::InitializeSettings() {
  SetState(kStateInitializingSettings);
  mThreshold.store(kDefaultThreshold);
  mExposure.store(kMaximumExposure);
  mIntensity.store(kDefaultIntensity);
  ApplyThreshold(kDefaultThreshold);
  ApplyExposure(kMaximumExposure);
  ApplyIntensity(kDefaultIntensity);
  RevisionOperationC(kInitialOutputBitsCleared, false);
  RevisionOperationF(kInitialLightLevel);
  StoreVideoMode(kDefaultVideoMode);
  ApplyVideoType(kDefaultVideoMode);
  cCameraDevice::InitializeSettings();  // the frame pool
}

void CameraRev35::InitializeSettings() {
  SetState(kStateInitializingSettings);
  ApplyThreshold(kDefaultThreshold);
  ApplyExposure(kRev35DefaultExposure);
  ApplyIntensity(kRev35DefaultIntensity);
  ApplyVideoType(kDefaultVideoMode);
  cCameraDevice::InitializeSettings();
}

// ------------------------------------------------------------------ start, stop, shutdown

void CameraRev35::Start() {
  VideoOn();
  cCameraDevice::Start();
  ApplyIntensity(mIlluminationOn.load() ? 1 : 0);
}

void CameraRev9::Shutdown() {
  // The last illumination-off of the camera is followed by an upload start,
  // which stops the FPGA.
  mShuttingDown.store(true);
  cUsbCamera::Shutdown();
}

void CameraRev35::Shutdown() {
  // Streaming and lights stop through the command thread, which stays the
  // only writer; then the base shutdown stops it and closes the input.
  if (IsOnOwnThread()) {
    Stop(true);
  } else if (IsCommandThreadRunning() && !IsDisconnected()) {
    QueueCommand(std::make_shared<cCommand_Stop>(1));
  }
  cUsbCamera::Shutdown();
}

void CameraRev9::ApplyTurnVideoOff(int /*value*/) {
  const uint8_t off[2] = {kCommandVideo, 0x01};
  const auto repeatOff = [&] {
    for (int i = 0; i < kVideoOffRepeats; ++i) {
      SendControlData(off, sizeof(off));
    }
  };
  repeatOff();
  std::this_thread::sleep_for(kVideoOffFirstPause);
  const uint8_t first[2] = {kCommandPreStartA, 0x01};
  const uint8_t second[2] = {kCommandPreStartB, 0x01};
  SendControlData(first, sizeof(first));
  SendControlData(second, sizeof(second));
  repeatOff();
  std::this_thread::sleep_for(kVideoOffSecondPause);
}

// ------------------------------------------------------------------ settings

void CameraRev9::ApplyExposure(int value) {
  value = std::clamp(value, 0, kMaximumExposure);
  cCameraDevice::ApplyExposure(value);
  SendTwoWire(*this, kExposureDevice, kExposureHigh, value >> 8);
  SendTwoWire(*this, kExposureDevice, kExposureLow, value & 0xFF);
}

void CameraRev35::ApplyExposure(int value) {
  value = std::clamp(value, kMinimumExposure, kMaximumExposure);
  cCameraDevice::ApplyExposure(value);
  // The imager takes the exposure split into nibbles over two registers of
  // one device, and whole over two registers of another.
  SendTwoWire(*this, 0x35, 0x02, (value << 4) & 0xFF);
  SendTwoWire(*this, 0x35, 0x01, ((value >> 8) << 4) | ((value & 0xFF) >> 4));
  SendTwoWire(*this, 0x35, 0x00, 0x00);
  SendTwoWire(*this, 0x3B, 0x8F, value & 0xFF);
  SendTwoWire(*this, 0x3B, 0x8E, value >> 8);
}

void CameraRev35::ApplyThreshold(int value) {
  value = std::clamp(value, 0, 255);
  cCameraDevice::ApplyThreshold(value);
  WriteRegister(kRegisterThreshold, kBank, 2 * value);
}

void CameraRev9::ApplyIntensity(int value) {
  mIntensity.store(value);
  // The device takes half the intensity in the high byte, with the
  // illumination enable in bit 0.
  WriteRegister(kRegisterIllumination, kBank, value <= 0 ? 0 : ((value / 2) << 8) | 1);
}

void CameraRev35::ApplyIntensity(int value) {
  const bool on = value != 0;
  mIlluminationOn.store(on);
  WriteRegister(kRegisterIllumination, kBank, on ? 1 : 0);
}

void CameraRev9::IlluminationOff() {
  SendControlData(kIlluminationOffCommand, sizeof(kIlluminationOffCommand));
  if (mShuttingDown.exchange(false)) {
    const uint8_t stop = kCommandFPGAUploadStart;
    SendControlData(&stop, 1);
  }
}

void CameraRev35::IlluminationOff() {
  WriteRegister(kRegisterIllumination, kBank, 0);
}

void CameraRev9::ApplyVideoType(int /*mode*/) {
  WriteRegister(kRegisterVideoModeOfFamily, kBank, VideoMode());
  UpdateWindow();
}

void CameraRev35::ApplyVideoType(int mode) {
  if (!IsVideoTypeSupported(mode)) {
    return;
  }
  StoreVideoMode(mode);
  WriteRegister(kRegisterVideoModeOfFamily, kBank, mode);
}

// ------------------------------------------------------------------ output word

int CameraRev9::OutputWord() const {
  return (mLightLevelCode.load() << 8) | mOutputBits.load();
}

int CameraRev35::OutputWord() const {
  const int bits = mOutputBits.load();
  return (mLightLevelCode.load() << 8) | ((bits << 4) & 0x30) | ((bits >> 4) & 0x03);
}

void CameraRev9::WriteOutputWord() {
  WriteRegister(kRegisterOutputWord, kBank, OutputWord());
}

void CameraRev9::RevisionOperationC(int mask, bool on) {
  if (mask < 0 || mask > kOutputBitsMask) {
    return;
  }
  const int bits = mOutputBits.load();
  mOutputBits.store(on ? (bits | mask) : (bits & ~mask));
  WriteOutputWord();
}

void CameraRev9::RevisionOperationE(int value) {
  // Only the low byte is output bits: the high byte is the light level.
  mOutputBits.store(value & kOutputBitsMask);
  WriteOutputWord();
}

void CameraRev9::RevisionOperationF(int value) {
  value = std::clamp(value, 0, kLightLevelMax);
  mLightLevelCode.store(kDarkestLevelCode - (value >> kLightLevelStepShift));
  WriteOutputWord();
}

// ------------------------------------------------------------------ absent on this family

void CameraRev9::ApplyNumeric(bool /*on*/, int /*value*/) {}
void CameraRev9::ApplyGrayscaleDecimation(int /*value*/) {}
void CameraRev9::ApplyBlockingMaskChunk(int32_t /*index*/, int32_t /*bits*/) {}
void CameraRev9::ClearBlockingMask() {}
void CameraRev9::EnableBlockingMask() {}
void CameraRev9::DisableBlockingMask() {}

}  // namespace CameraLibrary
