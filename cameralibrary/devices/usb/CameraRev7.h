#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "cameralibrary/devices/usb/UsbCamera.h"

namespace CameraLibrary {

// What tells the members of the revision 7 family apart: optics, rates,
// modes, the FPGA upload and the imager's write form. One row per revision
// in CameraRev7.cpp.
struct sRev7Revision {
  int Revision;
  float FocalLength;  // millimetres
  int NativeFrameRate;
  int MaximumFrameRate;
  int FrameRateStep;  // accepted rates are multiples of it; 0: any rate
  bool MJPEG;         // video mode 6
  // The built-in FPGA image (lookup key and variant) and the file that
  // replaces it, unless the model variant chooses another image and file
  // (CameraRev7.cpp).
  int ImageKey;
  int ImageVariant;
  int ChunkBytes;
  const char* BitstreamFile;
  bool CombinedImagerWrites;
  bool CameraIDReadable;
  int DistortionSet;  // 0: revisions 7 and 8, 1: revision 12 and descendants
};

// The 640 x 480 USB tracking cameras of revision 7: an FPGA loaded at
// start-up and an imager programmed through the FPGA's two-wire bridge;
// long-header packets with segments, grayscale, objects and precision runs.
// Revisions 8 and 12 derive from it, and 14, 15 and 25 from revision 12.
class CameraRev7 : public cUsbCamera {
 public:
  CameraRev7();

  // ---- the family's own operations
  // Opens the imager to its whole 752-column array (no part of the system
  // calls it; revision 8 has no such imager).
  virtual void SetFullImagerWindow();
  virtual void InitializeImager();

  void SetAutomaticExposure(bool on);
  bool AutomaticExposure() const { return mAutomaticExposure.load(); }
  bool AutomaticGain() const { return ImagerMode() != 0; }
  int StrobeLength() const { return mStrobeLength.load(); }

  // ---- limits and characteristics
  bool IsVideoTypeSupported(int mode) const override;
  bool IsFrameRateValid(int rate) const override;
  int MinimumExposure() const override { return 1; }
  int MaximumExposure() const override { return 480; }
  int MaximumFrameRate() const override { return mRow.MaximumFrameRate; }
  int NativeFrameRate() const override { return mRow.NativeFrameRate; }
  double ImagerWidthMM() const override { return 3.84; }
  double ImagerHeightMM() const override { return 2.88; }
  double FocalLengthMM() const override { return mRow.FocalLength; }
  int RevisionValueF() const override { return 8; }
  bool GetDistortionModel(float* parameters, int32_t count) const override;
  int ActualFrameRate() const override;
  bool CheckFrameTiming(int counterByte) override;
  bool SetParameter(const std::string& name, float value) override;

  // ---- camera ID: read from the unit once and kept
  int CameraID() const override;
  bool HasCameraID() const override { return mRow.CameraIDReadable; }

  // ---- settings
  void SetContinuousIR(bool on) override;
  void ApplyExposure(int value) override;
  void ApplyIntensity(int value) override;
  void ApplyShutterDelay(int value) override;
  void ApplyStrobeLength(int value) override;
  void ApplyVideoType(int mode) override;
  void ImagerSetup() override;
  void WriteImagerRegister(int reg, int value) override;

  // ---- the dialogue
  sAttachSequence AttachSequence() const override {
    return {.OpenMode = static_cast<uint8_t>(OpenMode())};
  }
  void Start() override;
  void RequestConfigData() override;
  void OnStatusReply(const uint8_t* record, int32_t length) override;
  void QueueInitializeCamera() override;
  void IdentifyModel() override;
  void InitializeSettings() override;

 protected:
  // format: the packet format of the member's frames (the long header unless
  // the member says otherwise).
  explicit CameraRev7(const sRev7Revision& row,
                      eUsbFrameFormat format = eUsbFrameFormat::LongHeader);

  const sRev7Revision& Row() const { return mRow; }
  // The model display name of the revision (without " #serial").
  virtual const char* ModelName() const;
  // The open mode of the first command (1: revisions 8, 12 and descendants).
  virtual int OpenMode() const { return 0; }
  // Whether the status record asks for an upload.
  virtual bool NeedsUpload(uint32_t runningChecksum) const;
  // Writes a 16-bit imager register in the revision's write form.
  void WriteImagerWord(int reg, int value);
  // Brackets a group of imager writes.
  void OpenImagerAccess();
  void CloseImagerAccess();
  // The first steps of every member's settings: the revision 7 defaults.
  void InitializeRevision7Settings();
  // The divisor of the native rate that the frame rate and frame decimation
  // give (1 when the camera runs at its native rate).
  int FrameRateDivisor() const;

  // The row's image and file, or those the model variant chooses.
  sFPGAImageKey FPGAImageKey() const override;
  int FPGAChunkBytes() const override { return mRow.ChunkBytes; }
  const char* BitstreamFileName() const override;
  bool ValidatesFPGAAfterUpload() const override { return true; }

  std::atomic<bool> mAutomaticExposure{false};
  std::atomic<int> mStrobeLength{16000};
  mutable std::atomic<int> mCachedCameraID{0};
  mutable std::atomic<bool> mCameraIDKnown{false};

 private:
  const sRev7Revision& mRow;
};

class CameraRev8 : public CameraRev7 {
 public:
  CameraRev8();

  void SetFullImagerWindow() override {}
  void ImagerSetup() override {}
  int CameraID() const override { return 0; }
  void RevisionOperationC(int mask, bool on) override;
  void IdentifyModel() override;
  void InitializeSettings() override;

 protected:
  const char* ModelName() const override;
  int OpenMode() const override { return 1; }
};

// Revision 12 and the members derived from it: illumination drive and its
// high-power mode behind the hub, the IR filter, the sync input, MJPEG, and
// FPGA images chosen by the model variant.
class CameraRev12 : public CameraRev7 {
 public:
  CameraRev12();

  bool IsFilterSwitchAvailable() const override;
  void SetIlluminationLevel(int percent) override;
  void ApplyIRFilter(bool on) override;
  void SetHighPowerMode(bool on) override;
  void ApplyHighPowerMode(bool on) override;
  bool HighPowerMode() const override { return mHighPower.load(); }
  bool IsHighPowerModeAvailable() const override { return UpstreamHubKind() >= 1; }
  void ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                         const CameraLibrary::SyncSettings& previous) override;
  void ApplyIntensity(int value) override;
  void ApplyFrameRate(int rate) override;
  void OnConfigReply(const uint8_t* record, int32_t length) override;
  void LoadFPGA() override;
  void InitializeSettings() override;
  int JPEGFileSize(const Frame& frame) override;
  int WriteJPEGFile(const Frame& frame, uint8_t* out, int32_t capacity) override;

  bool NewerHardware() const { return mNewerHardware.load(); }
  int IlluminationCalibration() const { return mIlluminationCalibration.load(); }

 protected:
  explicit CameraRev12(const sRev7Revision& row,
                       eUsbFrameFormat format = eUsbFrameFormat::LongHeader);

  const char* ModelName() const override;
  int OpenMode() const override { return 1; }
  bool NeedsUpload(uint32_t runningChecksum) const override;
  void FinishFPGAUpload() override;
  // Whether the sync input follows the system's synchronisation settings.
  virtual bool FollowsSyncInput() const { return true; }
  // The output registers of revisions 14 and 25: the output switch (only
  // mask 0x20 acts), the output pattern and the secondary output.
  void ApplyOutputSwitch(int mask, bool on);
  void ApplyOutputPattern(int value);
  void ApplySecondaryOutput(int value);

 private:
  std::atomic<bool> mNewerHardware{false};
  std::atomic<bool> mHighPower{false};
  std::atomic<int> mLastHighPowerValue{-1};
  std::atomic<int> mIlluminationCalibration{106};
  // The state before an upload: an initialised camera gets its state back
  // instead of a new validation.
  std::atomic<bool> mInitializedBeforeUpload{false};
};

class CameraRev14 : public CameraRev12 {
 public:
  CameraRev14();

  bool IsFilterSwitchAvailable() const override;
  void ApplyFrameRate(int rate) override;
  void RevisionOperationC(int mask, bool on) override { ApplyOutputSwitch(mask, on); }
  void RevisionOperationD(int value) override { ApplySecondaryOutput(value); }
  void RevisionOperationE(int value) override { ApplyOutputPattern(value); }

 protected:
  const char* ModelName() const override;
  bool FollowsSyncInput() const override { return ModelVariant() == 5; }
};

class CameraRev15 : public CameraRev12 {
 public:
  CameraRev15();
};

class CameraRev25 : public CameraRev12 {
 public:
  CameraRev25();

  bool IsFilterSwitchAvailable() const override { return false; }
  bool IsHighPowerModeAvailable() const override { return false; }
  void RevisionOperationC(int mask, bool on) override { ApplyOutputSwitch(mask, on); }
  void RevisionOperationD(int value) override { ApplySecondaryOutput(value); }
  void RevisionOperationE(int value) override { ApplyOutputPattern(value); }

 protected:
  const char* ModelName() const override;
};

}  // namespace CameraLibrary
