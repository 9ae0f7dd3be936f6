/*
 * Implements the base camera: its identity, text fields and state machine, and a command thread
 * that executes queued commands and files those awaiting a reply. Input callbacks hand frame
 * packets to ProcessFramePacket and USB replies to the reply queue, and the dialogue handlers
 * queue the next initialisation step. Setters store a value, quiet the health monitor where noted
 * and queue a command; executing it calls the Apply methods, which write raw control bytes through
 * SendControlData. Finished frames pass through the modules, then the frame pool, then the
 * listeners.
 */
#include "core/Camera.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "commands/Commands.h"
#include "core/CameraListener.h"
#include "core/CameraManager.h"
#include "core/Frame.h"
#include "core/StartupSettings.h"
#include "platform/Identity.h"
#include "platform/Log.h"
#include "services/blockcontrol/BlockControlBase.h"
#include "services/modules/CameraModule.h"

namespace CameraLibrary {

namespace {

// Health conditions raised by the camera base.
constexpr int kConditionAlive = 0;
constexpr int kConditionReceiving = 1;
constexpr int kConditionFrameQueueOverflow = 9;
constexpr int kConditionLargeQueue = 10;
constexpr int kConditionHostControllerError = 18;

// Heartbeat durations: Alive and, on the base loop, Receiving expire half a second after the last
// report; the network loop gives Receiving eight seconds.
constexpr double kHeartbeatSeconds = 0.5;
constexpr double kNetworkFrameHeartbeatSeconds = 8.0;
// Overflow reports hold for one second, but condition 9 is in the health monitor's delayed set, so
// it shows only after five seconds of continued overflow.
constexpr double kOverflowReportSeconds = 1.0;
constexpr double kHostControllerErrorSeconds = 30.0;
// The large-queue condition is reported while more than this many commands wait.
constexpr int kLargeQueueCommands = 50;
constexpr double kSettingsQuietSeconds = 5.0;

// Command thread timing.
constexpr auto kBaseStartDelay = std::chrono::milliseconds(20);
// The unsupported-device wait rechecks its condition every 500 ms and polls for a stop every 100
// ms in between.
constexpr auto kUnsupportedPoll = std::chrono::milliseconds(500);
constexpr auto kQueueWait = std::chrono::milliseconds(100);
constexpr auto kDeferredPoll = std::chrono::milliseconds(1);
// A deferred base command that expects a reply is given up after this many seconds.
constexpr double kReplyTimeoutSeconds = 3.0;
constexpr auto kRestartDelay = std::chrono::milliseconds(50);

// Register reads wait this long for their reply.
constexpr int kRegisterReadLimitMs = 200;
// WaitForCommand checks the command every 10 ms, so a 200 ms limit means 21 checks and 20 sleeps.
constexpr int kWaitPollMs = 10;

// USB command bytes of the base dialogue.
constexpr uint8_t kCommandPreStartA = 0x12;
constexpr uint8_t kCommandPreStartB = 0x13;
constexpr uint8_t kCommandVideo = 0x14;
constexpr uint8_t kCommandThreshold = 0x15;
constexpr uint8_t kCommandConfigRead = 0x17;
constexpr uint8_t kCommandRegisterWrite = 0x19;
constexpr uint8_t kCommandFPGAUploadStart = 0x1B;
constexpr uint8_t kCommandFPGAUploadData = 0x1C;
constexpr uint8_t kCommandStatusRead = 0x1D;
constexpr uint8_t kCommandNumeric = 0x1E;
constexpr uint8_t kCommandRegisterRead = 0x1F;
constexpr uint8_t kCommandImagerCheck = 0x20;
// One upload packet is a command byte, a length byte and at most this many data bytes, which is
// why the send buffer holds 257.
constexpr int kBaseFPGAChunkBytes = 255;

// Registers of the base settings (bank 15 unless named).
constexpr int kBankSettings = 15;
constexpr int kBankVideo = 3;
constexpr int kBankTiming = 16;
constexpr int kRegisterVideoMode = 3;
constexpr int kRegisterIntensity = 4;
constexpr int kRegisterFPGAReady = 5;
constexpr int kRegisterWindowLeft = 8;
constexpr int kRegisterWindowRight = 9;
constexpr int kRegisterWindowTop = 10;
constexpr int kRegisterWindowBottom = 11;
constexpr int kRegisterFrameDecimation = 12;
constexpr int kRegisterGrayscaleDecimation = 24;
constexpr int kRegisterFrameRate = 32;
constexpr int kFPGAReadyValue = 4096;

// Reply classes of USB control transfers (high nibble of byte 1).
constexpr int kClassFramePacket = 1;

// Status record fields.
constexpr int kStatusRecordBytes = 6;
// Configuration record fields.
constexpr int kConfigRecordBytes = 8;
// Index of the interface byte, read only from records longer than 19 bytes.
constexpr int kConfigInterfaceByte = 19;

// Raw steady_clock tick count, in that clock's own period, taken once per packet and passed as
// both timestamps.
uint64_t HighResolutionTicks() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The network loop uses this to skip telling modules before hardware time queries.
bool IsHardwareTimeQuery(const cCameraCommand& command) {
  return dynamic_cast<const cCommand_QueryHardwareTimeInfo*>(&command) != nullptr;
}

}  // namespace

// ------------------------------------------------------------------ identity

void sCameraIdentity::ToBytes(uint8_t bytes[16]) const {
  // Little-endian: byte 0 takes the low byte of First and byte 8 the low byte of Second, so First
  // 0x0102 gives bytes 0x02, 0x01, then zeros.
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(First >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(Second >> (8 * i));
  }
}

// Inverse of ToBytes; identity starts at zero, so each byte is ORed into place.
sCameraIdentity sCameraIdentity::FromBytes(const uint8_t bytes[16]) {
  sCameraIdentity identity;
  for (int i = 0; i < 8; ++i) {
    identity.First |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    identity.Second |= static_cast<uint64_t>(bytes[8 + i]) << (8 * i);
  }
  return identity;
}

const char* StateName(int state) {
  switch (state) {
    case kStateUninitialized:
      return "Uninitialized";
    case kStateInitializingFPGA:
      return "Initializing FPGA";
    case kStateInitializingSettings:
      return "Initializing Settings";
    case kStateInitialized:
      return "Initialized";
    case kStateDisconnected:
      return "Disconnected";
    case kStateShutdown:
      return "Shutdown";
    default:
      return "Unknown";
  }
}

Camera::Camera() : mFramePool(*this) {
  // The identity packs the UUID's time fields (read as the big-endian numbers
  // they are) into the first value and its last eight bytes into the second.
  uint8_t uuid[16];
  NewSequentialUuid(uuid);
  // Each byte is promoted before shifting; bytes 0..3 form the 32-bit low time field, most
  // significant first.
  const uint64_t timeLow =
      (static_cast<uint64_t>(uuid[0]) << 24) | (uuid[1] << 16) | (uuid[2] << 8) | uuid[3];
  const uint64_t timeMid = static_cast<uint64_t>((uuid[4] << 8) | uuid[5]);
  const uint64_t timeHigh = static_cast<uint64_t>((uuid[6] << 8) | uuid[7]);
  // First holds time-low in bits 32..63, time-mid in bits 16..31 and time-high in bits 0..15.
  mIdentity.First = (timeLow << 32) | (timeMid << 16) | timeHigh;
  // Second takes bytes 8..15 as they lie in memory.
  std::memcpy(&mIdentity.Second, uuid + 8, 8);

  uint8_t identity[16];
  mIdentity.ToBytes(identity);
  mHealth.SetCameraIdentity(identity);
  // Both conditions become heartbeats here, so the command thread's Alive and Receiving reports
  // keep them inactive; the first report replaces these texts.
  mHealth.SetInactiveText(kConditionReceiving, "Not Receiving Frames");
  mHealth.SetInactiveText(kConditionAlive, "Camera Is Dead");
  mStartupOption = cCameraLibraryStartupSettings::Instance().CameraOptionValue != 0;
}

Camera::~Camera() {
  // The command thread is stopped before the queues are drained, so it cannot pop from or add to
  // them mid-drain.
  StopDeviceThreads();
  // State 7 without telling the manager: nothing is attached any more, so
  // the illumination and display requests below have nowhere to go.
  mState.store(kStateDisconnected);
  DrainCommandQueues();
}

void Camera::StopDeviceThreads() {
  // The command thread goes first: it is the one that talks to the input.
  StopCommandThread();
  if (cInputBase* input = DetachInput()) {
    input->Close();
  }
}

void Camera::SetManager(CameraManager* manager) {
  mManager.store(manager);
  // A null manager also clears the clock, leaving reports stamped 0.
  SetClock(manager != nullptr ? &manager->Clock() : nullptr);
}

void Camera::SetClock(const cClock* clock) {
  mManagerClock.store(clock);
  // The same clock stamps health reports and times the quiet period; with none, the monitor times
  // the quiet period on its own steady clock.
  mHealth.SetClocks(clock, clock);
}

double Camera::ManagerClockNow() const {
  const cClock* clock = mManagerClock.load();
  return clock != nullptr ? clock->Now() : 0.0;
}

std::string Camera::Name() const {
  std::lock_guard<std::mutex> lock(mTextLock);
  return mName;
}

void Camera::SetName(const std::string& name) {
  StoreText(mName, name);
}

std::string Camera::SerialText() const {
  std::lock_guard<std::mutex> lock(mTextLock);
  return mSerialText;
}

void Camera::SetSerialText(const std::string& text) {
  StoreText(mSerialText, text);
}

std::string Camera::Location() const {
  std::lock_guard<std::mutex> lock(mTextLock);
  return mLocation;
}

// All three text fields share mTextLock; snprintf truncates to kTextCapacity - 1 characters and
// always terminates.
void Camera::StoreText(char (&field)[kTextCapacity], const std::string& text) {
  std::lock_guard<std::mutex> lock(mTextLock);
  std::snprintf(field, kTextCapacity, "%s", text.c_str());
}

// ------------------------------------------------------------------ state

void Camera::SetState(int state) {
  // Disconnected is final, and a repeat of the current state does nothing; on a failed exchange
  // compare_exchange_weak reloads previous and the checks run again.
  int previous = mState.load();
  do {
    if (state == previous || previous == kStateDisconnected) {
      return;
    }
  } while (!mState.compare_exchange_weak(previous, state));

  // The manager hears of a disconnection only while an input is still attached, which is why
  // Shutdown detaches first.
  if (state == kStateDisconnected) {
    CameraManager* manager = mManager.load();
    if (manager != nullptr && mInput.load() != nullptr) {
      manager->CameraDisconnected(*this);
    }
    return;
  }
  // Leaving Initialized for another live state tells nobody.
  if (previous == kStateInitialized) {
    return;
  }
  CameraManager* manager = mManager.load();
  // Entering Initialized from any earlier state announces the camera to the manager once.
  if (state == kStateInitialized && manager != nullptr) {
    manager->CameraInitialized(*this);
  }
}

void Camera::MarkInitialized() {
  // Same transition as SetState(kStateInitialized) without the disconnect branch; the manager is
  // told only when this call made the change.
  int previous = mState.load();
  do {
    if (previous == kStateInitialized || previous == kStateDisconnected) {
      return;
    }
  } while (!mState.compare_exchange_weak(previous, kStateInitialized));
  if (CameraManager* manager = mManager.load()) {
    manager->CameraInitialized(*this);
  }
}

// ------------------------------------------------------------------ input callbacks

void Camera::OnDataReceived(const uint8_t* data, int32_t length) {
  // The time is taken before modules observe the packet, so their work does not shift the frame's
  // timestamp.
  const uint64_t now = HighResolutionTicks();
  if (mObserveRawData.load()) {
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    for (cCameraModule* module : mModules) {
      module->OnDataPacket(*this, data, length);
    }
  }
  ProcessFramePacket(data, length, now, now);
}

void Camera::OnControlReceived(const uint8_t* data, int32_t length) {
  const uint64_t now = HighResolutionTicks();
  if (mObserveRawData.load()) {
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    for (cCameraModule* module : mModules) {
      module->OnControlPacket(*this, data, length);
    }
  }
  // Byte 0 is skipped; the packet class is the high nibble of byte 1, class 0 is ignored and class
  // 1 carries frame data.
  if (data == nullptr || length <= 1) {
    return;
  }
  const int packetClass = data[1] >> 4;
  if (packetClass == 0) {
    return;
  }
  if (packetClass == kClassFramePacket) {
    ProcessFramePacket(data, length, now, now);
    CountPacket(length);
    return;
  }
  // Everything else is a reply; passing data + 1 puts the type byte first, as DeliverReplyUSB
  // expects.
  DeliverReplyUSB(data + 1, length - 1);
}

void Camera::OnInputNotice(const uint8_t* notice, int32_t length) {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->OnCameraNotice(*this, notice, length);
  }
}

void Camera::OnInputLost() {
  // A second loss notice does nothing once the camera is disconnected.
  if (State() == kStateDisconnected) {
    return;
  }
  // The queues are emptied without completing their commands, and the transport is read before the
  // state changes.
  DrainCommandQueues();
  const bool hasTransport = !HasNoTransport();
  SetState(kStateDisconnected);
  CameraManager* manager = mManager.load();
  if (hasTransport && IsSyncDevice() && manager != nullptr) {
    manager->SyncDeviceLost(*this);
  }
}

void Camera::OnConfiguration(const cVirtualConfigurationData& configuration) {
  SetName(configuration.Name);
  // Fields the virtual record lacks are reset to fixed defaults rather than left from an earlier
  // device.
  mHardwareRevision.store(0);
  mModelVariant.store(configuration.ModelVariant);
  SetSerial(configuration.Serial);
  mRevision.store(configuration.Revision);
  mFrameRate.store(configuration.FrameRate);
  SetSerialText(std::to_string(configuration.Serial));
  mIdentityByte7.store(0);
  mInterfaceByte.store(0);
  mExposure.store(55);
  mThreshold.store(160);
  mIntensity.store(15);
  // A zero CameraID leaves any earlier ID in place.
  if (configuration.CameraID != 0) {
    mCameraIDValue.store(configuration.CameraID);
    mHasCameraIDFlag.store(true);
  }
  SetImagerSize(configuration.ImagerWidth, configuration.ImagerHeight);
  Window full;
  // The full imager becomes both the current and the requested window: a 640 by 480 imager gives
  // edges 0, 0, 639, 479.
  full.Set(0, 0, static_cast<uint16_t>(configuration.ImagerWidth - 1),
           static_cast<uint16_t>(configuration.ImagerHeight - 1));
  SetCurrentWindow(full);
  SetRequestedWindow(full);
  MarkInitialized();
}

void Camera::OnHostControllerError() {
  mHealth.Report(kConditionHostControllerError, kHostControllerErrorSeconds,
                 "Host Controller Error");
  // The restart is not done here: the base command loop consumes this flag after its next pass
  // over the queue.
  mRestartPending.store(true);
}

void Camera::OnLinkValue(float /*value*/) {}

// ------------------------------------------------------------------ attach, start, stop

void Camera::AdoptInput(cInputBase* input) {
  // The input must not be null; its transport type and location are cached after it is attached.
  mInput.store(input);
  input->Attach(this);
  mTransportType.store(input->TransportType());
  StoreText(mLocation, input->Location());
}

void Camera::OfferRawData(const uint8_t* data, int32_t length) {
  if (!mObserveRawData.load()) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->OnDataPacket(*this, data, length);
  }
}

// The first module that returns true has decoded the frame, and later modules are not asked.
bool Camera::DecompressWithModules(const uint8_t* data, int32_t length, Frame& frame, int32_t width,
                                   int32_t height) {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    if (module->Decompress(*this, data, length, frame, width, height)) {
      return true;
    }
  }
  return false;
}

void Camera::StoreObjectModeSettings(const sObjectModeSettings& settings) {
  std::lock_guard<std::mutex> lock(mObjectModeLock);
  mObjectModeSettings = settings;
}

void Camera::AttachInput(cInputBase* input) {
  if (input == nullptr) {
    return;
  }
  AdoptInput(input);
  // The opening dialogue is queued before the thread starts, so it runs first and in this order:
  // open, video off, configuration read, status read.
  QueueCommand(std::make_shared<cCommand_Open>(0));
  QueueCommand(std::make_shared<cCommand_TurnVideoOff>());
  QueueCommand(std::make_shared<cCommand_ReadConfigData>());
  QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
  StartCommandThread();
}

cInputBase* Camera::DetachInput() {
  // exchange makes detaching atomic: of two racing callers only one receives the input, and only
  // that one closes it.
  cInputBase* input = mInput.exchange(nullptr);
  if (input != nullptr) {
    input->Detach();
  }
  return input;
}

void Camera::OpenInput(int mode) {
  if (cInputBase* input = mInput.load()) {
    input->SetOpenMode(mode);
    input->Open();
  }
}

void Camera::Start() {
  // Readout is restarted and the light set before video is switched on; the frame timer restarts
  // once the camera counts as started.
  StartReadout();
  ApplyIntensity(Intensity());
  VideoOn();
  mStarted.store(true);
  RestartFrameTimer();
}

void Camera::Stop(bool flag) {
  ApplyTurnVideoOff(1);
  IlluminationOff();
  // flag also turns the numeric display off; the camera-ID flags are cleared, so the ID counts as
  // unknown until it is reported again.
  if (flag) {
    ApplyNumeric(false, 0);
  }
  StartReadout();
  mStarted.store(false);
  mHasCameraIDFlag.store(false);
  mReportedCameraIDKnown.store(false);
}

void Camera::Shutdown() {
  IlluminationOff();
  ApplyNumeric(false, 0);
  // On the command thread itself the stop is skipped, since that thread is the one running this
  // call.
  if (!mCommandThread.IsCurrent()) {
    StopCommandThread();
  }
  if (cInputBase* input = DetachInput()) {
    input->Close();
  }
  // The input is detached, so the manager is not told.
  SetState(kStateDisconnected);
}

// ------------------------------------------------------------------ command queue

std::shared_ptr<cCameraCommand> Camera::QueueCommand(std::shared_ptr<cCameraCommand> command) {
  // A null command is handed back unchanged.
  if (!command) {
    return command;
  }
  command->SetCamera(this);
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    mSendQueue.push_back(command);
    ++mQueuedCommands;
  }
  // The event is set after the lock is released, so the woken thread does not block at once on
  // mSendLock.
  mQueueEvent.Set();
  return command;
}

bool Camera::WaitForCommand(const std::shared_ptr<cCameraCommand>& command, int limitMs) {
  if (!command) {
    return false;
  }
  // Polls every 10 ms: with limitMs 200 it checks at 0, 10, ..., 200 ms and returns false after
  // the last check; a limit of 0 checks once.
  for (int waited = 0;; waited += kWaitPollMs) {
    if (command->IsComplete()) {
      return true;
    }
    if (waited >= limitMs) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
}

int Camera::QueuedCommandCount() const {
  return mQueuedCommands.load();
}

bool Camera::IsCommandQueueEmpty() const {
  std::lock_guard<std::mutex> lock(mSendLock);
  return mSendQueue.empty();
}

void Camera::DrainCommandQueues() {
  // Nothing is completed, so a caller in WaitForCommand ends only by its time limit; the commands
  // are released when dropped goes out of scope.
  std::list<std::shared_ptr<cCameraCommand>> dropped;
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    dropped.splice(dropped.end(), mSendQueue);
    mQueuedCommands.store(0);
  }
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    dropped.splice(dropped.end(), mReplyQueue);
  }
  // Released here, outside both locks.
}

// Returns 0 when no reply completes the read within 200 ms and clamps a negative value to 0, so a
// true 0 and a failure look the same.
int Camera::ReadRegister(int reg) {
  auto command = std::make_shared<cCommand_RegRead>(static_cast<uint8_t>(reg));
  if (mCommandThread.IsCurrent()) {
    // On the command thread a queued read would wait behind this very call:
    // send it now and wait for the reply.
    command->SetCamera(this);
    cInputBase* input = mInput.load();
    // As in the command loop, the read awaits a reply only on a live, non-playback input.
    if (input != nullptr && !input->IsPlayback()) {
      std::lock_guard<std::mutex> lock(mReplyLock);
      mReplyQueue.push_back(command);
    }
    command->Execute();
  } else {
    QueueCommand(command);
  }
  WaitForCommand(command, kRegisterReadLimitMs);
  return command->IsComplete() ? std::max(command->Value(), 0) : 0;
}

void Camera::DeliverReplyUSB(const uint8_t* reply, int32_t length) {
  if (reply == nullptr || length < 1) {
    return;
  }
  // Works like cCommandQueue's version on the camera's own lists: older commands of another class
  // are completed without data until one with this reply class takes the reply.
  const int replyClass = reply[0] & 0xF0;
  while (true) {
    std::shared_ptr<cCameraCommand> command;
    {
      std::lock_guard<std::mutex> lock(mReplyLock);
      if (mReplyQueue.empty()) {
        return;
      }
      command = std::move(mReplyQueue.front());
      mReplyQueue.pop_front();
    }
    if (command->ReplyCode() == replyClass) {
      command->OnReply(reply, length);
      return;
    }
    // A command whose answer never came: it is given up without data.
    command->Complete();
  }
}

void Camera::DeliverReplyEthernet(const uint8_t* data, int32_t length) {
  std::shared_ptr<cCameraCommand> command;
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    if (mReplyQueue.empty()) {
      return;
    }
    // The front is only peeked; it leaves the queue once it reports completion, and only if it is
    // still at the front.
    command = mReplyQueue.front();
  }
  if (data == nullptr || length <= 0) {
    command->OnNoReply();
  } else {
    command->OnReply(data, length);
  }
  if (command->IsComplete()) {
    std::lock_guard<std::mutex> lock(mReplyLock);
    if (!mReplyQueue.empty() && mReplyQueue.front() == command) {
      mReplyQueue.pop_front();
    }
  }
}

// ------------------------------------------------------------------ command thread

void Camera::StartCommandThread() {
  // A second start while the thread runs does nothing.
  if (mCommandThread.IsRunning()) {
    return;
  }
  mCommandThread.Start([this](const std::atomic<bool>& stop) { CommandThread(stop); },
                       cThread::ePriority::Highest);
}

void Camera::StopCommandThread() {
  mCommandThread.RequestStop();
  // Setting the event wakes a loop that waits up to 100 ms, so it sees the stop request without
  // sitting out the wait.
  mQueueEvent.Set();
  mCommandThread.Stop();
}

void Camera::CommandThread(const std::atomic<bool>& stop) {
  RunCommandLoop(stop, eCommandLoop::Base);
}

void Camera::RunCommandLoop(const std::atomic<bool>& stop, eCommandLoop variant) {
  const bool base = variant == eCommandLoop::Base;
  // The base loop pauses 20 ms before its first command.
  if (base) {
    std::this_thread::sleep_for(kBaseStartDelay);
  }
  // Unsupported devices wait until the library is told to allow them.
  while (!IsSupported() && !cCameraLibraryStartupSettings::Instance().AllowUnsupportedDevices) {
    for (auto waited = std::chrono::milliseconds(0); waited < kUnsupportedPoll;
         waited += kQueueWait) {
      if (stop.load()) {
        return;
      }
      std::this_thread::sleep_for(kQueueWait);
    }
  }

  const double frameHeartbeat = base ? kHeartbeatSeconds : kNetworkFrameHeartbeatSeconds;
  // Alive is reported on every wake and before every command, so it expires only when this thread
  // stalls for half a second. Receiving is reported here only without a transport or before the
  // camera is started, which keeps that heartbeat inactive for a camera that is not meant to
  // stream.
  auto reportHealth = [&] {
    mHealth.Report(kConditionAlive, kHeartbeatSeconds, "Alive");
    if (HasNoTransport() || !IsStarted()) {
      mHealth.Report(kConditionReceiving, frameHeartbeat, "Receiving Frame Data");
    }
    if (mQueuedCommands.load() > kLargeQueueCommands) {
      mHealth.Report(kConditionLargeQueue, kHeartbeatSeconds, "Large Camera Command Queue");
    }
  };
  auto tellModules = [&] {
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    for (cCameraModule* module : mModules) {
      module->OnCameraEvent(*this);
    }
  };

  // Commands that wait for the queue itself to run empty (a deferred settings
  // initialisation); they are checked once the queue is drained, never
  // waited for on this thread, which is the one that must empty the queue.
  std::vector<std::shared_ptr<cCameraCommand>> awaitingQueue;

  // Wakes on a queued command or after at most 100 ms.
  while (!stop.load()) {
    mQueueEvent.Wait(kQueueWait);
    mQueueEvent.Reset();
    reportHealth();  // also while idle: "Alive" means the thread runs

    while (!stop.load()) {
      std::shared_ptr<cCameraCommand> command;
      {
        // The lock is held only to pop, so commands may be queued while one executes, including by
        // the running command itself.
        std::lock_guard<std::mutex> lock(mSendLock);
        if (mSendQueue.empty()) {
          break;
        }
        command = std::move(mSendQueue.front());
        mSendQueue.pop_front();
        --mQueuedCommands;
      }
      reportHealth();
      // The network loop tells modules before each command except hardware time queries; the base
      // loop tells them just before Execute.
      if (!base && !IsHardwareTimeQuery(*command)) {
        tellModules();
      }
      cInputBase* input = mInput.load();
      const bool live = input != nullptr && !input->IsPlayback();
      // A base command expects a reply when its reply class is nonzero.
      const bool expectsReply = base ? command->ReplyCode() != 0 : command->ExpectsReply();
      // It is filed before Execute sends it, so a reply that arrives while Execute is still
      // running already finds it queued.
      if (expectsReply && live) {
        {
          std::lock_guard<std::mutex> lock(mReplyLock);
          mReplyQueue.push_back(command);
        }
        mReplyEvent.Set();
      }
      if (base) {
        tellModules();
      }
      command->Execute();

      // Only a base-loop command that marked itself deferred, on a live input, and is still
      // incomplete after Execute needs more handling.
      if (!base || !command->IsDeferred() || !live || command->IsComplete()) {
        continue;
      }
      if (!expectsReply) {
        awaitingQueue.push_back(std::move(command));
        continue;
      }
      // Wait for the device's answer; three seconds of silence mean the
      // device is gone. A stop request or a disconnection ends the wait.
      cStopwatch waited(mTimerClock);
      while (!command->IsComplete() && !stop.load() && !IsDisconnected()) {
        if (waited.Seconds() > kReplyTimeoutSeconds) {
          LogMessage("camera %u did not answer a command within %.0f seconds", Serial(),
                     kReplyTimeoutSeconds);
          // After the timeout the command is told of the missing reply, the camera is marked lost
          // (which drains both queues) and the command is completed so its waiters return.
          command->OnNoReply();
          OnInputLost();
          command->Complete();
          break;
        }
        std::this_thread::sleep_for(kDeferredPoll);
      }
    }

    // Incomplete parked commands stay and are checked again after the next drained queue.
    std::erase_if(awaitingQueue, [](const auto& command) { return command->IsComplete(); });

    // exchange consumes the request even when restarts are disabled or the camera is disconnected,
    // so such a request is dropped rather than kept.
    if (base && mRestartPending.exchange(false)) {
      if (mRestartEnabled.load() && !IsDisconnected()) {
        std::this_thread::sleep_for(kRestartDelay);
        InputStopDataReader();
        InputRestartDataReader();
      }
    }
  }
}

// ------------------------------------------------------------------ device requests

int Camera::SendControlData(const uint8_t* data, int32_t length) {
  // Modules see every outgoing packet while raw observation is on; without an input 0 is returned.
  if (mObserveRawData.load()) {
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    for (cCameraModule* module : mModules) {
      module->OnOutgoingPacket(*this, data, length);
    }
  }
  cInputBase* input = mInput.load();
  return input != nullptr ? input->SendCommand(data, length) : 0;
}

int Camera::SendCommandPacket(const uint8_t* data, int32_t length) {
  return SendControlData(data, length);
}

void Camera::WriteRegister(int reg, int bank, int value) {
  // Five bytes: command, register, bank, then the value's high and low bytes; 4096 goes out as
  // 0x10, 0x00, and bits above 16 are lost.
  const uint8_t command[5] = {kCommandRegisterWrite, static_cast<uint8_t>(reg),
                              static_cast<uint8_t>(bank), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value)};
  SendControlData(command, sizeof(command));
}

void Camera::RequestRegister(int reg) {
  const uint8_t command[2] = {kCommandRegisterRead, static_cast<uint8_t>(reg)};
  SendControlData(command, sizeof(command));
}

void Camera::VideoOn() {
  // The video command with 0x00 turns video on; ApplyTurnVideoOff sends 0x01.
  const uint8_t command[2] = {kCommandVideo, 0x00};
  SendControlData(command, sizeof(command));
}

void Camera::ApplyTurnVideoOff(int /*value*/) {
  const uint8_t command[2] = {kCommandVideo, 0x01};
  SendControlData(command, sizeof(command));
}

void Camera::StartReadout() {
  const uint8_t first = kCommandPreStartA;
  const uint8_t second = kCommandPreStartB;
  SendControlData(&first, 1);
  SendControlData(&second, 1);
}

void Camera::RequestConfigData() {
  // Video goes off and readout is pre-started before Stop(true) also darkens the light and the
  // numeric display; the configuration read goes last.
  ApplyTurnVideoOff(1);
  const uint8_t preStart = kCommandPreStartA;
  SendControlData(&preStart, 1);
  Stop(true);
  const uint8_t command[2] = {kCommandConfigRead, 0x01};
  SendControlData(command, sizeof(command));
}

void Camera::RequestCameraStatus() {
  StartReadout();
  const uint8_t command = kCommandStatusRead;
  SendControlData(&command, 1);
}

void Camera::ApplyNumeric(bool on, int value) {
  // On is sent as 1 and off as 2; only the low byte of value is sent.
  const uint8_t command[3] = {kCommandNumeric, static_cast<uint8_t>(on ? 1 : 2),
                              static_cast<uint8_t>(value)};
  SendControlData(command, sizeof(command));
}

uint32_t Camera::ImageChecksum(const uint8_t* data, int32_t length) const {
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    // Order-dependent: bytes 1, 2 give (0 + 1) ^ 16 = 17, then (17 + 2) ^ 32 = 51.
    sum = (sum + data[i]) ^ (static_cast<uint32_t>(data[i]) << 4);
  }
  return sum;
}

void Camera::UploadFPGAImage(const std::vector<uint8_t>& image, int chunk) {
  uint8_t command[2 + 255];
  // The clamp keeps every packet within the 257-byte buffer; a 600-byte image in 255-byte chunks
  // goes out as 255, 255 and 90, and an empty image sends nothing.
  chunk = std::clamp(chunk, 1, 255);
  for (size_t offset = 0; offset < image.size(); offset += static_cast<size_t>(chunk)) {
    const size_t n = std::min(image.size() - offset, static_cast<size_t>(chunk));
    command[0] = kCommandFPGAUploadData;
    command[1] = static_cast<uint8_t>(n);
    std::memcpy(command + 2, image.data() + offset, n);
    SendControlData(command, static_cast<int32_t>(n + 2));
  }
}

void Camera::LoadFPGA() {
  // Start command, image, ready register, then a status read and imager check; initialisation is
  // queued behind whatever is already waiting.
  SetState(kStateInitializingFPGA);
  const uint8_t start = kCommandFPGAUploadStart;
  SendControlData(&start, 1);
  UploadFPGAImage(EmbeddedFPGAImage(), kBaseFPGAChunkBytes);
  // The base device is not validated after the upload.
  WriteRegister(kRegisterFPGAReady, kBankTiming, kFPGAReadyValue);
  RequestCameraStatus();
  const uint8_t check = kCommandImagerCheck;
  SendControlData(&check, 1);
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

// ------------------------------------------------------------------ the USB dialogue

void Camera::OnConfigReply(const uint8_t* record, int32_t length) {
  // Records shorter than eight bytes are logged and ignored, leaving the earlier identity.
  if (record == nullptr || length < kConfigRecordBytes) {
    LogMessage("ignored a configuration record of %d bytes", length);
    return;
  }
  mHardwareRevision.store(record[1]);
  mModelVariant.store(record[2]);
  // Bytes 3..5 are a big-endian serial: 0x01, 0x02, 0x03 give 66051, stored as text and as the
  // name Camera #66051.
  SetSerial((static_cast<uint32_t>(record[3]) << 16) | (record[4] << 8) | record[5]);
  SetSerialText(std::to_string(Serial()));
  mRevision.store(record[6]);
  mIdentityByte7.store(record[7]);
  mInterfaceByte.store(length > kConfigInterfaceByte ? record[kConfigInterfaceByte] : 0);
  SetName("Camera #" + std::to_string(Serial()));
  IdentifyModel();
}

void Camera::IdentifyModel() {
  // The base camera knows no model, so the imager size is 0 and the current window is a default
  // Window.
  SetImagerSize(0, 0);
  SetCurrentWindow(Window());
}

bool Camera::ValidateFPGA(const uint8_t* record, int32_t length) {
  // A custom bitstream is accepted without a checksum.
  if (CustomBitstream()) {
    return true;
  }
  if (record == nullptr || length < kStatusRecordBytes) {
    return false;
  }
  const std::vector<uint8_t> image = EmbeddedFPGAImage();
  // Only the low 16 bits of the embedded image's checksum are compared with the checksum the last
  // status record reported.
  const uint32_t expected =
      ImageChecksum(image.data(), static_cast<int32_t>(image.size())) & 0xFFFF;
  return mRunningChecksum.load() == expected;
}

void Camera::OnStatusReply(const uint8_t* record, int32_t length) {
  if (record == nullptr || length < kStatusRecordBytes) {
    LogMessage("ignored a status record of %d bytes", length);
    return;
  }
  mRunningChecksum.store(static_cast<uint32_t>((record[3] << 8) | record[4]));
  // Byte 5 above 1 marks a valid imager configuration; bytes 3 and 4 carry the running checksum,
  // high byte first.
  const bool imagerValid = record[5] > 1;
  mImagerConfigValid.store(imagerValid);
  // A failed FPGA validation queues an FPGA load; otherwise both remaining branches queue the same
  // camera initialisation.
  if (!ValidateFPGA(record, length)) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else if (imagerValid) {
    QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
  } else {
    QueueInitializeCamera();
  }
}

void Camera::OnFPGAValidateResult(const uint8_t* record, int32_t length) {
  if (record != nullptr && length >= kStatusRecordBytes) {
    mRunningChecksum.store(static_cast<uint32_t>((record[3] << 8) | record[4]));
    mImagerConfigValid.store(record[5] > 1);
  }
  if (ValidateFPGA(record, length)) {
    QueueInitializeCamera();
  } else if (++mFPGARetries < 2) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else {
    LogMessage("camera %u: the FPGA image failed validation twice", Serial());
    OnInputLost();
  }
}

void Camera::OnImagerValidateResult(const uint8_t* record, int32_t length) {
  const bool valid = record != nullptr && length >= kStatusRecordBytes && record[5] > 1;
  mImagerConfigValid.store(valid);
  if (valid) {
    QueueInitializeCameraAgain();
  } else if (++mImagerRetries < 2) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else {
    LogMessage("camera %u: the imager configuration failed validation twice", Serial());
    OnInputLost();
  }
}

void Camera::QueueInitializeCamera() {
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

void Camera::QueueInitializeCameraAgain() {
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

void Camera::InitializeSettings() {
  SetState(kStateInitializingSettings);
  mFramePool.Reset();
}

bool Camera::InputStopDataReader() {
  cInputBase* input = mInput.load();
  return input != nullptr && input->StopDataReader();
}

bool Camera::InputRestartDataReader() {
  cInputBase* input = mInput.load();
  return input != nullptr && input->RestartDataReader();
}

// ------------------------------------------------------------------ settings

void Camera::SetExposure(int value) {
  // An unchanged value queues nothing. The value is stored at once, before the device applies it,
  // and ordinary health reports are hidden for five seconds while the device settles.
  if (value == mExposure.load()) {
    return;
  }
  mExposure.store(value);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetExposure>(value));
  CameraManager* manager = mManager.load();
  if (!HasNoTransport() && IsCamera() && manager != nullptr) {
    manager->ShareExposure();
  }
}

void Camera::SetThreshold(int value) {
  // mThreshold changes only when ApplyThreshold runs, so until then this compares against the
  // previous value.
  if (value == mThreshold.load()) {
    return;
  }
  QueueCommand(std::make_shared<cCommand_SetThreshold>(value));
}

void Camera::SetIntensity(int value) {
  if (value == mIntensity.load()) {
    return;
  }
  mIntensity.store(value);
  QueueCommand(std::make_shared<cCommand_SetIntensity>(value));
}

void Camera::SetShutterDelay(int value) {
  if (value == mShutterDelay.load()) {
    return;
  }
  mShutterDelay.store(value);
  QueueCommand(std::make_shared<cCommand_SetShutterDelay>(value));
}

void Camera::SetStrobeOffset(int value) {
  if (value == mStrobeOffset.load()) {
    return;
  }
  mStrobeOffset.store(value);
  QueueCommand(std::make_shared<cCommand_SetStrobeOffset>(value));
}

void Camera::SetFrameRate(int rate) {
  if (rate == mFrameRate.load()) {
    return;
  }
  mFrameRate.store(rate);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetFrameRate>(rate));
  CameraManager* manager = mManager.load();
  if (IsCamera() && IsUSB() && !HasNoTransport() && manager != nullptr) {
    manager->ShareFrameRate(*this, false);
  }
}

void Camera::SetFrameDecimation(int value) {
  // No change check: every call queues a command, and ApplyFrameDecimation then forces decimation
  // to 0.
  QueueCommand(std::make_shared<cCommand_SetFrameDecimation>(value));
}

void Camera::SetIRFilter(bool on) {
  mIRFilter.store(on);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetIRFilter>(on ? 1 : 0));
}

void Camera::SetVideoType(int mode) {
  mVideoMode.store(mode);
  mHealth.Quiet(kSettingsQuietSeconds);
  QueueCommand(std::make_shared<cCommand_SetVideoType>(mode));
}

void Camera::SetWindow(int left, int top, int right, int bottom) {
  // cCommand_SetWindow takes the edges in left, right, top, bottom order.
  QueueCommand(std::make_shared<cCommand_SetWindow>(left, right, top, bottom));
}

void Camera::SetObjectModeSettings(sObjectModeSettings& settings) {
  // Clamp alters the caller's settings in place; the comparison and the store share the lock, and
  // the command is queued after it is released.
  settings.Clamp();
  {
    std::lock_guard<std::mutex> lock(mObjectModeLock);
    if (settings == mObjectModeSettings) {
      return;
    }
    mObjectModeSettings = settings;
  }
  QueueCommand(std::make_shared<cCommand_SetObjectModeSettings>(settings));
}

sObjectModeSettings Camera::ObjectModeSettings() const {
  std::lock_guard<std::mutex> lock(mObjectModeLock);
  return mObjectModeSettings;
}

void Camera::SetNumeric(bool on, int value) {
  QueueCommand(std::make_shared<cCommand_SetNumeric>(on ? 1 : 0, value));
}

void Camera::SetImagerMode(int mode) {
  // The mode is stored before ImagerSetup runs, so the setup sees it.
  mImagerMode.store(mode);
  ImagerSetup();
}

void Camera::ApplyExposure(int value) {
  // Stores only; the base camera sends nothing for exposure.
  mExposure.store(value);
}

void Camera::ApplyThreshold(int value) {
  mThreshold.store(value);
  // The threshold travels as one byte after the command, followed by 0x01, 0x00.
  const uint8_t command[4] = {kCommandThreshold, static_cast<uint8_t>(value), 0x01, 0x00};
  SendControlData(command, sizeof(command));
}

void Camera::ApplyIntensity(int /*value*/) {
  // The argument is ignored; the stored Intensity is written to register 4 of bank 15.
  WriteRegister(kRegisterIntensity, kBankSettings, Intensity());
}

void Camera::IlluminationOff() {
  WriteRegister(kRegisterIntensity, kBankSettings, 0);
}

void Camera::ApplyVideoType(int /*mode*/) {
  WriteRegister(kRegisterVideoMode, kBankVideo, VideoMode());
  // Video mode affects the decimation shift, so the current window is recomputed.
  UpdateWindow();
}

void Camera::ApplyFrameRate(int rate) {
  // The device runs at 25, 50 or 100 frames per second, or below 25 as asked.
  int steps = rate;
  // Examples: -5 gives 25, 20 stays 20, 30 gives 50, 60 gives 100; exactly 25 and 50 stay as they
  // are.
  if (rate < 0) {
    steps = 25;
  } else if (rate > 50) {
    steps = 100;
  } else if (rate > 25) {
    steps = 50;
  }
  WriteRegister(kRegisterFrameRate, kBankTiming, steps);
}

void Camera::ApplyFrameDecimation(int /*value*/) {
  // Decimation is always written as 0, whatever was asked.
  mFrameDecimation.store(0);
  WriteRegister(kRegisterFrameDecimation, kBankSettings, 0);
}

void Camera::ApplyGrayscaleDecimation(int value) {
  // Clamped to 0..4; only 2 and 4 change the window, and only in video mode 1.
  value = std::clamp(value, 0, 4);
  mGrayscaleDecimation.store(value);
  WriteRegister(kRegisterGrayscaleDecimation, kBankSettings, value);
  UpdateWindow();
}

void Camera::ApplyWindow(int left, int top, int right, int bottom) {
  const Window requested = RequestClippedWindow(left, top, right, bottom);
  // The registers count from 1, so each clipped edge is written plus one: left 0 goes out as 1.
  WriteRegister(kRegisterWindowLeft, kBankSettings, requested.Left + 1);
  WriteRegister(kRegisterWindowRight, kBankSettings, requested.Right + 1);
  WriteRegister(kRegisterWindowTop, kBankSettings, requested.Top + 1);
  WriteRegister(kRegisterWindowBottom, kBankSettings, requested.Bottom + 1);
  UpdateWindow();
}

void Camera::UpdateWindow() {
  const Window requested = RequestedWindow();
  const uint16_t left = requested.Left;
  const uint16_t top = requested.Top;
  const uint16_t width = requested.Width();
  const uint16_t height = requested.Height();
  const int decimation = GrayscaleDecimation();
  int shift = 0;
  // In video mode 1, decimation 2 halves and 4 quarters the coordinates. Example: left 100 and
  // width 200 with shift 1 give left 50 and right ((200 + 100) >> 1) - 1 = 149.
  if (VideoMode() == 1 && decimation == 2) {
    shift = 1;
  } else if (VideoMode() == 1 && decimation == 4) {
    shift = 2;
  }
  Window current;
  current.Set(static_cast<uint16_t>(left >> shift), static_cast<uint16_t>(top >> shift),
              static_cast<uint16_t>(((width + left) >> shift) - 1),
              static_cast<uint16_t>(((height + top) >> shift) - 1));
  SetCurrentWindow(current);
}

Window Camera::RequestedWindow() const {
  std::lock_guard<std::mutex> lock(mWindowLock);
  return mRequestedWindow;
}

void Camera::SetRequestedWindow(const Window& window) {
  std::lock_guard<std::mutex> lock(mWindowLock);
  mRequestedWindow = window;
}

Window Camera::RequestClippedWindow(int left, int top, int right, int bottom) {
  // Edges are clipped to the imager, and right and bottom are kept no less than left and top: on a
  // 640-wide imager right 1000 becomes 639, and right 5 with left 10 becomes 10.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::max(std::min(right, ImagerWidth() - 1), left);
  bottom = std::max(std::min(bottom, ImagerHeight() - 1), top);
  Window requested;
  requested.Set(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                static_cast<uint16_t>(right), static_cast<uint16_t>(bottom));
  SetRequestedWindow(requested);
  return requested;
}

void Camera::SetCurrentWindow(const Window& window) {
  std::lock_guard<std::mutex> lock(mWindowLock);
  // The camera itself is a Window whose base part is the current window; mWindowLock guards it and
  // mRequestedWindow alike.
  static_cast<Window&>(*this) = window;
}

Window Camera::CurrentWindow() const {
  std::lock_guard<std::mutex> lock(mWindowLock);
  return static_cast<const Window&>(*this);
}

void Camera::SetImagerSize(int width, int height) {
  mImagerWidthValue.store(width);
  mImagerHeightValue.store(height);
}

void Camera::DefaultWindow(int& left, int& top, int& right, int& bottom) const {
  left = 0;
  top = 0;
  right = ImagerWidth() - 1;
  bottom = ImagerHeight() - 1;
}

// mode is ignored and the scale is always 1.
void Camera::ImageSize(int /*mode*/, int& width, int& height, float& scale) const {
  const Window current = CurrentWindow();
  width = current.Width();
  height = current.Height();
  scale = 1.0f;
}

void Camera::SetLightRingColor(int red, int green, int blue) {
  constexpr int kMaxLights = 20;
  // At most 20 lights are set, as red, green, blue triples in levels; with no lights nothing is
  // sent.
  const int count = std::min(LightRingCount(), kMaxLights);
  if (count <= 0) {
    return;
  }
  int levels[3 * kMaxLights];
  for (int i = 0; i < count; ++i) {
    levels[3 * i] = red;
    levels[3 * i + 1] = green;
    levels[3 * i + 2] = blue;
  }
  SetLightRing(count, levels);
}

void Camera::UpdateBlockingMask() {
  if (mBlockingMask) {
    mBlockingMask->UpdateMask();
  }
}

void Camera::SyncSettings(CameraLibrary::SyncSettings& settings) const {
  // The manager pointer may be null, which yields the plain defaults.
  settings = CameraLibrary::SyncSettings::Default(mManager.load());
}

void Camera::ColorMatrix(float* values12) const {
  for (int i = 0; i < 12; ++i) {
    // A 3 by 4 identity, row by row: entries 0, 5 and 10 are 1 and the rest 0.
    values12[i] = (i % 4 == i / 4) ? 1.0f : 0.0f;
  }
}

void Camera::ColorPrescalar(float& a, float& b, float& c, float& d) const {
  a = b = c = d = 1.0f;
}

void Camera::ColorEnhancement(float* values6) const {
  std::fill(values6, values6 + 6, 1.0f);
}

// ------------------------------------------------------------------ frames

bool Camera::ShouldDeliverFrame(const Frame& frame) const {
  // A corrupt frame is dropped unless corrupt frames are wanted; otherwise a frame goes out when
  // it has objects, when empty frames are wanted, or in video modes 1, 3 and 6 whatever it holds.
  if (frame.IsCorrupt() && !DeliverCorruptFrames()) {
    return false;
  }
  const int mode = frame.VideoMode();
  return frame.ObjectCount() > 0 || DeliverEmptyFrames() || mode == 1 || mode == 6 || mode == 3;
}

double Camera::SecondsSinceLastPacket() const {
  std::lock_guard<std::mutex> lock(mFrameTimerLock);
  return mFrameTimer.Seconds();
}

void Camera::RestartFrameTimer() {
  std::lock_guard<std::mutex> lock(mFrameTimerLock);
  mFrameTimer.Restart();
}

std::shared_ptr<Frame> Camera::GetNextFrame() {
  return mFramePool.PopFrame();
}

std::shared_ptr<Frame> Camera::GetLatestFrame() {
  // Pops until the pool is empty and keeps the last; none when nothing is queued.
  std::shared_ptr<Frame> latest = mFramePool.PopFrame();
  if (!latest) {
    return latest;
  }
  while (std::shared_ptr<Frame> next = mFramePool.PopFrame()) {
    latest = std::move(next);  // the older frame goes back to the pool
  }
  return latest;
}

void Camera::DiscardQueuedFrames() {
  // Each popped frame is dropped at once.
  while (GetNextFrame()) {
  }
}

bool Camera::AllFramesReturned() const {
  return mFramePool.AllFramesReturned();
}

float Camera::DataRate() const {
  return mDataRate.Rate();
}

void Camera::AddModule(cCameraModule* module) {
  if (module == nullptr) {
    return;
  }
  // OnAttach runs before the duplicate check, so adding a module twice attaches it twice though it
  // is listed once; frames queued before the module joined are then discarded.
  module->OnAttach(*this);
  {
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    if (std::find(mModules.begin(), mModules.end(), module) == mModules.end()) {
      mModules.push_back(module);
    }
  }
  DiscardQueuedFrames();
}

void Camera::RemoveModule(cCameraModule* module) {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  mModules.erase(std::remove(mModules.begin(), mModules.end(), module), mModules.end());
}

void Camera::AddListener(cCameraListener* listener) {
  std::lock_guard<std::mutex> lock(mListenerLock);
  if (listener != nullptr &&
      std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end()) {
    mListeners.push_back(listener);
  }
}

void Camera::RemoveListener(cCameraListener* listener) {
  std::lock_guard<std::mutex> lock(mListenerLock);
  mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), listener), mListeners.end());
}

std::shared_ptr<Frame> Camera::TakeFrame() {
  // A null frame means the pool has none free: the overflow is reported, and listeners then
  // modules are told before null is returned.
  std::shared_ptr<Frame> frame = mFramePool.TakeFrame();
  if (frame) {
    return frame;
  }
  mHealth.Report(kConditionFrameQueueOverflow, kOverflowReportSeconds, "Frame Queue Overflow");
  {
    std::lock_guard<std::mutex> lock(mListenerLock);
    for (cCameraListener* listener : mListeners) {
      listener->FrameQueueOverflow(*this);
    }
  }
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->OnFrameQueueOverflow(*this);
  }
  return nullptr;
}

void Camera::NotifyFrameBuilt(Frame& frame) {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->OnFrameBuilt(*this, frame);
  }
}

void Camera::DeliverFrame(const std::shared_ptr<Frame>& frame) {
  if (!frame) {
    return;
  }
  // The frame ID is recorded even when a module consumes the frame.
  mLastFrameID.store(frame->FrameID());
  bool consumed = false;
  {
    // Every module is asked, even after one has taken the frame.
    std::lock_guard<std::recursive_mutex> lock(mModuleLock);
    for (cCameraModule* module : mModules) {
      consumed = module->ConsumeFrame(*this, frame) || consumed;
    }
  }
  // A consumed frame never reaches the pool or the listeners.
  if (consumed) {
    return;
  }
  mFramePool.PushFrame(frame);
  std::lock_guard<std::mutex> lock(mListenerLock);
  for (cCameraListener* listener : mListeners) {
    listener->FrameAvailable(*this);
  }
}

void Camera::DrawModuleOverlays(const Frame& frame, Bitmap& bitmap) {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->DrawOverlay(*this, frame, bitmap);
  }
}

void Camera::NotifyCameraEvent() {
  std::lock_guard<std::recursive_mutex> lock(mModuleLock);
  for (cCameraModule* module : mModules) {
    module->OnCameraEvent(*this);
  }
}

void Camera::NotifySyncToggle() {
  std::lock_guard<std::mutex> lock(mListenerLock);
  for (cCameraListener* listener : mListeners) {
    listener->SyncToggle(*this);
  }
}

}  // namespace CameraLibrary
