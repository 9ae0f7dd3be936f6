#include "cameralibrary/transport/network/ResetRequestList.h"

#include <algorithm>

namespace CameraLibrary {

namespace {

// A request this soon after the one before does not count.
constexpr double kMinRequestGapSeconds = 0.25;
// A longer gap starts the count again.
constexpr double kMaxRequestGapSeconds = 5.0;
// The request after this many counted gaps resets the device.
constexpr int kCountedRequestsForReset = 3;

}  // namespace

bool cResetRequestList::Note(const SerialBytes& key) {
  auto found = std::find_if(mRecords.begin(), mRecords.end(),
                            [&](const sRecord& record) { return record.Key == key; });
  if (found != mRecords.end()) {
    const double gap = found->Timer.Seconds();
    if (gap > kMaxRequestGapSeconds) {
      found->Count = 1;
    } else if (gap > kMinRequestGapSeconds) {
      if (++found->Count >= kCountedRequestsForReset) {
        mRecords.erase(found);
        return true;
      }
    }
    found->Timer.Restart();
    return false;
  }
  auto stale = std::find_if(mRecords.begin(), mRecords.end(), [](const sRecord& record) {
    return record.Timer.Seconds() > kMaxRequestGapSeconds;
  });
  if (stale != mRecords.end()) {
    mRecords.erase(stale);
  }
  if (mRecords.size() >= kMaxRecords) {
    return false;  // full of recent keys: this one is not tracked
  }
  mRecords.push_back(sRecord{key, cStopwatch(mClock), 0});
  return false;
}

}  // namespace CameraLibrary
