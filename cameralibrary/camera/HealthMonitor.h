#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cameralibrary/frames/ConditionReporter.h"

namespace CameraLibrary {

class cClock;
class cSteadyClock;
class cStopwatch;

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

// Told when a condition becomes active or inactive, at drawing time.
class cHealthObserver {
 public:
  virtual ~cHealthObserver();
  virtual void OnHealthChanged(int code, const HealthCondition& record, bool active,
                               const char* text) = 0;
};

// A camera's table of health conditions. Decoders, the frame pool, the
// command thread and the transports report conditions by code; the monitor
// decides from the manager clock which are active. Heartbeat conditions work
// the other way round: they are reported while things are well and become
// active when the reports stop. Ordinary conditions in the delayed set (9,
// 11, 21) show only after five seconds of continued reports.
//
// Reports come from reader and command threads while drawing runs on the
// application's thread: every access to the records is under one lock, so a
// text is never read while it is being written.
class HealthMonitor : public cConditionReporter {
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
  // Replaces the clocks (none: as in the constructor) and restarts the quiet
  // period on the new one.
  void SetClocks(const cClock* managerClock, const cClock* quietClock);

  // Records a report of condition code (0..25; others are ignored) valid for
  // duration seconds. For a heartbeat the text is stored after "Not ", which
  // is what shows once the reports stop.
  void Report(int code, double duration, const char* text) override;
  // Makes code a heartbeat with an initial text that is never drawn.
  void SetInactiveText(int code, const char* text);
  // Restarts the quiet period; a non-negative seconds replaces its length.
  void Quiet(double seconds);

  // Whether the condition is active now (manager clock). Reading it also
  // ends a run of ordinary reports whose last report has expired.
  bool IsActive(int code);

  // Updates the shown states (telling the observers of changes), then gives
  // show the text of every active condition, lowest code first. Drawing
  // calls it (imaging/FrameDrawing.h).
  void ShowActive(const std::function<void(const char* text)>& show);

  void AddObserver(cHealthObserver* observer);
  void RemoveObserver(cHealthObserver* observer);

  // A copy of one condition record, taken under the monitor's lock.
  HealthCondition Condition(int code) const;
  // Every report of code since construction, those made during a quiet
  // period included; 0 for codes out of range. For statistics: it has no
  // part in deciding what is active.
  int64_t TotalReports(int code) const;

 private:
  const cClock* mManagerClock;
  std::unique_ptr<cSteadyClock> mOwnClock;
  uint8_t mCameraIdentity[16] = {};
  HealthCondition mConditions[kConditionCount];
  int64_t mTotalReports[kConditionCount] = {};
  mutable std::recursive_mutex mLock;
  std::unique_ptr<cStopwatch> mQuietTimer;
  double mQuietSeconds = kDefaultQuietSeconds;
  std::vector<cHealthObserver*> mObservers;
};

}  // namespace CameraLibrary
