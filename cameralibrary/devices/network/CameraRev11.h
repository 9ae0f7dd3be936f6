#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/devices/network/NetFrameAssembler.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"

namespace CameraLibrary {

// The camera of hardware revision 11 and the base of every network device
// class. It turns the camera operations into the command datagrams the
// devices understand, brings a newly attached device up (camera firmware,
// FPGA configuration, settings), keeps frame rate, exposure and illumination
// within the device's limits, reassembles frame fragments and decodes the
// frames.
//
// Datagrams arrive on the input's receive thread, one at a time: the frame
// assemblers and the decoders run there without a lock of their own.
class CameraRev11 : public cCameraDevice {
 public:
  // blockingSupport: the camera is made with blocking-mask support.
  explicit CameraRev11(int blockingSupport = 1);

  // ---- input callbacks
  void OnDataReceived(const uint8_t* data, int32_t length) override;
  void OnControlReceived(const uint8_t* data, int32_t length) override;
  void OnInputLost() override;
  void OnLinkValue(float value) override;

  // ---- characteristics
  bool IsUSB() const override { return false; }
  bool IsEthernet() const override { return true; }
  bool IsVideoTypeSupported(int mode) const override;
  int ImagerWidth() const override { return kSensorSize; }
  int ImagerHeight() const override { return kSensorSize; }
  double ImagerWidthMM() const override { return 6.1568; }
  double ImagerHeightMM() const override { return 6.1568; }
  int MinimumExposure() const override { return 10; }
  int MaximumExposure() const override;
  int MinimumFrameRate() const override { return 20; }
  int MaximumFrameRate() const override { return 250; }
  int NativeFrameRate() const override { return 250; }
  int MaximumFullFrameRate() const override { return 125; }
  bool GetDistortionModel(float* parameters, int32_t count) const override;
  bool SupportsCameraIDAssignment() const override { return true; }
  bool HasLinkValue() const override { return mLinkValue.load() != 0.0f; }
  float LinkValue() const override { return mLinkValue.load(); }
  bool HasStatusLevel() const override { return mStatusLevel.load() != 0; }
  int StatusLevel() const override { return mStatusLevel.load(); }
  bool StatusFlag() const override { return mStatusFlag.load(); }
  void ImageSize(int mode, int& width, int& height, float& scale) const override;
  // The factor by which MJPEG pictures are smaller than the window.
  virtual int MJPEGDecimation(bool flag) const;

  // ---- life cycle
  void AttachInput(cInputBase* input) override;
  void CommandThread(const std::atomic<bool>& stop) override;
  void LoadFirmware() override;
  void LoadFPGA() override;
  bool LoadFirmwareFile(const std::string& path) override;
  void InitializeSettings() override;
  void Start() override;
  void Stop(bool flag) override;
  void Shutdown() override;
  uint64_t CommandResends() const override;

  // ---- settings
  void SetCameraID(int id) override;
  void ApplyCameraID(int id) override;
  void SetContinuousIR(bool on) override;
  void SetSendFramePayload(bool send) override;
  bool SendsFramePayload() const override { return !mPayloadSuppression.load(); }
  void SetExternalSyncRateDivisor(int divisor) override;
  int ExternalSyncRateDivisor() const override { return mExternalSyncRateDivisor.load(); }
  void SetIlluminationLevel(int percent) override;
  int IlluminationLevel() const override { return mIlluminationPercent.load(); }
  void ApplyExposure(int value) override;
  void ApplyFrameRate(int rate) override;
  void ApplyIntensity(int value) override;
  void ApplyThreshold(int value) override;
  void ApplyNumeric(bool on, int value) override;
  void ApplyIRFilter(bool on) override;
  void ApplyVideoType(int mode) override;
  void ApplyFrameDecimation(int value) override;
  void ApplyGrayscaleDecimation(int value) override;
  void ApplyWindow(int left, int top, int right, int bottom) override;
  void ApplyObjectModeSettings(const sObjectModeSettings& settings) override;
  void ApplyContinuousIR(bool on) override;
  void ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                         const CameraLibrary::SyncSettings& previous) override;
  void ApplyEthernetOptionA(bool on) override;
  void RevisionOperationG() override;
  void ApplyActivePatternBitDepth(int depth) override;
  void ApplyActiveTagFlags(int a, int b) override;
  void ApplyExternalSyncRateDivisor(int divisor) override;
  void ApplyPayloadSuppression(bool on) override;
  void IlluminationOff() override;
  void WriteRegister(int reg, int bank, int value) override;
  int ReadRegister(int reg) override;
  void RequestCameraStatus() override;
  void RequestRestart() override;
  void ApplySoftReset() override;
  void SendNumericRequest(int value) override;
  void UpdateBlockingMask() override;
  void ClearBlockingMask() override;
  void EnableBlockingMask() override;
  void DisableBlockingMask() override;
  void SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                               int32_t last) override;
  int SendCommandPacket(const uint8_t* data, int32_t length) override;

  // Sends frame rate, exposure and illumination intensity, each only when it
  // changed, after fitting them to the device's limits; a changed rate is
  // then told to the camera manager (outside the timing lock).
  virtual void ApplyTiming();
  // The illumination intensity the sensor tolerates at a rate and exposure.
  virtual int LimitIntensity(float rate, int exposureUs, int intensity) const;

  // ---- frames
  void ProcessFramePacket(const uint8_t* data, int32_t length, uint64_t firstTicks,
                          uint64_t lastTicks) override;
  void DecodeSegmentPacket(Frame& frame, const uint8_t* data, int32_t length) override;
  void DecodeGrayscalePacket(Frame& frame, const uint8_t* data, int32_t length) override;
  void DecodePrecisionPacket(Frame& frame, const uint8_t* data, int32_t length) override;
  void DecodeMJPEGPacket(Frame& frame, const uint8_t* data, int32_t length) override;
  void DecodeObjectPacket(Frame& frame, const uint8_t* data, int32_t length) override;
  void DecodeVideoPacket(Frame& frame, const uint8_t* data, int32_t length) override;
  // Objects with labels (frame type 0x1015).
  void DecodeObjectPacketWithExtras(Frame& frame, const uint8_t* data, int32_t length) override;
  void ParseSegments(Frame& frame, const uint8_t* words, int32_t length) override;
  void CopyGrayscaleImage(Frame& frame, const uint8_t* pixels, int32_t length) override;
  void ParseObjects(Frame& frame, const uint8_t* records, int32_t length) override;
  void ParseExtraObjects(Frame& frame, const uint8_t* records, int32_t length) override;
  void DecompressMJPEG(Frame& frame) override;
  int PixelWeight(int value) const override;

  // ---- other operations
  void OnExtendedInfo(const uint8_t* data, int32_t length) override;
  std::string ExtendedInfo() const override;
  void ReportTestText(const std::string& text) override;
  int JPEGFileSize(const Frame& frame) override;
  int WriteJPEGFile(const Frame& frame, uint8_t* out, int32_t capacity) override;
  bool CheckFrameTiming(int frameIdByte) override;

  // ---- hardware time (the revisions that answer SupportsHardwareTimeInfo)
  // Asks the device for its time; value is echoed in the reply. False, and
  // nothing queued, on a revision without hardware time.
  bool QueryHardwareTime(uint64_t& value) override;
  bool QueryHardwareTimeInfo(const uint8_t* request48) override;
  void ApplyQueryHardwareTimeInfo(const uint8_t* request48) override;
  bool OnHardwareTimeInfo(const cStopwatch& timer, const uint8_t* data, int32_t length,
                          int32_t kind) override;
  // The last hardware time the device reported. Kind 1 (QueryHardwareTime)
  // fills Seconds and Value, other kinds the reply's words at 4 to 36.
  struct sHardwareTime {
    bool Valid = false;
    int32_t Kind = 0;
    double Seconds = 0;
    uint32_t Value = 0;
    uint32_t Words[9] = {};
    double ElapsedSeconds = 0;
  };
  sHardwareTime LastHardwareTime() const;

  // Whether a replacement FPGA image was uploaded, and how much it differs.
  int TestTextCount(bool success) const { return success ? mTestSuccess : mTestFail; }

  // The bring-up step the device did not acknowledge ("camera firmware
  // upload", "FPGA configuration upload" or "settings"); empty while none
  // has failed.
  std::string BringUpFailure() const;
  // How long the device may leave every sent command unacknowledged during
  // bring-up before the camera gives it up. Several resend intervals, so that
  // a lossy link still gets through.
  static constexpr double kBringUpStallSeconds = 20.0;

 protected:
  static constexpr int kSensorSize = 832;

  // Sends one 8-byte command: Type and a 32-bit value.
  void SendValueCommand(uint16_t type, int32_t value);
  // How an image goes out: its chunks or only its begin and end datagrams,
  // the image index in the high byte of each Code, and the largest FPGA
  // image the begin datagram announces as small.
  struct sUploadForm {
    bool SendChunks = true;
    int32_t ImageIndex = 0;
    int32_t SmallImageBytes = kSmallFPGAImageBytes;
    // The end datagram names the image's length and the chunks sent; when
    // false those fields stay zero.
    bool EndCarriesTotals = true;
  };
  // Sends an image in the upload protocol of the given command type.
  void Upload(uint16_t type, const std::string& bytes, const sUploadForm& form);
  void Upload(uint16_t type, const std::string& bytes) { Upload(type, bytes, sUploadForm()); }
  // Waits until the device has acknowledged every command sent to it so far.
  // False when the camera stops or is lost meanwhile, and when the device
  // acknowledges nothing for kBringUpStallSeconds: the camera then says
  // which step failed and gives the device up.
  bool AwaitAcknowledgements(const char* step);
  // A frame from the pool for a datagram that carries a whole frame. When the
  // pool is empty the application keeps no pace: the queued frames are stale
  // and go back first. Null when none is free even then.
  std::shared_ptr<Frame> TakeFrameDroppingStale();
  // Ends a frame decoded from one whole datagram: arrival ticks, finishing,
  // the frame-built notice, and delivery unless ShouldDeliverFrame refuses
  // it. The frame keeps the datagram when raw packets are kept; otherwise it
  // keeps the payload the decoder stored in it only when keepPayload is set
  // (a picture decompressed on demand).
  void DeliverDatagramFrame(std::shared_ptr<Frame> frame, const uint8_t* data, int32_t length,
                            uint64_t firstTicks, uint64_t lastTicks, bool keepPayload = false);
  // Bits per pixel of the grayscale images the device sends.
  virtual int GrayscaleBitDepth() const { return 8; }
  // Replaces the assembler of every frame type but grayscale by one holding
  // frames of up to capacity bytes. Only before an input is attached.
  void ReplaceDefaultAssembler(int32_t capacity);
  // The model name shown before the serial text, chosen by the variant.
  virtual std::string ModelName() const;
  // The camera firmware and FPGA images of this revision.
  virtual int ImageRevision() const { return 11; }

  // Decoding shared by the frame types.
  void ParseFrameHeader(Frame& frame, const uint8_t* data, int32_t length, int mode,
                        bool setWindow);
  // Reads the header window into the frame when it lies on the sensor;
  // false (frame corrupt) otherwise.
  bool ReadWindow(Frame& frame, const uint8_t* data, float scale, int decimation);

  // Queues a hardware time request of the given kind.
  void QueueHardwareTimeQuery(const uint8_t* request48, int32_t kind);

  // Under the timing lock: the sends of ApplyTiming. The rate sent when it
  // changed, else 0.
  int SendTiming();

  std::mutex mTimingLock;
  float mLastSentRate = -1.0f;
  float mLastSentExposure = -1.0f;
  int mLastSentIntensity = -1;
  std::atomic<int> mExternalSyncRateDivisor{1};
  std::atomic<bool> mPayloadSuppression{false};
  std::atomic<int> mIlluminationCode{3};
  std::atomic<int> mIlluminationPercent{100};
  std::atomic<uint8_t> mOptionByte{0};
  std::atomic<int> mAnnouncedRevision{11};
  // The video mode the device was last given (none after bring-up).
  std::atomic<int> mSentVideoMode{kNoVideoMode};
  const int mBlockingSupport;

 private:
  // Tells the camera manager that this camera's requested sync rate no
  // longer counts.
  void WithdrawFromManager();
  // Routes one datagram that is not a reply or a status report.
  void RouteDatagram(const uint8_t* data, int32_t length, uint64_t ticks);
  void AssembleFragment(const uint8_t* data, int32_t length, uint64_t ticks);

  // Frame assembly (receive thread only).
  std::unique_ptr<cFrameAssembler> mDefaultAssembler;
  std::unique_ptr<cFrameAssembler> mGrayscaleAssembler;
  cSteadyClock mClock;
  cStopwatch mSinceLastFrame{mClock};
  bool mHadFrame = false;

  // Decompresses a scan into the frame's image: through the camera's
  // modules, else the camera's own decoder.
  void DecompressScan(const uint8_t* jpeg, int32_t bytes, Frame& frame);
  // The receive thread decodes frames while applications decompress frames
  // kept compressed: the decoder's buffers are shared, so one at a time.
  std::mutex mMJPEGLock;
  cModuleIJGDecompressor mMJPEG;

  std::atomic<float> mLinkValue{0.0f};
  std::atomic<int> mStatusLevel{0};
  std::atomic<bool> mStatusFlag{false};
  mutable std::mutex mInfoLock;
  std::vector<uint8_t> mExtendedInfo;
  mutable std::mutex mBringUpLock;
  std::string mBringUpFailure;
  mutable std::mutex mHardwareTimeLock;
  sHardwareTime mHardwareTime;
  int mTestSuccess = 0;
  int mTestFail = 0;
};

}  // namespace CameraLibrary
