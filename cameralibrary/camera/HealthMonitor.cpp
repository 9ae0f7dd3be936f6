/*
 * Holds one record per condition code and turns reports into active or inactive states. Report
 * stamps a record with the manager clock, and Quiet holds back ordinary reports for a while.
 * IsActive compares that stamp plus the report's duration against the clock now. ShowActive runs
 * at drawing time: it calls IsActive for every code, tells observers where the result differs from
 * each record's Shown flag, then hands the active texts to the caller. One recursive lock covers
 * all of it, so ShowActive can call IsActive while holding it.
 */
#include "cameralibrary/camera/HealthMonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cameralibrary/platform/Clock.h"

namespace CameraLibrary {

namespace {

// Codes 9, 11 and 21 are shown only after this many seconds of reports.
constexpr double kDelayedConditionSeconds = 5.0;
constexpr uint32_t kDelayedConditionMask = 0x200A00;

// Tests bit code of the mask; callers check the code against 0..25 first, so the shift stays
// within the 32-bit value.
bool IsDelayed(int code) {
  return (kDelayedConditionMask >> code) & 1;
}

bool IsValidCode(int code) {
  return code >= 0 && code < HealthMonitor::kConditionCount;
}

// Copies text into a fixed record field, truncated and always terminated.
template <size_t N>
void CopyText(char (&field)[N], const char* prefix, const char* text) {
  // snprintf writes at most N bytes including the terminator; a null text stores just the prefix.
  std::snprintf(field, N, "%s%s", prefix, text != nullptr ? text : "");
}

}  // namespace

cHealthObserver::~cHealthObserver() = default;

// mOwnClock is declared before mQuietTimer, so it already exists when the stopwatch is handed a
// reference to it.
HealthMonitor::HealthMonitor(const cClock* managerClock, const cClock* quietClock)
    : mManagerClock(managerClock),
      mOwnClock(std::make_unique<cSteadyClock>()),
      mQuietTimer(std::make_unique<cStopwatch>(quietClock != nullptr ? *quietClock : *mOwnClock)) {}

HealthMonitor::~HealthMonitor() = default;

void HealthMonitor::SetCameraIdentity(const uint8_t identity[16]) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  std::memcpy(mCameraIdentity, identity, sizeof(mCameraIdentity));
}

void HealthMonitor::SetClocks(const cClock* managerClock, const cClock* quietClock) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mManagerClock = managerClock;
  mQuietTimer->SetClock(quietClock != nullptr ? *quietClock : *mOwnClock);
}

void HealthMonitor::Report(int code, double duration, const char* text) {
  if (!IsValidCode(code)) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  ++mTotalReports[code];
  HealthCondition& record = mConditions[code];
  // Heartbeats ignore the quiet period: holding them back would let them expire and make a quiet
  // camera look dead.
  if (!record.IsHeartbeat && mQuietTimer->Seconds() < mQuietSeconds) {
    return;
  }
  record.Level = duration;
  record.Time = mManagerClock != nullptr ? mManagerClock->Now() : 0.0;
  record.Code = code;
  std::memcpy(record.CameraIdentity, mCameraIdentity, sizeof(record.CameraIdentity));
  // A heartbeat's first time follows every report, while an ordinary record keeps the time of the
  // first report of its run until IsActive resets Count.
  if (record.IsHeartbeat) {
    CopyText(record.Text, "Not ", text);
    record.FirstTime = record.Time;
  } else {
    CopyText(record.Text, "", text);
    if (record.Count == 0) {
      record.FirstTime = record.Time;
    }
    ++record.Count;
  }
}

void HealthMonitor::SetInactiveText(int code, const char* text) {
  if (!IsValidCode(code)) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  HealthCondition& record = mConditions[code];
  // Level 0 keeps the condition inactive in IsActive until the first Report gives it a duration.
  record.IsHeartbeat = 1;
  record.Level = 0;
  record.Time = 0;
  CopyText(record.Text, "", text);
}

void HealthMonitor::Quiet(double seconds) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mQuietTimer->Restart();
  if (seconds >= 0) {
    mQuietSeconds = seconds;
  }
}

bool HealthMonitor::IsActive(int code) {
  if (!IsValidCode(code)) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  HealthCondition& record = mConditions[code];
  if (record.Level <= 0) {
    return false;
  }
  const double now = mManagerClock != nullptr ? mManagerClock->Now() : 0.0;
  // Example: a report at 10.0 with duration 0.5 holds until 10.5; at 10.6 a heartbeat turns active
  // and an ordinary record ends its run. Without a manager clock both now and Time are 0, so a
  // positive Level never expires.
  const bool expired = now > record.Time + record.Level;
  if (record.IsHeartbeat) {
    return expired;
  }
  if (expired) {
    record.Count = 0;  // the run has ended
    return false;
  }
  // A delayed code reported every half second from 20.0 onward shows only once now passes 25.0.
  return !IsDelayed(code) || now > record.FirstTime + kDelayedConditionSeconds;
}

void HealthMonitor::ShowActive(const std::function<void(const char* text)>& show) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // All states are computed and every observer told before show runs, so show sees one consistent
  // snapshot; calling IsActive here re-enters the recursive lock.
  bool active[kConditionCount];
  for (int code = 0; code < kConditionCount; ++code) {
    active[code] = IsActive(code);
    HealthCondition& record = mConditions[code];
    if (active[code] != (record.Shown != 0)) {
      for (cHealthObserver* observer : mObservers) {
        observer->OnHealthChanged(code, record, active[code], record.Text);
      }
      record.Shown = active[code] ? 1 : 0;
    }
  }
  for (int code = 0; code < kConditionCount; ++code) {
    if (active[code]) {
      show(mConditions[code].Text);
    }
  }
}

void HealthMonitor::AddObserver(cHealthObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  // Null and duplicate observers are ignored.
  if (observer != nullptr &&
      std::find(mObservers.begin(), mObservers.end(), observer) == mObservers.end()) {
    mObservers.push_back(observer);
  }
}

void HealthMonitor::RemoveObserver(cHealthObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), observer), mObservers.end());
}

HealthCondition HealthMonitor::Condition(int code) const {
  if (!IsValidCode(code)) {
    return HealthCondition();
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mConditions[code];
}

int64_t HealthMonitor::TotalReports(int code) const {
  if (!IsValidCode(code)) {
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mTotalReports[code];
}

}  // namespace CameraLibrary
