#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cameralibrary/camera/HealthMonitor.h"
#include "cameralibrary/camera/SyncSettings.h"
#include "cameralibrary/frames/BlockingMask.h"
#include "cameralibrary/frames/FrameSource.h"
#include "cameralibrary/frames/ObjectModeSettings.h"
#include "cameralibrary/frames/Window.h"

namespace CameraLibrary {

namespace Core {
class cSerializer;
}

class Bitmap;
class Frame;
class cBlockControlBase;
class cCameraCommand;
class cCameraHost;
class cCameraListener;
class cCameraModule;
class cClock;
class cInputBase;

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

// A camera as the application sees it: its identity and state, its
// settings and capabilities, its frames, its modules and listeners, and the
// commands it queues for its device. Every camera is a cCameraDevice
// (camera/CameraDevice.h, inside the library): the device-facing half that
// the device families derive from, which holds the transport input, the
// command thread and the frame pool and talks to the device.
//
// Threads: settings are changed from the application's thread and queued as
// commands; only the camera's command thread talks to the device.
class Camera : public cFrameSource, protected Window {
 public:
  static constexpr int kNoVideoMode = 100;
  // Text fields hold at most this many characters, terminator included.
  static constexpr size_t kTextCapacity = 128;

  virtual ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // ---- cFrameSource
  sFrameOrigin FrameOrigin() const override;
  void FrameImageSize(int& width, int& height) const override;
  double FrameClockNow() const override { return ManagerClockNow(); }
  bool DecompressesOnDemand() const override { return DecompressOnDemand(); }
  const cBlockingMask* ObjectFilterMask() const override {
    return FilterMaskedObjects() ? mBlockingMask.get() : nullptr;
  }

  // ======================================================== virtual slots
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
  // Sends the blocking mask's edits to the device (BlockingMask()).
  virtual void UpdateBlockingMask();
  virtual int RevisionValueD() const { return 56; }
  virtual double ImagerWidthMM() const { return 0; }
  virtual double ImagerHeightMM() const { return 0; }

  virtual double FocalLengthMM() const { return 0; }
  virtual int NativeFrameRate() const { return FrameRate(); }
  virtual int ImagerWidth() const { return mImagerWidthValue.load(); }
  virtual int ImagerHeight() const { return mImagerHeightValue.load(); }
  virtual int State() const { return mState.load(); }
  // Whether the camera has no transport input (never had one, or let go of
  // it).
  virtual bool HasNoTransport() const { return mInput.load() == nullptr; }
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
  virtual bool QueryHardwareTimeInfo(const uint8_t* /*request48*/) { return false; }
  virtual bool SupportsHardwareTimeInfo() const { return false; }
  virtual bool SupportsCameraIDAssignment() const { return false; }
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
  virtual int RevisionValueF() const { return 4; }
  // Decodes an MJPEG payload the frame kept for later; nothing in the base.
  void DecompressMJPEG(Frame& /*frame*/) override {}

  // Decodes the frame's compressed picture straight into pixels: width x
  // height visible pixels in rows of length / height bytes.
  virtual bool DecompressVideo(Frame& /*frame*/, uint8_t* /*pixels*/, int32_t /*width*/,
                               int32_t /*height*/, int32_t /*length*/) {
    return false;
  }
  bool ShouldDeliverFrame(const Frame& frame) const override;
  int PixelWeight(int value) const override { return value; }
  virtual bool FrameRateLocked() const { return true; }
  virtual void SetFrameRateLocked(bool /*locked*/) {}
  virtual void SetExternalSyncRateDivisor(int /*divisor*/) {}
  virtual int ExternalSyncRateDivisor() const { return 1; }
  virtual void SetActivePatternBitDepth(int /*depth*/) {}
  virtual void UpdateActiveTagFlags(int /*a*/, int /*b*/) {}
  virtual void EnableClockOutput(bool /*on*/, int /*value*/) {}

  // Stops the camera for good: illumination off and the numeric display
  // cleared through the command thread (waiting a bounded time for them to
  // reach the device), command thread stopped, input detached and closed,
  // state 7.
  virtual void Shutdown() = 0;
  // Sets the imager mode and sets the imager up for it.
  virtual void SetImagerMode(int mode) = 0;
  virtual void SetIlluminationLevel(int /*percent*/) {}
  // Derives the current window from the requested one and the decimation.
  virtual void UpdateWindow();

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
  // hubs, 1 one of our hubs, 2 a newer one.
  int32_t UpstreamHubKind() const { return mUpstreamHubKind.load(); }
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
  // Datagrams of commands that the transport sent again for want of an
  // answer (network cameras; 0 for the others).
  virtual uint64_t CommandResends() const = 0;

  // ======================================================== commands
  // Queues a command for the command thread; the reference lets the caller
  // wait for it. Once the command thread has stopped for good, the command
  // is completed at once without data instead.
  virtual std::shared_ptr<cCameraCommand> QueueCommand(std::shared_ptr<cCameraCommand> command) = 0;
  // Polls the command every 10 ms until it is complete or limitMs passed.
  bool WaitForCommand(const std::shared_ptr<cCameraCommand>& command, int limitMs);
  virtual int QueuedCommandCount() const = 0;
  virtual bool IsCommandThreadRunning() const = 0;
  // Whether the caller runs on one of the camera's own threads: its command
  // thread or a reader thread of its input.
  virtual bool IsOnOwnThread() const = 0;

  // ======================================================== frames
  virtual std::shared_ptr<Frame> GetNextFrame() = 0;
  virtual std::shared_ptr<Frame> GetLatestFrame() = 0;
  virtual void DiscardQueuedFrames() = 0;
  virtual bool AllFramesReturned() const = 0;
  // Bytes per second received from the device.
  virtual float DataRate() const = 0;
  uint32_t LastFrameID() const { return mLastFrameID.load(); }
  void SetLastFrameID(uint32_t id) { mLastFrameID.store(id); }

  // ======================================================== modules, listeners
  // Attaches a module (calling its attach hook) and discards the frames
  // waiting in the delivery queue.
  virtual void AddModule(cCameraModule* module) = 0;
  // Detaches a module; calls into it under way on other threads finish
  // first, so the module may be destroyed once this returns.
  virtual void RemoveModule(cCameraModule* module) = 0;
  virtual void AddListener(cCameraListener* listener) = 0;
  virtual void RemoveListener(cCameraListener* listener) = 0;
  // Lets every attached module draw over a drawn frame, in attachment order.
  virtual void DrawModuleOverlays(const Frame& frame, Bitmap& bitmap) = 0;
  // Tells every module of a device event.
  virtual void NotifyCameraEvent() = 0;

 protected:
  static constexpr uint32_t kSerialMask = 0xCFFFFFFF;

  // ======================================================== settings state
  void SetImagerSize(int width, int height);
  void SetCurrentWindow(const Window& window);
  void SetRequestedWindow(const Window& window);
  // Clips a window to the imager (corners ordered, at least one pixel),
  // makes it the requested window and returns it.
  Window RequestClippedWindow(int left, int top, int right, int bottom);
  void SetStarted(bool started) { mStarted.store(started); }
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
  // Copies text into a fixed-capacity field under the text lock.
  void StoreText(char (&field)[kTextCapacity], const std::string& text);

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

  // Cleared by the manager when it shuts the camera down, so that a camera
  // the application still holds never calls into a manager that is gone.
  std::atomic<cCameraHost*> mManager{nullptr};
  std::atomic<const cClock*> mManagerClock{nullptr};

  char mLocation[kTextCapacity] = {};
  HealthMonitor mHealth;

 private:
  // Only the device half derives from the application's view, so every
  // camera is a cCameraDevice.
  friend class cCameraDevice;
  Camera();

  std::atomic<int> mState{kStateUninitialized};

  mutable std::mutex mTextLock;
  char mName[kTextCapacity] = {};
  char mSerialText[kTextCapacity] = {};

  mutable std::mutex mWindowLock;
  Window mRequestedWindow;

  mutable std::mutex mObjectModeLock;
  sObjectModeSettings mObjectModeSettings;

  std::atomic<uint32_t> mLastFrameID{0};

  // The blocking mask as frames and the base use it, and the same object as
  // the application edits it.
  std::unique_ptr<cBlockingMask> mBlockingMask;
  cBlockControlBase* mBlockControl = nullptr;
};

}  // namespace CameraLibrary
