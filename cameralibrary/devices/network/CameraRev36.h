#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "cameralibrary/devices/network/CameraRev26.h"

namespace CameraLibrary {

// The colour video camera of revision 36: a member of the imaging family
// that streams compressed colour video (frame type 0x1007) and processes
// colour in the device before compression. The host keeps the colour
// settings (matrix, gamma, prescale factors, compression and enhancement)
// and sends each with a command of its own; the video itself is decoded by
// the video decompressor module attached to the camera.
class CameraRev36 : public CameraRev30 {
 public:
  // blockingSupport: the camera is made with a blocking-mask control.
  explicit CameraRev36(int blockingSupport = 1);

  // ---- characteristics
  bool IsColorCamera() const override { return true; }
  bool IsVideoTypeSupported(int mode) const override;
  // The window's size, at scale 1, in every mode.
  void ImageSize(int mode, int& width, int& height, float& scale) const override;
  int GrayscaleBitDepth() const override { return 16; }

  // ---- colour settings: each is stored and queued as its command
  void SetColorMatrix(const float* values12) override;
  void SetColorGamma(float gamma) override;
  void SetColorPrescalar(float a, float b, float c, float d) override;
  void SetColorCompression(int mode, float quality, float rate) override;
  void SetColorEnhancement(const float* values6) override;
  void ColorMatrix(float* values12) const override;
  float ColorGamma() const override;
  void ColorPrescalar(float& a, float& b, float& c, float& d) const override;
  int ColorCompressionMode() const override;
  float ColorCompressionQuality() const override;
  float ColorCompressionRate() const override;
  void ColorEnhancement(float* values6) const override;

  // ---- video pictures
  // Hands the stored payload after the frame header to the modules, which
  // decode it into pixels as 32-bit RGBA; false when there is no payload or
  // no module decoded it.
  bool DecompressVideo(Frame& frame, uint8_t* pixels, int32_t width, int32_t height,
                       int32_t length) override;
  // The compressed picture of a video frame, as it came after the header.
  int JPEGFileSize(const Frame& frame) override;
  int WriteJPEGFile(const Frame& frame, uint8_t* out, int32_t capacity) override;

  // ---- device
  void ApplyVideoType(int mode) override;
  void ApplyIRFilter(bool on) override;
  void InitializeSettings() override;
  void BeforeFirmwareUpload() override;

  // ---- the colour commands' operations
  virtual void ApplyColorMatrix(const float* values12);
  virtual void ApplyColorGamma(float gamma);
  virtual void ApplyColorPrescalar(float a, float b, float c, float d);
  virtual void ApplyColorCompression(int mode, float quality, float rate);
  virtual void ApplyColorEnhancement(const float* values6);

  static constexpr int kMatrixValues = 12;
  static constexpr int kEnhancementValues = 6;

 protected:
  CameraRev36(const sImagingRevision& row, bool blockingMask);

  void StoreColorMatrix(const float* values12);
  void StoreColorPrescalar(float a, float b, float c, float d);
  // Sends a colour command: Type, then the values as little-endian f32.
  void SendFloatCommand(uint16_t type, const float* values, int count);

 private:
  mutable std::mutex mColourLock;
  std::array<float, kMatrixValues> mMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float mGamma = 0.64f;
  std::array<float, 4> mPrescalar{};
  int mCompressionMode = 0;
  float mCompressionQuality = 0.2f;
  float mCompressionRate = 0;
  std::array<float, kEnhancementValues> mEnhancement{};
};

// Revision 37: a larger sensor, four output resolutions, a second FPGA image
// and, on some variants, a switchable IR filter that also makes the marker
// modes available.
class CameraRev37 : public CameraRev36 {
 public:
  CameraRev37();

  // ---- characteristics
  bool IsVideoTypeSupported(int mode) const override;
  int MaximumFrameRate() const override;

  // ---- output resolution
  int ColorResolutionCount() const override { return kResolutionCount; }
  int ColorResolution() const override { return mResolution.load(); }
  // The resolution's width and height; zeros for an index outside the table.
  void ColorResolutionSize(int index, int& width, int& height) const override;
  // Stores the index and queues it for the device.
  void SetColorResolution(int index) override;
  // The table as index, width, height triples.
  const int* ColorResolutionTable() const override;
  int ColorResolutionTableSize() const override { return kResolutionCount; }
  // Sends the resolution index to the device.
  void ApplyColorResolution(int index);

  // ---- device
  void ApplyVideoType(int mode) override;
  void ApplyIRFilter(bool on) override;
  void InitializeSettings() override;
  void LoadFPGA() override;
  int FPGAImageCount() const override { return 2; }
  void DecodeVideoPacket(Frame& frame, const uint8_t* data, int32_t length) override;

  static constexpr int kResolutionCount = 4;

 protected:
  std::string ModelName() const override;

 private:
  std::atomic<int> mResolution{0};
};

}  // namespace CameraLibrary
