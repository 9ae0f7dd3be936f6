#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>

#include "cameralibrary/devices/usb/UsbCamera.h"

namespace CameraLibrary {

// What tells the revisions of the compact-packet family apart: optics, the
// FPGA image and its replacement file, and the model name. One row per
// revision, read by the family's code.
struct sRev9FamilyRevision {
  int Revision;
  double ImagerWidthMM;
  double ImagerHeightMM;
  double FocalLengthMM;
  // The built-in FPGA image; revisions without an upload have none.
  bool Uploads;
  int ImageRevision;
  int ImageVariant;
  const char* BitstreamFile;
  const char* ModelName;
};

// Revisions 9, 18 and 35: 640 x 480 USB cameras that send compact packets
// in four video modes (segments, interleaved grayscale, precision and
// intensity-weighted segments). Their imager exposure goes over the
// two-wire bus, their status lights over one FPGA output word, and their
// firmware version is checked after identification: a device whose
// firmware the library does not know is reported to the camera manager
// and left uninitialised.
class CameraRev9 : public cUsbCamera {
 public:
  CameraRev9();

  // ---- characteristics
  bool IsVideoTypeSupported(int mode) const override;
  int NativeFrameRate() const override { return kNativeFrameRate; }
  int ImagerWidth() const override { return kImagerWidth; }
  int ImagerHeight() const override { return kImagerHeight; }
  double ImagerWidthMM() const override { return mRow.ImagerWidthMM; }
  double ImagerHeightMM() const override { return mRow.ImagerHeightMM; }
  double FocalLengthMM() const override { return mRow.FocalLengthMM; }
  int MinimumExposure() const override { return kMinimumExposure; }
  int MaximumExposure() const override { return kMaximumExposure; }
  bool GetDistortionModel(float* parameters, int32_t count) const override;

  // ---- bring-up
  // The status read waits for the firmware check: a device with firmware
  // the library does not know must not be brought up.
  sAttachSequence AttachSequence() const override { return {.ReadStatus = false}; }
  void RequestConfigData() override;
  void IdentifyModel() override;
  void RequestFirmwareVersion() override;
  void OnFirmwareVersion(const uint8_t* record, int32_t length) override;
  void OnFirmwareVersion2() override;
  void InitializeSettings() override;
  void Shutdown() override;

  // ---- settings
  void ApplyExposure(int value) override;
  void ApplyIntensity(int value) override;
  void IlluminationOff() override;
  void ApplyVideoType(int mode) override;
  void ApplyTurnVideoOff(int value) override;
  // Output bits (mask below 256) set or cleared.
  void RevisionOperationC(int mask, bool on) override;
  // Output bits replaced.
  void RevisionOperationE(int value) override;
  // Light level from 0 (dark, code 3) to 255 (bright, code 0).
  void RevisionOperationF(int value) override;
  // What the FPGA's output register receives: the light level code in the
  // high byte, the output bits in the low byte.
  virtual int OutputWord() const;

  // None of these exists on this family's devices.
  void ApplyNumeric(bool on, int value) override;
  void ApplyGrayscaleDecimation(int value) override;
  void ApplyBlockingMaskChunk(int32_t index, int32_t bits) override;
  void ClearBlockingMask() override;
  void EnableBlockingMask() override;
  void DisableBlockingMask() override;

  static constexpr int kImagerWidth = 640;
  static constexpr int kImagerHeight = 480;
  static constexpr int kNativeFrameRate = 120;
  static constexpr int kMinimumExposure = 1;
  static constexpr int kMaximumExposure = 479;

 protected:
  explicit CameraRev9(const sRev9FamilyRevision& row);

  // ---- the FPGA image
  sFPGAImageKey FPGAImageKey() const override { return {mRow.ImageRevision, mRow.ImageVariant}; }
  int FPGAChunkBytes() const override;
  const char* BitstreamFileName() const override { return mRow.BitstreamFile; }

  // Sends the output word to the FPGA's output register.
  void WriteOutputWord();
  // Sets the model's display name, "name #serial".
  void NameModel();
  // Makes the whole imager the requested window.
  void RequestFullWindow();

  const sRev9FamilyRevision& mRow;
  std::atomic<int> mOutputBits{0};
  std::atomic<int> mLightLevelCode{0};

 private:
  // Set while shutting down: turning the illumination off then also resets
  // the FPGA.
  std::atomic<bool> mShuttingDown{false};
};

// Revision 9 with its own FPGA image.
class CameraRev18 : public CameraRev9 {
 public:
  CameraRev18();

 protected:
  explicit CameraRev18(const sRev9FamilyRevision& row) : CameraRev9(row) {}
};

// The revision without an FPGA upload: its bring-up reads the configuration
// only, after a soft reset. Its own optics (two lens versions, told apart by
// the serial), and its own registers for threshold, illumination and
// exposure.
class CameraRev35 : public CameraRev18 {
 public:
  CameraRev35();

  bool GetDistortionModel(float* parameters, int32_t count) const override;

  // A soft reset takes the place of turning video off.
  sAttachSequence AttachSequence() const override {
    return {.SoftReset = true, .ReadStatus = false};
  }
  void RequestConfigData() override;
  void IdentifyModel() override;
  void LoadFPGA() override;
  void InitializeSettings() override;
  void Start() override;
  void Shutdown() override;

  void ApplyExposure(int value) override;
  void ApplyThreshold(int value) override;
  void ApplyIntensity(int value) override;
  void IlluminationOff() override;
  void ApplyVideoType(int mode) override;
  // Output bits 0-1 and 4-5 change places; the other bits are not sent.
  int OutputWord() const override;

  // From this serial on, the cameras carry the second lens.
  static constexpr uint32_t kSecondLensSerial = 400891;

 private:
  std::atomic<bool> mIlluminationOn{false};
};

}  // namespace CameraLibrary
