/*
 * Drives one family of USB cameras (revisions 21 and 27) on top of the revision 12 camera, and
 * turns each setting into the device's register writes. Register writes pass through
 * WriteRegister, which drops writes that must not reach the device; imager writes and extended
 * writes are built here as raw control packets. Bring-up runs LoadFPGA, then ValidateFPGA or
 * OnStatusReply, then QueueInitializeCamera, OnImagerValidateResult and InitializeSettings.
 * Revision 21 checks the device against an FPGA image unpacked once per process. Revision 27
 * compares the running checksum against a replacement file and uploads only on a mismatch.
 */
#include "cameralibrary/devices/usb/CameraRev21.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/DistortionModel.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/FPGAArchive.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/services/blockcontrol/BlockControlUSBBurst.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

namespace {

using UsbProtocol::Dialogue::kBankSettings;
using UsbProtocol::Dialogue::kBankTiming;
using UsbProtocol::Dialogue::kCommandImagerCheck;

// Full sensor size, also passed to the burst blocking-mask controller in the constructor and used
// as the fallback in DefaultWindow.
constexpr int kImagerWidth = 1280;
constexpr int kImagerHeight = 1024;
constexpr int kBlockSize = 2;
// Upper bound for IsFrameRateValid and ApplySyncSettings, and the rate the constructor and
// InitializeSettings store.
constexpr int kFrameRate = 120;
constexpr int kMinimumFrameRate = 30;

// The family's revisions: rows of the revision 7 family's table (columns as
// there).
// clang-format off
//   rev focal   native max  step MJPEG key var chunk file                combined ID    dist
constexpr sRev7Revision kRevision21 = {
     21, 4.615f, 120,   120, 30,  true, 21, 0,  255,  "camerarev21.sbit", true,    true, 1};
constexpr sRev7Revision kRevision27 = {
     27, 4.615f, 120,   120, 30,  true, 27, 0,  255,  "camerarev27.bit",  true,    true, 1};
// clang-format on

// ---- commands of the family
constexpr uint8_t kCommandImagerWrite = 0x21;  // register (16 bits), value (16 bits), 0x1E
// Last byte of every imager write packet built by WriteImagerRegister.
constexpr uint8_t kImagerWriteTail = 0x1E;
constexpr uint8_t kCommandExtendedRegister = 0x28;
constexpr uint8_t kUploadStart[3] = {0x1B, 0x0F, 0xA0};
constexpr uint8_t kPowerDown[3] = {0x1B, 0x00, 0x02};
constexpr uint8_t kCommandMaskBurst = 0x29;
constexpr uint8_t kMaskBurstSelector = 0x1A;
// One burst carries at most 255 two-byte units of mask records.
constexpr int32_t kMaxBurstBytes = 2 * 255;

// ---- registers of bank 16 (timing bank) and bank 15 (settings bank)
constexpr int kRegisterVideoMode = 3;        // bank 16; 6 is sent as 7
constexpr int kRegisterIntensity = 4;        // bank 15; sent only behind the newer hub
constexpr int kRegisterIllumination = 5;     // bank 16: illumination level code
constexpr int kRegisterCameraID = 7;         // never written
constexpr int kRegisterDecimation = 12;      // bank 15
constexpr int kRegisterWindowRight = 14;     // bank 16
constexpr int kRegisterWindowBottom = 15;    // bank 16
constexpr int kRegisterVideo = 16;           // bank 16: 1 on, 0 off
constexpr int kRegisterExposure = 17;        // bank 15
constexpr int kRegisterFramePeriod = 18;     // bank 15: microseconds
constexpr int kRegisterMaskControl = 27;     // bank 16
constexpr int kRegisterIlluminationOn = 39;  // bank 16
constexpr int kRegisterIRFilter = 46;        // extended command
constexpr int kRegisterFrameTiming = 56;     // bank 16
constexpr int kRegisterSyncInput = 63;       // bank 16
// Values written to the mask control register by ClearBlockingMask, EnableBlockingMask and
// DisableBlockingMask.
constexpr int kMaskClear = 259;
constexpr int kMaskEnable = 257;
constexpr int kMaskDisable = 258;
// ClearBlockingMask sleeps this long after the clear request before any mask burst follows.
constexpr auto kMaskClearWait = std::chrono::milliseconds(7);

// Object mode registers of bank 16, in the order of the settings' values
// (the fourth value has no register).
constexpr int kObjectRegisterF1 = 40;
constexpr int kObjectRegisterF2 = 54;
constexpr int kObjectRegisterF3 = 41;
constexpr int kObjectRegisterF5 = 42;
constexpr int kObjectRegisterF6 = 43;
constexpr int kObjectRegisterF7 = 57;
constexpr int kObjectRegisterF8 = 58;
constexpr int kObjectRegisterF9 = 53;
constexpr int kObjectRegisterF10F11 = 59;

// ---- imager registers
constexpr int kImagerColumns = 256;  // ((right & ~7) << 5) | (left >> 3)
constexpr int kImagerTop = 257;
constexpr int kImagerBottom = 258;
constexpr int kImagerGain = 204;  // 0x1E0 | (3 - value A)
constexpr int kImagerGainBase = 0x1E0;
// Register and value pairs written to the imager in this order by QueueInitializeCamera before the
// imager check.
constexpr int kImagerInit[3][2] = {{8, 153}, {9, 9}, {10, 2457}};

// Frame timing by frame rate / 5 (rates 0 to 120), and a repeat of the last.
constexpr int kFrameTiming[26] = {0,    0,    0,    0,    0,    0,    3080, 2580, 2205,
                                  1911, 1676, 1484, 1327, 1187, 1076, 974,  885,  804,
                                  738,  676,  622,  569,  525,  483,  442,  442};
// Subtracted from both interpolation points in ApplySyncSettings before the frame timing register
// is written.
constexpr int kFrameTimingOffset = 45;

constexpr int kHubKindNewer = 2;
// The camera re-reads nothing after the settings: the device needs this
// long before it runs them.
constexpr int kSettleMilliseconds = 2500;
// Pause between the upload start command and the upload itself in LoadFPGA.
constexpr int kUploadPauseMilliseconds = 10;
constexpr int kStateReloaded = 5;
// OnImagerValidateResult decodes hardware information only from a reply of exactly this length.
constexpr int kHardwareInfoBytes = 12;
constexpr int kStalledCondition = 13;
// CheckFrameTiming reports the stalled condition at this level once no packet has arrived for
// kStalledSeconds.
constexpr double kStalledLevel = 0.5;
constexpr double kStalledSeconds = 0.05;

constexpr const char* kArchiveMember = "bitstream.dat";
constexpr const char* kArchiveDamaged = "FPGA Image Archive Damaged";

// Lens distortion (model 1).
constexpr sLensModel kLens = {1206.0f, 0.148853f, -0.247609f, 0.105524f};

// The image unpacked from revision 21's archive: made once, on first use,
// for every camera of the process (the static's initialisation is the
// process-wide lock), and kept for the program's lifetime.
struct sUnpackedImage {
  // Holds the extracted member when Problem is empty; otherwise stays empty.
  std::string Bytes;
  std::string Problem;  // empty: unpacked
};

const sUnpackedImage& Revision21Image() {
  // The lambda runs once, on the first call from any camera. Later calls return the same object,
  // including a refusal, so a damaged archive is never retried within the process.
  static const sUnpackedImage image = [] {
    sUnpackedImage unpacked;
    // If the resource is not found, Data is null and a length of 0 is passed, so ReadArchiveMember
    // reports the problem instead of reading memory.
    const ImageRef archive = ResourceManager::Instance().Find(kRevision21.ImageKey, 0);
    const sArchiveMember member = ReadArchiveMember(
        archive.Data, archive.Data != nullptr ? archive.Length : 0, kArchiveMember);
    if (member.Result == eArchiveRead::Extracted) {
      unpacked.Bytes = member.Bytes;
      LogMessage("FPGA image archive of revision 21 unpacked: %zu bytes", unpacked.Bytes.size());
    } else {
      unpacked.Problem = member.Problem;
      LogMessage("FPGA image archive of revision 21 is refused: %s", member.Problem.c_str());
    }
    return unpacked;
  }();
  return image;
}

// Maps the decimation register values 1, 3, 7 and 15 to a divisor of 2, 4, 8 and 16; any other
// value means no decimation (1). The divisors are powers of two, which the mask test in
// CheckFrameTiming relies on.
int DecimationFactor(int decimation) {
  switch (decimation) {
    case 1:
      return 2;
    case 3:
      return 4;
    case 7:
      return 8;
    case 15:
      return 16;
    default:
      return 1;
  }
}

}  // namespace

// ------------------------------------------------------------------ construction

CameraRev21::CameraRev21() : CameraRev21(kRevision21) {}

CameraRev21::CameraRev21(const sRev7Revision& row)
    : CameraRev12(row, eUsbFrameFormat::LongHeader21) {
  // The burst controller splits the 1280x1024 imager into 2-pixel blocks and sends its updates
  // back through SendBlockingUpdateChunk.
  SetBlockingMask(std::make_unique<cBlockControlUSBBurst>(
      std::make_unique<cCameraLibraryBridge>(*this), kImagerWidth, kImagerHeight, kBlockSize));
  // Defaults that hold until InitializeSettings runs: full illumination, 120 frames per second,
  // and revision value A of 1, which ApplyRevisionValueA turns into imager gain 0x1E2.
  mIlluminationLevel.store(100);
  mFrameRate.store(kFrameRate);
  mRevision.store(static_cast<uint8_t>(row.Revision));
  mObserveRawData.store(true);
  mRevisionValueA = 1;
}

const char* CameraRev21::ModelName() const {
  // Variant 3 is the one with the IR filter switch, and it gets its own model name.
  return IsFilterSwitchAvailable() ? kModelNameRev21Filter : kModelNameRev21;
}

// Two running 8-bit sums that wrap at 256: s1 adds each byte and s2 adds each new s1, with s2 in
// the high byte. For bytes {1, 2}, s1 goes 1 then 3 and s2 goes 1 then 4, so the result is 0x0403.
// An empty input gives 0.
uint16_t CameraRev21::FamilyChecksum(const uint8_t* data, size_t length) {
  uint8_t s1 = 0;
  uint8_t s2 = 0;
  for (size_t i = 0; i < length; ++i) {
    s1 = static_cast<uint8_t>(s1 + data[i]);
    s2 = static_cast<uint8_t>(s2 + s1);
  }
  return static_cast<uint16_t>((s2 << 8) | s1);
}

uint32_t CameraRev21::ImageChecksum(const uint8_t* data, int32_t length) const {
  // A null image or a length of zero or less gives 0 instead of reading memory.
  return data == nullptr || length <= 0 ? 0 : FamilyChecksum(data, static_cast<size_t>(length));
}

CameraRev21::sFamilyImage CameraRev21::FamilyImage() const {
  const sUnpackedImage& image = Revision21Image();
  if (!image.Problem.empty()) {
    // The problem text points into the process-wide static, so it stays valid for the program's
    // lifetime.
    return {nullptr, 0, image.Problem.c_str()};
  }
  return {reinterpret_cast<const uint8_t*>(image.Bytes.data()), image.Bytes.size(), nullptr};
}

// ------------------------------------------------------------------ characteristics

bool CameraRev21::IsFrameRateValid(int rate) const {
  // Accepts only 30, 60, 90 and 120.
  return rate >= kMinimumFrameRate && rate <= kFrameRate && rate % 30 == 0;
}

int CameraRev21::MaximumExposure() const {
  const int rate = std::max(FrameRate(), 1);
  // One frame period in microseconds minus 833. At 120 fps, 1000000 / 120 = 8333.3, minus 833
  // gives 7500. Clamping the rate to at least 1 avoids a division by zero when no rate is set.
  return static_cast<int>(1000000.0 / rate - 833);
}

bool CameraRev21::IsFilterSwitchAvailable() const {
  return ModelVariant() == 3;
}

bool CameraRev21::GetDistortionModel(float* parameters, int32_t count) const {
  return FillDistortionModel(kLens, ImagerWidth(), ImagerHeight(), parameters, count);
}

int CameraRev21::ActualFrameRate() const {
  // For example, 120 fps with decimation value 3 (divisor 4) delivers 30 frames per second.
  return FrameRate() / DecimationFactor(FrameDecimation());
}

bool CameraRev21::CheckFrameTiming(int counterByte) {
  cCameraHost* manager = Manager();
  // With no host, the camera is treated as running on its own clock.
  const bool internalClock = manager == nullptr || manager->CurrentSyncSettings().Mode == 0;
  // A stall is reported only when the camera runs on its own clock, has started, has a transport,
  // is not in video mode 1, and has seen no packet for more than 50 ms. The frame is then
  // rejected.
  if (internalClock && IsStarted() && SecondsSinceLastPacket() > kStalledSeconds &&
      VideoMode() != 1 && !HasNoTransport()) {
    Health().Report(kStalledCondition, kStalledLevel, "Camera Stalled");
    return false;
  }
  const int divisor = DecimationFactor(FrameDecimation());
  if (divisor == 1 || !IsStarted()) {
    return true;
  }
  const int last = static_cast<int>(LastFrameID() & 0xFF);
  // Under decimation, the counter byte must differ from the last frame ID's low byte by a multiple
  // of the divisor. With divisor 4, counter 12 against last 8 gives 4 & 3 = 0, so the frame is
  // accepted; counter 10 gives 2 & 3 = 2, so it is refused.
  return (std::abs(counterByte - last) & (divisor - 1)) == 0;
}

bool CameraRev21::CheckGrayscalePacketSize(const uint8_t* /*packet*/, int32_t /*length*/) {
  // The grayscale copy checks the size itself.
  return true;
}

std::array<int, 6> CameraRev21::HardwareInformation() const {
  std::array<int, 6> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    // Each value is loaded on its own, in order, into a plain array for the caller.
    values[i] = mHardwareInformation[i].load();
  }
  return values;
}

// ------------------------------------------------------------------ device requests

void CameraRev21::WriteRegister(int reg, int bank, int value) {
  // The camera ID register is never written, and the intensity register
  // only reaches a camera behind the newer hub.
  if (reg == kRegisterCameraID ||
      (reg == kRegisterIntensity && UpstreamHubKind() != kHubKindNewer)) {
    return;
  }
  // Every register write of this class passes through this filter, including those from the
  // setting methods below.
  cUsbCamera::WriteRegister(reg, bank, value);
}

void CameraRev21::WriteImagerRegister(int reg, int value) {
  // The register and the value each travel as two bytes, high byte first. For example, register
  // 257 with value 8 becomes 21 01 01 00 08 1E in hex.
  const uint8_t command[6] = {kCommandImagerWrite,         static_cast<uint8_t>(reg >> 8),
                              static_cast<uint8_t>(reg),   static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value), kImagerWriteTail};
  SendControlData(command, sizeof(command));
}

void CameraRev21::WriteExtendedRegister(int reg, int value, int count) {
  // Only the register's low byte is sent. The bank is always the timing bank, and the value and
  // count follow high byte first.
  const uint8_t command[7] = {kCommandExtendedRegister,
                              static_cast<uint8_t>(reg),
                              kBankTiming,
                              static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value),
                              static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count)};
  SendControlData(command, sizeof(command));
}

void CameraRev21::VideoOn() {
  WriteRegister(kRegisterVideo, kBankTiming, 1);
}

void CameraRev21::ApplyTurnVideoOff(int /*value*/) {
  WriteRegister(kRegisterVideo, kBankTiming, 0);
}

void CameraRev21::IlluminationOff() {
  WriteRegister(kRegisterIlluminationOn, kBankTiming, 0);
}

void CameraRev21::ApplyNumeric(bool on, int value) {
  // The base request goes out first, so the power-down command is the last thing the device
  // receives.
  cUsbCamera::ApplyNumeric(on, value);
  // The shutdown's last request: the device powers down after it.
  if (!on && mShuttingDown.load()) {
    SendControlData(kPowerDown, sizeof(kPowerDown));
  }
}

// ------------------------------------------------------------------ settings

void CameraRev21::SetIntensity(int value) {
  // The setting is ignored unless the camera sits behind the newer hub. An unchanged value queues
  // no command.
  if (UpstreamHubKind() != kHubKindNewer || value == Intensity()) {
    return;
  }
  mIntensity.store(value);
  QueueCommand(std::make_shared<cCommand_SetIntensity>(value));
}

void CameraRev21::SetIlluminationLevel(int percent) {
  mIlluminationLevel.store(percent);
  // Percent is mapped to a code in four bands: below 26 gives 0, 26 to 50 gives 1, 51 to 75 gives
  // 2, and above that gives 3. For example, 60 gives code 2.
  const int code = percent < 26 ? 0 : (percent <= 50 ? 1 : (percent <= 75 ? 2 : 3));
  mIlluminationLevelCode.store(code);
  // The level and its code are stored at once, but the register write is deferred to the command
  // thread.
  OnCommandThread([this, code] { WriteRegister(kRegisterIllumination, kBankTiming, code); });
}

void CameraRev21::ApplyExposure(int value) {
  mExposure.store(value);
  // Writes the stored value back, so the register always matches what Exposure() reports.
  WriteRegister(kRegisterExposure, kBankSettings, Exposure());
}

void CameraRev21::ApplyIntensity(int /*value*/) {
  if (UpstreamHubKind() != kHubKindNewer) {
    return;
  }
  WriteRegister(kRegisterIlluminationOn, kBankTiming, 1);
  if (!ContinuousIR()) {
    // The intensity is clamped to 0..15 and offset by 16, so 20 is sent as 31 and 3 as 19. Under
    // continuous IR, only the illumination-on write is made.
    WriteRegister(kRegisterIntensity, kBankSettings, std::clamp(Intensity(), 0, 15) + 16);
  }
}

void CameraRev21::ApplyFrameRate(int rate) {
  // The frame period is in microseconds: 120 fps gives 8333. Rates below 2 write 0, which also
  // avoids a division by zero.
  WriteRegister(kRegisterFramePeriod, kBankSettings, rate < 2 ? 0 : 1000000 / rate);
  cCameraHost* manager = Manager();
  if (manager == nullptr) {
    return;
  }
  // With hub kind 0, ApplySyncSettings takes its rate from FrameRate(), so the frame timing
  // register is rewritten to follow the new rate.
  if (UpstreamHubKind() == 0) {
    const CameraLibrary::SyncSettings settings = manager->CurrentSyncSettings();
    ApplySyncSettings(settings, settings);
  }
  if (!HasNoTransport()) {
    // The rate is offered to the host for synchronisation only when the camera has a transport.
    // OnInputLost and Shutdown withdraw it.
    manager->RequestSyncRate(*this, rate);
  }
}

void CameraRev21::ApplyFrameDecimation(int value) {
  // The decimation is clamped to a byte, then re-synced. With no host, the default sync settings
  // are used, so the frame timing and sync input are still written.
  value = std::clamp(value, 0, 255);
  mFrameDecimation.store(value);
  WriteRegister(kRegisterDecimation, kBankSettings, value);
  CameraLibrary::SyncSettings settings = CameraLibrary::SyncSettings::Default(Manager());
  if (cCameraHost* manager = Manager()) {
    settings = manager->CurrentSyncSettings();
  }
  ApplySyncSettings(settings, settings);
}

void CameraRev21::ApplyVideoType(int mode) {
  // Accepts modes 0 to 7 except 5. The value 6 is sent as 7, and the window is refreshed after
  // each accepted mode.
  if (mode < 0 || mode > 7 || mode == 5) {
    return;
  }
  WriteRegister(kRegisterVideoMode, kBankTiming, mode == 6 ? 7 : mode);
  UpdateWindow();
}

void CameraRev21::ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                                    const CameraLibrary::SyncSettings& /*previous*/) {
  // A rate that is not a number counts as 0.
  const double asked = UpstreamHubKind() != 0 ? static_cast<double>(settings.InternalRate)
                                              : static_cast<double>(FrameRate());
  // The rate is clamped to 0..120 and truncated, and NaN or infinity counts as 0. The table's
  // repeated last entry lets index i + 1 reach 25 at 120 fps.
  const int rate = std::isfinite(asked) ? static_cast<int>(std::clamp(asked, 0.0, 120.0)) : 0;
  const int i = rate / 5;
  const double f = rate / 5.0;
  const double low = kFrameTiming[i] - kFrameTimingOffset;
  const double high = kFrameTiming[i + 1] - kFrameTimingOffset;
  // Linear interpolation between neighbouring table entries, each reduced by 45. At 33 fps, i = 6
  // and f = 6.6, so low = 3080 - 45 = 3035 and high = 2580 - 45 = 2535, giving 3035 - 500 * 0.6 =
  // 2735. At 120 fps, both points are 397.
  const int timing = static_cast<int>(low + (high - low) * (f - i));
  WriteRegister(kRegisterFrameTiming, kBankTiming, timing);
  // The camera takes its own clock in mode 0, or in mode 1 with input select 0. Anything else
  // switches the sync input register to 1.
  const bool internal = settings.Mode == 0 || (settings.Mode == 1 && settings.InputSelect == 0);
  WriteRegister(kRegisterSyncInput, kBankTiming, internal ? 0 : 1);
}

void CameraRev21::DefaultWindow(int& left, int& top, int& right, int& bottom) const {
  // Falls back to the full sensor size while no imager size is set.
  const int width = ImagerWidth() > 0 ? ImagerWidth() : kImagerWidth;
  const int height = ImagerHeight() > 0 ? ImagerHeight() : kImagerHeight;
  if (left > right) {
    std::swap(left, right);
  }
  if (top > bottom) {
    std::swap(top, bottom);
  }
  auto clampAll = [&] {
    left = std::clamp(left, 0, width - 1);
    right = std::clamp(right, 0, width - 1);
    top = std::clamp(top, 0, height - 1);
    bottom = std::clamp(bottom, 0, height - 1);
  };
  clampAll();
  // Aligns the window to 8-pixel cells: left and top round down to a multiple of 8, and right and
  // bottom round up to 8k + 7. For example, left 13 and right 100 become 8 and 103. The second
  // clamp keeps the rounded edges inside the imager.
  left &= ~7;
  top &= ~7;
  right = (right | 7);
  bottom = (bottom | 7);
  clampAll();
}

void CameraRev21::UpdateWindow() {
  SetCurrentWindow(RequestedWindow());
}

void CameraRev21::ApplyWindow(int left, int top, int right, int bottom) {
  DefaultWindow(left, top, right, bottom);
  Window requested;
  requested.Set(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                static_cast<uint16_t>(right), static_cast<uint16_t>(bottom));
  SetRequestedWindow(requested);
  UpdateWindow();
  // The column register packs the aligned right edge shifted left by 5 with the left cell index.
  // For left 8 and right 103: (96 << 5) | 1 = 3073.
  WriteImagerRegister(kImagerColumns, ((right & ~7) << 5) | (left >> 3));
  WriteImagerRegister(kImagerTop, top);
  WriteImagerRegister(kImagerBottom, bottom);
  // Bit 15 carries the lowest bit of the left cell index above the right edge. For left 8 and
  // right 103, this is (1 << 15) | 103 = 32871.
  WriteRegister(kRegisterWindowRight, kBankTiming, (((left >> 3) & 1) << 15) | right);
  WriteRegister(kRegisterWindowBottom, kBankTiming, bottom);
}

void CameraRev21::ApplyIRFilter(bool on) {
  // The IR filter command is sent only when the startup settings enable IR filter commands.
  // Otherwise the call does nothing.
  if (cCameraLibraryStartupSettings::Instance().IRFilterCommands != 0) {
    WriteExtendedRegister(kRegisterIRFilter, on ? 1 : 0, 1);
  }
}

void CameraRev21::ApplyObjectModeSettings(const sObjectModeSettings& s) {
  WriteRegister(kObjectRegisterF1, kBankTiming, s.F1);
  WriteRegister(kObjectRegisterF2, kBankTiming, s.GetF2());
  WriteRegister(kObjectRegisterF3, kBankTiming, s.F3);
  WriteRegister(kObjectRegisterF5, kBankTiming, s.F5);
  WriteRegister(kObjectRegisterF6, kBankTiming, s.F6);
  WriteRegister(kObjectRegisterF7, kBankTiming, s.F7);
  // F8 is sent as a power of two, with the exponent clamped to 0..15, so 3 is sent as 8.
  WriteRegister(kObjectRegisterF8, kBankTiming, 1 << std::clamp(s.F8, 0, 15));
  WriteRegister(kObjectRegisterF9, kBankTiming, s.F9);
  // F11 is clamped to 0..3.5, with NaN or infinity as 0, and is sent in half steps in the low 3
  // bits under F10. For F10 = 2 and F11 = 1.5, the value is (2 << 3) | 3 = 19.
  const float f11 = std::isfinite(s.F11) ? std::clamp(s.F11, 0.0f, 3.5f) : 0.0f;
  WriteRegister(kObjectRegisterF10F11, kBankTiming, (s.F10 << 3) | static_cast<int>(f11 * 2));
}

void CameraRev21::ApplyRevisionValueA() {
  const int value = std::clamp(RevisionValueA(), 0, 2);
  // The value is clamped to 0..2 and inverted against 3, so value 0 gives 0x1E3 and value 2 gives
  // 0x1E1.
  WriteImagerRegister(kImagerGain, kImagerGainBase | (3 - value));
}

// ------------------------------------------------------------------ blocking mask

void CameraRev21::ClearBlockingMask() {
  WriteRegister(kRegisterMaskControl, kBankTiming, kMaskClear);
  std::this_thread::sleep_for(kMaskClearWait);
}

void CameraRev21::EnableBlockingMask() {
  WriteRegister(kRegisterMaskControl, kBankTiming, kMaskEnable);
}

void CameraRev21::DisableBlockingMask() {
  WriteRegister(kRegisterMaskControl, kBankTiming, kMaskDisable);
}

void CameraRev21::SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                                          int32_t /*last*/) {
  // The first chunk clears the old mask, and waits, before anything else. The clear happens even
  // when that chunk's data is then refused.
  if (chunk == 0) {
    ClearBlockingMask();
  }
  // The length travels in two-byte units in one byte.
  if (data == nullptr || length <= 0 || length > kMaxBurstBytes || length % 2 != 0) {
    return;
  }
  uint8_t command[3 + kMaxBurstBytes];
  command[0] = kCommandMaskBurst;
  command[1] = kMaskBurstSelector;
  // A 20-byte chunk is sent with a count of 10. The 510-byte limit keeps the count within one byte
  // and the data within the stack buffer.
  command[2] = static_cast<uint8_t>(length / 2);
  std::memcpy(command + 3, data, static_cast<size_t>(length));
  SendControlData(command, 3 + length);
}

// ------------------------------------------------------------------ the dialogue

void CameraRev21::IdentifyModel() {
  // Resets both the requested and current windows to the full 1280x1024 sensor. The name is the
  // model name, " #" and the serial.
  SetImagerSize(kImagerWidth, kImagerHeight);
  Window full;
  full.Set(0, 0, kImagerWidth - 1, kImagerHeight - 1);
  SetRequestedWindow(full);
  SetCurrentWindow(full);
  SetName(std::string(ModelName()) + " #" + std::to_string(Serial()));
}

void CameraRev21::LoadFPGA() {
  // Whether the camera was already initialised is read before the state changes, because it
  // decides how the upload is followed up.
  const bool wasInitialized = State() == kStateInitialized;
  SetState(kStateInitializingFPGA);
  const sFamilyImage image = FamilyImage();
  // A replacement file lets the upload go ahead even when the built-in archive is refused. The
  // built-in image then has no data and a length of 0.
  if (image.Problem != nullptr && !ReplacementFileExists(BitstreamFileName())) {
    // Without a usable image the device would be left without its FPGA
    // configuration: the bring-up ends here, visibly.
    LogMessage("USB camera %s: the FPGA image archive cannot be used (%s)", SerialText().c_str(),
               image.Problem);
    GiveUpBringUp(kArchiveDamaged);
    return;
  }
  SendControlData(kUploadStart, sizeof(kUploadStart));
  std::this_thread::sleep_for(std::chrono::milliseconds(kUploadPauseMilliseconds));
  ImageRef builtIn;
  builtIn.Data = image.Data;
  builtIn.Length = static_cast<int32_t>(image.Length);
  UploadFPGA(builtIn);
  // A reload of a camera that was running ends in the reloaded state. A first bring-up queues
  // validation of the uploaded image instead.
  if (wasInitialized) {
    SetState(kStateReloaded);
  } else {
    QueueCommand(std::make_shared<cCommand_ValidateFPGA>());
  }
}

bool CameraRev21::ValidateFPGA(const uint8_t* record, int32_t length) {
  // A custom bitstream is accepted without any checksum comparison.
  if (CustomBitstream()) {
    return true;
  }
  if (!IsWholeStatusRecord(record, length)) {
    return false;
  }
  const sFamilyImage image = FamilyImage();
  if (image.Problem != nullptr) {
    return false;
  }
  // The device's running checksum must equal the family checksum of the unpacked revision 21
  // image.
  return RunningChecksum(record) == FamilyChecksum(image.Data, image.Length);
}

void CameraRev21::OnStatusReply(const uint8_t* record, int32_t length) {
  // The running image is only noted: revision 21 uploads on every bring-up.
  if (IsWholeStatusRecord(record, length)) {
    // Even a whole record does not skip the upload: FPGA initialisation is queued on every reply,
    // including a partial one.
    mRunningChecksum.store(RunningChecksum(record));
  }
  QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
}

void CameraRev21::QueueInitializeCamera() {
  // Called from a reply on a reader thread: the imager is written from the
  // command thread, ahead of the validation queued below.
  OnCommandThread([this] {
    for (const auto& write : kImagerInit) {
      WriteImagerRegister(write[0], write[1]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint8_t check = kCommandImagerCheck;
    SendControlData(&check, 1);
  });
  QueueCommand(std::make_shared<cCommand_ValidateImagerConfig>());
}

void CameraRev21::OnImagerValidateResult(const uint8_t* record, int32_t length) {
  if (record != nullptr && length == kHardwareInfoBytes) {
    // Bytes 8 and 9 are split into bit fields: a's top 3 bits, a's bits 1 to 4, a's bit 0 moved to
    // bit 4 together with b's high nibble, and b's low nibble. Bytes 6 and 7 are taken whole.
    const uint8_t a = record[8];
    const uint8_t b = record[9];
    const int values[6] = {a >> 5, (a >> 1) & 15, ((a << 4) & 31) | (b >> 4),
                           b & 15, record[6],     record[7]};
    for (size_t i = 0; i < mHardwareInformation.size(); ++i) {
      mHardwareInformation[i].store(values[i]);
    }
  }
  // The base handler runs for every reply, whatever its length.
  cUsbCamera::OnImagerValidateResult(record, length);
}

void CameraRev21::WaitUnlessStopping(int ms) {
  constexpr int kStepMs = 20;
  // Sleeps in steps of at most 20 ms and stops early on a disconnect or a stop request. 2500 ms
  // takes 125 steps, 30 ms takes 20 then 10, and 0 or less does not wait.
  for (int waited = 0; waited < ms; waited += kStepMs) {
    if (IsDisconnected() || CommandThreadStopRequested()) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kStepMs, ms - waited)));
  }
}

void CameraRev21::InitializeSettings() {
  // The base settings come first, so the family's values below override them.
  CameraRev12::InitializeSettings();
  // Cameras not behind the newer hub get intensity 0, and ApplyIntensity then writes nothing for
  // them.
  mIntensity.store(UpstreamHubKind() == kHubKindNewer ? 15 : 0);
  ApplyIntensity(Intensity());
  mExposure.store(500);
  ApplyExposure(500);
  mFrameRate.store(kFrameRate);
  ApplyFrameRate(kFrameRate);
  cCameraHost* manager = Manager();
  if (manager != nullptr && !HasNoTransport()) {
    // The rate is shared with the host only when the camera has a transport.
    manager->ShareFrameRate(*this, false);
  }
  StoreVideoMode(0);
  ApplyVideoType(0);
  ApplyRevisionValueA();
  ApplyObjectModeSettings(ObjectModeSettings());
  // The settle wait comes last, after every settings write has been issued.
  WaitUnlessStopping(kSettleMilliseconds);
}

void CameraRev21::OnInputLost() {
  // The transport state is sampled before the base handler runs, so the sync rate is withdrawn
  // according to the state at the moment input was lost.
  const bool hasTransport = !HasNoTransport();
  CameraRev12::OnInputLost();
  cCameraHost* manager = Manager();
  if (hasTransport && manager != nullptr) {
    manager->WithdrawSyncRate(*this);
  }
}

void CameraRev21::OnConfiguration(const cVirtualConfigurationData& configuration) {
  // A recorded camera of the family played back as if behind the newer hub.
  mUpstreamHubKind.store(kHubKindNewer);
  CameraRev12::OnConfiguration(configuration);
}

void CameraRev21::Shutdown() {
  const bool hasTransport = !HasNoTransport();
  // Illumination off and the numeric display cleared, then the power-down
  // command (sent after the numeric request, see ApplyNumeric).
  mShuttingDown.store(true);
  CameraRev12::Shutdown();
  cCameraHost* manager = Manager();
  if (hasTransport && manager != nullptr) {
    manager->WithdrawSyncRate(*this);
  }
}

// ------------------------------------------------------------------ revision 27

CameraRev27::CameraRev27() : CameraRev21(kRevision27) {}

const char* CameraRev27::ModelName() const {
  // Revision 27 has a single model name, with no filter-switch variant.
  return kModelNameRev27;
}

void CameraRev27::OnStatusReply(const uint8_t* record, int32_t length) {
  const bool whole = IsWholeStatusRecord(record, length);
  // A partial record counts as a running checksum of 0 and always leads to an upload.
  const uint32_t running = whole ? RunningChecksum(record) : 0;
  if (whole) {
    mRunningChecksum.store(running);
  }
  // The built-in image is empty: only a replacement file supplies one. Its
  // ratio is taken against the empty image (1.0).
  const sUploadImage image = ChooseFPGAImage(ImageRef());
  // The 16-bit family checksum of the chosen image is compared with the running value. Only an
  // exact match skips the upload.
  const uint16_t expected =
      FamilyChecksum(reinterpret_cast<const uint8_t*>(image.Bytes.data()), image.Bytes.size());
  if (whole && running == expected) {
    // A match skips the FPGA upload and goes straight to camera initialisation.
    QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
  } else {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  }
}

}  // namespace CameraLibrary
