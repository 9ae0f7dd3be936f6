#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <memory>

namespace CameraLibrary {

// Rebuilds a frame from its numbered fragments into one buffer that reads
// like one large datagram: fragment 0 whole (header included), then the
// payloads of the later fragments. A frame is delivered only when all its
// fragments arrived in order with no gap; a missing or reordered fragment
// breaks it until the next last fragment.
class cFrameAssembler {
 public:
  explicit cFrameAssembler(int32_t capacity);

  // Adds fragment index; false when it broke (or found broken) the frame.
  bool Append(int32_t index, const uint8_t* bytes, int32_t length, uint64_t ticks);
  // Ends the current frame; true when it is whole (then Buffer and Used hold
  // it until the next Append).
  bool Finish();
  void Reset();

  const uint8_t* Buffer() const { return mBuffer.get(); }
  int32_t Used() const { return mUsed; }
  bool Broken() const { return mBroken; }
  uint64_t FirstTicks() const { return mFirstTicks; }
  uint64_t LastTicks() const { return mLastTicks; }

  // Counters, for monitoring.
  uint32_t FragmentsAccepted() const { return mFragmentsAccepted; }
  uint32_t FragmentsRefused() const { return mFragmentsRefused; }
  uint32_t FramesBroken() const { return mFramesBroken; }
  uint32_t FramesCompleted() const { return mFramesCompleted; }

 private:
  void Break(int32_t length);

  std::unique_ptr<uint8_t[]> mBuffer;
  int32_t mNextIndex = 0;
  int32_t mCapacity;
  int32_t mUsed = 0;
  bool mBroken = false;
  bool mCompleted = false;
  uint32_t mFragmentsAccepted = 0;
  uint32_t mFramesBroken = 0;
  uint32_t mFramesCompleted = 0;
  uint32_t mFragmentsRefused = 0;
  uint64_t mBytesAccepted = 0;
  uint64_t mBytesDropped = 0;
  uint64_t mFirstTicks = 0;
  uint64_t mLastTicks = 0;
};

}  // namespace CameraLibrary
