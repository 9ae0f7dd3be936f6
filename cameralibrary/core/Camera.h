#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/DataRateMeter.h"
#include "core/HealthMonitor.h"
#include "core/Synchronizer.h"
#include "core/Window.h"
#include "platform/Clock.h"

namespace CameraLibrary {

class Frame;
class cBlockControlBase;
class cCameraListener;
class cCameraModule;

// The base of every device object. Its base Window is the current sensor
// window: the region the device sends, which sizes the frames.
class Camera : public Window {
 public:
  // Video mode of a camera for which no mode was selected yet.
  static constexpr int kNoVideoMode = 100;

  // managerClock is the camera manager's clock that stamps frames and health
  // reports, and times the health monitor's quiet periods; without one the
  // stamps are 0 and the monitor times itself.
  explicit Camera(const cClock* managerClock = nullptr);
  virtual ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // ---- virtual operations, in slot order
  virtual bool IsSynchronizedMode(int mode) const;
  virtual int CameraID() const;
  virtual bool HasCameraID() const;
  virtual bool IsFilterSwitchAvailable() const;
  virtual bool IsCamera() const;
  virtual bool IsMultiImager() const;
  virtual bool IsSyncDevice() const;
  virtual bool IsBaseUnit() const;
  // Size of the frames the camera sends in the given mode.
  virtual void ImageSize(int mode, int& width, int& height, float& scale) const;
  virtual bool IsColorCamera() const;
  virtual bool SupportsHardwareTimeInfo() const;
  // Decodes an MJPEG payload the frame kept for later; nothing in the base.
  virtual void DecompressMJPEG(Frame& frame);
  virtual bool ShouldDeliverFrame(const Frame& frame) const;
  // Weight of a pixel value in roundness measurement.
  virtual int PixelWeight(int value) const;

  // ---- identity
  // The serial with bits 28 and 29 cleared.
  uint32_t Serial() const { return mSerial; }
  void SetSerial(uint32_t serial) { mSerial = serial & kSerialMask; }
  // The model byte (byte 6 of the device's configuration record).
  uint8_t Revision() const { return mRevision; }
  // The hardware revision (byte 1 of the configuration record).
  uint8_t HardwareRevision() const { return mHardwareRevision; }

  // ---- settings and flags the frame path reads
  int VideoMode() const { return mVideoMode; }
  // Sets the video mode without sending anything to the device.
  void StoreVideoMode(int mode) { mVideoMode = mode; }
  bool DeliverEmptyFrames() const { return mDeliverEmptyFrames; }
  void SetDeliverEmptyFrames(bool deliver) { mDeliverEmptyFrames = deliver; }
  bool DeliverCorruptFrames() const { return mDeliverCorruptFrames; }
  bool DecompressOnDemand() const { return mDecompressOnDemand; }
  void SetDecompressOnDemand(bool onDemand) { mDecompressOnDemand = onDemand; }
  bool FilterMaskedObjects() const { return mFilterMaskedObjects; }
  // The camera's blocking-mask control; none in the base.
  const cBlockControlBase* BlockingMask() const { return mBlockingMask.get(); }

  HealthMonitor& Health() { return mHealth; }
  // Seconds on the camera manager's clock; 0 without one.
  double ManagerClockNow() const;

  // ---- frames for the application
  // The oldest queued frame; none when the queue is empty.
  std::shared_ptr<Frame> GetNextFrame();
  // The newest queued frame; every older one goes back to the pool.
  std::shared_ptr<Frame> GetLatestFrame();
  // Drops every queued frame.
  void DiscardQueuedFrames();
  // Whether every frame of the pool is back (none queued or held).
  bool AllFramesReturned() const;
  // Bytes per second received over the last frame packets.
  float DataRate() const;
  uint32_t LastFrameID() const { return mLastFrameID.load(); }
  void SetLastFrameID(uint32_t id) { mLastFrameID.store(id); }

  // ---- modules and listeners (owned by the application)
  // Attaches a module (once), then drops the frames queued before it.
  void AddModule(cCameraModule* module);
  void RemoveModule(cCameraModule* module);
  void AddListener(cCameraListener* listener);
  void RemoveListener(cCameraListener* listener);

  // ---- the frame path shared by every transport
  // Counts a received frame packet for the data rate.
  void CountPacket(int32_t bytes) { mDataRate.AddSample(bytes); }
  // A pool frame for an incoming packet. When every frame is out, reports
  // the overflow (condition 9, listeners, modules) and gives none: the packet
  // is lost.
  std::shared_ptr<Frame> TakeFrame();
  // Offers a decoded frame to the modules before delivery is decided.
  void NotifyFrameBuilt(Frame& frame);
  // Delivers a frame the camera decided to deliver: remembers its ID, offers
  // it to every module, and queues it unless a module took it.
  void DeliverFrame(const std::shared_ptr<Frame>& frame);

 protected:
  static constexpr uint32_t kSerialMask = 0xCFFFFFFF;

  const cClock* mManagerClock;
  uint32_t mSerial = 0;
  uint8_t mRevision = 0;
  uint8_t mHardwareRevision = 0;
  int mCameraIDValue = 0;
  bool mHasCameraIDFlag = false;
  bool mDeliverEmptyFrames = true;
  bool mDeliverCorruptFrames = false;
  bool mDecompressOnDemand = false;
  bool mFilterMaskedObjects = true;
  int mVideoMode = kNoVideoMode;
  std::unique_ptr<cBlockControlBase> mBlockingMask;
  std::atomic<uint32_t> mLastFrameID{0};
  HealthMonitor mHealth;
  DataRateMeter mDataRate;
  mutable std::recursive_mutex mModuleLock;
  std::vector<cCameraModule*> mModules;
  std::mutex mListenerLock;
  std::vector<cCameraListener*> mListeners;
  // Last, so that queued frames go back before anything else is torn down.
  Synchronizer mFramePool;
};

}  // namespace CameraLibrary
