/*
 * Keeps a fixed table of condition records that reporters fill by code, all under one recursive
 * lock. Ordinary reports are dropped while the quiet period is running, but heartbeat reports
 * always get through. Report stamps each record with the manager clock and the camera identity.
 * For ordinary conditions it counts the reports of a run; heartbeats get their text prefixed. A
 * code becomes a heartbeat only through SetInactiveText, so that call has to come before its
 * reports. Condition hands out copies, so readers keep no reference into the table.
 */
#include "core/HealthMonitor.h"

#include <cstdio>
#include <cstring>

namespace CameraLibrary {

namespace {

bool IsValidCode(int code) {
  return code >= 0 && code < HealthMonitor::kConditionCount;
}

// Copies text into a fixed record field, truncated and always terminated.
template <size_t N>
void CopyText(char (&field)[N], const char* prefix, const char* text) {
  // snprintf keeps at most N-1 characters and always terminates, and a null text counts as empty;
  // with the 40-byte Text and the "Not " prefix, at most 35 characters of a heartbeat's text
  // survive.
  std::snprintf(field, N, "%s%s", prefix, text != nullptr ? text : "");
}

}  // namespace

// The stopwatch binds to mOwnClock when no quiet clock is given, which works because mOwnClock is
// declared, and so built, before mQuietTimer.
HealthMonitor::HealthMonitor(const cClock* managerClock, const cClock* quietClock)
    : mManagerClock(managerClock), mQuietTimer(quietClock != nullptr ? *quietClock : mOwnClock) {}

HealthMonitor::~HealthMonitor() = default;

void HealthMonitor::SetCameraIdentity(const uint8_t identity[16]) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  std::memcpy(mCameraIdentity, identity, sizeof(mCameraIdentity));
}

void HealthMonitor::Report(int code, double duration, const char* text) {
  if (!IsValidCode(code)) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  HealthCondition& record = mConditions[code];
  // With the default 5 seconds, an ordinary report 3 seconds after construction or after Quiet is
  // discarded, with its count left unchanged.
  if (!record.IsHeartbeat && mQuietTimer.Seconds() < mQuietSeconds) {
    return;
  }
  record.Level = duration;
  record.Time = mManagerClock != nullptr ? mManagerClock->Now() : 0.0;
  record.Code = code;
  std::memcpy(record.CameraIdentity, mCameraIdentity, sizeof(record.CameraIdentity));
  if (record.IsHeartbeat) {
    CopyText(record.Text, "Not ", text);
    // A heartbeat's first time follows every report, and its Count never grows.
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
  // Time and Level are cleared so that the record starts with no valid report.
  record.IsHeartbeat = 1;
  record.Level = 0;
  record.Time = 0;
  CopyText(record.Text, "", text);
}

void HealthMonitor::Quiet(double seconds) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mQuietTimer.Restart();
  // Quiet(-1) still restarts the period, keeping its current length.
  if (seconds >= 0) {
    mQuietSeconds = seconds;
  }
}

HealthCondition HealthMonitor::Condition(int code) const {
  if (!IsValidCode(code)) {
    // An out-of-range code yields a default record, whose Code is 0.
    return HealthCondition();
  }
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mConditions[code];
}

}  // namespace CameraLibrary
