#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <atomic>
#include <cstdint>

#include "cameralibrary/devices/usb/CameraRev7.h"

namespace CameraLibrary {

// The 1280 x 1024 USB tracking cameras of revision 21 (and 27): most of
// their behaviour is programmed through FPGA registers of bank 16, the
// imager takes 16-bit register addresses, the illumination is driven only
// behind the newer hub, and the frames come in the long-header layout with
// whole-pixel segments, interleaved grayscale, float object records and
// MJPEG pictures of the window. Revision 21 receives its FPGA image as a
// ZIP archive; revision 27 has no built-in image.
class CameraRev21 : public CameraRev12 {
 public:
  CameraRev21();

  // ---- limits and characteristics
  bool IsFrameRateValid(int rate) const override;
  int MinimumFrameRate() const override { return 30; }
  int MaximumExposure() const override;
  double ImagerWidthMM() const override { return 6.144; }
  double ImagerHeightMM() const override { return 4.9152; }
  bool IsFilterSwitchAvailable() const override;
  bool IsHighPowerModeAvailable() const override { return false; }
  bool GetDistortionModel(float* parameters, int32_t count) const override;
  int ActualFrameRate() const override;
  bool CheckFrameTiming(int counterByte) override;
  bool CheckGrayscalePacketSize(const uint8_t* packet, int32_t length) override;
  int FrameIDOffset() const override { return 0; }
  uint32_t ImageChecksum(const uint8_t* data, int32_t length) const override;
  int RevisionValueC() const override { return mIlluminationLevelCode.load(); }

  // The six hardware values of the last 12-byte imager validation reply.
  std::array<int, 6> HardwareInformation() const;

  // ---- device requests
  void WriteRegister(int reg, int bank, int value) override;
  void WriteImagerRegister(int reg, int value) override;
  void VideoOn() override;
  void ApplyTurnVideoOff(int value) override;
  void IlluminationOff() override;

  // ---- settings
  void SetIntensity(int value) override;
  void SetIlluminationLevel(int percent) override;
  void DefaultWindow(int& left, int& top, int& right, int& bottom) const override;
  void ApplyExposure(int value) override;
  void ApplyIntensity(int value) override;
  void ApplyFrameRate(int rate) override;
  void ApplyFrameDecimation(int value) override;
  void ApplyVideoType(int mode) override;
  void ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                         const CameraLibrary::SyncSettings& previous) override;
  void ApplyWindow(int left, int top, int right, int bottom) override;
  void UpdateWindow() override;
  void ApplyIRFilter(bool on) override;
  void ApplyObjectModeSettings(const sObjectModeSettings& settings) override;
  void ApplyRevisionValueA() override;
  void ApplyNumeric(bool on, int value) override;

  // ---- blocking mask
  void ClearBlockingMask() override;
  void EnableBlockingMask() override;
  void DisableBlockingMask() override;
  void SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                               int32_t last) override;

  // ---- the dialogue
  void IdentifyModel() override;
  void LoadFPGA() override;
  bool ValidateFPGA(const uint8_t* record, int32_t length) override;
  void OnStatusReply(const uint8_t* record, int32_t length) override;
  void QueueInitializeCamera() override;
  void OnImagerValidateResult(const uint8_t* record, int32_t length) override;
  void InitializeSettings() override;
  void OnInputLost() override;
  void OnConfiguration(const cVirtualConfigurationData& configuration) override;
  void Shutdown() override;

  // The family's checksum of an FPGA image: two running 8-bit sums.
  static uint16_t FamilyChecksum(const uint8_t* data, size_t length);

 protected:
  explicit CameraRev21(const sRev7Revision& row);

  const char* ModelName() const override;
  // The revision's own image (before any replacement file): revision 21
  // unpacks its archive, revision 27 has none. Empty with problem set when
  // the image cannot be had.
  struct sFamilyImage {
    const uint8_t* Data = nullptr;
    size_t Length = 0;
    const char* Problem = nullptr;  // null: the image is usable (maybe empty)
  };
  virtual sFamilyImage FamilyImage() const;

 private:
  // Sends an extended register command: register, bank 16, value, count.
  void WriteExtendedRegister(int reg, int value, int count);
  // Waits up to ms, ending early when the camera stops or is lost.
  void WaitUnlessStopping(int ms);

  std::atomic<int> mIlluminationLevelCode{3};
  std::atomic<bool> mShuttingDown{false};
  std::array<std::atomic<int>, 6> mHardwareInformation{};
};

class CameraRev27 : public CameraRev21 {
 public:
  CameraRev27();

  bool IsFilterSwitchAvailable() const override { return false; }
  void OnStatusReply(const uint8_t* record, int32_t length) override;

 protected:
  const char* ModelName() const override;
  sFamilyImage FamilyImage() const override { return {}; }
};

}  // namespace CameraLibrary
