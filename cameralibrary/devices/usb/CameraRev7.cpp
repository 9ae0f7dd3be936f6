/*
 * Drives the 640 x 480 USB tracking cameras of revisions 7, 8, 12, 14, 15 and 25, where one shared
 * class reads a per-revision row of constants instead of branching on the revision. IdentifyModel
 * sets the size, window and name. The status reply compares the running FPGA checksum with the
 * built-in image's and queues either an FPGA upload or camera initialization; that initialization
 * sends the imager check and then queues its validation, before InitializeSettings pushes the
 * defaults. Imager registers are written through two-wire bridge commands, most of them between
 * writes that open and close the imager access window. Work triggered by replies on reader threads
 * is passed to the command thread, and state shared between threads is kept in atomics.
 */
#include "cameralibrary/devices/usb/CameraRev7.h"

#include <strings.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/DistortionModel.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/services/blockcontrol/BlockControlMask.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

namespace {

using namespace UsbProtocol::Dialogue;

// Sizes the blocking mask, the full window and the imager reported by IdentifyModel.
constexpr int kImagerWidth = 640;
constexpr int kImagerHeight = 480;
constexpr int kBlockSize = 3;

// The family's revisions. Columns: revision; focal length in mm; native and
// maximum frame rates; frame-rate step (0: any rate); MJPEG; FPGA image key
// and variant; upload chunk bytes; replacement file; combined imager writes;
// camera ID readable; distortion set.
// clang-format off
//   rev focal   native max  step MJPEG  key var chunk file                 combined ID     dist
constexpr sRev7Revision kRevision7 = {
     7,  4.615f, 100,   100, 0,   false, 7,  0,  255,  "camerarev7.bit",    false,   true,  0};
constexpr sRev7Revision kRevision8 = {
     8,  4.9f,   100,   100, 0,   false, 7,  0,  60,   "camerarev8.bit",    false,   false, 0};
// Step 25 lets IsFrameRateValid accept 25, 50, 75 or 100 for this row, but not 60.
constexpr sRev7Revision kRevision12 = {
     12, 4.615f, 100,   100, 25,  true,  12, 0,  255,  "camerarev12.bit",   true,    true,  1};
// Step 30 accepts 30, 60, 90 and 120.
constexpr sRev7Revision kRevision14 = {
     14, 4.615f, 120,   120, 30,  true,  14, 0,  255,  "camerarev14.bit",   true,    true,  1};
// Native 120 but maximum 100: the constructor starts the frame rate at the row's maximum, 100
// here.
constexpr sRev7Revision kRevision15 = {
     15, 4.615f, 120,   100, 25,  true,  15, 0,  255,  "camerarev15.bit",   true,    true,  1};
// Reuses revision 14's image key with image variant 1 and the same file as revision 14's model
// variant 5.
constexpr sRev7Revision kRevision25 = {
     25, 4.615f, 100,   100, 25,  true,  14, 1,  255,  "camerarev14iz.bit", true,    true,  1};
// clang-format on

// The FPGA images that a revision's model variants use instead of its row's
// image and file. Columns: revision; first and last model variant; image
// variant; replacement file.
struct sVariantImage {
  int Revision;
  int FirstModelVariant;
  // The model-variant range is inclusive at both ends.
  int LastModelVariant;
  int ImageVariant;
  const char* BitstreamFile;
};
// clang-format off
constexpr sVariantImage kVariantImages[] = {
    // rev first last var file
    {12,   9,    11,  1,  "camerarev12lattice.bit"},
    {12,   13,   15,  2,  "camerarev12lattice12.bit"},
    {14,   5,    5,   1,  "camerarev14iz.bit"},
    {14,   8,    8,   2,  "camerarev14lattice.bit"},
    {14,   12,   12,  3,  "camerarev14lattice12.bit"},
};
// clang-format on

// The image the model variant chooses for the revision; none when it takes
// the row's.
const sVariantImage* VariantImage(const sRev7Revision& row, int modelVariant) {
  // No two ranges of one revision overlap, so at most one entry matches. For example, revision 12
  // with model variant 10 takes image variant 1, while variant 12 matches nothing and keeps the
  // row's image.
  for (const sVariantImage& image : kVariantImages) {
    if (image.Revision == row.Revision && modelVariant >= image.FirstModelVariant &&
        modelVariant <= image.LastModelVariant) {
      return &image;
    }
  }
  return nullptr;
}

// ---- the imager behind the FPGA's two-wire bridge
constexpr uint8_t kCommandImagerBytePair = 0x23;
// Rows with combined writes send the 16-bit value in one packet; the others use the byte-pair
// form.
constexpr uint8_t kCommandImagerCombined = 0x26;
constexpr uint8_t kImagerBusAddress = 0x90;
// In the byte-pair form the first packet carries the high byte to the target register and the
// second carries the low byte to this register, sent in that order.
constexpr uint8_t kImagerLowByteRegister = 0xF0;
constexpr uint8_t kBytePairTail[2] = {0x01, 0x3C};
constexpr uint8_t kCombinedTail = 0x1E;
constexpr int kImagerExposureRegister = 0x0B;
constexpr int kImagerAutomaticRegister = 0xAF;
constexpr int kImagerColumnsRegister = 0x04;
constexpr int kImagerRowStartRegister = 0x01;
// Written with kImagerFullRowStart by SetFullImagerWindow, inside the access window.
constexpr int kImagerFullColumns = 752;
constexpr int kImagerFullRowStart = 2;
constexpr int kImagerInitRegister = 0x2B;
// The imager access window: register 20, bank 15.
constexpr int kRegisterImagerAccess = 20;

// ---- registers of the family
constexpr int kRegisterShutterDelay = 19;  // bank 15
constexpr int kRegisterStrobeLength = 26;  // bank 15
// SetIlluminationLevel writes 1 here when the level is above 50 percent, otherwise 0.
constexpr int kRegisterIllumination = 5;   // bank 16: level above half
constexpr int kRegisterIRFilter = 6;       // bank 16
constexpr int kRegisterSyncInput = 23;     // bank 16
// Written by ApplyOutputSwitch only for mask 0x20 and by ApplyOutputPattern, which writes 1 only
// for pattern 32.
constexpr int kRegisterOutputSwitch = 33;  // bank 16
constexpr int kRegisterSecondaryOutput = 34;

// ---- commands of the family
constexpr uint8_t kCommandOutputBits = 0x10;
// Followed by the drive value twice, as ApplyHighPowerMode sends it.
constexpr uint8_t kIlluminationDrive[2] = {0x23, 0x5C};
// Sent only to revisions 7 and 8 whose serial is at most kLastOlderUnitSerial.
constexpr uint8_t kOlderUnitCommand[6] = {0x23, 0x70, 0x00, 0x17, 0x00, 0x00};
constexpr uint32_t kLastOlderUnitSerial = 56203;
// Serials above this count as newer hardware, which changes the high-power drive formula.
constexpr uint32_t kLastOlderHardwareSerial = 142897;

// Maps intensity 0 to 15 to the register value for continuous illumination; intensity 5 gives 2.
constexpr int kIntensityContinuous[16] = {0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
// The pulsed mapping; intensity 5 gives 10. The revision 12 line uses kPulsedIntensityOffset
// instead of these tables.
constexpr int kIntensityPulsed[16] = {0, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15};
// Added by the revision 12 line in pulsed mode: intensity 5 becomes 21.
constexpr int kPulsedIntensityOffset = 16;

// Automatic exposure parameters of the imager: register and range.
struct sImagerParameter {
  const char* Name;
  int Register;
  double Minimum;
  double Maximum;
};
// SetParameter maps a fraction onto each range: acbrightness at 0.5 gives 1 + 63 * 0.5 = 32.5,
// truncated to 32.
constexpr sImagerParameter kImagerParameters[] = {
    {"acbrightness", 0xA5, 1, 64}, {"aecrate", 0xA6, 0, 15},   {"agcrate", 0xA9, 0, 15},
    {"aecfunc", 0xA8, 0, 0.34},    {"agcfunc", 0xAB, 0, 0.34}, {"aecshutter", 0xBD, 0, 2047},
    {"acpixels", 0xB0, 0, 65535},
};

// Lens models (distortion model 1, no third radial term), by the row's
// distortion set.
constexpr sLensModel kLenses[2] = {{759.0f, 0.0424f, 0.08109f, 0.0f},
                                   {740.0f, 0.1429f, -0.1577f, 0.0f}};

// The camera ID read waits this long for its reply, polling.
constexpr int kCameraIDWaitMs = 200;

// MJPEG pictures of the revision 12 line cover the imager's width and 480
// rows.
constexpr int kMJPEGHeight = 480;
// Appended after the scan by WriteJPEGFile.
constexpr uint8_t kEndOfImage[2] = {0xFF, 0xD9};
// Scan data starts after the long header.
constexpr int32_t kScanOffset = 8;
// Bytes at the end of a kept packet that JPEGFileSize leaves out.
constexpr int32_t kLengthTrailerBytes = 4;
// The quantization tables of the line: two quality bands.
constexpr int kQuantTableRevision = 12;

}  // namespace

// ------------------------------------------------------------------ revision 7

CameraRev7::CameraRev7() : CameraRev7(kRevision7) {}

// The mask covers the 640 x 480 imager in blocks of 3.
CameraRev7::CameraRev7(const sRev7Revision& row, eUsbFrameFormat format)
    : cUsbCamera(format), mRow(row) {
  SetBlockingMask(std::make_unique<cBlockControlMask>(std::make_unique<cCameraLibraryBridge>(*this),
                                                      kImagerWidth, kImagerHeight, kBlockSize));
  mFrameRate.store(row.MaximumFrameRate);
}

const char* CameraRev7::ModelName() const {
  // Model variant 2 also always forces an upload in CameraRev7::NeedsUpload.
  return ModelVariant() == 2 ? kModelNameRev7Variant2 : kModelNameRev7;
}

bool CameraRev7::IsVideoTypeSupported(int mode) const {
  // Modes 0, 1, 2 and 4 on every row; MJPEG mode 6 only where the row sets the flag, i.e.
  // revisions 12, 14, 15 and 25.
  return mode == 0 || mode == 1 || mode == 2 || mode == 4 || (mode == 6 && mRow.MJPEG);
}

CameraRev7::sFPGAImageKey CameraRev7::FPGAImageKey() const {
  const sVariantImage* image = VariantImage(mRow, ModelVariant());
  // The key always stays the row's; only the image variant can come from the variant table.
  // Revision 25 with no match gives key 14, variant 1.
  return {mRow.ImageKey, image != nullptr ? image->ImageVariant : mRow.ImageVariant};
}

const char* CameraRev7::BitstreamFileName() const {
  const sVariantImage* image = VariantImage(mRow, ModelVariant());
  return image != nullptr ? image->BitstreamFile : mRow.BitstreamFile;
}

bool CameraRev7::IsFrameRateValid(int rate) const {
  // Step 0 means any rate is valid.
  return mRow.FrameRateStep == 0 || rate % mRow.FrameRateStep == 0;
}

bool CameraRev7::GetDistortionModel(float* parameters, int32_t count) const {
  // DistortionSet is 0 or 1 in every row, indexing the two lenses.
  return FillDistortionModel(kLenses[mRow.DistortionSet], ImagerWidth(), ImagerHeight(), parameters,
                             count);
}

// Combines a rate divisor with a decimation factor. Rate 30 with decimation 3 gives 2 * 4 = 8, so
// ActualFrameRate with native 100 returns 100 / 8 = 12 by integer division.
int CameraRev7::FrameRateDivisor() const {
  const int rate = FrameRate();
  // 51 and above: 1; 26 to 50: 2; 25 and below: 4.
  const int rateDivisor = rate >= 51 ? 1 : (rate >= 26 ? 2 : 4);
  int decimation = 1;
  // Only the decimation values 1, 3, 7 and 15 divide the rate; any other value counts as no
  // decimation.
  switch (FrameDecimation()) {
    case 1:
      decimation = 2;
      break;
    case 3:
      decimation = 4;
      break;
    case 7:
      decimation = 8;
      break;
    case 15:
      decimation = 16;
      break;
    default:
      break;
  }
  return rateDivisor * decimation;
}

int CameraRev7::ActualFrameRate() const {
  return NativeFrameRate() / FrameRateDivisor();
}

bool CameraRev7::CheckFrameTiming(int counterByte) {
  const int divisor = FrameRateDivisor();
  // Without division, or before the camera starts, every frame is accepted.
  if (divisor == 1 || !IsStarted()) {
    return true;
  }
  const int last = static_cast<int>(LastFrameID() & 0xFF);
  // The divisor is a power of two of at most 64, so masking tests whether the counter step is a
  // multiple of it, and wrap at 256 keeps the test valid. With divisor 4 and last ID 10, counter
  // 14 passes and 13 fails.
  return (std::abs(counterByte - last) & (divisor - 1)) == 0;
}

bool CameraRev7::SetParameter(const std::string& name, float value) {
  for (const sImagerParameter& parameter : kImagerParameters) {
    // Names match regardless of case.
    if (strcasecmp(name.c_str(), parameter.Name) == 0) {
      // A value of 0 gives the minimum and 1 the maximum.
      const double raw = parameter.Minimum + (parameter.Maximum - parameter.Minimum) * value;
      // Out-of-range fractions are kept to what the register can hold.
      const int registerValue = static_cast<int>(std::clamp(raw, 0.0, 65535.0));
      const int reg = parameter.Register;
      // The write is queued: true means the name was known, not that the register was written.
      OnCommandThread([this, reg, registerValue] { WriteImagerRegister(reg, registerValue); });
      return true;
    }
  }
  return false;
}

int CameraRev7::CameraID() const {
  // Rows without a readable camera ID always report 0.
  if (!mRow.CameraIDReadable) {
    return 0;
  }
  // Only a successful read is cached; failed reads are retried on each call.
  if (mCameraIDKnown.load()) {
    return mCachedCameraID.load();
  }
  cInputBase* input = Input();
  // The reply comes through the camera's own threads: they cannot wait for
  // it themselves.
  if (input == nullptr || input->IsPlayback() || IsOnOwnThread() || IsDisconnected()) {
    return 0;
  }
  // Queuing and waiting change the command state, which needs a non-const pointer.
  auto* self = const_cast<CameraRev7*>(this);
  auto command = std::make_shared<cCommand_CameraID>();
  self->QueueCommand(command);
  // Waits up to 200 ms; a negative ID counts as no reply.
  if (!self->WaitForCommand(command, kCameraIDWaitMs) || command->Id() < 0) {
    return 0;  // no reply: the next call asks again
  }
  // The ID is stored before the flag, so a caller that sees the flag also sees the ID.
  mCachedCameraID.store(command->Id());
  mCameraIDKnown.store(true);
  return command->Id();
}

// ------------------------------------------------------------------ imager writes

void CameraRev7::WriteImagerWord(int reg, int value) {
  // The combined packet holds register, high byte, low byte and tail in one transfer.
  if (mRow.CombinedImagerWrites) {
    const uint8_t command[6] = {kCommandImagerCombined,      kImagerBusAddress,
                                static_cast<uint8_t>(reg),   static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value), kCombinedTail};
    SendControlData(command, sizeof(command));
    return;
  }
  const uint8_t high[6] = {kCommandImagerBytePair,    kImagerBusAddress,
                           static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                           kBytePairTail[0],          kBytePairTail[1]};
  const uint8_t low[6] = {kCommandImagerBytePair,      kImagerBusAddress, kImagerLowByteRegister,
                          static_cast<uint8_t>(value), kBytePairTail[0],  kBytePairTail[1]};
  // High byte first, then the low byte to the low-byte register.
  SendControlData(high, sizeof(high));
  SendControlData(low, sizeof(low));
}

// Only the low 8 bits of value reach the imager; the high byte is sent as zero. Callers such as
// SetParameter open no access window around it.
void CameraRev7::WriteImagerRegister(int reg, int value) {
  // An 8-bit value in the byte-pair form, without the access window.
  const uint8_t high[6] = {kCommandImagerBytePair,    kImagerBusAddress,
                           static_cast<uint8_t>(reg), 0x00,
                           kBytePairTail[0],          kBytePairTail[1]};
  const uint8_t low[6] = {kCommandImagerBytePair,      kImagerBusAddress, kImagerLowByteRegister,
                          static_cast<uint8_t>(value), kBytePairTail[0],  kBytePairTail[1]};
  SendControlData(high, sizeof(high));
  SendControlData(low, sizeof(low));
}

// Writes that go through WriteImagerWord are bracketed by opening and closing this window.
void CameraRev7::OpenImagerAccess() {
  WriteRegister(kRegisterImagerAccess, kBankSettings, 1);
}

void CameraRev7::CloseImagerAccess() {
  WriteRegister(kRegisterImagerAccess, kBankSettings, 0);
}

void CameraRev7::SetFullImagerWindow() {
  OpenImagerAccess();
  WriteImagerWord(kImagerColumnsRegister, kImagerFullColumns);
  WriteImagerWord(kImagerRowStartRegister, kImagerFullRowStart);
  CloseImagerAccess();
}

void CameraRev7::InitializeImager() {
  OpenImagerAccess();
  WriteImagerWord(kImagerInitRegister, 1);
  CloseImagerAccess();
}

void CameraRev7::ImagerSetup() {
  // Bit 1 is automatic gain and bit 0 automatic exposure; both on gives 3.
  const int value = 2 * (AutomaticGain() ? 1 : 0) + (AutomaticExposure() ? 1 : 0);
  // Combined-write rows open the access window for this write; byte-pair rows write without it.
  if (mRow.CombinedImagerWrites) {
    OpenImagerAccess();
    WriteImagerWord(kImagerAutomaticRegister, value);
    CloseImagerAccess();
  } else {
    WriteImagerWord(kImagerAutomaticRegister, value);
  }
}

void CameraRev7::SetAutomaticExposure(bool on) {
  mAutomaticExposure.store(on);
  // The flag is stored first, so ImagerSetup on the command thread reads the new value.
  OnCommandThread([this] { ImagerSetup(); });
}

// ------------------------------------------------------------------ settings

void CameraRev7::ApplyExposure(int value) {
  // The base records the exposure before the imager word is written.
  cUsbCamera::ApplyExposure(value);
  OpenImagerAccess();
  WriteImagerWord(kImagerExposureRegister, value);
  CloseImagerAccess();
}

void CameraRev7::ApplyIntensity(int value) {
  // Clamped to the 16-entry tables.
  const int index = std::clamp(value, 0, 15);
  const int mapped = ContinuousIR() ? kIntensityContinuous[index] : kIntensityPulsed[index];
  WriteRegister(kRegisterIntensity, kBankSettings, mapped);
}

void CameraRev7::SetContinuousIR(bool on) {
  // Only a real change queues a new intensity command, which applies the other mapping.
  if (mContinuousIR.exchange(on) != on) {
    QueueCommand(std::make_shared<cCommand_SetIntensity>(Intensity()));
  }
}

void CameraRev7::ApplyShutterDelay(int value) {
  mShutterDelay.store(value);
  // The delay is divided by 5.333 and truncated: 100 becomes 18.
  WriteRegister(kRegisterShutterDelay, kBankSettings, static_cast<int>(value / 5.333));
}

void CameraRev7::ApplyStrobeLength(int value) {
  mStrobeLength.store(value);
  // The length is written in units of 8: 16000 becomes 2000.
  WriteRegister(kRegisterStrobeLength, kBankSettings, value / 8);
}

void CameraRev7::ApplyVideoType(int mode) {
  // Unsupported modes are ignored without any request.
  if (IsVideoTypeSupported(mode)) {
    cUsbCamera::ApplyVideoType(mode);
  }
}

// ------------------------------------------------------------------ the dialogue

void CameraRev7::Start() {
  // No pre-start pair: the family's readout needs none before video on.
  ApplyIntensity(Intensity());
  // Intensity goes out before video is turned on.
  VideoOn();
  cCameraDevice::Start();
}

void CameraRev7::RequestConfigData() {
  // Video off and stop come before the pre-start byte and the config read request.
  ApplyTurnVideoOff(1);
  Stop(true);
  const uint8_t preStart = kCommandPreStartB;
  SendControlData(&preStart, 1);
  const uint8_t command[2] = {kCommandConfigRead, 0x01};
  SendControlData(command, sizeof(command));
}

bool CameraRev7::NeedsUpload(uint32_t runningChecksum) const {
  const ImageRef image = BuiltInFPGAImage();
  // Only the low 16 bits of the image checksum are compared.
  const uint32_t expected = ImageChecksum(image.Data, image.Length) & 0xFFFF;
  return runningChecksum != expected || ModelVariant() == 2;
}

void CameraRev7::OnStatusReply(const uint8_t* record, int32_t length) {
  // Only older units of revisions 7 and 8 get the extra command.
  if (mRow.Revision == 7 || mRow.Revision == 8) {
    if (Serial() <= kLastOlderUnitSerial) {
      // The reply arrives on a reader thread: the command goes out from the
      // command thread, ahead of the next step queued below.
      OnCommandThread([this] { SendControlData(kOlderUnitCommand, sizeof(kOlderUnitCommand)); });
    }
  }
  // A record too short for the checksum leaves the running image unknown:
  // it is uploaded.
  const bool whole = IsWholeStatusRecord(record, length);
  // The checksum is stored only from a whole record; otherwise 0 is used and the upload is forced
  // anyway.
  const uint32_t checksum = whole ? RunningChecksum(record) : 0;
  if (whole) {
    mRunningChecksum.store(checksum);
  }
  if (!whole || NeedsUpload(checksum)) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else {
    QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
  }
}

void CameraRev7::QueueInitializeCamera() {
  // The check byte goes out on the command thread, ahead of the queued validation.
  OnCommandThread([this] {
    const uint8_t check = kCommandImagerCheck;
    SendControlData(&check, 1);
  });
  QueueCommand(std::make_shared<cCommand_ValidateImagerConfig>());
}

void CameraRev7::IdentifyModel() {
  SetImagerSize(kImagerWidth, kImagerHeight);
  Window full;
  // Corners are inclusive: columns 0 to 639, rows 0 to 479.
  full.Set(0, 0, kImagerWidth - 1, kImagerHeight - 1);
  SetRequestedWindow(full);
  SetCurrentWindow(full);
  SetName(std::string(ModelName()) + " #" + std::to_string(Serial()));
}

// Stored values are set before the matching apply calls, and the access window is closed at the
// end, so the device is left with the window shut.
void CameraRev7::InitializeRevision7Settings() {
  SetState(kStateInitializingSettings);
  mFrameRate.store(100);
  InitializeImager();
  SetImagerMode(0);
  SetAutomaticExposure(false);
  mThreshold.store(150);
  mExposure.store(55);
  mIntensity.store(15);
  ApplyThreshold(150);
  ApplyExposure(55);
  IlluminationOff();
  ApplyFrameRate(100);
  ApplyFrameDecimation(0);
  ApplyWindow(0, 0, ImagerWidth() - 1, ImagerHeight() - 1);
  ApplyGrayscaleDecimation(0);
  mStrobeLength.store(16000);
  ApplyStrobeLength(16000);
  ApplyShutterDelay(0);
  // The mask may be absent, in which case nothing is cleared.
  if (cBlockControlBase* mask = BlockingMask()) {
    mask->ClearMask();
  }
  ApplyVideoType(0);
  CloseImagerAccess();
}

void CameraRev7::InitializeSettings() {
  InitializeRevision7Settings();
  cCameraDevice::InitializeSettings();  // the frame pool starts afresh
}

// ------------------------------------------------------------------ revision 8

CameraRev8::CameraRev8() : CameraRev7(kRevision8) {}

const char* CameraRev8::ModelName() const {
  return kModelNameRev8;
}

void CameraRev8::RevisionOperationC(int mask, bool on) {
  // Switching off sends nothing; only the eight output bits exist.
  if (mask < 256 && on) {
    // The mask serves as both the bit values and the bits to change, so it can only turn bits on.
    const uint8_t command[3] = {kCommandOutputBits, static_cast<uint8_t>(mask),
                                static_cast<uint8_t>(mask)};
    SendControlData(command, sizeof(command));
  }
}

void CameraRev8::IdentifyModel() {
  CameraRev7::IdentifyModel();
  // Identified from a reply on a reader thread: the output bits go out from
  // the command thread.
  OnCommandThread([this] { RevisionOperationC(0x20, true); });
}

void CameraRev8::InitializeSettings() {
  InitializeRevision7Settings();
  if (cInputBase* input = Input()) {
    // Pipes are opened with true unless the interface byte is 1.
    input->OpenDataPipes(InterfaceByte() != 1);
  }
  WriteRegister(kRegisterSecondaryOutput, kBankTiming, 1);
  cCameraDevice::InitializeSettings();
}

// ------------------------------------------------------------------ revision 12 line

CameraRev12::CameraRev12() : CameraRev12(kRevision12) {}

CameraRev12::CameraRev12(const sRev7Revision& row, eUsbFrameFormat format)
    : CameraRev7(row, format) {}

const char* CameraRev12::ModelName() const {
  return IsFilterSwitchAvailable() ? kModelNameRev12Filter : kModelNameRev12;
}

bool CameraRev12::IsFilterSwitchAvailable() const {
  const int variant = ModelVariant();
  // Model variants 3, 10 and 14 have the filter switch.
  return variant == 3 || variant == 10 || variant == 14;
}

bool CameraRev12::NeedsUpload(uint32_t runningChecksum) const {
  const ImageRef image = BuiltInFPGAImage();
  const uint32_t expected = ImageChecksum(image.Data, image.Length) & 0xFFFF;
  // A replacement file on disk forces an upload whatever the checksum.
  return ReplacementFileExists(BitstreamFileName()) || runningChecksum != expected;
}

void CameraRev12::OnConfigReply(const uint8_t* record, int32_t length) {
  // The line reads the last byte as its illumination calibration.
  constexpr int kCalibrationByte = 19;
  constexpr int kDefaultCalibration = 106;
  // The record needs at least 20 bytes; otherwise calibration falls back to 106.
  if (record != nullptr && length > kCalibrationByte) {
    mIlluminationCalibration.store(record[kCalibrationByte]);
  } else {
    mIlluminationCalibration.store(kDefaultCalibration);
  }
  cUsbCamera::OnConfigReply(record, length);
  // Set to 0 after the base handler has run, so this value stands.
  mInterfaceByte.store(0);
}

void CameraRev12::LoadFPGA() {
  // Remembered so that an upload while initialized returns to that state instead of the base
  // finishing the upload.
  mInitializedBeforeUpload.store(State() == kStateInitialized);
  cUsbCamera::LoadFPGA();
}

void CameraRev12::FinishFPGAUpload() {
  if (mInitializedBeforeUpload.load()) {
    SetState(kStateInitialized);
    return;
  }
  cUsbCamera::FinishFPGAUpload();
}

void CameraRev12::ApplyIntensity(int /*value*/) {
  // The argument is ignored; the stored intensity is used. Intensity 20 clamps to 15, and pulsed
  // mode makes it 31.
  int value = std::clamp(Intensity(), 0, 15);
  if (!ContinuousIR()) {
    value += kPulsedIntensityOffset;
  }
  WriteRegister(kRegisterIntensity, kBankSettings, value);
}

void CameraRev12::ApplyFrameRate(int rate) {
  // 25 and below become 25, up to 50 becomes 50, anything higher becomes 100.
  const int steps = rate <= 25 ? 25 : (rate <= 50 ? 50 : 100);
  WriteRegister(kRegisterFrameRate, kBankTiming, steps);
}

void CameraRev12::SetIlluminationLevel(int percent) {
  mIlluminationLevel.store(percent);
  OnCommandThread(
      [this, percent] { WriteRegister(kRegisterIllumination, kBankTiming, percent > 50 ? 1 : 0); });
}

void CameraRev12::ApplyIRFilter(bool on) {
  // Without filter commands enabled in the startup settings, nothing is sent.
  if (cCameraLibraryStartupSettings::Instance().IRFilterCommands != 0) {
    WriteRegister(kRegisterIRFilter, kBankTiming, on ? 1 : 0);
  }
}

void CameraRev12::SetHighPowerMode(bool on) {
  QueueCommand(std::make_shared<cCommand_SetHighPowerMode>(on ? 1 : 0));
}

void CameraRev12::ApplyHighPowerMode(bool on) {
  const int calibration = mIlluminationCalibration.load();
  int value = calibration;
  if (on && IsHighPowerModeAvailable()) {
    // With calibration 106, newer hardware gives 106 * 0.278 + 18.5 = 47.97, so 47; older gives
    // 106 * 0.433 + 19.5 = 65.40, so 65. The 0.5 rounds to nearest.
    value = NewerHardware() ? static_cast<int>(calibration * 0.278 + 18 + 0.5)
                            : static_cast<int>(calibration * 0.433 + 19 + 0.5);
    mHighPower.store(true);
  } else {
    mHighPower.store(false);
  }
  // The drive command goes out only when the value differs from the last one sent.
  if (mLastHighPowerValue.exchange(value) != value) {
    const uint8_t command[4] = {kIlluminationDrive[0], kIlluminationDrive[1],
                                static_cast<uint8_t>(value), static_cast<uint8_t>(value)};
    SendControlData(command, sizeof(command));
  }
}

void CameraRev12::ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                                    const CameraLibrary::SyncSettings& /*previous*/) {
  if (!FollowsSyncInput()) {
    return;
  }
  // External sync means a nonzero mode with a source other than 1.
  const bool external = settings.Mode != 0 && settings.Source != 1;
  WriteRegister(kRegisterSyncInput, kBankTiming, external ? 1 : 0);
}

void CameraRev12::ApplyOutputSwitch(int mask, bool on) {
  if (mask == 0x20) {
    WriteRegister(kRegisterOutputSwitch, kBankTiming, on ? 1 : 0);
  }
}

void CameraRev12::ApplyOutputPattern(int value) {
  WriteRegister(kRegisterOutputSwitch, kBankTiming, value == 32 ? 1 : 0);
}

void CameraRev12::ApplySecondaryOutput(int value) {
  WriteRegister(kRegisterSecondaryOutput, kBankTiming, value & 1);
}

void CameraRev12::InitializeSettings() {
  // Decided before ApplyHighPowerMode, which reads it.
  mNewerHardware.store(Serial() > kLastOlderHardwareSerial);
  if (cInputBase* input = Input()) {
    input->OpenDataPipes(true);
  }
  DetectUpstreamHub();
  // Uses the calibration from the config reply, so it must follow that reply.
  ApplyHighPowerMode(IsHighPowerModeAvailable());
  InitializeRevision7Settings();

  mExposure.store(12);
  mIRFilter.store(true);
  ApplyIRFilter(true);
  mContinuousIR.store(false);
  ApplyContinuousIR(false);
  SetIlluminationLevel(50);
  ApplyThreshold(200);
  ApplyVideoType(0);
  StoreVideoMode(0);

  // The manager's current settings replace the defaults when a manager exists.
  CameraLibrary::SyncSettings settings = CameraLibrary::SyncSettings::Default(Manager());
  if (cCameraHost* manager = Manager()) {
    settings = manager->CurrentSyncSettings();
  }
  ApplySyncSettings(settings, settings);
  // Mode 2 with SyncOptionLow 0 takes exposure and frame rate from the sync settings and applies
  // them.
  if (settings.Mode == 2 && settings.SyncOptionLow == 0) {
    mExposure.store(settings.Exposure);
    mFrameRate.store(settings.FrameRate);
    ApplyExposure(settings.Exposure);
    ApplyFrameRate(settings.FrameRate);
  }
  cCameraDevice::InitializeSettings();
}

// A kept MJPEG packet holds the long header, the scan and the length
// trailer. The file takes the scan alone: the trailer's bytes before the end
// marker would make decoders report the picture as damaged.
int CameraRev12::JPEGFileSize(const Frame& frame) {
  // Only MJPEG frames with room for the header and trailer give a file; anything else returns 0.
  if (frame.VideoMode() != 6 || frame.CompressedData() == nullptr ||
      frame.CompressedSize() < kScanOffset + kLengthTrailerBytes) {
    return 0;
  }
  // A packet of 10012 bytes holds a 10000-byte scan; the file adds the decompressor's framing.
  const int32_t scan = frame.CompressedSize() - kScanOffset - kLengthTrailerBytes;
  return scan + cModuleIJGDecompressor::kFramingSize;
}

int CameraRev12::WriteJPEGFile(const Frame& frame, uint8_t* out, int32_t capacity) {
  const int size = JPEGFileSize(frame);
  // A short or missing buffer writes nothing and returns 0.
  if (size == 0 || out == nullptr || capacity < size) {
    return 0;
  }
  constexpr int kHeader = cModuleIJGDecompressor::kHeaderSize;
  // The header uses the line's quantization tables, the frame's quality, the imager width and 480
  // rows.
  cModuleIJGDecompressor::BuildHeader(out, kQuantTableRevision, frame.MJPEGQuality(), ImagerWidth(),
                                      kMJPEGHeight);
  const int32_t scan = size - cModuleIJGDecompressor::kFramingSize;
  std::memcpy(out + kHeader, frame.CompressedData() + kScanOffset, static_cast<size_t>(scan));
  // The end marker closes the file right after the scan.
  std::memcpy(out + kHeader + scan, kEndOfImage, sizeof(kEndOfImage));
  return size;
}

// ------------------------------------------------------------------ revisions 14, 15, 25

CameraRev14::CameraRev14() : CameraRev12(kRevision14) {}

const char* CameraRev14::ModelName() const {
  return ModelVariant() == 5 ? kModelNameRev14Variant5 : kModelNameRev14;
}

bool CameraRev14::IsFilterSwitchAvailable() const {
  // Model variant 5 has no filter switch and takes its own name.
  return ModelVariant() != 5;
}

void CameraRev14::ApplyFrameRate(int rate) {
  // Capped at 120; up to 30 becomes 30, up to 60 becomes 60, below 100 becomes 100, and 100 to 120
  // pass unchanged. So 90 gives 100 and 110 gives 110.
  rate = std::min(rate, 120);
  int steps = rate;
  if (rate <= 30) {
    steps = 30;
  } else if (rate <= 60) {
    steps = 60;
  } else if (rate < 100) {
    steps = 100;
  }
  WriteRegister(kRegisterFrameRate, kBankTiming, steps);
}

CameraRev15::CameraRev15() : CameraRev12(kRevision15) {}

// Behaves as the revision 12 line with its own row and name.
CameraRev25::CameraRev25() : CameraRev12(kRevision25) {}

const char* CameraRev25::ModelName() const {
  return kModelNameRev25;
}

}  // namespace CameraLibrary
