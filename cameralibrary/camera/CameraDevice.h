#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cameralibrary/camera/AttachmentList.h"
#include "cameralibrary/camera/Camera.h"
#include "cameralibrary/camera/CommandQueue.h"
#include "cameralibrary/camera/DataRateMeter.h"
#include "cameralibrary/frames/Synchronizer.h"
#include "cameralibrary/platform/CallsUnderWay.h"
#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/transport/Input.h"

namespace CameraLibrary {

// The device-facing half of every camera, which the device families derive
// from: the listener of one transport input, the command queues and command
// thread that talk to the device, the frame path from packets to the
// delivery queue, and the hooks (requests, replies, Apply operations,
// decoders) that each family overrides with what its hardware does. The base
// sends nothing to a device: the USB dialogue lives in cUsbCamera
// (devices/usb), the network one in CameraRev11 (devices/network).
//
// Cameras are made with MakeCamera (camera/CameraLifetime.h), whose
// references stop the camera's threads before anything of it is destroyed.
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
//      the camera is called: the send lock, the text, window, object-mode, frame-timer and
//      timing locks, the command queues' locks, the attachment lists' locks
//      and the health monitor's lock.
// Modules and listeners are called with no attachment-list lock held, so
// they may use the camera freely. A camera never calls the manager while it
// holds one of the camera's locks. The manager calls cameras without its
// camera-set or rates lock held (it walks copies); the locks it may hold
// then, those of a scan or of applying sync settings, are never taken by a
// camera's calls into the manager.
class cCameraDevice : public Camera, public cInputListener {
 public:
  cCameraDevice();
  // Stops the threads and closes the input if MakeCamera's release has not
  // done so already (a camera made some other way, as tests do).
  ~cCameraDevice() override;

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
  void OnCommandSent(uint64_t token, uint8_t sequence) override;

  // ---- the application's view, on the device
  uint64_t CommandResends() const override { return 0; }
  std::shared_ptr<cCameraCommand> QueueCommand(std::shared_ptr<cCameraCommand> command) final;
  // Runs work on the command thread, in order with the queued commands, so
  // that a setting called from the application's thread talks to the device
  // only from there. Runs at once on the command thread itself, and on a
  // camera whose command thread has not started (nothing else talks to its
  // device then). Returns the queued command, complete once work ran or was
  // given up (the camera stopped), for callers that wait; none when it ran
  // at once.
  std::shared_ptr<cCameraCommand> OnCommandThread(std::function<void()> work);
  int QueuedCommandCount() const final { return mCommands.Count(); }
  bool IsCommandThreadRunning() const final { return mCommandThread.IsRunning(); }
  bool IsOnOwnThread() const final;
  std::shared_ptr<Frame> GetNextFrame() final;
  std::shared_ptr<Frame> GetLatestFrame() final;
  void DiscardQueuedFrames() final;
  bool AllFramesReturned() const final;
  float DataRate() const final;
  void AddModule(cCameraModule* module) final;
  void RemoveModule(cCameraModule* module) final;
  void AddListener(cCameraListener* listener) final;
  void RemoveListener(cCameraListener* listener) final;
  void DrawModuleOverlays(const Frame& frame, Bitmap& bitmap) final;
  void NotifyCameraEvent() final;
  void Shutdown() override;
  void SetImagerMode(int mode) override;

  // ---- the device
  // Lends the input to this camera, queues the first commands of its
  // AttachSequence and starts the command thread.
  virtual void AttachInput(cInputBase* input);
  // The first commands a camera queues for its device: the input opened in
  // OpenMode, the device quieted (video turned off, or a soft reset), its
  // configuration read and, unless the family reads it later, its status.
  struct sAttachSequence {
    uint8_t OpenMode = 0;
    bool SoftReset = false;
    bool ReadStatus = true;
  };
  virtual sAttachSequence AttachSequence() const { return sAttachSequence(); }
  // One frame packet from the device.
  virtual void ProcessFramePacket(const uint8_t* /*packet*/, int32_t /*length*/,
                                  uint64_t /*arrivalTicks*/, uint64_t /*arrivalTicks2*/) {}
  virtual bool CheckFrameTiming(int /*frameIdByte*/) { return true; }
  virtual void ReportTestText(const std::string& /*text*/) {}
  // Decodes a packet handed over as a recorded packet instead of live bytes.
  virtual void BuildFrame(const uint8_t* /*packet*/, int32_t /*length*/) {}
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
  virtual void OnColorFrameEvent() {}
  virtual void DecodeMode3Packet(Frame& /*frame*/, const uint8_t* /*packet*/, int32_t /*length*/) {}
  virtual void BuildFrameFromSource() {}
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
  // command that awaits a reply; the bytes accepted (0 or less when the
  // input took nothing).
  //
  // Only command threads write to devices. Bytes sent from any other thread
  // while the command thread runs are queued and go out on the command
  // thread, behind what is queued already (counted in OffThreadWrites); once
  // the command thread has stopped for good they are dropped. The input is
  // kept attached until every send under way has returned.
  int SendToInput(const uint8_t* data, int32_t length);
  // Sends from other threads that had to be moved to the command thread. A
  // family whose setters queue their work never adds to it.
  uint64_t OffThreadWrites() const { return mOffThreadWrites.load(); }
  // Whether the calling thread is the command thread of some camera (a
  // multi-imager unit's members write to the unit's device from theirs).
  static bool OnAnyCommandThread();
  virtual void SendNumericPacket(int /*value*/) {}

  virtual void LoadFPGA() {}
  virtual void ApplySoftReset() {}
  virtual void RequestRestart() {}
  virtual bool LoadFirmwareFile(const std::string& /*path*/) { return false; }

  virtual void LoadFirmware() {}
  // Brings the device's settings to the camera's defaults (state 3).
  virtual void InitializeSettings();
  // Sets the imager size, window and model name from the device identity.
  virtual void IdentifyModel();
  // Writes one piece of the device's store; true when it went out whole.
  virtual bool StorageWriteChunk(int32_t /*address*/, const uint8_t* /*data*/, int32_t /*length*/) {
    return false;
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
  virtual void ApplyHighPowerMode(bool /*on*/) {}
  virtual void ImagerSetup() {}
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
  virtual bool CheckPacketCRC(const uint8_t* /*packet*/, int32_t /*length*/) { return false; }
  virtual bool CheckGrayscalePacketSize(const uint8_t* /*packet*/, int32_t /*length*/) {
    return false;
  }
  virtual int FrameIDOffset() const { return 0; }

  // ======================================================== identity
  // Asks the camera's USB input what it is plugged into (UpstreamHubKind);
  // the USB families call it while initialising.
  void DetectUpstreamHub();

  // ======================================================== services
  // Seconds since the last frame packet (or since Start).
  double SecondsSinceLastPacket() const;
  void RestartFrameTimer();

  // ======================================================== input
  // Forgets the input (clearing its listener) and returns it.
  cInputBase* DetachInput();
  cInputBase* Input() const { return mInput.load(); }

  // ======================================================== commands
  // Called by the command thread at idle moments: after a host controller
  // error, waits 50 ms and restarts the input's data reader (unless the
  // camera is disconnected or restarts are disabled).
  void ServiceRestartRequest();

  // ======================================================== bring-up
  // The health condition of a bring-up given up, shown long enough to be
  // seen.
  static constexpr int kConditionBringUpFailed = 12;
  static constexpr double kBringUpFailedSeconds = 30.0;
  // Gives the bring-up up: the condition with its text (at most 39
  // characters), shown at once, and the device treated as lost. The caller
  // logs why.
  void AbandonBringUp(const char* condition);
  // The bring-up stops here on purpose (a device this library cannot run):
  // the camera stays as it is, uninitialised, and is not given up for it.
  void HoldBringUp() { mBringUpHeld.store(true); }
  bool IsBringUpHeld() const { return mBringUpHeld.load(); }

 protected:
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

  // Takes the input: attaches to it and copies its transport type and
  // location.
  void AdoptInput(cInputBase* input);

 private:
  // The commands the command thread executes and those awaiting a reply.
  cCommandQueue mCommands;
  // Sends under way through the input, so that it is detached only after
  // they have returned.
  std::mutex mSendLock;
  cCallsUnderWay mSends;
  std::atomic<uint64_t> mOffThreadWrites{0};
  std::atomic<bool> mBringUpHeld{false};
  cThread mCommandThread;

  cSteadyClock mTimerClock;
  mutable std::mutex mFrameTimerLock;
  cStopwatch mFrameTimer{mTimerClock};

  DataRateMeter mDataRate;
  cAttachmentList<cCameraModule> mModules;
  cAttachmentList<cCameraListener> mListeners;
  // Last, so that queued frames go back before anything else is torn down.
  Synchronizer mFramePool;
};

// Work of a setting called off the command thread, run there in order with
// the other commands (cCameraDevice::OnCommandThread). Complete once it ran,
// or once the camera gave it up. What the work throws is kept for the
// caller that waits (a refused setting), not thrown on the command thread.
class cCommand_Run : public cDeferredCameraCommand {
 public:
  explicit cCommand_Run(std::function<void()> work) : mWork(std::move(work)) {}
  void Execute() override {
    try {
      mWork();
    } catch (...) {
      mError = std::current_exception();
    }
    Complete();
  }
  // Read once complete.
  std::exception_ptr Error() const { return mError; }

 private:
  std::function<void()> mWork;
  std::exception_ptr mError;
};

// The device half of a camera: every Camera is a cCameraDevice (Camera's
// constructor is reserved to it).
inline cCameraDevice& DeviceOf(Camera& camera) {
  return static_cast<cCameraDevice&>(camera);
}
inline const cCameraDevice& DeviceOf(const Camera& camera) {
  return static_cast<const cCameraDevice&>(camera);
}

}  // namespace CameraLibrary
