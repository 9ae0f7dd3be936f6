/*
 * Measures, per camera, how many frames the device sends and the application takes, together with
 * dropped packets, resends, queue overflows and active health conditions. A probe attaches a
 * counting module to one camera and drains its frame queue, as an application would. A session
 * starts cameras not yet watched and keeps one probe for each. Each Interval snapshots every
 * probe's counters, takes frames for the given time, then turns the second snapshot into a row.
 * StatsLine and StatsTable format those rows.
 */
#include "CameraStats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ToolSupport.h"
#include "cameralibrary/CameraLibrary.h"

namespace Tools {

namespace {

// Conditions reported per lost or malformed packet: a network fragment
// dropped; on USB an invalid packet, a header check and a footer or length
// check that failed.
constexpr int kConditionDroppedNetworkPacket = 25;
constexpr int kConditionInvalidPacket = 2;
constexpr int kConditionHeaderCheckFail = 3;
constexpr int kConditionFooterOrLengthFail = 4;
constexpr int kConditionFrameQueueOverflow = 9;
// Frames are taken from the queues this often, as an application would.
constexpr auto kTakeInterval = std::chrono::milliseconds(5);
// Cameras without object mode start in this one unless a mode was asked for.
constexpr int kSegmentMode = 0;
constexpr const char* kLostText = "lost";

// Only differences between two of these readings are used, so the clock's epoch does not matter.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A zero-length interval, as when stop is already true, gives 0 instead of dividing by zero.
double PerSecond(double count, double seconds) {
  return seconds > 0 ? count / seconds : 0.0;
}

// One decimal place: for example, 29.96 prints as "30.0".
std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// "-" keeps the field or column from being empty when no condition is active.
std::string JoinedConditions(const std::vector<std::string>& conditions) {
  if (conditions.empty()) {
    return "-";
  }
  std::string joined;
  for (const std::string& text : conditions) {
    joined += (joined.empty() ? "" : ", ") + text;
  }
  return joined;
}

}  // namespace

void cCameraStatsProbe::cCountingModule::OnFrameBuilt(CameraLibrary::Camera& /*camera*/,
                                                      CameraLibrary::Frame& /*frame*/) {
  // Relaxed order is enough here because only the count is read; no other data depends on it.
  Built.fetch_add(1, std::memory_order_relaxed);
}

cCameraStatsProbe::cCameraStatsProbe(std::shared_ptr<CameraLibrary::Camera> camera)
    : mCamera(std::move(camera)) {
  mCamera->AddModule(&mModule);
  // This baseline makes Dropped, Overflows and Resends count from when the probe was attached, not
  // from when the camera started.
  mStart = Counters();
}

cCameraStatsProbe::~cCameraStatsProbe() {
  // mCamera is still held here, because members are destroyed after the destructor body runs.
  mCamera->RemoveModule(&mModule);
}

int cCameraStatsProbe::TakeFrames() {
  int taken = 0;
  // Drains the queue until it is empty; each frame is dropped as soon as it has been counted.
  while (mCamera->GetNextFrame()) {
    ++taken;
  }
  mDelivered += static_cast<uint64_t>(taken);
  return taken;
}

sCameraCounters cCameraStatsProbe::Counters() const {
  sCameraCounters counters;
  counters.Seconds = SteadySeconds();
  counters.Built = mModule.Built.load(std::memory_order_relaxed);
  counters.Delivered = mDelivered;
  CameraLibrary::HealthMonitor& health = mCamera->Health();
  // Sums the totals over the transport's codes: one code on Ethernet, three otherwise.
  for (const int code : DroppedPacketConditions(*mCamera)) {
    counters.Dropped += health.TotalReports(code);
  }
  counters.Overflows = health.TotalReports(kConditionFrameQueueOverflow);
  counters.Resends = mCamera->CommandResends();
  return counters;
}

sCameraStats cCameraStatsProbe::Between(const sCameraCounters& earlier,
                                        const sCameraCounters& later) const {
  sCameraStats stats;
  stats.Name = mCamera->Name();
  stats.Serial = mCamera->SerialText();
  // The rates cover only this interval; for example, Built going from 100 to 130 over 1.0 s gives
  // 30.0.
  const double seconds = later.Seconds - earlier.Seconds;
  stats.SentFps = PerSecond(static_cast<double>(later.Built - earlier.Built), seconds);
  stats.DeliveredFps = PerSecond(static_cast<double>(later.Delivered - earlier.Delivered), seconds);
  // These three totals run from mStart rather than from earlier.
  stats.Dropped = later.Dropped - mStart.Dropped;
  stats.Overflows = later.Overflows - mStart.Overflows;
  // If the resend counter falls below its starting value, this gives 0 instead of letting the
  // unsigned subtraction wrap.
  stats.Resends = later.Resends >= mStart.Resends ? later.Resends - mStart.Resends : 0;
  // The conditions are read as they are now, at the interval's end.
  stats.Conditions = ActiveConditions(mCamera->Health());
  return stats;
}

sCameraStats cCameraStatsProbe::LostRow() const {
  sCameraStats stats;
  stats.Name = mCamera->Name();
  stats.Serial = mCamera->SerialText();
  // Figures are left at zero because a lost camera's counters are not read.
  stats.Lost = true;
  return stats;
}

cCameraStatsSession::cCameraStatsSession(CameraLibrary::CameraManager& manager, int mode,
                                         bool modeGiven)
    : mManager(manager), mMode(mode), mModeGiven(modeGiven) {}

// The probes detach their modules before the cameras are let go.
cCameraStatsSession::~cCameraStatsSession() = default;

std::vector<std::string> cCameraStatsSession::WatchNewCameras() {
  std::vector<std::string> errors;
  for (const auto& camera : mManager.Cameras()) {
    const CameraLibrary::sCameraIdentity identity = camera->Identity();
    // A camera counts as known if a probe already watches it or it was refused before; both are
    // matched by identity.
    const bool known =
        std::any_of(mProbes.begin(), mProbes.end(),
                    [&](const auto& probe) { return probe->Owner().Identity() == identity; }) ||
        std::find(mRefused.begin(), mRefused.end(), identity) != mRefused.end();
    // Cameras not yet initialised are skipped, not refused, so a later call can start them.
    if (known || !camera->IsInitialized() || !camera->IsCamera()) {
      continue;
    }
    // For example, with the default mode 2 and no --mode given, a camera that does not support
    // mode 2 starts in mode 0; when --mode was given, the asked mode is tried and StartCamera
    // decides.
    const int mode = !mModeGiven && !camera->IsVideoTypeSupported(mMode) ? kSegmentMode : mMode;
    std::string error;
    if (!StartCamera(*camera, mode, error)) {
      errors.push_back(error);
      // Remembering the identity means a camera that fails to start is never tried again.
      mRefused.push_back(identity);
      continue;
    }
    mProbes.push_back(std::make_unique<cCameraStatsProbe>(camera));
  }
  return errors;
}

void cCameraStatsSession::TakeFramesFor(double seconds, const std::function<bool()>& stop) {
  // The double seconds value is cast to the clock's own duration so it can be added to now().
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  // stop is checked before each pass, and each pass sleeps 5 ms, so the loop can run up to one
  // pass past end.
  while (!stop() && std::chrono::steady_clock::now() < end) {
    for (auto& probe : mProbes) {
      probe->TakeFrames();
    }
    std::this_thread::sleep_for(kTakeInterval);
  }
}

std::vector<sCameraStats> cCameraStatsSession::Interval(double seconds,
                                                        const std::function<bool()>& stop) {
  // before[i] belongs to mProbes[i], because nothing adds probes between this loop and the one
  // below.
  std::vector<sCameraCounters> before;
  for (const auto& probe : mProbes) {
    before.push_back(probe->Counters());
  }
  TakeFramesFor(seconds, stop);
  std::vector<sCameraStats> rows;
  // Survivors are gathered into a new vector, so indexes stay aligned with before while the loop
  // runs.
  std::vector<std::unique_ptr<cCameraStatsProbe>> kept;
  for (size_t i = 0; i < mProbes.size(); ++i) {
    if (IsLost(mProbes[i]->Owner())) {
      // Shown once; dropping the probe lets the library retire the camera.
      rows.push_back(mProbes[i]->LostRow());
      continue;
    }
    rows.push_back(mProbes[i]->Between(before[i], mProbes[i]->Counters()));
    kept.push_back(std::move(mProbes[i]));
  }
  // Probes not moved into kept are destroyed here, which detaches their modules.
  mProbes = std::move(kept);
  return rows;
}

bool cCameraStatsSession::IsLost(const CameraLibrary::Camera& camera) const {
  if (camera.IsDisconnected() || camera.State() == CameraLibrary::kStateShutdown) {
    return true;
  }
  const auto live = mManager.Cameras();
  // The camera is compared by address, so a device plugged in again under a new Camera object is a
  // different camera.
  return std::none_of(live.begin(), live.end(),
                      [&](const auto& other) { return other.get() == &camera; });
}

std::vector<int> DroppedPacketConditions(const CameraLibrary::Camera& camera) {
  if (camera.IsEthernet()) {
    return {kConditionDroppedNetworkPacket};
  }
  return {kConditionInvalidPacket, kConditionHeaderCheckFail, kConditionFooterOrLengthFail};
}

std::vector<std::string> ActiveConditions(CameraLibrary::HealthMonitor& health) {
  std::vector<std::string> active;
  // Conditions are collected in code order, from 0 up to kConditionCount - 1.
  for (int code = 0; code < CameraLibrary::HealthMonitor::kConditionCount; ++code) {
    if (health.IsActive(code)) {
      active.emplace_back(health.Condition(code).Text);
    }
  }
  return active;
}

std::string StatsLine(const sCameraStats& stats) {
  if (stats.Lost) {
    return std::string(kLostText) + "\t" + stats.Name + "\t" + stats.Serial;
  }
  return "stats\t" + stats.Name + "\t" + stats.Serial + "\tsent_fps=" + Fixed(stats.SentFps) +
         "\tdelivered_fps=" + Fixed(stats.DeliveredFps) +
         "\tdropped_packets=" + std::to_string(stats.Dropped) +
         "\tresends=" + std::to_string(stats.Resends) +
         "\tqueue_overflows=" + std::to_string(stats.Overflows) +
         "\tconditions=" + JoinedConditions(stats.Conditions);
}

// The header is the first row, so the column widths account for it too.
std::string StatsTable(const std::vector<sCameraStats>& rows) {
  std::vector<std::vector<std::string>> cells = {{"CAMERA", "SERIAL", "SENT FPS", "DELIVERED FPS",
                                                  "DROPPED", "RESENDS", "OVERFLOWS", "CONDITIONS"}};
  for (const sCameraStats& row : rows) {
    if (row.Lost) {
      cells.push_back({row.Name, row.Serial, "-", "-", "-", "-", "-", kLostText});
      continue;
    }
    cells.push_back({row.Name, row.Serial, Fixed(row.SentFps), Fixed(row.DeliveredFps),
                     std::to_string(row.Dropped), std::to_string(row.Resends),
                     std::to_string(row.Overflows), JoinedConditions(row.Conditions)});
  }
  std::vector<size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (size_t i = 0; i < line.size(); ++i) {
      widths[i] = std::max(widths[i], line[i].size());
    }
  }
  std::string table;
  for (const auto& line : cells) {
    for (size_t i = 0; i < line.size(); ++i) {
      table += line[i];
      if (i + 1 < line.size()) {
        // Each cell is padded to its column's width plus two spaces, and the last column is left
        // unpadded: for example, "cam1" under a 6-wide column gets 4 spaces after it.
        table += std::string(widths[i] - line[i].size() + 2, ' ');
      }
    }
    table += "\n";
  }
  return table;
}

}  // namespace Tools
