#include "cameralibrary/devices/usb/CameraRev13.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/GoggleLock.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/SafeConvert.h"

namespace CameraLibrary {

// The record's type (Camera has a member of the same name).
using tSyncSettings = CameraLibrary::SyncSettings;

namespace {

using UsbProtocol::Dialogue::kBankTiming;

// The frame clock's registers (bank 16).
constexpr int kRegisterSource = 2;
constexpr int kRegisterPeriod = 3;
constexpr int kRegisterOffset = 4;
constexpr int kRegisterDivider = 5;
constexpr int kRegisterOptions = 6;
constexpr int kRegisterStrobeWidth = 7;
constexpr int kRegisterStrobeOffset = 8;
constexpr int kRegisterPulse = 9;

// The hub counts its periods in ticks of 1 / 520833 s.
constexpr double kTicksPerSecond = 520833.0;
constexpr int kTicksPerSecondWhole = 520833;
// Internal clock periods without revision 21 cameras: 100 Hz, and 120 Hz
// with the 120 Hz camera firmware installed.
constexpr int kPeriod100Hz = 5210;
constexpr int kPeriod120Hz = 4340;
constexpr float kDefaultExternalRate = 100.0f;
constexpr int kMinimumDivider = 1;
constexpr int kMaximumDivider = 15;
constexpr int kInvertOption = 256;
constexpr int kStrobeWidth21 = 373;
constexpr int kPulseVideoLock = 2;

// Sources of the video lock: the first pair for display rates up to about
// 100 Hz, the second for faster displays (by the input source).
constexpr int kVideoSourceLow = 2;
constexpr int kVideoSourceLowAlternate = 18;
constexpr int kVideoSourceHigh = 4;
constexpr int kVideoSourceHighAlternate = 20;

constexpr int kStatusHubReadyByte = 2;
constexpr uint8_t kHubReady = 1;
constexpr auto kAfterUploadWait = std::chrono::milliseconds(1);

// Shown in the health while the hub's settings were refused.
constexpr int kConditionSyncRefused = 14;
constexpr double kConditionSyncRefusedSeconds = 30.0;
constexpr char kSyncRefusedText[] = "Sync Settings Refused";

constexpr char kUnsupportedFrameRate[] = "This frame rate is not supported for this device.";

}  // namespace

CameraRev13::CameraRev13() : mCurrent(tSyncSettings::Default(nullptr)) {
  mFrameRate.store(100);
}

// ------------------------------------------------------------------ the bring-up

const char* CameraRev13::ModelName() const {
  return ModelVariant() == 1 ? kModelNameRev13Variant1 : kModelNameRev13;
}

const char* CameraRev24::ModelName() const {
  return kModelNameRev24;
}

void CameraRev13::IdentifyModel() {
  // No images are produced; the nominal size keeps the viewer's layout.
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;
  SetImagerSize(kWidth, kHeight);
  SetCurrentWindow(Window{0, 0, kWidth - 1, kHeight - 1});
  SetName(std::string(ModelName()) + " #" + SerialText());
}

bool CameraRev13::ValidateFPGA(const uint8_t* record, int32_t length) {
  // The image must match, and the hub must say it runs.
  const bool ready =
      record != nullptr && length > kStatusHubReadyByte && record[kStatusHubReadyByte] == kHubReady;
  return ready && cUsbCamera::ValidateFPGA(record, length);
}

void CameraRev13::OnStatusReply(const uint8_t* record, int32_t length) {
  if (IsWholeStatusRecord(record, length)) {
    mRunningChecksum.store(RunningChecksum(record));
  }
  // A replacement image is always uploaded; so is the built-in one when the
  // hub runs another or does not report itself running.
  if (ReplacementFileExists(BitstreamFileName()) || !ValidateFPGA(record, length)) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else {
    QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
  }
}

void CameraRev13::FinishFPGAUpload() {
  // The hub needs a moment to start its new image before it is asked.
  std::this_thread::sleep_for(kAfterUploadWait);
  cUsbCamera::FinishFPGAUpload();
}

void CameraRev13::InitializeSettings() {
  cCameraDevice::InitializeSettings();
  cCameraHost* manager = Manager();
  ApplyOnOwnThread(manager != nullptr ? manager->CurrentSyncSettings()
                                      : tSyncSettings::Default(nullptr));
}

// ------------------------------------------------------------------ frame rate

void CameraRev13::SetFrameRate(int rate) {
  if (rate <= 0) {
    ReportRefusal(kUnsupportedFrameRate);
    return;
  }
  mFrameRateSetByUser.store(true);
  Camera::SetFrameRate(rate);
}

void CameraRev13::ApplyFrameRate(int rate) {
  if (rate <= 0) {
    ReportRefusal(kUnsupportedFrameRate);
    return;
  }
  mFrameRate.store(rate);
  cCameraHost* manager = Manager();
  if (manager == nullptr || CurrentSyncSettings().Mode != 0) {
    return;
  }
  // In internal mode the hub's rate is the system's: every camera and hub
  // gets it through the manager's settings.
  tSyncSettings settings = manager->CurrentSyncSettings();
  settings.InternalRate = static_cast<float>(rate);
  try {
    manager->SetSyncSettings(settings);
  } catch (const cSyncSettingsError& error) {
    ReportRefusal(error.what());
  }
}

void CameraRev13::RevisionOperationA() {
  WriteRegister(kRegisterPulse, kBankTiming, 1);
}

// ------------------------------------------------------------------ sync settings

tSyncSettings CameraRev13::CurrentSyncSettings() const {
  std::lock_guard<std::mutex> lock(mSettingsLock);
  return mCurrent;
}

tSyncSettings CameraRev13::LoadedSyncSettings(const tSyncSettings& settings,
                                              bool revision21) const {
  tSyncSettings loaded = settings;
  if (loaded.Mode == 0 && revision21) {
    loaded.InternalRate = static_cast<float>(FrameRate());
  }
  return loaded;
}

CameraRev13::sSystem CameraRev13::System() const {
  sSystem system;
  if (const cCameraHost* manager = Manager()) {
    system.Revision21 = manager->IsModel21Connected();
    system.FirmwareOverride = manager->FirmwareOverride();
  }
  return system;
}

void CameraRev13::ApplySyncSettings(const tSyncSettings& settings,
                                    const tSyncSettings& /*previous*/) {
  // The manager is asked before any lock of the hub is taken.
  const sSystem system = System();
  std::lock_guard<std::mutex> apply(mApplyLock);
  tSyncSettings record = settings;
  switch (record.Mode) {
    case 0:
      ApplyInternal(system);
      break;
    case 1:
      ApplyExternal(record, system);
      break;
    case 2:
      if (system.Revision21) {
        ApplyVideoLock21(record);
      } else {
        ApplyVideoLock(record);
      }
      break;
    default:
      LogMessage("sync hub %s: sync mode %d is not known; the frame clock is left as it was",
                 SerialText().c_str(), record.Mode);
      break;
  }
  std::lock_guard<std::mutex> lock(mSettingsLock);
  mCurrent = LoadedSyncSettings(record, system.Revision21);
}

void CameraRev13::ApplyInternal(const sSystem& system) {
  int period = system.FirmwareOverride ? kPeriod120Hz : kPeriod100Hz;
  if (system.Revision21) {
    // Revision 21 cameras follow the hub's own rate.
    const int rate = FrameRate();
    if (rate <= 0) {
      throw cSyncSettingsError(kUnsupportedFrameRate);
    }
    period = kTicksPerSecondWhole / rate;
  }
  WriteRegister(kRegisterSource, kBankTiming, 0);
  WriteRegister(kRegisterPeriod, kBankTiming, period);
  WriteRegister(kRegisterOffset, kBankTiming, 0);
  WriteRegister(kRegisterDivider, kBankTiming, 1);
  WriteRegister(kRegisterOptions, kBankTiming, 1);
  WriteRegister(kRegisterPulse, kBankTiming, 0);
}

void CameraRev13::ApplyExternal(tSyncSettings& s, const sSystem& system) {
  constexpr int kSourceShift = 4;
  constexpr int kLevelInput = 2;
  const int source = s.InputSelect == kLevelInput ? (s.Source << kSourceShift) | s.InputLevel
                                                  : s.InputSelect | (s.Source << kSourceShift);
  WriteRegister(kRegisterSource, kBankTiming, source);

  // Not positive (or not a number): the default rate, also in the record.
  if (!(s.InternalRate > 0)) {
    s.InternalRate = kDefaultExternalRate;
  }
  WriteRegister(kRegisterPeriod, kBankTiming, TruncateTo<int>(kTicksPerSecond / s.InternalRate));
  WriteRegister(kRegisterOffset, kBankTiming, TruncateTo<int>(s.InternalOffset / 1.005));

  s.Divider = std::clamp(s.Divider, kMinimumDivider, kMaximumDivider);
  WriteRegister(kRegisterDivider, kBankTiming, s.Divider);

  const int rateCode = s.FrameRate == 25 ? 2 : s.FrameRate == 50 ? 1 : 0;
  const int options = (((rateCode * 2) | s.SyncOptionHigh) << 4) | s.SyncOptionLow |
                      (s.SyncOptionInvert != 0 ? kInvertOption : 0);
  WriteRegister(kRegisterOptions, kBankTiming, options);

  // The strobe's width and offset follow the exposure, in the device's
  // timing units of 1.005 us.
  int strobeOffset = 0;
  if (system.Revision21) {
    WriteRegister(kRegisterStrobeWidth, kBankTiming, kStrobeWidth21);
    strobeOffset = TruncateTo<int>(s.Exposure / 1.005);
  } else {
    const double h = s.Source == 0 ? 1 : 0;
    const double g = s.Source == 0 ? 0 : 1;
    const double e = s.Exposure;
    const double k = system.FirmwareOverride ? 1.72e-5 : 2.042e-5;
    double width = 0;
    int periods = 1;
    if (s.FrameRate == 25) {
      width = 0.04 - e * 8.168e-5 - h * 9.6e-5 - g * 5.66e-4;
      periods = 4;
    } else if (s.FrameRate == 50) {
      width = 0.02 - e * 4.084e-5 + h * 1.9e-4 - g * 2.82e-4;
      periods = 2;
    } else {
      width = 0.01 - e * k + h * 3.31e-4 - g * 1.4e-4;
      if (system.FirmwareOverride) {
        width -= 0.00164;
      }
    }
    WriteRegister(kRegisterStrobeWidth, kBankTiming, TruncateTo<int>(width / 1.005e-6));
    strobeOffset = TruncateTo<int>((e * k * periods) / 1.005e-6);
  }
  WriteRegister(kRegisterStrobeOffset, kBankTiming, strobeOffset);
  WriteRegister(kRegisterPulse, kBankTiming, s.SyncPulseWidth * 2);
}

void CameraRev13::ApplyVideoLock(const tSyncSettings& s) {
  // Each step of the offset is shown to the modules.
  const sGoggleOffset lock =
      GoggleOffset(eGoggleLockDevice::SyncHub, s, [this](int step, double offset) {
        char text[64];
        std::snprintf(text, sizeof(text), "Step %d:  offs = %f\r\n", step, offset);
        Notice("\r\n");
        Notice(text);
      });
  if (lock.Refusal != nullptr) {
    throw cSyncSettingsError(lock.Refusal);
  }
  const double half = s.VideoRate / 2.0;
  const bool lowRange = 25 < half && half <= 50.25;
  if (!lowRange && !(half < 100.5)) {
    throw cSyncSettingsError(kVideoFrequencyOutOfRange);
  }
  WriteRegister(kRegisterOffset, kBankTiming, TruncateTo<int>(lock.Ticks));
  WriteRegister(kRegisterDivider, kBankTiming, 1);
  WriteRegister(kRegisterOptions, kBankTiming, 1);
  WriteRegister(kRegisterPulse, kBankTiming, kPulseVideoLock);
  const bool alternate = s.Source == 1;
  WriteRegister(kRegisterSource, kBankTiming,
                lowRange ? (alternate ? kVideoSourceLowAlternate : kVideoSourceLow)
                         : (alternate ? kVideoSourceHighAlternate : kVideoSourceHigh));
}

void CameraRev13::ApplyVideoLock21(const tSyncSettings& s) {
  if (s.VideoRate <= 0) {
    throw cSyncSettingsError(kVideoRateNotSupported);
  }
  // One display period less the cameras' readout, plus the delay asked
  // for, in the device's units of 1.005 us.
  const double ticks = (1000000.0 / s.VideoRate - 280 + TruncateTo<int>(s.VideoDelay)) / 1.005;
  WriteRegister(kRegisterOffset, kBankTiming, TruncateTo<int>(ticks));
  WriteRegister(kRegisterDivider, kBankTiming, 1);
  WriteRegister(kRegisterOptions, kBankTiming, 1);
  WriteRegister(kRegisterPulse, kBankTiming, kPulseVideoLock);
  const double half = s.VideoRate / 2.0;
  const bool alternate = s.Source == 1;
  if (25 < half && half <= 60) {
    WriteRegister(kRegisterSource, kBankTiming,
                  alternate ? kVideoSourceLowAlternate : kVideoSourceLow);
  } else if (half < 100.5) {
    WriteRegister(kRegisterSource, kBankTiming,
                  alternate ? kVideoSourceHighAlternate : kVideoSourceHigh);
  } else {
    throw cSyncSettingsError(kVideoFrequencyOutOfRange);
  }
}

void CameraRev13::Notice(const std::string& text) {
  OnInputNotice(reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<int32_t>(text.size()));
}

void CameraRev13::ApplyOnOwnThread(const tSyncSettings& settings) {
  try {
    ApplySyncSettings(settings, CurrentSyncSettings());
  } catch (const cSyncSettingsError& error) {
    ReportRefusal(error.what());
  }
}

void CameraRev13::ReportRefusal(const char* text) {
  LogMessage("sync hub %s: %s", SerialText().c_str(), text);
  // The modules get the whole text; the health shows that the settings
  // were refused, at once rather than after the quiet period of a young or
  // just reconfigured device.
  Notice(text);
  Health().Quiet(0);
  Health().Report(kConditionSyncRefused, kConditionSyncRefusedSeconds, kSyncRefusedText);
}

}  // namespace CameraLibrary
