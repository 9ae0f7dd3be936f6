#include "CameraStats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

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

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double PerSecond(double count, double seconds) {
  return seconds > 0 ? count / seconds : 0.0;
}

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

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
  Built.fetch_add(1, std::memory_order_relaxed);
}

cCameraStatsProbe::cCameraStatsProbe(std::shared_ptr<CameraLibrary::Camera> camera)
    : mCamera(std::move(camera)) {
  mCamera->AddModule(&mModule);
  mStart = Counters();
}

cCameraStatsProbe::~cCameraStatsProbe() {
  mCamera->RemoveModule(&mModule);
}

int cCameraStatsProbe::TakeFrames() {
  int taken = 0;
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
  const double seconds = later.Seconds - earlier.Seconds;
  stats.SentFps = PerSecond(static_cast<double>(later.Built - earlier.Built), seconds);
  stats.DeliveredFps = PerSecond(static_cast<double>(later.Delivered - earlier.Delivered), seconds);
  stats.Dropped = later.Dropped - mStart.Dropped;
  stats.Overflows = later.Overflows - mStart.Overflows;
  stats.Resends = later.Resends >= mStart.Resends ? later.Resends - mStart.Resends : 0;
  stats.Conditions = ActiveConditions(mCamera->Health());
  return stats;
}

std::vector<int> DroppedPacketConditions(const CameraLibrary::Camera& camera) {
  if (camera.IsEthernet()) {
    return {kConditionDroppedNetworkPacket};
  }
  return {kConditionInvalidPacket, kConditionHeaderCheckFail, kConditionFooterOrLengthFail};
}

std::vector<std::string> ActiveConditions(CameraLibrary::HealthMonitor& health) {
  std::vector<std::string> active;
  for (int code = 0; code < CameraLibrary::HealthMonitor::kConditionCount; ++code) {
    if (health.IsActive(code)) {
      active.emplace_back(health.Condition(code).Text);
    }
  }
  return active;
}

std::string StatsLine(const sCameraStats& stats) {
  return "stats\t" + stats.Name + "\t" + stats.Serial + "\tsent_fps=" + Fixed(stats.SentFps) +
         "\tdelivered_fps=" + Fixed(stats.DeliveredFps) +
         "\tdropped_packets=" + std::to_string(stats.Dropped) +
         "\tresends=" + std::to_string(stats.Resends) +
         "\tqueue_overflows=" + std::to_string(stats.Overflows) +
         "\tconditions=" + JoinedConditions(stats.Conditions);
}

std::string StatsTable(const std::vector<sCameraStats>& rows) {
  std::vector<std::vector<std::string>> cells = {{"CAMERA", "SERIAL", "SENT FPS", "DELIVERED FPS",
                                                  "DROPPED", "RESENDS", "OVERFLOWS", "CONDITIONS"}};
  for (const sCameraStats& row : rows) {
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
        table += std::string(widths[i] - line[i].size() + 2, ' ');
      }
    }
    table += "\n";
  }
  return table;
}

}  // namespace Tools
