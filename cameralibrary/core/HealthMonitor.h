#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Clock.h"

namespace CameraLibrary {

// The state of one health condition of a camera.
struct HealthCondition {
  double Time = 0;          // manager clock of the last report; 0 without a manager clock
  double Level = 0;         // how long a report stays valid, in seconds
  uint8_t IsHeartbeat = 0;  // active when reports stop rather than when they come
  char Text[40] = {};
  uint8_t Shown = 0;  // the active state at the last drawing
  int32_t Count = 0;  // reports in the current run
  double FirstTime = 0;
  int32_t Code = 0;
  uint8_t CameraIdentity[16] = {};
};

// A camera's table of health conditions. Decoders, the frame pool, the
// command thread and the transports report conditions by code; the monitor
// decides from the manager clock which are active.
class HealthMonitor {
 public:
  static constexpr int kConditionCount = 26;
  // Ordinary reports are ignored for this long after construction and after
  // every Quiet call, so that a reconfiguration's transient errors stay hidden.
  static constexpr double kDefaultQuietSeconds = 5.0;

  // managerClock stamps the reports (none: reports carry time 0).
  // quietClock times the quiet period (none: the monitor's own steady clock).
  explicit HealthMonitor(const cClock* managerClock = nullptr, const cClock* quietClock = nullptr);
  virtual ~HealthMonitor();
  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;

  void SetCameraIdentity(const uint8_t identity[16]);

  // Records a report of condition code (0..25; others are ignored) valid for
  // duration seconds. For a heartbeat the text is stored after "Not ", which
  // is what shows once the reports stop.
  void Report(int code, double duration, const char* text);
  // Makes code a heartbeat with an initial text that is never drawn.
  void SetInactiveText(int code, const char* text);
  // Restarts the quiet period; a non-negative seconds replaces its length.
  void Quiet(double seconds);

  // A copy of one condition record, taken under the monitor's lock.
  HealthCondition Condition(int code) const;

 private:
  const cClock* mManagerClock;
  cSteadyClock mOwnClock;
  uint8_t mCameraIdentity[16] = {};
  HealthCondition mConditions[kConditionCount];
  mutable std::recursive_mutex mLock;
  cStopwatch mQuietTimer;
  double mQuietSeconds = kDefaultQuietSeconds;
};

}  // namespace CameraLibrary
