#include "cameralibrary/system/CameraManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/RevisionFactory.h"
#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/ListenerSlot.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/SafeConvert.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/usb/InputManagerUSB.h"
#include "cameralibrary/transport/usb/USBCameraManager.h"

namespace CameraLibrary {

namespace {

constexpr auto kManagerPeriod = std::chrono::milliseconds(100);
// The manager thread looks at its stop request this often while it waits.
constexpr auto kManagerStopPoll = std::chrono::milliseconds(10);
constexpr auto kResumeWaitStep = std::chrono::milliseconds(10);
// Resume gives lost cameras this long to be retired before it goes on.
constexpr int kResumeWaitSteps = 1000;
constexpr int kLastKind = 58;
constexpr int kMaxPreferred = 10;
constexpr int kMaxIdentifiedCameras = 10;
constexpr int kNoCameraID = 9999999;
constexpr double kSettingsQuietSeconds = 5.0;
// How long SetSyncSettings waits for the cameras to apply the settings.
constexpr auto kSyncApplyLimit = std::chrono::milliseconds(2000);
constexpr float kMultiImagerRate = 120.0f;
constexpr int kWithdrawnSyncRate = 120;

// The file whose presence makes revision 12 devices take revision 15's class.
constexpr char kFirmwareOverrideFile[] = "camerarev15.bit";

constexpr char kUnsupportedWarningTitle[] = "Warning";
constexpr char kUnsupportedWarningText[] =
    "An unsupported device is connected to the system.  This device is inaccessible.  "
    "Please contact your camera supplier's technical support for help with this device.";

// The key of a camera's requested rate.
std::pair<uint64_t, uint64_t> RateKey(const Camera& camera) {
  const sCameraIdentity identity = camera.Identity();
  return {identity.First, identity.Second};
}

bool FileOpens(const char* name) {
  if (std::FILE* file = std::fopen(name, "rb")) {
    std::fclose(file);
    return true;
  }
  return false;
}

// The most common value, ties going to the value seen first.
int MostCommon(const std::vector<int>& values) {
  int best = 0;
  size_t bestCount = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t count = static_cast<size_t>(std::count(values.begin(), values.end(), values[i]));
    if (count > bestCount) {
      best = values[i];
      bestCount = count;
    }
  }
  return best;
}

// The process-wide manager is never destroyed: a static destructor would
// shut it down during exit(), on whatever thread called exit, while the
// statics its threads use are being destroyed and threads it would wait for
// may never end (one that called exit itself waits for this one). An
// application shuts it down before it ends; at exit it is left as it is.
std::unique_ptr<CameraManager>& InstanceHolder() {
  static std::unique_ptr<CameraManager>* const holder = new std::unique_ptr<CameraManager>();
  return *holder;
}

std::atomic<CameraManager*>& CurrentInstance() {
  static std::atomic<CameraManager*> current{nullptr};
  return current;
}

// Says at exit that the manager was left running: a device that was
// streaming goes on until it notices the silence.
void ReportRunningAtExit() {
  const CameraManager* manager = CurrentInstance().load();
  if (manager != nullptr && !manager->IsShutDown()) {
    LogMessage(
        "the process exits without the camera manager's Shutdown; its cameras are left "
        "running");
  }
}

}  // namespace

CameraManager& CameraManager::Instance() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Made first so that it is destroyed last at exit: cameras the manager
    // releases may still be handed to it.
    cCameraReleaser::Instance();
    cCameraLibraryStartupSettings& settings = cCameraLibraryStartupSettings::Instance();
    std::vector<cInputManager*> transports;
    const bool usb = settings.UsbDeviceFilter != 0;
    if (usb) {
      transports.push_back(&cInputManagerUSB::Instance());
    }
    const bool network = settings.NetworkEnabled != 0;
    if (network) {
      transports.push_back(&cInputManagerEthernet::Instance());
    }
    InstanceHolder() =
        std::make_unique<CameraManager>(settings, std::move(transports), BuiltInRevisionFactory());
    if (usb) {
      // Ended after the cameras have shut down, so their last commands reach
      // the devices; the inputs go before the records they use.
      InstanceHolder()->DestroyAtShutdown([] {
        cInputManagerUSB::Destroy();
        cUSBCameraManager::Destroy();
      });
    }
    if (network) {
      // The manager made it, so the manager ends it: its threads and sockets
      // do not outlive the manager's Shutdown.
      InstanceHolder()->DestroyAtShutdown([] { cInputManagerEthernet::Destroy(); });
    }
    // Published before it becomes the transports' listener.
    CurrentInstance().store(InstanceHolder().get());
    std::atexit(ReportRunningAtExit);
    InstanceHolder()->Start();
  });
  return *CurrentInstance().load();
}

class CameraManager::cLinks final : public cInputManagerListener,
                                    public cCameraHost,
                                    public cCameraRegistry {
 public:
  explicit cLinks(CameraManager& manager) : mManager(manager) {}

  // ---- cInputManagerListener
  void OnInputsChanged() override { mManager.OnInputsChanged(); }
  void OnInputLost(const std::string& location) override { mManager.OnInputLost(location); }
  bool ShouldConnect(const std::string& adapterAddress, const std::string& serial) override {
    return mManager.ShouldConnect(adapterAddress, serial);
  }
  bool IsKnownDevice(const std::string& serial) override { return mManager.IsKnownDevice(serial); }
  void OnDeviceSeen(const std::string& serial) override { mManager.OnDeviceSeen(serial); }

  // ---- cCameraHost
  const cClock& Clock() const override { return mManager.Clock(); }
  void CameraInitialized(Camera& camera) override { mManager.CameraInitialized(camera); }
  void CameraDisconnected(Camera& camera) override { mManager.CameraDisconnected(camera); }
  void SyncDeviceLost(Camera& camera) override { mManager.SyncDeviceLost(camera); }
  void DeviceNotice(int code, int value, const std::string& serial) override {
    mManager.DeviceNotice(code, value, serial);
  }
  SyncSettings CurrentSyncSettings() const override { return mManager.CurrentSyncSettings(); }
  void SetSyncSettings(const SyncSettings& settings) override {
    mManager.SetSyncSettings(settings);
  }
  void ShareExposure() override { mManager.ShareExposure(); }
  int ConsensusExposure() const override { return mManager.ConsensusExposure(); }
  int SyncRate() override { return mManager.SyncRate(); }
  void ShareFrameRate(Camera& camera, bool force) override {
    mManager.ShareFrameRate(camera, force);
  }
  void RequestSyncRate(Camera& camera, int rate) override {
    mManager.RequestSyncRate(camera, rate);
  }
  void WithdrawSyncRate(Camera& camera) override { mManager.WithdrawSyncRate(camera); }
  bool IsUSBSyncDeviceConnected() const override { return mManager.IsUSBSyncDeviceConnected(); }
  bool IsMultiImagerConnected() const override { return mManager.IsMultiImagerConnected(); }
  bool IsModel21Connected() const override { return mManager.IsModel21Connected(); }
  bool FirmwareOverride() const override { return mManager.FirmwareOverride(); }
  bool AllowsUnsupportedDevices() const override { return mManager.AllowsUnsupportedDevices(); }

  // ---- cCameraRegistry
  cCameraHost& Host() override { return *this; }
  void AddCamera(const std::shared_ptr<Camera>& camera) override { mManager.AddCamera(camera); }
  std::shared_ptr<Camera> CreateApplicationCamera(int kind) override {
    return mManager.CreateApplicationCamera(kind);
  }

 private:
  CameraManager& mManager;
};

CameraManager* CameraManager::Current() {
  return CurrentInstance().load();
}

CameraManager::CameraManager(const cCameraLibraryStartupSettings& settings,
                             std::vector<cInputManager*> transports, cRevisionFactory factory,
                             const cClock* clock)
    : mSettings(settings),
      mInputManagers(std::move(transports)),
      mFactory(std::make_unique<const cRevisionFactory>(std::move(factory))),
      mOwnClock(std::make_unique<cSteadyClock>()),
      mClock(clock != nullptr ? clock : mOwnClock.get()),
      mListener(std::make_unique<cListenerSlot<CameraManagerListener>>()),
      mLinks(std::make_unique<cLinks>(*this)),
      mManagerThread(std::make_unique<cThread>()) {
  mSyncSettings = SyncSettings::Default(nullptr);
  // An application may also ask for the override through its start-up
  // settings (the simulated devices of the tools do).
  mFirmwareOverride = FileOpens(kFirmwareOverrideFile) || settings.FirmwareOverride != 0;
  if (mFirmwareOverride) {
    cCameraLibraryStartupSettings::Instance().FirmwareOverride = 1;
  }
}

CameraManager::~CameraManager() {
  Shutdown();
  if (CurrentInstance().load() == this) {
    CurrentInstance().store(nullptr);
  }
}

void CameraManager::DestroyAtShutdown(std::function<void()> destroy) {
  std::lock_guard<std::mutex> scan(mScanLock);
  mTransportDestroyers.push_back(std::move(destroy));
}

void CameraManager::SetWarningPresenter(WarningPresenter presenter) {
  std::lock_guard<std::mutex> lock(mPresenterLock);
  mWarningPresenter = std::move(presenter);
}

void CameraManager::Start() {
  for (cInputManager* transport : mInputManagers) {
    transport->SetListener(mLinks.get());
  }
  mManagerThread->Start("camera manager",
                        [this](const std::atomic<bool>& stop) { ManagerThread(stop); });
  ScanDevices();
}

// ------------------------------------------------------------------ scanning

void CameraManager::ScanDevices() {
  if (mShuttingDown.load()) {
    return;  // no new cameras once shutdown has begun
  }
  bool reoffered = false;
  {
    std::lock_guard<std::mutex> scan(mScanLock);
    // Looked at again under the lock: Shutdown sets the flag before it waits
    // for the scan under way, and may end the transports once it has.
    if (mShuttingDown.load()) {
      return;
    }
    ScanTransports();
    reoffered = OfferUnsupportedAgain();
  }
  // The presenter is never called here: this may be a transport's thread.
  LogDueWarningWithoutPresenter();
  if (reoffered) {
    mListener->Notify([](CameraManagerListener& listener) { listener.OnCamerasChanged(); });
  }
}

void CameraManager::ScanTransports() {
  for (cInputManager* transport : mInputManagers) {
    transport->Refresh();
    const int32_t count = transport->InputCount();
    for (int32_t index = 0; index < count; ++index) {
      cInputBase* input = transport->Input(index);
      if (input == nullptr || mShuttingDown.load()) {
        continue;
      }
      DeviceKind kind;
      transport->InputKind(index, kind);
      if (kind.Kind < 0 || kind.Kind > kLastKind) {
        continue;
      }
      mFactory->BuildCamera(kind, *mLinks, *transport, *input);
    }
  }
}

void CameraManager::AddCamera(const std::shared_ptr<Camera>& camera) {
  // The camera's answers are taken before the set's lock (scans, which add
  // cameras, run one at a time).
  const bool usable = camera->IsSupported() || mSettings.AllowUnsupportedDevices != 0;
  const bool firstMultiImager = camera->IsMultiImager() && !IsMultiImagerConnected();
  {
    std::lock_guard<std::recursive_mutex> lock(mCameraLock);
    if (!usable) {
      mUnsupportedCameras.push_back(camera);
    } else {
      if (firstMultiImager) {
        mSyncSettings.InternalRate = kMultiImagerRate;
      }
      mCameras.push_back(camera);
    }
  }
  if (!usable && !mUnsupportedWarningShown.exchange(true)) {
    mWarningDue.store(true);
  }
}

bool CameraManager::OfferUnsupportedAgain() {
  if (mSettings.AllowUnsupportedDevices == 0) {
    return false;
  }
  std::vector<std::shared_ptr<Camera>> offered;
  {
    std::lock_guard<std::recursive_mutex> lock(mCameraLock);
    offered.swap(mUnsupportedCameras);
  }
  for (const std::shared_ptr<Camera>& camera : offered) {
    AddCamera(camera);
  }
  return !offered.empty();
}

void CameraManager::LogDueWarningWithoutPresenter() {
  {
    std::lock_guard<std::mutex> lock(mPresenterLock);
    if (mWarningPresenter) {
      return;  // the application shows it from its own thread
    }
  }
  if (mWarningDue.exchange(false)) {
    LogMessage("%s: %s", kUnsupportedWarningTitle, kUnsupportedWarningText);
  }
}

int CameraManager::PresentDueWarnings() {
  if (!mWarningDue.exchange(false)) {
    return 0;
  }
  WarningPresenter presenter;
  {
    std::lock_guard<std::mutex> lock(mPresenterLock);
    presenter = mWarningPresenter;
  }
  if (presenter) {
    presenter(kUnsupportedWarningTitle, kUnsupportedWarningText);
  } else {
    LogMessage("%s: %s", kUnsupportedWarningTitle, kUnsupportedWarningText);
  }
  return 1;
}

std::shared_ptr<Camera> CameraManager::CreateApplicationCamera(int kind) {
  return mListener->Ask(std::shared_ptr<Camera>(), [&](CameraManagerListener& listener) {
    return listener.CreateCamera(kind);
  });
}

// ------------------------------------------------------------------ application

void CameraManager::CameraList(std::vector<CameraListEntry>& list) {
  list.clear();
  for (const std::shared_ptr<Camera>& camera : Cameras()) {
    if (!camera->IsCamera() || camera->IsHub() || camera->IsDisconnected()) {
      continue;
    }
    CameraListEntry entry;
    std::snprintf(entry.Name, sizeof(entry.Name), "%s", camera->Name().c_str());
    std::snprintf(entry.SerialText, sizeof(entry.SerialText), "%s", camera->SerialText().c_str());
    camera->Identity().ToBytes(entry.Identity);
    entry.Serial = camera->Serial();
    entry.ModelByte = camera->Revision();
    entry.State = camera->State();
    entry.HasNoTransport = camera->HasNoTransport() ? 1 : 0;
    list.push_back(entry);
  }
}

std::shared_ptr<Camera> CameraManager::GetCamera(const sCameraIdentity& identity) {
  for (const std::shared_ptr<Camera>& camera : Cameras()) {
    if (camera->Identity() == identity) {
      return camera->State() == kStateInitialized ? camera : nullptr;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<Camera>> CameraManager::Cameras() const {
  std::lock_guard<std::recursive_mutex> lock(mCameraLock);
  return mCameras;
}

std::vector<std::shared_ptr<Camera>> CameraManager::UnsupportedCameras() const {
  std::lock_guard<std::recursive_mutex> lock(mCameraLock);
  return mUnsupportedCameras;
}

size_t CameraManager::PendingShutdownCount() const {
  std::lock_guard<std::mutex> lock(mPendingLock);
  return mPendingShutdown.size() + mRetiringCount;
}

void CameraManager::SetListener(CameraManagerListener* listener) {
  mListener->Set(listener);
}

void CameraManager::SetPreferredOrder(const std::vector<uint32_t>& serials) {
  std::lock_guard<std::recursive_mutex> lock(mCameraLock);
  mPreferredOrder.assign(serials.begin(),
                         serials.begin() + std::min<size_t>(serials.size(), kMaxPreferred));
}

std::vector<std::string> CameraManager::SeenDevices() const {
  std::lock_guard<std::mutex> lock(mSeenLock);
  return mSeenDevices;
}

bool CameraManager::AnyCamera(bool (*test)(const Camera&)) const {
  const std::vector<std::shared_ptr<Camera>> cameras = Cameras();
  return std::any_of(cameras.begin(), cameras.end(),
                     [test](const std::shared_ptr<Camera>& camera) { return test(*camera); });
}

bool CameraManager::IsMultiImagerConnected() const {
  return AnyCamera([](const Camera& c) { return c.IsMultiImager() && !c.IsDisconnected(); });
}

bool CameraManager::IsUSBSyncDeviceConnected() const {
  return AnyCamera(
      [](const Camera& c) { return c.IsSyncDevice() && c.IsUSB() && !c.IsDisconnected(); });
}

bool CameraManager::IsModel21Connected() const {
  return AnyCamera([](const Camera& c) { return c.Revision() == 21 && !c.IsDisconnected(); });
}

bool CameraManager::AllCamerasDisconnected() const {
  const std::vector<std::shared_ptr<Camera>> cameras = Cameras();
  return std::all_of(cameras.begin(), cameras.end(),
                     [](const std::shared_ptr<Camera>& c) { return c->IsDisconnected(); });
}

double CameraManager::Now() const {
  return mClock->Now();
}

SyncSettings CameraManager::DefaultSyncSettings() const {
  return SyncSettings::Default(mLinks.get());
}

cCameraHost& CameraManager::Host() {
  return *mLinks;
}

SyncSettings CameraManager::CurrentSyncSettings() const {
  std::lock_guard<std::recursive_mutex> lock(mCameraLock);
  return mSyncSettings;
}

// ------------------------------------------------------------------ transports

void CameraManager::OnInputsChanged() {
  {
    std::lock_guard<std::mutex> change(mChangeLock);
    ScanDevices();
  }
  mListener->Notify([](CameraManagerListener& listener) { listener.OnCamerasChanged(); });
}

void CameraManager::OnInputLost(const std::string& /*location*/) {
  if (mSuspended.load()) {
    return;
  }
  ScanDevices();
  mListener->Notify([](CameraManagerListener& listener) { listener.OnCameraLost(); });
  AssignCameraIDs();
}

bool CameraManager::ShouldConnect(const std::string& adapterAddress, const std::string& serial) {
  return mListener->Ask(mSettings.RefuseNetworkConnections == 0,
                        [&](CameraManagerListener& listener) {
                          return listener.ShouldConnect(adapterAddress, serial);
                        });
}

bool CameraManager::IsKnownDevice(const std::string& serial) {
  const std::vector<std::shared_ptr<Camera>> cameras = Cameras();
  return std::any_of(cameras.begin(), cameras.end(), [&](const std::shared_ptr<Camera>& c) {
    return !c->IsDisconnected() && c->SerialText() == serial;
  });
}

void CameraManager::OnDeviceSeen(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mSeenLock);
  if (std::find(mSeenDevices.begin(), mSeenDevices.end(), serial) == mSeenDevices.end()) {
    mSeenDevices.push_back(serial);
  }
}

// ------------------------------------------------------------------ cameras

void CameraManager::CameraDisconnected(Camera& camera) {
  std::shared_ptr<Camera> retired;
  {
    std::lock_guard<std::recursive_mutex> lock(mCameraLock);
    // A lost unsupported device is retired as well: its command thread and
    // input go with it.
    for (auto* set : {&mCameras, &mUnsupportedCameras}) {
      auto found = std::find_if(set->begin(), set->end(), [&](const std::shared_ptr<Camera>& c) {
        return c.get() == &camera;
      });
      if (found != set->end()) {
        retired = std::move(*found);
        set->erase(found);
        break;
      }
    }
    if (!retired) {
      return;
    }
  }
  LogMessage("lost %s", camera.Name().c_str());
  // The manager thread shuts it down: this may be one of the camera's own
  // threads, which must not tear the camera down.
  std::lock_guard<std::mutex> lock(mPendingLock);
  mPendingShutdown.push_back(std::move(retired));
}

void CameraManager::CameraInitialized(Camera& camera) {
  if (camera.HasNoTransport()) {
    return;
  }
  LogMessage("%s is ready", camera.Name().c_str());
  mListener->Notify([&](CameraManagerListener& listener) {
    if (!camera.IsHub()) {
      listener.OnCameraInitialized();
    }
    if (camera.IsSyncDevice()) {
      listener.OnSyncDeviceInitialized();
    }
  });
}

void CameraManager::SyncDeviceLost(Camera& /*camera*/) {
  mListener->Notify([](CameraManagerListener& listener) { listener.OnSyncDeviceLost(); });
}

void CameraManager::DeviceNotice(int code, int value, const std::string& serial) {
  mListener->Notify(
      [&](CameraManagerListener& listener) { listener.OnDeviceNotice(code, value, serial); });
}

// ------------------------------------------------------------------ shared settings

int CameraManager::ConsensusExposure() const {
  const std::vector<std::shared_ptr<Camera>> cameras = Cameras();
  const bool multiImager = IsMultiImagerConnected();
  std::vector<int> exposures;
  for (const std::shared_ptr<Camera>& camera : cameras) {
    // A lost camera waiting to be retired has no say.
    if (!camera->IsCamera() || camera->IsDisconnected()) {
      continue;
    }
    int exposure = camera->Exposure();
    const int model = camera->Revision();
    if (model == 7 || model == 12 || model == 14 || camera->IsMultiImager()) {
      // These devices count exposure in sensor rows: convert to microseconds.
      const int height = camera->ImagerHeight();
      if (height <= 0) {
        continue;  // not identified yet
      }
      double rate = std::clamp(camera->FrameRate(), 25, 100);
      if (multiImager) {
        rate = rate / 100 * 120;
      }
      // Exposure and height come from the device: the product may leave the
      // range of an int.
      exposure =
          TruncateTo<int>(static_cast<double>(exposure) / height * (1 / rate * 1000000) + 0.5);
    }
    exposures.push_back(exposure);
  }
  return MostCommon(exposures);
}

void CameraManager::ShareExposure() {
  const std::vector<std::shared_ptr<Camera>> cameras = Cameras();
  const int consensus = ConsensusExposure();
  if (consensus == 0) {
    return;
  }
  for (const std::shared_ptr<Camera>& device : cameras) {
    if (device->IsInitialized() && device->IsSyncDevice() && !device->IsCamera()) {
      device->SetExposure(consensus);
    }
  }
}

void CameraManager::ShareFrameRate(Camera& camera, bool force) {
  if (camera.IsBaseUnit()) {
    return;
  }
  const std::vector<std::shared_ptr<Camera>> cameras = Cameras();
  std::vector<int> rates;
  for (const std::shared_ptr<Camera>& c : cameras) {
    if (c->IsCamera() && !c->IsDisconnected()) {
      rates.push_back(c->FrameRate());
    }
  }
  if (rates.empty()) {
    return;
  }
  const int consensus = MostCommon(rates);
  for (const std::shared_ptr<Camera>& device : cameras) {
    if (device->IsInitialized() && device->IsSyncDevice() && !device->IsCamera() &&
        device->IsUSB() && (!device->FrameRateLocked() || !force)) {
      device->SetFrameRate(consensus);
    }
  }
}

int CameraManager::SyncRate() {
  std::lock_guard<std::mutex> lock(mRatesLock);
  return mSyncRate;
}

void CameraManager::RequestSyncRate(Camera& camera, int rate) {
  if (camera.IsBaseUnit()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mRatesLock);
    // Looked at under the rates lock: a camera is disconnected before its
    // retirement removes its entry under this lock, so a request racing the
    // retirement never leaves an entry behind.
    if (camera.IsDisconnected()) {
      return;
    }
    mRequestedRates[RateKey(camera)] = rate;
  }
  EvaluateSyncRate(false);
}

void CameraManager::WithdrawSyncRate(Camera& camera) {
  {
    std::lock_guard<std::mutex> lock(mRatesLock);
    mRequestedRates.erase(RateKey(camera));
  }
  EvaluateSyncRate(true);
}

void CameraManager::EvaluateSyncRate(bool withdrawn) {
  {
    std::lock_guard<std::mutex> lock(mRatesLock);
    int highest = 1;
    for (const auto& [camera, rate] : mRequestedRates) {
      highest = std::max(highest, rate);
    }
    if (highest == mSyncRate) {
      return;
    }
    mSyncRate = highest;
    mSyncRateToSend = (withdrawn && highest < 2) ? kWithdrawnSyncRate : highest;
    ++mSyncRateEvaluation;
    if (mSyncRateSending) {
      return;  // the thread sending now sends this rate after its own
    }
    mSyncRateSending = true;
  }
  SendSyncRate();
}

void CameraManager::SendSyncRate() {
  // One thread sends at a time, and before it stops it sends every rate
  // evaluated meanwhile, so the sync devices always end with the rate
  // evaluated last. No lock is held while they are told: the callers are
  // cameras on their own threads.
  uint64_t sending = 0;
  int rate = 0;
  const auto superseded = [&] {
    std::lock_guard<std::mutex> lock(mRatesLock);
    return mSyncRateEvaluation != sending;
  };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mRatesLock);
      if (mSyncRateEvaluation == sending) {
        mSyncRateSending = false;
        return;
      }
      sending = mSyncRateEvaluation;
      rate = mSyncRateToSend;
    }
    for (const std::shared_ptr<Camera>& device : Cameras()) {
      if (superseded()) {
        break;  // a newer rate goes to every device on the next round
      }
      if (device->IsInitialized() && device->IsSyncDevice() && device->IsEthernet()) {
        device->SetFrameRate(rate);
      }
    }
  }
}

void CameraManager::SetSyncSettings(const SyncSettings& settings) {
  {
    std::lock_guard<std::mutex> apply(mSyncApplyLock);
    SyncSettings previous;
    std::vector<std::shared_ptr<Camera>> cameras;
    {
      std::lock_guard<std::recursive_mutex> lock(mCameraLock);
      previous = mSyncSettings;
      mSyncSettings = settings;
      cameras = mCameras;
    }
    const SyncSettings defaults = SyncSettings::Default(mLinks.get());
    const bool multiImager = IsMultiImagerConnected();
    // Each camera applies the settings on its own command thread, the only
    // one that talks to its device; the caller waits, bounded, until every
    // camera has applied them. A camera applies the settings under locks of
    // its own, which it may also hold while it asks the manager for a sync
    // rate: the set's lock is not held here.
    std::vector<std::pair<std::shared_ptr<Camera>, std::shared_ptr<cCameraCommand>>> applying;
    for (const std::shared_ptr<Camera>& camera : cameras) {
      if (!camera->IsInitialized()) {
        continue;
      }
      const bool useDefaults = multiImager && !camera->IsMultiImager();
      cCameraDevice& device = DeviceOf(*camera);
      const SyncSettings& applied = useDefaults ? defaults : settings;
      const SyncSettings& before = useDefaults ? defaults : previous;
      std::shared_ptr<cCameraCommand> command =
          device.OnCommandThread([&device, applied, before] {
            device.LoadSyncSettings(applied);
            device.ApplySyncSettings(applied, before);
          });
      camera->Health().Quiet(kSettingsQuietSeconds);
      if (command) {
        applying.emplace_back(camera, std::move(command));
      }
    }
    // A camera that refuses the settings throws; the first refusal reaches
    // the caller once every camera has had its turn.
    std::exception_ptr refusal;
    const auto deadline = std::chrono::steady_clock::now() + kSyncApplyLimit;
    for (const auto& [camera, command] : applying) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!camera->WaitForCommand(command, static_cast<int>(std::max<int64_t>(left.count(), 0)))) {
        LogMessage("camera %u had not applied the sync settings within %lld ms", camera->Serial(),
                   static_cast<long long>(kSyncApplyLimit.count()));
        continue;
      }
      const auto* run = dynamic_cast<const cCommand_Run*>(command.get());
      if (run != nullptr && run->Error() && !refusal) {
        refusal = run->Error();
      }
    }
    if (refusal) {
      std::rethrow_exception(refusal);
    }
  }
  mListener->Notify([](CameraManagerListener& listener) { listener.OnSyncSettingsChanged(); });
}

// ------------------------------------------------------------------ camera IDs

void CameraManager::AssignCameraIDs() {
  struct sEntry {
    std::shared_ptr<Camera> Device;
    uint32_t Serial;
    int Position;
  };
  std::vector<sEntry> entries;
  for (const std::shared_ptr<Camera>& camera : Cameras()) {
    if (entries.size() >= static_cast<size_t>(kMaxIdentifiedCameras)) {
      break;
    }
    if (!camera->SupportsCameraIDAssignment() || camera->IsDisconnected() ||
        camera->HasNoTransport()) {
      continue;
    }
    entries.push_back({camera, camera->Serial(), kNoCameraID});
  }

  std::vector<std::pair<std::shared_ptr<Camera>, int>> given;
  {
    // The preferred order and the recorded IDs belong to the set's lock.
    std::lock_guard<std::recursive_mutex> lock(mCameraLock);
    for (sEntry& entry : entries) {
      const auto preferred =
          std::find(mPreferredOrder.begin(), mPreferredOrder.end(), entry.Serial);
      if (preferred != mPreferredOrder.end()) {
        entry.Position = static_cast<int>(preferred - mPreferredOrder.begin());
      }
    }
    // By serial, then (stably) by preferred position.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const sEntry& a, const sEntry& b) { return a.Serial < b.Serial; });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const sEntry& a, const sEntry& b) { return a.Position < b.Position; });

    if (mAssignedIDs.empty()) {
      int id = 1;
      for (const sEntry& entry : entries) {
        mAssignedIDs[entry.Serial] = id;
        given.emplace_back(entry.Device, id++);
      }
    } else {
      std::vector<int> used;
      for (const sEntry& entry : entries) {
        const auto recorded = mAssignedIDs.find(entry.Serial);
        if (recorded != mAssignedIDs.end() && recorded->second > 0 &&
            recorded->second < kNoCameraID) {
          used.push_back(recorded->second);
          given.emplace_back(entry.Device, recorded->second);
          continue;
        }
        int id = 1;
        auto taken = [&](int candidate) {
          if (std::find(used.begin(), used.end(), candidate) != used.end()) {
            return true;
          }
          return std::any_of(mAssignedIDs.begin(), mAssignedIDs.end(),
                             [candidate](const auto& pair) { return pair.second == candidate; });
        };
        while (taken(id)) {
          ++id;
        }
        mAssignedIDs[entry.Serial] = id;
        used.push_back(id);
        given.emplace_back(entry.Device, id);
      }
    }
  }
  for (const auto& [camera, id] : given) {
    DeviceOf(*camera).SetCameraID(id);
  }
}

// ------------------------------------------------------------------ suspend, resume

void CameraManager::Suspend() {
  mSuspended.store(true);
  for (const std::shared_ptr<Camera>& camera : Cameras()) {
    if (cInputBase* input = DeviceOf(*camera).Input()) {
      input->StopReading();
    }
  }
}

void CameraManager::Resume() {
  // A copy: every lost input takes its camera out of the set.
  for (const std::shared_ptr<Camera>& camera : Cameras()) {
    if (cInputBase* input = DeviceOf(*camera).Input()) {
      input->ReportLost();
    }
  }
  for (int step = 0; step < kResumeWaitSteps && PendingShutdownCount() > 0; ++step) {
    std::this_thread::sleep_for(kResumeWaitStep);
  }
  mSuspended.store(false);
  std::vector<cInputManager*> transports;
  {
    // None after Shutdown.
    std::lock_guard<std::mutex> scan(mScanLock);
    transports = mInputManagers;
  }
  for (cInputManager* transport : transports) {
    transport->ScanDevices();
  }
}

// ------------------------------------------------------------------ manager thread, shutdown

void CameraManager::ManagerThread(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    RetirePendingCameras();
    // In short steps, so that Shutdown does not wait out a whole period.
    for (auto waited = std::chrono::milliseconds(0); waited < kManagerPeriod && !stop.load();
         waited += kManagerStopPoll) {
      std::this_thread::sleep_for(kManagerStopPoll);
    }
  }
}

void CameraManager::RetirePendingCameras() {
  std::vector<std::shared_ptr<Camera>> retiring;
  {
    std::lock_guard<std::mutex> lock(mPendingLock);
    retiring.swap(mPendingShutdown);
    mRetiringCount = retiring.size();
  }
  for (const std::shared_ptr<Camera>& camera : retiring) {
    cInputBase* input = DeviceOf(*camera).Input();
    // Frames the application still holds stay valid: they keep their pool.
    camera->DiscardQueuedFrames();
    camera->Shutdown();
    DeviceOf(*camera).SetManager(nullptr);
    {
      std::lock_guard<std::mutex> lock(mRatesLock);
      mRequestedRates.erase(RateKey(*camera));
    }
    // The camera has let go of its input (detached and closed it): the
    // transport may take it back and free what it held. Under the scan lock,
    // so that no scan is walking the transport's list meanwhile.
    if (input != nullptr) {
      std::lock_guard<std::mutex> scan(mScanLock);
      for (cInputManager* transport : mInputManagers) {
        if (transport->RemoveInput(input)) {
          break;
        }
      }
    }
  }
  std::lock_guard<std::mutex> lock(mPendingLock);
  mRetiringCount = 0;
  // The references are released on return, outside every lock.
}

void CameraManager::Shutdown() {
  if (mShuttingDown.exchange(true)) {
    // Another caller shuts down; wait for it to finish.
    while (!mShutDown.load()) {
      std::this_thread::sleep_for(kResumeWaitStep);
    }
    return;
  }
  // Scans that began before the flag was set finish first.
  { std::lock_guard<std::mutex> scan(mScanLock); }
  mManagerThread->Stop();
  for (cInputManager* transport : mInputManagers) {
    transport->SetListener(nullptr);
  }
  // Every camera, including retired ones, is shut down in parallel: each
  // stop sequence may wait on its device.
  bool abandoned = false;
  while (true) {
    std::vector<std::shared_ptr<Camera>> cameras;
    {
      std::lock_guard<std::recursive_mutex> lock(mCameraLock);
      cameras.swap(mCameras);
      cameras.insert(cameras.end(), mUnsupportedCameras.begin(), mUnsupportedCameras.end());
      mUnsupportedCameras.clear();
    }
    {
      std::lock_guard<std::mutex> lock(mPendingLock);
      cameras.insert(cameras.end(), mPendingShutdown.begin(), mPendingShutdown.end());
      mPendingShutdown.clear();
    }
    if (cameras.empty()) {
      break;
    }
    // Each stopper holds its camera, so one left running still has it.
    std::vector<std::unique_ptr<cThread>> stoppers;
    stoppers.reserve(cameras.size());
    for (const std::shared_ptr<Camera>& camera : cameras) {
      stoppers.push_back(std::make_unique<cThread>());
      stoppers.back()->Start("shutdown " + camera->SerialText(),
                             [camera](const std::atomic<bool>&) {
                               camera->Shutdown();
                               // The application may hold the camera longer
                               // than the manager lives.
                               DeviceOf(*camera).SetManager(nullptr);
                             });
    }
    for (const std::unique_ptr<cThread>& stopper : stoppers) {
      if (!stopper->Stop(kCameraShutdownLimit)) {
        abandoned = true;
      }
    }
  }
  // The transports outlive the cameras that used their inputs. Those the
  // manager made end here; none is used again (scans stop at the flag,
  // Resume finds the list empty).
  std::vector<std::function<void()>> destroyers;
  {
    std::lock_guard<std::mutex> scan(mScanLock);
    mInputManagers.clear();
    destroyers.swap(mTransportDestroyers);
  }
  if (abandoned) {
    // A camera still shutting down may be using its input: the transports
    // that own the inputs are left running rather than destroyed under it.
    LogMessage("a camera did not shut down; the transports are left running");
    destroyers.clear();
  }
  for (const std::function<void()>& destroy : destroyers) {
    destroy();
  }
  mShutDown.store(true);
}

}  // namespace CameraLibrary
