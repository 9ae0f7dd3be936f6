#include "cameralibrary/devices/usb/CameraRev5.h"

#include <algorithm>
#include <memory>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/services/blockcontrol/BlockControlMask.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"

namespace CameraLibrary {

namespace {

// The illumination and output command: 0x10, the bit values, the bits to
// change. Bit 7 is the illumination; bits 4 to 6 select the output pattern.
constexpr uint8_t kCommandOutputs = 0x10;
constexpr int kIlluminationBit = 0x80;
constexpr int kPatternMask = 0x70;
constexpr int kOutputMaskLimit = 256;

// The firmware version request; its reply record (class byte first) is
// three bytes long with the version at byte 1.
constexpr uint8_t kCommandFirmwareVersion = 0x16;
constexpr int32_t kFirmwareRecordBytes = 3;
constexpr int kFirmwareVersionByte = 1;
constexpr uint8_t kSupportedFirmwareVersion = 3;
// Notices of the firmware check, through the camera manager.
constexpr int kFirmwareNotice = 4096;
constexpr int kFirmwareNoticeNoReply = 1;
constexpr int kFirmwareNoticeUnsupported = 2;

// The imager's exposure lives in two registers reached over the two-wire
// bus: 0x23, bus address, register, value, then two zero bytes.
constexpr uint8_t kCommandTwoWire = 0x23;
constexpr uint8_t kImagerBusAddress = 0x40;
constexpr uint8_t kExposureLowRegister = 0x1C;
constexpr uint8_t kExposureHighRegister = 0x1D;

// Settings both revisions start from.
constexpr int kDefaultThreshold = 150;
constexpr int kDefaultExposure = 55;
constexpr int kDefaultIntensity = 15;
constexpr int kDefaultFrameRate = 100;

constexpr Window kWholeSensor = {0, 0, sRev5Sensor::kWidth - 1, sRev5Sensor::kHeight - 1};

std::unique_ptr<cBlockControlBase> MakeSensorMask(Camera& camera) {
  return std::make_unique<cBlockControlMask>(std::make_unique<cCameraLibraryBridge>(camera),
                                             sRev5Sensor::kWidth, sRev5Sensor::kHeight,
                                             sRev5Sensor::kBlockSize);
}

}  // namespace

// ================================================================== revision 5

CameraRev5::CameraRev5() : cUsbCamera(eUsbFrameFormat::ChunkStream) {
  SetBlockingMask(MakeSensorMask(*this));
}

bool CameraRev5::GetDistortionModel(float* parameters, int32_t count) const {
  // Model 1: focal length in x and y (pixels), principal point, three
  // radial terms.
  constexpr int kParameters = 8;
  if (parameters == nullptr || count < kParameters) {
    return false;
  }
  const float values[kParameters] = {1.0f,
                                     425.0f,
                                     426.0f,
                                     static_cast<float>(sRev5Sensor::kWidth / 2),
                                     static_cast<float>(sRev5Sensor::kHeight / 2),
                                     -0.373921f,
                                     0.419047f,
                                     0.0f};
  std::copy(values, values + kParameters, parameters);
  return true;
}

void CameraRev5::IdentifyModel() {
  SetImagerSize(sRev5Sensor::kWidth, sRev5Sensor::kHeight);
  SetCurrentWindow(kWholeSensor);
  SetName(std::string(kModelNameRev5) + " #" + SerialText());
  QueueCommand(std::make_shared<cCommand_ReadCameraFirmwareVersion>());
}

void CameraRev5::RequestFirmwareVersion() {
  const uint8_t command = kCommandFirmwareVersion;
  SendControlData(&command, 1);
}

void CameraRev5::OnFirmwareVersion(const uint8_t* record, int32_t length) {
  if (record != nullptr && length == kFirmwareRecordBytes &&
      record[kFirmwareVersionByte] == kSupportedFirmwareVersion) {
    QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
    return;
  }
  // Any other firmware cannot run this library's dialogue: the bring-up
  // stops here and the application is told.
  LogMessage("camera %s runs an unsupported firmware (reply of %d bytes); it stays uninitialised",
             SerialText().c_str(), length);
  HoldBringUp();
  if (cCameraHost* manager = Manager()) {
    manager->DeviceNotice(kFirmwareNotice, kFirmwareNoticeUnsupported, SerialText());
  }
}

void CameraRev5::OnFirmwareVersion2() {
  if (cCameraHost* manager = Manager()) {
    manager->DeviceNotice(kFirmwareNotice, kFirmwareNoticeNoReply, SerialText());
  }
}

void CameraRev5::InitializeSettings() {
  SetState(kStateInitializingSettings);
  // The device takes these from its own defaults; the camera only records
  // them.
  mThreshold.store(kDefaultThreshold);
  mExposure.store(kDefaultExposure);
  mIntensity.store(kDefaultIntensity);
  SetRequestedWindow(kWholeSensor);
  UpdateWindow();
  cCameraDevice::InitializeSettings();
}

void CameraRev5::Shutdown() {
  mShuttingDown.store(true);
  cUsbCamera::Shutdown();
}

void CameraRev5::ApplyNumeric(bool /*on*/, int /*value*/) {
  // There is no numeric display. The last request of a shutdown (which
  // clears the display on other cameras) holds the FPGA in reset instead:
  // the upload start, with no image after it.
  if (mShuttingDown.load()) {
    const uint8_t command = UsbProtocol::Dialogue::kCommandFPGAUploadStart;
    SendControlData(&command, 1);
  }
}

void CameraRev5::SendOutputs(int value, int mask) {
  const uint8_t command[3] = {kCommandOutputs, static_cast<uint8_t>(value),
                              static_cast<uint8_t>(mask)};
  SendControlData(command, sizeof(command));
}

void CameraRev5::ApplyIntensity(int value) {
  mIntensity.store(value);
  if (value <= 0) {
    SendOutputs(0, kIlluminationBit);
    return;
  }
  // The illumination has no levels: any intensity turns it on. The device
  // takes the command reliably only when it is repeated.
  SendOutputs(kIlluminationBit, kIlluminationBit);
  SendOutputs(kIlluminationBit, kIlluminationBit);
}

void CameraRev5::IlluminationOff() {
  SendOutputs(0, kIlluminationBit);
}

void CameraRev5::RevisionOperationC(int mask, bool on) {
  if (mask < 0 || mask >= kOutputMaskLimit) {
    return;
  }
  SendOutputs(on ? mask : 0, mask);
}

void CameraRev5::RevisionOperationE(int value) {
  SendOutputs(value, kPatternMask);
}

// ================================================================== revision 6

CameraRev6::CameraRev6() : cUsbCamera(eUsbFrameFormat::FooterChecked) {
  SetBlockingMask(MakeSensorMask(*this));
}

bool CameraRev6::IsVideoTypeSupported(int mode) const {
  return mode == UsbProtocol::kModeSegments || mode == UsbProtocol::kModeGrayscale ||
         mode == UsbProtocol::kModeObjects;
}

void CameraRev6::IdentifyModel() {
  SetImagerSize(sRev5Sensor::kWidth, sRev5Sensor::kHeight);
  SetCurrentWindow(kWholeSensor);
  SetName(std::string(kModelNameRev6) + " #" + SerialText());
}

void CameraRev6::InitializeSettings() {
  SetState(kStateInitializingSettings);
  mThreshold.store(kDefaultThreshold);
  mExposure.store(kDefaultExposure);
  mIntensity.store(kDefaultIntensity);
  mFrameRate.store(kDefaultFrameRate);
  ApplyThreshold(kDefaultThreshold);
  ApplyExposure(kDefaultExposure);
  IlluminationOff();
  ApplyFrameRate(kDefaultFrameRate);
  ApplyFrameDecimation(0);
  ApplyGrayscaleDecimation(0);
  SetRequestedWindow(kWholeSensor);
  UpdateWindow();
  // The device starts in segment mode.
  StoreVideoMode(UsbProtocol::kModeSegments);
  ApplyVideoType(UsbProtocol::kModeSegments);
  cCameraDevice::InitializeSettings();
}

void CameraRev6::ApplyExposure(int value) {
  cCameraDevice::ApplyExposure(value);
  const uint8_t low[6] = {kCommandTwoWire,
                          kImagerBusAddress,
                          kExposureLowRegister,
                          static_cast<uint8_t>(value & 0xFF),
                          0x00,
                          0x00};
  const uint8_t high[6] = {kCommandTwoWire,
                           kImagerBusAddress,
                           kExposureHighRegister,
                           static_cast<uint8_t>(value >> 8),
                           0x00,
                           0x00};
  SendControlData(low, sizeof(low));
  SendControlData(high, sizeof(high));
}

}  // namespace CameraLibrary
