#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace CameraLibrary {

class cFrameSource;
class Frame;
class cFramePool;

// A camera's frame pool and delivery queue. Decoders take frames from the
// pool on the transport's threads, fill them and push them on the queue; the
// application pops them as shared references, and dropping the last
// reference returns the frame to the pool. The pool never holds more than
// 100 frames, so a consumer that stops reading cannot make a camera grow
// without bound.
//
// The pool itself is shared with the outstanding references: a frame the
// application still holds after the camera is gone is freed when it is
// released. Handing out and returning frames allocates nothing once the
// pool has grown to its working size, and the pool keeps that size: frames
// are built only when more are out at once than ever before, and freed
// only with the pool.
class Synchronizer {
 public:
  static constexpr int kMaxFrames = 100;

  explicit Synchronizer(const cFrameSource& camera);
  ~Synchronizer();
  Synchronizer(const Synchronizer&) = delete;
  Synchronizer& operator=(const Synchronizer&) = delete;

  // A free frame (the most recently returned first), a new one while the pool
  // holds fewer than 100, or none when all are out.
  std::shared_ptr<Frame> TakeFrame();
  // Appends the reference to the back of the queue.
  void PushFrame(const std::shared_ptr<Frame>& frame);
  // The oldest queued reference, removed from the queue; none when empty.
  std::shared_ptr<Frame> PopFrame();
  // Drops every queued reference (their frames return to the pool).
  void Reset();
  // Whether every frame of the pool is free.
  bool AllFramesReturned() const;

  // For monitoring and tests.
  size_t FrameCount() const;
  size_t FreeFrameCount() const;
  // Frames built since the pool was made.
  uint64_t FramesBuilt() const;
  size_t QueuedCount() const;

 private:
  // A first-in first-out ring of references that grows only when full.
  class cFrameRing {
   public:
    explicit cFrameRing(size_t capacity);
    void Push(const std::shared_ptr<Frame>& frame);
    std::shared_ptr<Frame> Pop();
    size_t Count() const { return mCount; }

   private:
    std::vector<std::shared_ptr<Frame>> mSlots;
    size_t mHead = 0;
    size_t mCount = 0;
  };

  const cFrameSource& mCamera;
  std::shared_ptr<cFramePool> mPool;
  mutable std::recursive_mutex mQueueLock;
  cFrameRing mQueue;
};

}  // namespace CameraLibrary
