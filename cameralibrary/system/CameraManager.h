#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cameralibrary/camera/SyncSettings.h"
#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

class Camera;
class cCameraHost;
class cClock;
class cInputManager;
class cRevisionFactory;
class cSteadyClock;
class cThread;
struct sCameraIdentity;
template <typename Listener>
class cListenerSlot;

// What an application may be told by the camera manager; every call is
// optional. Called on transport and camera threads.
class CameraManagerListener {
 public:
  virtual ~CameraManagerListener() = default;
  virtual void OnCamerasChanged() {}
  virtual void OnCameraLost() {}
  virtual void OnSyncSettingsChanged() {}
  virtual void OnCameraInitialized() {}
  virtual void OnSyncDeviceInitialized() {}
  virtual void OnSyncDeviceLost() {}
  virtual bool ShouldConnect(const std::string& /*adapterAddress*/, const std::string& /*serial*/) {
    return true;
  }
  virtual void OnDeviceNotice(int /*code*/, int /*value*/, const std::string& /*serial*/) {}
  // A camera for a device kind the library does not build itself.
  virtual std::shared_ptr<Camera> CreateCamera(int /*kind*/) { return nullptr; }
};

// One line of the camera list the application reads.
struct CameraListEntry {
  char Name[128] = {};
  char SerialText[128] = {};
  uint8_t Identity[16] = {};
  uint32_t Serial = 0;
  int32_t ModelByte = 0;
  int32_t State = 0;
  uint8_t HasNoTransport = 0;
};

// The registry of devices: turns every new device connection into a camera
// of its revision class, keeps the live cameras and hands out initialised
// ones by identity, answers the transports, keeps the clock that stamps
// frames, shares settings that sync devices need, assigns camera IDs and
// shuts everything down in order.
//
// A camera that disconnects is moved to a retire list; the manager thread
// shuts it down and releases it outside every lock, so a camera is never
// torn down on one of its own threads.
//
// The manager never calls into a camera while it holds its camera lock: it
// takes a copy of the set under the lock and calls the cameras outside it.
// A camera may then leave the set (or take locks of its own that it also
// holds while calling the manager) in the middle of such a walk.
class CameraManager {
 public:
  // Shows the user a warning (a message box in an application with a
  // window). Called only by PresentDueWarnings, on the application's thread,
  // outside the manager's locks.
  using WarningPresenter = std::function<void(const std::string& title, const std::string& text)>;

  // The process-wide manager, made on first use with the start-up settings
  // and the transports they enable. It is published before any transport
  // can call it. An application calls its Shutdown before it ends: the
  // manager is never destroyed, so one still running when the process exits
  // is left as it is (a line on standard error says so), its cameras
  // neither stopped nor told.
  static CameraManager& Instance();
  // The process-wide manager when it exists; never makes one.
  static CameraManager* Current();

  // A manager over the given transports, which must outlive its Shutdown
  // (the manager ends only those given to DestroyAtShutdown, and uses none
  // after Shutdown). clock: none, the manager's own steady clock.
  CameraManager(const cCameraLibraryStartupSettings& settings,
                std::vector<cInputManager*> transports, cRevisionFactory factory,
                const cClock* clock = nullptr);
  ~CameraManager();
  CameraManager(const CameraManager&) = delete;
  CameraManager& operator=(const CameraManager&) = delete;

  // A transport the manager made for itself: destroy ends it at Shutdown,
  // once every camera has let go of its input. Called before Start.
  void DestroyAtShutdown(std::function<void()> destroy);
  // How warnings reach the user; none restores the default, a line on
  // standard error. Set it before Start to see warnings of the first scan.
  // A warning becomes due on whatever thread found its cause (often a
  // transport's); the library never calls the presenter there. With a
  // presenter the warning waits for PresentDueWarnings; without one it is
  // written to standard error at once.
  void SetWarningPresenter(WarningPresenter presenter);
  // Shows the warnings due since the last call through the presenter, on
  // the calling thread: an application with a presenter calls it from its
  // own loop, so a presenter that waits for the user (a message box) holds
  // up only that loop. Without a presenter a due warning is written to
  // standard error. How many warnings were due.
  int PresentDueWarnings();

  // Becomes the transports' listener, starts the manager thread and scans.
  void Start();

  // ---- application operations
  void CameraList(std::vector<CameraListEntry>& list);
  // The camera with that identity, only once it is initialised.
  std::shared_ptr<Camera> GetCamera(const sCameraIdentity& identity);
  double Now() const;
  const cClock& Clock() const { return *mClock; }
  void Suspend();
  void Resume();
  // Shuts every camera down (all at once: each may wait on its device),
  // then ends the transports the manager made. Bounded: a camera that has
  // not shut down within kCameraShutdownLimit is named in a log line and
  // left to its thread, and the transports are then left as they are rather
  // than destroyed under it. Later calls return once the first has finished.
  void Shutdown();
  // How long Shutdown waits for one camera: its commands' drain, then its
  // threads' bounded stops, with room to spare.
  static constexpr std::chrono::milliseconds kCameraShutdownLimit{25000};
  // Whether Shutdown has finished.
  bool IsShutDown() const { return mShutDown.load(); }
  // Every initialised camera applies the settings on its command thread;
  // returns once all have (at most about two seconds). Throws the first
  // camera's refusal (cSyncSettingsError) after the others applied them.
  void SetSyncSettings(const SyncSettings& settings);
  SyncSettings CurrentSyncSettings() const;
  // The record SyncSettings::Default gives for the devices connected now.
  SyncSettings DefaultSyncSettings() const;
  bool IsMultiImagerConnected() const;
  bool IsUSBSyncDeviceConnected() const;
  // Whether a camera whose model byte is 21 is among the cameras: the sync
  // hubs time their clock for the revision 21 family.
  bool IsModel21Connected() const;
  bool AllCamerasDisconnected() const;
  // Sets or clears the application's listener. Calls to the old one under
  // way on other threads finish first, so it may be destroyed once this
  // returns.
  void SetListener(CameraManagerListener* listener);
  // Up to 10 serials in the order camera IDs should follow.
  void SetPreferredOrder(const std::vector<uint32_t>& serials);
  bool FirmwareOverride() const { return mFirmwareOverride; }
  // Whether cameras that report themselves unsupported are taken (the
  // manager's start-up settings).
  bool AllowsUnsupportedDevices() const { return mSettings.AllowUnsupportedDevices != 0; }
  std::vector<std::string> SeenDevices() const;
  // Live cameras (a copy of the set), for monitoring and tests.
  std::vector<std::shared_ptr<Camera>> Cameras() const;
  // Cameras of devices the library cannot use, kept apart from the live set
  // (a copy).
  std::vector<std::shared_ptr<Camera>> UnsupportedCameras() const;
  // Cameras waiting to be retired.
  size_t PendingShutdownCount() const;

  // ---- what the transports tell the manager (it is their listener)
  void OnInputsChanged();
  void OnInputLost(const std::string& location);
  bool ShouldConnect(const std::string& adapterAddress, const std::string& serial);
  bool IsKnownDevice(const std::string& serial);
  void OnDeviceSeen(const std::string& serial);

  // The manager as its cameras' host (what a camera made by the manager is
  // joined to, Camera::SetManager).
  cCameraHost& Host();

  // ---- called by cameras and the revision factory
  // Takes a newly built camera into the live set, or into the unsupported
  // set when the device is not usable and the start-up settings do not
  // allow such devices (the first one of those is warned about once a scan
  // ends).
  void AddCamera(const std::shared_ptr<Camera>& camera);
  void CameraDisconnected(Camera& camera);
  void CameraInitialized(Camera& camera);
  void SyncDeviceLost(Camera& camera);
  void DeviceNotice(int code, int value, const std::string& serial);
  void ShareExposure();
  // The exposure ShareExposure gives the sync devices: the most common one
  // among the cameras (in microseconds); 0 when there is none.
  int ConsensusExposure() const;
  // The largest frame rate the cameras asked the sync devices for (1 when
  // none asked).
  int SyncRate();
  void ShareFrameRate(Camera& camera, bool force);
  void RequestSyncRate(Camera& camera, int rate);
  void WithdrawSyncRate(Camera& camera);
  std::shared_ptr<Camera> CreateApplicationCamera(int kind);
  // Numbers the network cameras (1, 2, ...) by preferred order and serial.
  void AssignCameraIDs();
  // Asks every transport for new inputs and builds their cameras.
  void ScanDevices();

 private:
  // The manager as the transports' listener, the cameras' host and the
  // revision factory's registry: forwards to the operations above.
  class cLinks;

  void ManagerThread(const std::atomic<bool>& stop);
  // Builds the cameras of every transport's new inputs (under the scan lock).
  void ScanTransports();
  // Shuts down and releases the retired cameras.
  void RetirePendingCameras();
  void EvaluateSyncRate(bool withdrawn);
  // Tells the network sync devices the rates evaluated until none is left
  // to tell (the thread that set mSyncRateSending).
  void SendSyncRate();
  bool AnyCamera(bool (*test)(const Camera&)) const;
  // Offers the unsupported cameras to the live set again when such devices
  // are allowed; whether there were any.
  bool OfferUnsupportedAgain();
  // A scan made the unsupported-device warning due: without a presenter it
  // is written to standard error now; with one it waits for
  // PresentDueWarnings.
  void LogDueWarningWithoutPresenter();

  const cCameraLibraryStartupSettings mSettings;
  // Emptied by Shutdown once the transports are no longer used (or were
  // destroyed); read by scans under the scan lock.
  std::vector<cInputManager*> mInputManagers;
  std::vector<std::function<void()>> mTransportDestroyers;
  const std::unique_ptr<const cRevisionFactory> mFactory;

  std::unique_ptr<cSteadyClock> mOwnClock;
  const cClock* mClock;
  bool mFirmwareOverride = false;

  mutable std::recursive_mutex mCameraLock;
  std::mutex mScanLock;
  std::mutex mChangeLock;
  std::vector<std::shared_ptr<Camera>> mCameras;
  std::vector<std::shared_ptr<Camera>> mUnsupportedCameras;
  mutable std::mutex mPendingLock;
  std::vector<std::shared_ptr<Camera>> mPendingShutdown;
  size_t mRetiringCount = 0;  // taken from the list, being shut down

  SyncSettings mSyncSettings;
  std::unique_ptr<cListenerSlot<CameraManagerListener>> mListener;
  std::atomic<bool> mSuspended{false};
  std::atomic<bool> mShuttingDown{false};
  std::atomic<bool> mShutDown{false};
  std::vector<uint32_t> mPreferredOrder;
  std::map<uint32_t, int> mAssignedIDs;

  // Applications of the sync settings to the cameras, one at a time so that
  // the cameras end with the record stored last.
  std::mutex mSyncApplyLock;

  // Requested rates by camera identity (its two halves): a camera's address
  // may be reused by a later camera, its identity never is.
  std::mutex mRatesLock;
  std::map<std::pair<uint64_t, uint64_t>, int> mRequestedRates;
  int mSyncRate = 1;
  // Under the rates lock: what the network sync devices are to be told,
  // counted per evaluation that changed it, and whether a thread is telling
  // them (it also tells them every later evaluation's rate).
  int mSyncRateToSend = 0;
  uint64_t mSyncRateEvaluation = 0;
  bool mSyncRateSending = false;

  mutable std::mutex mPresenterLock;
  WarningPresenter mWarningPresenter;
  std::atomic<bool> mUnsupportedWarningShown{false};
  std::atomic<bool> mWarningDue{false};

  mutable std::mutex mSeenLock;
  std::vector<std::string> mSeenDevices;

  std::unique_ptr<cLinks> mLinks;
  std::unique_ptr<cThread> mManagerThread;
};

}  // namespace CameraLibrary
