#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/UsbFrameFormat.h"
#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"

namespace CameraLibrary {

// The base of every USB camera: the USB dialogue of the base devices
// (register writes, video on and off, the configuration and status reads,
// the FPGA upload and validation, the settings registers) and the frame path
// of one packet format. A USB device family is this class with its format
// and the overrides its hardware needs; the camera of device kind 0 is this
// class as it is.
//
// The format decides which reception and decoders the frame slots use (its
// row, looked up once at construction). The per-camera decoding state lives
// here; two pipe readers may deliver packets to one camera, so the
// reception holds the decoding lock while it decodes and delivers a packet.
class cUsbCamera : public cCameraDevice {
 public:
  explicit cUsbCamera(eUsbFrameFormat format = eUsbFrameFormat::FooterChecked);

  eUsbFrameFormat FrameFormat() const { return mFormat; }

  // ---- input callbacks
  // Control-pipe transfers: frame packets are decoded, replies go to the
  // awaited command.
  void OnControlReceived(const uint8_t* data, int32_t length) override;

  // ---- the USB dialogue
  void Start() override;
  void Stop(bool flag) override;
  void LoadFPGA() override;
  void RequestConfigData() override;
  void OnConfigReply(const uint8_t* record, int32_t length) override;
  void RequestCameraStatus() override;
  void OnStatusReply(const uint8_t* record, int32_t length) override;
  void OnFPGAValidateResult(const uint8_t* record, int32_t length) override;
  void OnImagerValidateResult(const uint8_t* record, int32_t length) override;
  bool ValidateFPGA(const uint8_t* record, int32_t length) override;
  void WriteRegister(int reg, int bank, int value) override;
  void RequestRegister(int reg) override;
  void VideoOn() override;
  void ApplyTurnVideoOff(int value) override;
  void StartReadout() override;
  void ApplyNumeric(bool on, int value) override;

  // ---- settings registers
  void ApplyThreshold(int value) override;
  void ApplyIntensity(int value) override;
  void IlluminationOff() override;
  void ApplyVideoType(int mode) override;
  void ApplyFrameRate(int rate) override;
  void ApplyFrameDecimation(int value) override;
  void ApplyGrayscaleDecimation(int value) override;
  void ApplyWindow(int left, int top, int right, int bottom) override;

  // ---- blocking mask (registers of the device's mask plane)
  void ApplyBlockingMaskChunk(int32_t index, int32_t bits) override;
  void ClearBlockingMask() override;
  void EnableBlockingMask() override;
  void DisableBlockingMask() override;

  // ---- the frame path of the format
  void ProcessFramePacket(const uint8_t* packet, int32_t length, uint64_t arrivalTicks,
                          uint64_t arrivalTicks2) override;
  bool CheckPacketCRC(const uint8_t* packet, int32_t length) override;
  bool CheckGrayscalePacketSize(const uint8_t* packet, int32_t length) override;
  int FrameIDOffset() const override;
  void SetCameraID(int id) override;
  void DecodeSegmentPacket(Frame& frame, const uint8_t* packet, int32_t length) override;
  void ParseSegments(Frame& frame, const uint8_t* payload, int32_t length) override;
  void DecodeGrayscalePacket(Frame& frame, const uint8_t* packet, int32_t length) override;
  void CopyGrayscaleImage(Frame& frame, const uint8_t* payload, int32_t length) override;
  void DecodeObjectPacket(Frame& frame, const uint8_t* packet, int32_t length) override;
  void ParseObjects(Frame& frame, const uint8_t* payload, int32_t length) override;
  void DecodePrecisionPacket(Frame& frame, const uint8_t* packet, int32_t length) override;
  void DecodeMode3Packet(Frame& frame, const uint8_t* packet, int32_t length) override;
  void DecodeMode5Packet(Frame& frame, const uint8_t* packet, int32_t length) override;
  void DecodeMJPEGPacket(Frame& frame, const uint8_t* packet, int32_t length) override;
  // Decodes a kept MJPEG packet on the caller's thread. It takes only the
  // decoder's own lock, never the decoding lock, so the pipe readers go on
  // while an application decompresses.
  void DecompressMJPEG(Frame& frame) override;
  int PixelWeight(int value) const override;

 protected:
  // ---- the FPGA image of a revision: hooks of the families
  // Lookup key of the revision's built-in image in ResourceManager.
  struct sFPGAImageKey {
    int Revision = 0;
    int Variant = 0;
  };
  virtual sFPGAImageKey FPGAImageKey() const { return {6, 0}; }
  // The most image bytes one upload data command carries (at most 255).
  virtual int FPGAChunkBytes() const;
  // The file in the working directory that replaces the built-in image;
  // none (null) when the revision has no replacement.
  virtual const char* BitstreamFileName() const { return nullptr; }
  // Whether the device's status is read back after an upload to validate
  // the image it now runs.
  virtual bool ValidatesFPGAAfterUpload() const { return false; }
  // What follows the upload: the validation read, or (without validation)
  // the FPGA-ready register, a status and imager check, and the settings.
  virtual void FinishFPGAUpload();

  // The revision's built-in image (none when the lookup has no image).
  ImageRef BuiltInFPGAImage() const;
  // The image an FPGA upload sends: the replacement file (BitstreamFileName)
  // when one can be read, which marks the camera's bitstream as custom with
  // the share of bytes that differ from builtIn; else builtIn.
  sUploadImage ChooseFPGAImage(const ImageRef& builtIn);
  // Chooses the image (ChooseFPGAImage), logs the upload and sends it in
  // chunks of FPGAChunkBytes.
  void UploadFPGA(const ImageRef& builtIn);
  // Sends an FPGA image as upload data commands of up to chunk bytes each;
  // stops early once the camera is lost or its command thread stops.
  void UploadFPGAImage(const uint8_t* image, size_t length, int chunk);
  // Gives the bring-up up after a second failed validation: a health
  // condition with the reason, a log line, and the device treated as lost.
  void GiveUpBringUp(const char* reason);

  // ---- the status record
  // Whether a status record is long enough to carry the running image's
  // checksum and the imager state.
  static bool IsWholeStatusRecord(const uint8_t* record, int32_t length);
  // The checksum of the running FPGA image in a whole status record.
  static uint32_t RunningChecksum(const uint8_t* record);

  // ---- dialogue state (command thread)
  std::atomic<int> mFPGARetries{0};
  std::atomic<int> mImagerRetries{0};
  std::atomic<uint32_t> mRunningChecksum{0};

 public:
  // What a packet format decodes, and with which decoder variants (one row
  // per format in UsbCamera.cpp).
  struct sFormatRow;

 private:
  // The reception and decoders of this folder are the frame path's parts:
  // they keep the decoding state below.
  friend class cUsbFrameReception;
  friend class cUsbPayloadDecoder;
  friend class cUsbPrecisionDecoder;

  // Offers an MJPEG scan to the camera's modules in attachment order; the
  // camera's own decoder takes it when none did.
  void DecompressScan(Frame& frame, const uint8_t* scan, int32_t length, int width, int height);

  const eUsbFrameFormat mFormat;
  const sFormatRow& mRow;

  // ---- decoding state, touched only under mDecodingLock (except the known
  // flag, which Stop clears from the command thread)
  std::recursive_mutex mDecodingLock;
  // The camera ID the sending unit last reported in its packets.
  int mReportedCameraID = 0;
  std::atomic<bool> mReportedCameraIDKnown{false};
  // Interleaved grayscale accumulates here; empty while absent.
  std::vector<uint8_t> mInterleavedImage;
  // Last synchronisation toggle bit seen.
  bool mSyncToggle = false;
  // Chunk stream: the frame being filled across transfers, and the counter
  // that numbers its frames.
  std::shared_ptr<Frame> mChunkFrame;
  uint8_t mChunkFrameCounter = 0;
  // Bytes [from, to) of the packet being decoded that a kept raw copy shows
  // as zeros (the unread tail of a precision payload).
  int32_t mKeptPacketZerosFrom = 0;
  int32_t mKeptPacketZerosTo = 0;

  // The camera's own MJPEG decoder: its buffers serve one picture at a
  // time, for the readers and for applications decompressing kept frames.
  std::mutex mMJPEGLock;
  cModuleIJGDecompressor mMJPEG;
};

}  // namespace CameraLibrary
