#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "cameralibrary/camera/SyncSettings.h"
#include "cameralibrary/devices/usb/UsbCamera.h"

namespace CameraLibrary {

// A synchronisation settings record a device cannot program; what() is the
// text the user is shown.
class cSyncSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The USB sync hubs: devices without an imager that generate or follow the
// frame clock of the cameras plugged into them, programmed from the camera
// manager's system-wide synchronisation settings through the period and
// phase registers of bank 16. The hub sends no frames.
//
// ApplySyncSettings raises cSyncSettingsError for a record it cannot
// program (a goggle type or display rate the hub cannot lock to, a rate
// that is not positive); registers written before the failing check keep
// their values and the hub's copy of the record is left as it was. Where
// the hub applies settings on its own command thread (its initialisation,
// a new frame rate), such a failure is logged and shown in its health
// instead.
class CameraRev13 : public cUsbCamera {
 public:
  CameraRev13();

  // ---- characteristics
  bool IsCamera() const override { return false; }
  bool IsHub() const override { return true; }
  bool IsSyncDevice() const override { return true; }
  bool CheckFrameTiming(int /*frameIdByte*/) override { return false; }

  // ---- the bring-up
  void IdentifyModel() override;
  bool ValidateFPGA(const uint8_t* record, int32_t length) override;
  void OnStatusReply(const uint8_t* record, int32_t length) override;
  void InitializeSettings() override;

  // ---- synchronisation
  void ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                         const CameraLibrary::SyncSettings& previous) override;
  // The record as the hub keeps it: in internal mode with a revision 21
  // camera connected, the internal rate is the hub's frame rate. (The
  // LoadSyncSettings slot takes the record read-only, so the hub adjusts
  // its own copy when it applies the record.)
  CameraLibrary::SyncSettings LoadedSyncSettings(const CameraLibrary::SyncSettings& settings,
                                                 bool revision21) const;
  // The last record the hub applied (the defaults until then).
  CameraLibrary::SyncSettings CurrentSyncSettings() const;
  // A rate that is not positive is refused (logged and shown in the
  // hub's health); nothing is stored or sent.
  void SetFrameRate(int rate) override;
  void ApplyFrameRate(int rate) override;
  bool FrameRateSetByUser() const { return mFrameRateSetByUser.load(); }
  // Starts the frame clock's phase.
  void RevisionOperationA() override;

  // ---- no imager: exposure and illumination do nothing
  void ApplyExposure(int /*value*/) override {}
  void ApplyIntensity(int /*value*/) override {}
  void IlluminationOff() override {}

 protected:
  sFPGAImageKey FPGAImageKey() const override { return {13, 0}; }
  int FPGAChunkBytes() const override { return 60; }
  const char* BitstreamFileName() const override { return "camerarev13.bit"; }
  bool ValidatesFPGAAfterUpload() const override { return true; }
  void FinishFPGAUpload() override;
  virtual const char* ModelName() const;

 private:
  // What the settings depend on besides the record, asked of the manager
  // before anything is written.
  struct sSystem {
    bool Revision21 = false;
    bool FirmwareOverride = false;
  };
  sSystem System() const;
  void ApplyInternal(const sSystem& system);
  void ApplyExternal(CameraLibrary::SyncSettings& settings, const sSystem& system);
  void ApplyVideoLock(const CameraLibrary::SyncSettings& settings);
  void ApplyVideoLock21(const CameraLibrary::SyncSettings& settings);
  // Hands a text to the camera's modules as a device notice.
  void Notice(const std::string& text);
  // Applies the manager's record on the hub's own thread, where nothing
  // would catch a refusal: it is logged and shown in the health.
  void ApplyOnOwnThread(const CameraLibrary::SyncSettings& settings);
  void ReportRefusal(const char* text);

  // Serialises the register programming of the application's thread and
  // of the hub's command thread.
  std::mutex mApplyLock;
  mutable std::mutex mSettingsLock;
  CameraLibrary::SyncSettings mCurrent;
  std::atomic<bool> mFrameRateSetByUser{false};
};

// The newer hub: revision 13 under another name.
class CameraRev24 : public CameraRev13 {
 protected:
  const char* ModelName() const override;
};

}  // namespace CameraLibrary
