#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/network/CameraRev11.h"

namespace CameraLibrary {

// The constants that tell the revisions of the imaging camera family apart:
// one row per revision class, read by the family's code.
struct sImagingRevision {
  // The revision the device announces, as the camera stores it (an
  // announced 29 is stored as 26).
  int StoredRevision;
  // Whose camera firmware and FPGA images the revision uploads.
  int ImageRevision;
  int Width;
  int Height;
  double WidthMM;
  double HeightMM;
  int MaximumFrameRate;
  int DefaultFrameRate;
  int MaximumFullFrameRate;
  int MJPEGDecimation;
  // Video mode 4 (precision) is supported, and sent with revision 11's code.
  bool PrecisionMode;
  int LightRingCount;
  // The light ring is one LED set by levels alone, not a palette of LEDs.
  bool SingleLED;
  // Light levels follow the fourth power for every channel instead of the
  // per-channel curves.
  bool FourthPowerCurve;
  // The filter switch is there when bit 1 of the announced variant is set.
  bool FilterSwitchFromVariant;
  // Settings initialisation turns the IR filter on.
  bool IRFilterOn;
  float FocalLength;
  float K1;
  float K2;
  float K3;
  // The blocking-mask control: sensor width and height it covers, block size.
  int MaskWidth;
  int MaskHeight;
  int MaskBlockSize;
  const char* ModelName;
};

// The family base of the network imaging cameras: light ring, sensor window,
// shutter timing, frame lock and hardware time commands, and the family's
// characteristics from its revision row. Never built by itself; without a
// status-driven bring-up of its own it uploads nothing.
class CameraRev26 : public CameraRev11 {
 public:
  // ---- characteristics
  bool IsVideoTypeSupported(int mode) const override;
  int ImagerWidth() const override { return mRow.Width; }
  int ImagerHeight() const override { return mRow.Height; }
  double ImagerWidthMM() const override { return mRow.WidthMM; }
  double ImagerHeightMM() const override { return mRow.HeightMM; }
  int MaximumFrameRate() const override { return mRow.MaximumFrameRate; }
  int DefaultFrameRate() const override { return mRow.DefaultFrameRate; }
  int MaximumFullFrameRate() const override { return mRow.MaximumFullFrameRate; }
  int MJPEGDecimation(bool flag) const override;
  int LightRingCount() const override { return mRow.LightRingCount; }
  bool IsFilterSwitchAvailable() const override;
  bool GetDistortionModel(float* parameters, int32_t count) const override;
  bool SupportsHardwareTimeInfo() const override { return true; }

  // ---- light ring
  // levels holds count triples (channels 0, 1, 2); counts above the
  // datagram's 20 LEDs are cut to 20.
  void SetLightRing(int count, const int* levels) override;
  int MapLightLevel(int channel, int value) const override;
  void SetRinglightEnabledWhileStopped(bool on) override;
  bool RinglightEnabledWhileStopped() const override { return mRinglightWhileStopped.load(); }
  void ApplyRinglightEnabledWhileStopped(bool on) override;

  // ---- settings
  // "LockFrame" and "UnlockFrame", in any letter case; other names are
  // refused and nothing is sent.
  bool SetParameter(const std::string& name, float value) override;
  void ApplyWindow(int left, int top, int right, int bottom) override;
  void ApplyShutterDelay(int value) override;
  void ApplyStrobeOffset(int value) override;
  void ApplyRevisionValueA() override;
  void ApplyVideoType(int mode) override;
  int LimitIntensity(float rate, int exposureUs, int intensity) const override;

  // ---- life cycle and frames
  void InitializeSettings() override;
  void LoadFirmware() override;
  void LoadFPGA() override;
  void OnStatusReply(const uint8_t* data, int32_t length) override;
  void OnStatusReply2() override;
  void Shutdown() override;
  void ParseSegments(Frame& frame, const uint8_t* words, int32_t length) override;

 protected:
  // blockingMask: the camera gets the row's blocking-mask control.
  CameraRev26(const sImagingRevision& row, bool blockingMask);

  std::string ModelName() const override { return mRow.ModelName; }
  int ImageRevision() const override { return mRow.ImageRevision; }
  const sImagingRevision& mRow;

 private:
  void SetPaletteLightRing(int count, const int* levels);
  void SetSingleLightRing(int count, const int* levels);

  // Nothing sets it before the first ring-light command: off.
  std::atomic<bool> mRinglightWhileStopped{false};
};

// Revision 29 and the base of every later family revision: brought up from
// its status reply, uploading only the images whose version stamps differ
// from those the device reports.
class CameraRev29 : public CameraRev26 {
 public:
  // blockingSupport: the camera is made with a blocking-mask control.
  explicit CameraRev29(int blockingSupport = 1);

  // ---- images (answered from the revision's image table)
  virtual std::string FPGAImageFileName(int index) const;
  virtual ImageRef FPGAImage(int index) const;
  virtual int32_t FPGAImageLength(int index) const;
  virtual int FPGAImageCount() const;
  virtual std::string FirmwareFileName() const;
  virtual ImageRef FirmwareImage() const;
  virtual int32_t FirmwareImageLength() const;
  virtual int FirmwareStampOffset() const;
  // Runs first in LoadFirmware; nothing here.
  virtual void BeforeFirmwareUpload() {}
  // Uploads FPGA image index (its chunks only when it is needed); image 0
  // then initialises the settings.
  virtual void LoadFPGAImage(int index);

  // Whether the 8-byte stamp the device reported differs from the stamp at
  // offset of the image that would be uploaded: the replacement file when
  // it can be opened, else the built-in image. An image too short to hold
  // the stamp differs.
  static bool StampDiffers(const uint8_t* status8, int offset, const ImageRef& image,
                           const std::string& file);

  // ---- bring-up
  void OnStatusReply(const uint8_t* data, int32_t length) override;
  void OnStatusReply2() override;
  void LoadFirmware() override;
  void LoadFPGA() override;

  bool FirmwareNeeded() const { return mFirmwareNeeded.load(); }
  uint32_t FPGANeeded() const { return mFPGANeeded.load(); }

 protected:
  CameraRev29(const sImagingRevision& row, bool blockingMask);
  // No FPGA image gets its chunks uploaded (their begin and end still go).
  void ClearFPGANeeded() { mFPGANeeded.store(0); }
  // The firmware upload hook of the colour cameras and the later revisions:
  // a new camera firmware brings its own FPGA configuration, so the FPGA
  // uploads that follow keep their begin and end datagrams but carry no
  // data.
  void SkipFPGADataWithNewFirmware() {
    if (FirmwareNeeded()) {
      ClearFPGANeeded();
    }
  }

  // The hardware variant flag that selects between a revision's two sets of
  // images; the family's first revisions have one set.
  virtual bool ImageVariantFlag() const { return false; }

 private:
  sNetworkImages Images() const;

  std::atomic<bool> mFirmwareNeeded{true};
  std::atomic<uint32_t> mFPGANeeded{1};
};

class CameraRev30 : public CameraRev29 {
 public:
  explicit CameraRev30(int blockingSupport = 1);

 protected:
  CameraRev30(const sImagingRevision& row, bool blockingMask);
};

// Revision 31 and its descendants always have their blocking-mask control.
// Revisions 32 and 33 differ from revision 31 only in their rows: this class
// builds them too.
class CameraRev31 : public CameraRev30 {
 public:
  // revision: 31, 32 or 33 (any other number builds revision 31).
  explicit CameraRev31(int revision = 31);

 protected:
  explicit CameraRev31(const sImagingRevision& row);
};

// Revisions 32 and 33 by name, where a type is wanted: revision 31's class
// on their rows.
template <int RevisionNumber>
class cRevision31Row : public CameraRev31 {
 public:
  cRevision31Row() : CameraRev31(RevisionNumber) {}
};
using CameraRev32 = cRevision31Row<32>;
using CameraRev33 = cRevision31Row<33>;

}  // namespace CameraLibrary
