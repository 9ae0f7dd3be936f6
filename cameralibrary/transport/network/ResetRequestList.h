#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <vector>

#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"

namespace CameraLibrary {

// The reset requests one adapter has heard, by device key. A device that
// asks four times, each request more than 0.25 and at most 5 seconds after
// the one before, is due a device reset; requests closer together do not
// count, and a gap of more than 5 seconds starts the count again.
class cResetRequestList {
 public:
  // The list holds at most this many keys, so that a flood of invented keys
  // cannot grow it without bound.
  static constexpr size_t kMaxRecords = 64;

  explicit cResetRequestList(const cClock& clock) : mClock(clock) {}

  // Notes a request; true when the device with this key is due its reset
  // (its record is then gone).
  bool Note(const SerialBytes& key);
  size_t Count() const { return mRecords.size(); }

 private:
  struct sRecord {
    SerialBytes Key;
    cStopwatch Timer;
    int Count = 0;
  };
  const cClock& mClock;
  std::vector<sRecord> mRecords;
};

}  // namespace CameraLibrary
