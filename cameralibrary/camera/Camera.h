#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/camera/AttachmentList.h"
#include "cameralibrary/camera/CommandQueue.h"
#include "cameralibrary/camera/DataRateMeter.h"
#include "cameralibrary/camera/HealthMonitor.h"
#include "cameralibrary/camera/SyncSettings.h"
#include "cameralibrary/frames/BlockingMask.h"
#include "cameralibrary/frames/FrameSource.h"
#include "cameralibrary/frames/ObjectModeSettings.h"
#include "cameralibrary/frames/Synchronizer.h"
#include "cameralibrary/frames/Window.h"
#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/transport/Input.h"

namespace CameraLibrary {

namespace Core {
class cSerializer;
}

class Bitmap;
class cCameraHost;
class Frame;
class cBlockControlBase;
class cCameraCommand;
class cCameraListener;
class cCameraModule;

// A camera's identity: made from a sequential UUID when the object is built,
// compared as a pair. The key by which the application asks for a camera.
struct sCameraIdentity {
  uint64_t First = 0;
  uint64_t Second = 0;
  bool operator==(const sCameraIdentity&) const = default;
  // The 16 bytes as health records and camera lists carry them.
  void ToBytes(uint8_t bytes[16]) const;
  static sCameraIdentity FromBytes(const uint8_t bytes[16]);
};

// Camera states.
enum eCameraState : int {
  kStateUninitialized = 0,
  kStateLoadingFirmware = 1,
  kStateInitializingFPGA = 2,
  kStateInitializingSettings = 3,
  kStateInitialized = 6,
  kStateDisconnected = 7,  // final
  kStateShutdown = 8,
};

// The display name of a state number.
const char* StateName(int state);

// The base of every device object: the listener of one transport input, its
// identity and state, the command queues and command thread that talk to the
// device, the frame pool, the health monitor and the settings. The base
// sends nothing to a device: the USB dialogue lives in cUsbCamera
// (devices/usb), the network one in CameraRev11 (devices/network), and each
// device family overrides what its hardware does differently.
//
// Cameras are made with MakeCamera (core/CameraLifetime.h), whose references
// stop the camera's threads before anything of it is destroyed.
//
// Threads: settings are changed from the application's thread and queued as
// commands; only the command thread talks to the device; input callbacks
// arrive on the transport's threads and touch only the reply queue, the frame
// path and flags.
//
// Locks, in the order in which they may be taken (one is only ever taken
// while holding nothing, or only locks above it):
//   1. the decoding lock of a USB camera, held while a packet is decoded and
//      delivered (two pipe readers may deliver to one camera);
//   2. the MJPEG decoder lock of a class that owns a decoder;
//   3. the frame pool's locks (Synchronizer; never held together);
//   4. leaf locks, under which no other lock is taken and nothing outside
//      the camera is called: the text, window, object-mode, frame-timer and
//      timing locks, the command queues' locks, the attachment lists' locks
//      and the health monitor's lock.
// Modules and listeners are called with no attachment-list lock held, so
// they may use the camera freely. A camera never calls the manager while it
// holds one of the camera's locks. The manager calls cameras without its
// camera-set or rates lock held (it walks copies); the locks it may hold
// then, those of a scan or of applying sync settings, are never taken by a
// camera's calls into the manager.
class Camera : public cInputListener, public cFrameSource, protected Window {
 public:
  static constexpr int kNoVideoMode = 100;
  // Text fields hold at most this many characters, terminator included.
  static constexpr size_t kTextCapacity = 128;

  Camera();
  // Stops the threads and closes the input if MakeCamera's release has not
  // done so already (a camera made some other way, as tests do).
  ~Camera() override;
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Joins the camera to its manager (clock, notifications). Called once,
  // before the input is attached.
  void SetManager(cCameraHost* manager);
  cCameraHost* Manager() const { return mManager.load(); }
  // For cameras used without a manager: the clock that stamps frames and
  // health reports and times the quiet periods.
  void SetClock(const cClock* clock);

  // ======================================================== virtual slots
  // ---- cInputListener
  void OnDataReceived(const uint8_t* data, int32_t length) override;
  void OnControlReceived(const uint8_t* data, int32_t length) override;
  void OnInputNotice(const uint8_t* notice, int32_t length) override;
  void OnInputLost() override;
  void OnConfiguration(const cVirtualConfigurationData& configuration) override;
  void OnHostControllerError() override;
  void OnLinkValue(float value) override;
  void OnCommandSent(uint64_t token) override;
  // ---- cFrameSource
  sFrameOrigin FrameOrigin() const override;
  void FrameImageSize(int& width, int& height) const override;
  double FrameClockNow() const override { return ManagerClockNow(); }
  bool DecompressesOnDemand() const override { return DecompressOnDemand(); }
  const cBlockingMask* ObjectFilterMask() const override {
    return FilterMaskedObjects() ? mBlockingMask.get() : nullptr;
  }
  virtual void Reserved10() {}
  virtual void SetIntensity(int value);

  virtual void SetShutterDelay(int value);
  virtual void SetStrobeOffset(int value);
  virtual void SetFrameRate(int rate);
  virtual int FrameRate() const { return mFrameRate.load(); }
  virtual void SetFrameDecimation(int value);
  virtual int FrameDecimation() const { return mFrameDecimation.load(); }
  virtual int ShutterDelay() const { return mShutterDelay.load(); }
  virtual int StrobeOffset() const { return 0; }
  virtual int Intensity() const { return mIntensity.load(); }
  virtual bool IsVideoTypeSupported(int mode) const { return mode == 0; }
  virtual bool IsSynchronizedMode(int /*mode*/) const { return true; }
  virtual int CameraID() const { return mCameraIDValue.load(); }

  virtual bool HasCameraID() const { return mHasCameraIDFlag.load(); }
  virtual std::string ExtendedInfo() const { return std::string(); }
  virtual void SetIRFilter(bool on);
  virtual bool IRFilter() const { return mIRFilter.load(); }
  virtual bool IsFilterSwitchAvailable() const { return false; }
  virtual bool CapabilityFlagA() const { return false; }
  virtual bool CapabilityFlagB() const { return false; }
  virtual int RevisionValueA() const { return mRevisionValueA; }
  virtual bool CapabilityFlagC() const { return false; }
  virtual int RevisionValueB() const { return 0; }
  virtual void SetHighPowerMode(bool /*on*/) {}
  virtual bool HighPowerMode() const { return false; }

  virtual bool IsHighPowerModeAvailable() const { return false; }
  virtual bool CapabilityFlagD() const { return false; }
  virtual int ActualFrameRate() const { return NativeFrameRate(); }
  virtual int IlluminationLevel() const { return mIlluminationLevel.load(); }
  virtual bool CapabilityFlagE() const { return false; }
  virtual int RevisionValueC() const { return 0; }
  virtual bool CapabilityFlagF() const { return false; }
  virtual void SetContinuousIR(bool /*on*/) {}
  virtual bool ContinuousIR() const { return mContinuousIR.load(); }
  virtual void SetRinglightEnabledWhileStopped(bool /*on*/) {}
  virtual bool RinglightEnabledWhileStopped() const { return false; }
  virtual void Reserved47() {}

  // Lens distortion parameters, where a device stores them.
  virtual bool GetDistortionModel(float* /*parameters*/, int32_t /*count*/) const { return false; }
  virtual void SetWindow(int left, int top, int right, int bottom);
  virtual bool DefaultFrameRateBelowMaximum() const {
    return DefaultFrameRate() < MaximumFrameRate();
  }
  virtual void DefaultWindow(int& left, int& top, int& right, int& bottom) const;
  virtual int LightRingCount() const { return 0; }
  // levels holds three values (red, green, blue) per light.
  virtual void SetLightRing(int /*count*/, const int* /*levels*/) {}
  virtual void SetLightRingColor(int red, int green, int blue);
  virtual bool CapabilityFlagG() const { return true; }
  virtual void UpdateBlockingMask();
  virtual int RevisionValueD() const { return 56; }
  virtual double ImagerWidthMM() const { return 0; }
  virtual double ImagerHeightMM() const { return 0; }

  virtual double FocalLengthMM() const { return 0; }
  virtual int NativeFrameRate() const { return FrameRate(); }
  virtual int ImagerWidth() const { return mImagerWidthValue.load(); }
  virtual int ImagerHeight() const { return mImagerHeightValue.load(); }
  virtual int State() const { return mState.load(); }
  virtual bool HasNoTransport() const { return mInput.load() == nullptr; }
  // Lends the input to this camera and queues the first commands.
  virtual void AttachInput(cInputBase* input);
  virtual bool IsCamera() const { return true; }
  virtual void Reserved68() {}
  virtual bool IsHub() const { return false; }
  virtual bool IsUSB() const { return true; }
  virtual bool IsEthernet() const { return false; }

  virtual bool IsMultiImager() const { return false; }
  virtual bool IsSyncDevice() const { return false; }
  virtual bool IsBaseUnit() const { return false; }
  // The settings record this device would apply by default.
  virtual void SyncSettings(CameraLibrary::SyncSettings& settings) const;
  // Size of the frames the camera sends in the given mode.
  virtual void ImageSize(int mode, int& width, int& height, float& scale) const;
  virtual void SetSendFramePayload(bool /*send*/) {}
  virtual bool SendsFramePayload() const { return true; }
  virtual bool HasLinkValue() const { return false; }
  virtual float LinkValue() const { return 0; }
  virtual bool HasStatusLevel() const { return false; }
  virtual int StatusLevel() const { return 0; }
  virtual bool StatusFlag() const { return false; }

  virtual void Reserved84() {}
  virtual int MinimumExposure() const { return 1; }
  virtual int MaximumExposure() const { return 399; }
  virtual int MinimumFrameRate() const { return 25; }
  virtual int MaximumFrameRate() const { return 100; }
  virtual int DefaultFrameRate() const { return MaximumFrameRate(); }
  virtual bool IsFrameRateValid(int /*rate*/) const { return true; }
  virtual int MinimumThreshold() const { return 0; }
  virtual int MaximumThreshold() const { return 255; }
  virtual int MinimumIntensity() const { return 0; }
  virtual int MaximumIntensity() const { return 15; }
  virtual int MaximumFullFrameRate() const { return MaximumFrameRate(); }

  virtual bool SetTextParameter(const std::string& /*name*/, const std::string& /*value*/) {
    return false;
  }
  virtual bool SetParameter(const std::string& /*name*/, float /*value*/) { return false; }
  virtual int StorageCapacity() const { return 0; }
  virtual bool ReadStorageFile(const std::string& /*name*/, Core::cSerializer& /*target*/) {
    return false;
  }
  virtual int ReadStorageFileToBuffer(const std::string& /*name*/, uint8_t* /*buffer*/,
                                      int32_t /*length*/) {
    return 0;
  }
  virtual bool WriteStorageFile(const std::string& /*name*/, const Core::cSerializer& /*source*/) {
    return false;
  }
  virtual bool WriteStorageFileFromBuffer(const std::string& /*name*/, const uint8_t* /*data*/,
                                          int32_t /*length*/) {
    return false;
  }
  virtual bool IsColorCamera() const { return false; }
  virtual void SetColorMatrix(const float* /*values12*/) {}
  virtual void SetColorGamma(float /*gamma*/) {}
  virtual void SetColorPrescalar(float /*a*/, float /*b*/, float /*c*/, float /*d*/) {}
  virtual void SetColorCompression(int /*mode*/, float /*quality*/, float /*rate*/) {}

  // Twelve values, row by row; the identity in the base.
  virtual void ColorMatrix(float* values12) const;
  virtual float ColorGamma() const { return 1.0f; }
  virtual void ColorPrescalar(float& a, float& b, float& c, float& d) const;
  virtual int ColorCompressionMode() const { return 0; }
  virtual float ColorCompressionQuality() const { return 0; }
  virtual float ColorCompressionRate() const { return 0; }
  virtual int ColorResolutionCount() const { return 0; }
  virtual int ColorResolution() const { return 0; }
  virtual void ColorResolutionSize(int /*index*/, int& width, int& height) const {
    width = 0;
    height = 0;
  }
  virtual void SetColorResolution(int /*index*/) {}
  virtual bool QueryHardwareTime(uint64_t& /*value*/) { return false; }
  virtual bool SupportsHardwareTime() const { return false; }

  virtual void SetColorEnhancement(const float* /*values6*/) {}
  virtual void ColorEnhancement(float* values6) const;
  // One frame packet from the device.
  virtual void ProcessFramePacket(const uint8_t* /*packet*/, int32_t /*length*/,
                                  uint64_t /*arrivalTicks*/, uint64_t /*arrivalTicks2*/) {}
  virtual bool QueryHardwareTimeInfo(const uint8_t* /*request48*/) { return false; }
  virtual bool SupportsHardwareTimeInfo() const { return false; }
  virtual bool SupportsCameraIDAssignment() const { return false; }
  virtual bool CheckFrameTiming(int /*frameIdByte*/) { return true; }
  virtual int JPEGFileSize(const Frame& /*frame*/) { return 0; }
  virtual int WriteJPEGFile(const Frame& /*frame*/, uint8_t* /*out*/, int32_t /*capacity*/) {
    return 0;
  }
  virtual bool IsSupported() const { return true; }
  // Clamps the caller's record in place, then stores and queues it when it
  // differs from the current settings.
  virtual void SetObjectModeSettings(sObjectModeSettings& settings);
  virtual sObjectModeSettings ObjectModeSettings() const;

  virtual const int* ColorResolutionTable() const { return nullptr; }
  virtual int ColorResolutionTableSize() const { return 0; }
  virtual int RevisionValueE() const { return 0; }
  virtual int ImagerIndex() const { return 3; }
  virtual void ReportTestText(const std::string& /*text*/) {}
  // Decodes a packet handed over as a recorded packet instead of live bytes.
  virtual void BuildFrame(const uint8_t* /*packet*/, int32_t /*length*/) {}
  virtual int RevisionValueF() const { return 4; }
  virtual int SendCommandPacket(const uint8_t* data, int32_t length);
  virtual void DecodeSegmentPacket(Frame& /*frame*/, const uint8_t* /*packet*/,
                                   int32_t /*length*/) {}
  virtual void DecodeGrayscalePacket(Frame& /*frame*/, const uint8_t* /*packet*/,
                                     int32_t /*length*/) {}
  virtual void DecodeObjectPacket(Frame& /*frame*/, const uint8_t* /*packet*/, int32_t /*length*/) {
  }
  virtual void DecodeVideoPacket(Frame& /*frame*/, const uint8_t* /*packet*/, int32_t /*length*/) {}

  virtual void DecodeTimingPacket(Frame& /*frame*/, const uint8_t* /*data*/, int32_t /*length*/) {}
  virtual void DecodeBasePacket(Frame& /*frame*/, const uint8_t* /*data*/, int32_t /*length*/) {}
  virtual void DecodeObjectPacketWithExtras(Frame& /*frame*/, const uint8_t* /*data*/,
                                            int32_t /*length*/) {}
  virtual void ParseSegments(Frame& /*frame*/, const uint8_t* /*payload*/, int32_t /*length*/) {}
  virtual void CopyGrayscaleImage(Frame& /*frame*/, const uint8_t* /*payload*/,
                                  int32_t /*length*/) {}
  virtual void ParseObjects(Frame& /*frame*/, const uint8_t* /*payload*/, int32_t /*length*/) {}
  virtual void Reserved150() {}
  virtual void ParseExtraObjects(Frame& /*frame*/, const uint8_t* /*payload*/, int32_t /*length*/) {
  }
  virtual void DecodePrecisionPacket(Frame& /*frame*/, const uint8_t* /*packet*/,
                                     int32_t /*length*/) {}
  virtual void DecodeMode5Packet(Frame& /*frame*/, const uint8_t* /*packet*/, int32_t /*length*/) {}
  virtual void DecodeMJPEGPacket(Frame& /*frame*/, const uint8_t* /*packet*/, int32_t /*length*/) {}
  // Decodes an MJPEG payload the frame kept for later; nothing in the base.
  void DecompressMJPEG(Frame& /*frame*/) override {}

  // Decodes the frame's compressed picture straight into pixels: width x
  // height visible pixels in rows of length / height bytes.
  virtual bool DecompressVideo(Frame& /*frame*/, uint8_t* /*pixels*/, int32_t /*width*/,
                               int32_t /*height*/, int32_t /*length*/) {
    return false;
  }
  virtual void OnColorFrameEvent() {}
  virtual void DecodeMode3Packet(Frame& /*frame*/, const uint8_t* /*packet*/, int32_t /*length*/) {}
  virtual void BuildFrameFromSource() {}
  bool ShouldDeliverFrame(const Frame& frame) const override;
  // The command thread's body: the base (USB) loop of cCommandLoop.
  virtual void CommandThread(const std::atomic<bool>& stop);
  // Checksum of an FPGA image as the device computes it.
  virtual uint32_t ImageChecksum(const uint8_t* data, int32_t length) const;
  virtual void SendNumericRequest(int /*value*/) {}
  virtual void WriteRegister(int /*reg*/, int /*bank*/, int /*value*/) {}
  // Reads a device register; 0 when no reply came within 200 ms. A read
  // given up is taken off the queues, so no later reply is matched to it.
  virtual int ReadRegister(int reg);
  // Sends control bytes through the input; the bytes accepted.
  virtual int SendControlData(const uint8_t* data, int32_t length);
  // Hands a command to the input, tracked when it is the datagram of a
  // command that awaits a reply; the bytes accepted.
  int SendToInput(const uint8_t* data, int32_t length);
  virtual void SendNumericPacket(int /*value*/) {}

  virtual void LoadFPGA() {}
  virtual void ApplySoftReset() {}
  virtual void RequestRestart() {}
  int PixelWeight(int value) const override { return value; }
  virtual bool LoadFirmwareFile(const std::string& /*path*/) { return false; }
  virtual bool FrameRateLocked() const { return true; }
  virtual void SetFrameRateLocked(bool /*locked*/) {}
  virtual void SetExternalSyncRateDivisor(int /*divisor*/) {}
  virtual int ExternalSyncRateDivisor() const { return 1; }
  virtual void SetActivePatternBitDepth(int /*depth*/) {}
  virtual void UpdateActiveTagFlags(int /*a*/, int /*b*/) {}
  virtual void EnableClockOutput(bool /*on*/, int /*value*/) {}

  virtual void LoadFirmware() {}
  // Brings the device's settings to the camera's defaults (state 3).
  virtual void InitializeSettings();
  // Sets the imager size, window and model name from the device identity.
  virtual void IdentifyModel();
  virtual void StorageWriteChunk(int32_t /*address*/, const uint8_t* /*data*/, int32_t /*length*/) {
  }
  virtual void StorageReadChunk(int32_t /*address*/, int32_t /*length*/) {}
  virtual void LoadSyncSettings(const CameraLibrary::SyncSettings& /*settings*/) {}
  virtual void ApplySyncSettings(const CameraLibrary::SyncSettings& /*settings*/,
                                 const CameraLibrary::SyncSettings& /*previous*/) {}
  virtual void RevisionOperationA() {}
  virtual void WriteImagerRegister(int /*reg*/, int /*value*/) {}
  virtual void RevisionOperationB() {}
  virtual void RequestConfigData() {}
  // The device's configuration record (class byte first).
  virtual void OnConfigReply(const uint8_t* /*record*/, int32_t /*length*/) {}

  virtual void RequestCameraStatus() {}
  // The device's status record (class byte first).
  virtual void OnStatusReply(const uint8_t* /*record*/, int32_t /*length*/) {}
  virtual void RequestFirmwareVersion() {}
  virtual void OnFirmwareVersion(const uint8_t* /*data*/, int32_t /*length*/) {}
  virtual void OnStatusReply2() {}
  virtual void OnFirmwareVersion2() {}
  virtual void OnFPGAValidateResult(const uint8_t* /*record*/, int32_t /*length*/) {}
  virtual void OnImagerValidateResult(const uint8_t* /*record*/, int32_t /*length*/) {}
  // Whether the device runs the expected FPGA image.
  virtual bool ValidateFPGA(const uint8_t* /*record*/, int32_t /*length*/) { return false; }
  virtual void QueueInitializeCamera();
  virtual void QueueInitializeCameraAgain();
  virtual bool InputStopDataReader();

  virtual bool InputRestartDataReader();
  virtual void Reserved205() {}
  virtual void Reserved206() {}
  virtual void Reserved207() {}
  virtual void Reserved208() {}
  virtual void RevisionOperationC(int /*a*/, bool /*on*/) {}
  virtual void RevisionOperationD(int /*value*/) {}
  virtual void RevisionOperationE(int /*value*/) {}
  virtual void RevisionOperationF(int /*value*/) {}
  virtual void ApplyContinuousIR(bool /*on*/) {}
  virtual void RevisionOperationG() {}
  virtual void ApplyCameraID(int /*id*/) {}

  virtual void OpenInput(int mode);
  virtual void Start();
  virtual void Stop(bool flag);
  // Stops the camera for good: illumination off and the numeric display
  // cleared through the command thread (waiting a bounded time for them to
  // reach the device), command thread stopped, input detached and closed,
  // state 7.
  virtual void Shutdown();
  virtual void ApplyNumeric(bool /*on*/, int /*value*/) {}
  virtual void RequestRegister(int /*reg*/) {}
  virtual void RevisionOperationH() {}
  virtual void OnExtendedInfo(const uint8_t* /*data*/, int32_t /*length*/) {}
  virtual void ApplyBlockingMaskChunk(int32_t /*index*/, int32_t /*bits*/) {}
  virtual void ClearBlockingMask() {}
  virtual void EnableBlockingMask() {}
  virtual void DisableBlockingMask() {}

  virtual void SendBlockingUpdateChunk(int32_t /*chunk*/, const uint8_t* /*data*/,
                                       int32_t /*length*/, int32_t /*last*/) {}
  // A hardware-time reply; true when accepted.
  virtual bool OnHardwareTimeInfo(const cStopwatch& /*timer*/, const uint8_t* /*data*/,
                                  int32_t /*length*/, int32_t /*kind*/) {
    return true;
  }
  virtual void ApplyQueryHardwareTimeInfo(const uint8_t* /*request48*/) {}
  virtual void ApplyExternalSyncRateDivisor(int /*value*/) {}
  virtual void ApplyPayloadSuppression(bool /*on*/) {}
  virtual void SetImagerMode(int mode);
  virtual void ApplyHighPowerMode(bool /*on*/) {}
  virtual void ImagerSetup() {}
  virtual void SetIlluminationLevel(int /*percent*/) {}
  virtual void VideoOn() {}
  virtual void ApplyTurnVideoOff(int /*value*/) {}
  virtual void StartReadout() {}

  virtual void ApplyExposure(int value);
  virtual void ApplyThreshold(int value);
  virtual void ApplyIntensity(int value);
  virtual void ApplyShutterDelay(int /*value*/) {}
  virtual void ApplyStrobeOffset(int /*value*/) {}
  virtual void ApplyRinglightEnabledWhileStopped(bool /*on*/) {}
  virtual void ApplyStrobeLength(int /*value*/) {}
  virtual void ApplyVideoType(int mode);
  virtual void ApplyRevisionValueA() {}
  virtual void IlluminationOff();
  virtual void ApplyFrameRate(int rate);
  virtual void ApplyFrameDecimation(int value);

  virtual void ApplyGrayscaleDecimation(int value);
  virtual void ApplyWindow(int left, int top, int right, int bottom);
  virtual bool IsCommandQueueEmpty() const;
  virtual void SetCameraID(int /*id*/) {}
  virtual void ApplyIRFilter(bool /*on*/) {}
  virtual void ApplyEthernetOptionA(bool /*on*/) {}
  virtual void Reserved258() {}
  virtual void Reserved259() {}
  virtual void Reserved260() {}
  virtual void Reserved261() {}
  virtual void Reserved262() {}
  virtual void ApplyObjectModeSettings(const sObjectModeSettings& /*settings*/) {}

  virtual void ApplyActivePatternBitDepth(int /*value*/) {}
  virtual void ApplyActiveTagFlags(int /*a*/, int /*b*/) {}
  virtual void ApplyClockOutput(bool /*on*/, int /*value*/) {}
  virtual void Reserved267() {}
  virtual void Reserved268() {}
  virtual int MapLightLevel(int /*channel*/, int value) const { return value; }
  // Derives the current window from the requested one and the decimation.
  virtual void UpdateWindow();
  virtual bool CheckPacketCRC(const uint8_t* /*packet*/, int32_t /*length*/) { return false; }
  virtual bool CheckGrayscalePacketSize(const uint8_t* /*packet*/, int32_t /*length*/) {
    return false;
  }
  virtual int FrameIDOffset() const { return 0; }

  // ======================================================== identity
  sCameraIdentity Identity() const { return mIdentity; }
  std::string Name() const;
  void SetName(const std::string& name);
  std::string SerialText() const;
  void SetSerialText(const std::string& text);
  // The serial with bits 28 and 29 cleared.
  uint32_t Serial() const { return mSerial.load(); }
  void SetSerial(uint32_t serial) { mSerial.store(serial & kSerialMask); }
  std::string Location() const;
  // What a USB camera is plugged into: 0 (from construction) not one of our
  // hubs, 1 one of our hubs, 2 a newer one. DetectUpstreamHub asks the
  // camera's USB input; the USB families call it while initialising.
  int32_t UpstreamHubKind() const { return mUpstreamHubKind.load(); }
  void DetectUpstreamHub();
  // The model byte (byte 6 of the device's configuration record).
  uint8_t Revision() const { return mRevision.load(); }
  uint8_t HardwareRevision() const { return mHardwareRevision.load(); }
  uint8_t ModelVariant() const { return mModelVariant.load(); }
  void SetModelVariant(uint8_t variant) { mModelVariant.store(variant); }
  uint8_t IdentityByte7() const { return mIdentityByte7.load(); }
  uint8_t InterfaceByte() const { return mInterfaceByte.load(); }
  int TransportType() const { return mTransportType.load(); }

  // ======================================================== state
  // Moves to state; 7 is final. Tells the manager of 6 and 7.
  void SetState(int state);
  bool IsDisconnected() const { return State() == kStateDisconnected; }
  bool IsInitialized() const { return State() == kStateInitialized; }
  void MarkInitialized();
  bool IsStarted() const { return mStarted.load(); }

  // ======================================================== settings
  void SetExposure(int value);
  int Exposure() const { return mExposure.load(); }
  void SetThreshold(int value);
  int Threshold() const { return mThreshold.load(); }
  void SetVideoType(int mode);
  int VideoMode() const { return mVideoMode.load(); }
  // Sets the video mode without sending anything to the device.
  void StoreVideoMode(int mode) { mVideoMode.store(mode); }
  void SetNumeric(bool on, int value);
  int GrayscaleDecimation() const { return mGrayscaleDecimation.load(); }
  Window RequestedWindow() const;
  // The window of the frames the device sends now.
  Window CurrentWindow() const;
  int ImagerMode() const { return mImagerMode.load(); }
  int ObjectColour() const { return mObjectColour; }

  // ======================================================== flags
  bool TextOverlay() const { return mTextOverlay.load(); }
  void SetTextOverlay(bool on) { mTextOverlay.store(on); }
  bool ObjectLabels() const { return mObjectLabels.load(); }
  void SetObjectLabels(bool on) { mObjectLabels.store(on); }
  bool DeliverEmptyFrames() const { return mDeliverEmptyFrames.load(); }
  void SetDeliverEmptyFrames(bool deliver) { mDeliverEmptyFrames.store(deliver); }
  bool DeliverCorruptFrames() const { return mDeliverCorruptFrames.load(); }
  bool DecompressOnDemand() const { return mDecompressOnDemand.load(); }
  void SetDecompressOnDemand(bool onDemand) { mDecompressOnDemand.store(onDemand); }
  bool FilterMaskedObjects() const { return mFilterMaskedObjects.load(); }
  // Whether frames drop the objects that lie on blocked blocks of the
  // camera's blocking mask (on by default).
  void SetFilterMaskedObjects(bool filter) { mFilterMaskedObjects.store(filter); }
  bool CustomBitstream() const { return mCustomBitstream.load(); }
  double CustomBitstreamRatio() const { return mCustomBitstreamRatio.load(); }
  bool StartupOption() const { return mStartupOption; }
  // The camera's blocking-mask control; none in the base.
  const cBlockControlBase* BlockingMask() const { return mBlockControl; }
  cBlockControlBase* BlockingMask() { return mBlockControl; }

  // ======================================================== services
  HealthMonitor& Health() { return mHealth; }
  // Seconds on the camera manager's clock; 0 without one.
  double ManagerClockNow() const;
  // Seconds since the last frame packet (or since Start).
  double SecondsSinceLastPacket() const;
  void RestartFrameTimer();

  // ======================================================== input
  // Forgets the input (clearing its listener) and returns it.
  cInputBase* DetachInput();
  cInputBase* Input() const { return mInput.load(); }

  // ======================================================== commands
  // Queues a command for the command thread; the reference lets the caller
  // wait for it. Once the command thread has stopped for good, the command
  // is completed at once without data instead.
  std::shared_ptr<cCameraCommand> QueueCommand(std::shared_ptr<cCameraCommand> command);
  // Polls the command every 10 ms until it is complete or limitMs passed.
  bool WaitForCommand(const std::shared_ptr<cCameraCommand>& command, int limitMs);
  int QueuedCommandCount() const { return mCommands.Count(); }
  bool IsCommandThreadRunning() const { return mCommandThread.IsRunning(); }
  // Whether the caller runs on one of the camera's own threads: its command
  // thread or a reader thread of its input.
  bool IsOnOwnThread() const;
  // Called by the command thread at idle moments: after a host controller
  // error, waits 50 ms and restarts the input's data reader (unless the
  // camera is disconnected or restarts are disabled).
  void ServiceRestartRequest();

  // ======================================================== frames
  std::shared_ptr<Frame> GetNextFrame();
  std::shared_ptr<Frame> GetLatestFrame();
  void DiscardQueuedFrames();
  bool AllFramesReturned() const;
  float DataRate() const;
  uint32_t LastFrameID() const { return mLastFrameID.load(); }
  void SetLastFrameID(uint32_t id) { mLastFrameID.store(id); }

  // ======================================================== modules, listeners
  // Attaches a module (calling its attach hook) and discards the frames
  // waiting in the delivery queue.
  void AddModule(cCameraModule* module);
  // Detaches a module; calls into it under way on other threads finish
  // first, so the module may be destroyed once this returns.
  void RemoveModule(cCameraModule* module);
  void AddListener(cCameraListener* listener);
  void RemoveListener(cCameraListener* listener);
  // Lets every attached module draw over a drawn frame, in attachment order.
  void DrawModuleOverlays(const Frame& frame, Bitmap& bitmap);
  // Tells every module of a device event.
  void NotifyCameraEvent();

 protected:
  static constexpr uint32_t kSerialMask = 0xCFFFFFFF;

  // ======================================================== frame path
  // For the decoders of the device classes.
  void CountPacket(int32_t bytes) { mDataRate.AddSample(bytes); }
  // A pool frame for an incoming packet, or none after reporting the
  // overflow (condition 9, listeners, modules).
  std::shared_ptr<Frame> TakeFrame();
  void NotifyFrameBuilt(Frame& frame);
  // Delivers a frame the camera decided to deliver: remembers its ID, offers
  // it to every module, and queues it unless a module took it.
  void DeliverFrame(const std::shared_ptr<Frame>& frame);
  void NotifySyncToggle();
  // Offers received bytes to the modules while raw data is observed.
  void OfferRawData(const uint8_t* data, int32_t length);
  // Offers control bytes about to be sent to the modules while raw data is
  // observed.
  void OfferOutgoingData(const uint8_t* data, int32_t length);
  // Offers a compressed picture to the modules in attachment order; true
  // when one of them decoded it into the frame.
  bool DecompressWithModules(const uint8_t* data, int32_t length, Frame& frame, int32_t width,
                             int32_t height);
  // Offers a compressed picture to the modules in attachment order for
  // decoding into a 32-bit RGBA buffer; true when one of them decoded it.
  bool DecompressToRGBAWithModules(const uint8_t* data, int32_t length, Frame& frame, int32_t width,
                                   int32_t height, uint8_t* buffer, int32_t bufferLength);
  void TellModulesOfCameraID(int id);

  // ======================================================== command thread
  cCommandQueue& CommandQueue() { return mCommands; }
  // Starts CommandThread on its own thread at the highest priority (not
  // once it has been stopped for good).
  void StartCommandThread();
  // Stops the command thread for good: it is joined, and the queue refuses
  // later commands.
  void StopCommandThread();
  // Whether the command thread has been asked to stop: a command that waits
  // for the device ends its wait then.
  bool CommandThreadStopRequested() const { return mCommandThread.StopRequested(); }
  // Waits up to limitMs for the command thread to have executed every
  // queued command; true when it has.
  bool WaitForQueueToEmpty(int limitMs);
  // Stops the command thread and closes the input, whose reader threads call
  // into the camera. Runs before any part of the camera is destroyed (see
  // MakeCamera); calling it again does nothing.
  void StopDeviceThreads();
  friend struct sCameraRelease;

  // ======================================================== settings state
  void SetImagerSize(int width, int height);
  void SetCurrentWindow(const Window& window);
  void SetRequestedWindow(const Window& window);
  // Clips a window to the imager (corners ordered, at least one pixel),
  // makes it the requested window and returns it.
  Window RequestClippedWindow(int left, int top, int right, int bottom);
  void SetStarted(bool started) { mStarted.store(started); }
  // Takes the input: attaches to it and copies its transport type and
  // location.
  void AdoptInput(cInputBase* input);
  // Stores object-mode settings without queueing anything.
  void StoreObjectModeSettings(const sObjectModeSettings& settings);
  // Stores a grayscale decimation (0, 2 or 4) and derives the current
  // window from it, without telling the device.
  void StoreGrayscaleDecimation(int value);
  // Stores a state without telling anyone (firmware loading does); 7 stays
  // final.
  void StoreStateQuietly(int state) {
    int previous = mState.load();
    while (previous != kStateDisconnected && !mState.compare_exchange_weak(previous, state)) {
    }
  }

  // ---- connection
  std::atomic<cInputBase*> mInput{nullptr};
  std::atomic<int32_t> mUpstreamHubKind{0};
  std::atomic<int> mTransportType{0};

  // ---- identity
  sCameraIdentity mIdentity;
  std::atomic<uint32_t> mSerial{0};
  std::atomic<uint8_t> mHardwareRevision{0};
  std::atomic<uint8_t> mModelVariant{0};
  std::atomic<uint8_t> mRevision{0};
  std::atomic<uint8_t> mIdentityByte7{0};
  std::atomic<uint8_t> mInterfaceByte{0};
  std::atomic<int> mCameraIDValue{0};
  std::atomic<bool> mHasCameraIDFlag{false};
  uint8_t mFirmwareVersion[6] = {};

  // ---- sensor
  std::atomic<int> mImagerWidthValue{0};
  std::atomic<int> mImagerHeightValue{0};

  // ---- flags
  std::atomic<bool> mStarted{false};
  std::atomic<bool> mDeliverEmptyFrames{true};
  std::atomic<bool> mDeliverCorruptFrames{false};
  std::atomic<bool> mDecompressOnDemand{false};
  std::atomic<bool> mKeepRawPackets{false};
  std::atomic<bool> mTextOverlay{false};
  std::atomic<bool> mObjectLabels{false};
  std::atomic<bool> mCustomBitstream{false};
  std::atomic<double> mCustomBitstreamRatio{0};
  std::atomic<bool> mFilterMaskedObjects{true};
  std::atomic<bool> mImagerConfigValid{false};
  std::atomic<bool> mRestartPending{false};
  std::atomic<bool> mRestartEnabled{true};
  std::atomic<bool> mObserveRawData{false};

  // ---- settings
  std::atomic<int> mExposure{0};
  std::atomic<int> mThreshold{0};
  std::atomic<int> mIntensity{0};
  std::atomic<int> mFrameRate{100};
  std::atomic<int> mShutterDelay{0};
  std::atomic<int> mStrobeOffset{0};
  std::atomic<int> mFrameDecimation{0};
  std::atomic<int> mGrayscaleDecimation{0};
  std::atomic<int> mIlluminationLevel{100};
  std::atomic<bool> mIRFilter{true};
  std::atomic<bool> mContinuousIR{false};
  std::atomic<int> mVideoMode{kNoVideoMode};
  std::atomic<int> mImagerMode{0};
  int mObjectColour = 0xFF8C8C;
  int mRevisionValueA = 1;
  bool mImagerOption = true;
  bool mStartupOption = true;

  // Makes mask (a block control) the camera's blocking mask; none removes
  // it. A template, so that the camera needs only the mask's interface:
  // the family that makes the mask knows its class.
  template <typename Mask>
  void SetBlockingMask(std::unique_ptr<Mask> mask) {
    mBlockControl = mask.get();
    mBlockingMask = std::move(mask);
  }
  void SetBlockingMask(std::nullptr_t) {
    mBlockControl = nullptr;
    mBlockingMask.reset();
  }

 private:
  // The blocking mask as frames and the base use it, and the same object as
  // the application edits it.
  std::unique_ptr<cBlockingMask> mBlockingMask;
  cBlockControlBase* mBlockControl = nullptr;

  // Copies text into a fixed-capacity field under the text lock.
  void StoreText(char (&field)[kTextCapacity], const std::string& text);

  // Cleared by the manager when it shuts the camera down, so that a camera
  // the application still holds never calls into a manager that is gone.
  std::atomic<cCameraHost*> mManager{nullptr};
  std::atomic<const cClock*> mManagerClock{nullptr};
  std::atomic<int> mState{kStateUninitialized};

  mutable std::mutex mTextLock;
  char mName[kTextCapacity] = {};
  char mSerialText[kTextCapacity] = {};
  char mLocation[kTextCapacity] = {};

  mutable std::mutex mWindowLock;
  Window mRequestedWindow;

  mutable std::mutex mObjectModeLock;
  sObjectModeSettings mObjectModeSettings;

  // The commands the command thread executes and those awaiting a reply.
  cCommandQueue mCommands;
  cThread mCommandThread;

  cSteadyClock mTimerClock;
  mutable std::mutex mFrameTimerLock;
  cStopwatch mFrameTimer{mTimerClock};
  std::atomic<uint32_t> mLastFrameID{0};

  HealthMonitor mHealth;
  DataRateMeter mDataRate;
  cAttachmentList<cCameraModule> mModules;
  cAttachmentList<cCameraListener> mListeners;
  // Last, so that queued frames go back before anything else is torn down.
  Synchronizer mFramePool;
};

}  // namespace CameraLibrary
