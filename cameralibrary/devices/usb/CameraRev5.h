#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <string>

#include "cameralibrary/devices/usb/UsbCamera.h"

namespace CameraLibrary {

// The two oldest USB tracking cameras: a 353 x 288 sensor with simple
// illumination. Revision 5 streams its segments as 64-byte chunks, checks
// its firmware version before anything else and drives its illumination
// and output bits with one command; revision 6 sends footer-checked packets
// and differs from the base camera in its exposure command and settings.

// The sensor both revisions share.
struct sRev5Sensor {
  static constexpr int kWidth = 353;
  static constexpr int kHeight = 288;
  static constexpr double kWidthMM = 2.2;
  static constexpr double kHeightMM = 1.8;
  static constexpr int kNativeFrameRate = 120;
  static constexpr int kBlockSize = 3;
};

class CameraRev5 : public cUsbCamera {
 public:
  CameraRev5();

  // ---- characteristics
  double ImagerWidthMM() const override { return sRev5Sensor::kWidthMM; }
  double ImagerHeightMM() const override { return sRev5Sensor::kHeightMM; }
  double FocalLengthMM() const override { return 2.1; }
  int NativeFrameRate() const override { return sRev5Sensor::kNativeFrameRate; }
  // Segments only.
  bool IsVideoTypeSupported(int mode) const override { return mode == 0; }
  bool GetDistortionModel(float* parameters, int32_t count) const override;

  // ---- the bring-up
  // Opens the device, turns video off and reads its configuration; the
  // status is read only once the firmware version has been accepted.
  // Shutdown ends with the illumination off and the FPGA held in reset.
  sAttachSequence AttachSequence() const override { return {.ReadStatus = false}; }
  void IdentifyModel() override;
  void RequestFirmwareVersion() override;
  void OnFirmwareVersion(const uint8_t* record, int32_t length) override;
  void OnFirmwareVersion2() override;
  void InitializeSettings() override;
  void Shutdown() override;

  // ---- settings
  void ApplyIntensity(int value) override;
  void IlluminationOff() override;
  // Output bits (mask below 256) on or off, and the output pattern.
  void RevisionOperationC(int mask, bool on) override;
  void RevisionOperationE(int value) override;
  // The device has no frame rate, decimation or numeric display commands.
  void ApplyFrameRate(int /*rate*/) override {}
  void ApplyFrameDecimation(int /*value*/) override {}
  void ApplyGrayscaleDecimation(int /*value*/) override {}
  // There is no numeric display; during Shutdown the slot's request (the
  // last one a shutdown sends) holds the FPGA in reset instead.
  void ApplyNumeric(bool on, int value) override;

 protected:
  sFPGAImageKey FPGAImageKey() const override { return {5, 0}; }
  int FPGAChunkBytes() const override { return 60; }

 private:
  // Sends the illumination and output command: the bits of mask take the
  // values of the bits of value.
  void SendOutputs(int value, int mask);

  std::atomic<bool> mShuttingDown{false};
};

class CameraRev6 : public cUsbCamera {
 public:
  CameraRev6();

  // ---- characteristics
  double ImagerWidthMM() const override { return sRev5Sensor::kWidthMM; }
  double ImagerHeightMM() const override { return sRev5Sensor::kHeightMM; }
  double FocalLengthMM() const override { return 2.6; }
  int NativeFrameRate() const override { return sRev5Sensor::kNativeFrameRate; }
  // Segments, grayscale and objects.
  bool IsVideoTypeSupported(int mode) const override;

  // ---- the bring-up
  void IdentifyModel() override;
  void InitializeSettings() override;

  // ---- settings
  void ApplyExposure(int value) override;
};

}  // namespace CameraLibrary
