#include "cameralibrary/frames/Synchronizer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "cameralibrary/frames/Frame.h"

namespace CameraLibrary {

// The part of the pool that outstanding frame references share: the frames,
// the free list, and a small store of the shared-pointer control blocks, so
// that handing out a reference does not allocate once the pool is warm.
class cFramePool {
 public:
  cFramePool() {
    mAllFrames.reserve(Synchronizer::kMaxFrames);
    mFreeFrames.reserve(Synchronizer::kMaxFrames);
    mFreeBlocks.reserve(Synchronizer::kMaxFrames);
  }

  ~cFramePool() {
    for (void* block : mFreeBlocks) {
      ::operator delete(block);
    }
  }

  // A free frame, or a new one while the pool has room. A new frame (a few
  // hundred kilobytes) is built outside the lock, so that threads returning
  // frames never wait for it. Frames are kept once built: a pool that grew
  // in a burst stays at that size (at most kMaxFrames), so that steady
  // streams and repeated bursts build and free nothing.
  Frame* Take(const cFrameSource& camera) {
    {
      std::lock_guard<std::recursive_mutex> lock(mPoolLock);
      if (!mFreeFrames.empty()) {
        Frame* frame = mFreeFrames.back();
        mFreeFrames.pop_back();
        return frame;
      }
      if (mAllFrames.size() + mBuilding >= static_cast<size_t>(Synchronizer::kMaxFrames)) {
        return nullptr;
      }
      ++mBuilding;
    }
    auto made = std::make_unique<Frame>(camera);
    Frame* frame = made.get();
    std::lock_guard<std::recursive_mutex> lock(mPoolLock);
    mAllFrames.push_back(std::move(made));
    --mBuilding;
    ++mFramesBuilt;
    return frame;
  }

  // The deleter of every frame reference.
  void ReturnFrame(Frame* frame) {
    if (frame == nullptr) {
      return;
    }
    std::lock_guard<std::recursive_mutex> lock(mPoolLock);
    if (mClosed) {
      // The synchronizer is gone: nobody will take this frame again.
      auto owned = std::find_if(mAllFrames.begin(), mAllFrames.end(),
                                [frame](const auto& f) { return f.get() == frame; });
      if (owned != mAllFrames.end()) {
        mAllFrames.erase(owned);
      }
      return;
    }
    if (std::find(mFreeFrames.begin(), mFreeFrames.end(), frame) == mFreeFrames.end()) {
      mFreeFrames.push_back(frame);
    }
  }

  // Destroys the free frames; frames still held elsewhere are destroyed when
  // they come back.
  void Close() {
    std::lock_guard<std::recursive_mutex> lock(mPoolLock);
    mClosed = true;
    for (Frame* frame : mFreeFrames) {
      RemoveFrame(frame);
    }
    mFreeFrames.clear();
  }

  uint64_t FramesBuilt() const {
    std::lock_guard<std::recursive_mutex> lock(mPoolLock);
    return mFramesBuilt;
  }

  bool AllFramesReturned() const {
    std::lock_guard<std::recursive_mutex> lock(mPoolLock);
    return mFreeFrames.size() == mAllFrames.size();
  }

  size_t FrameCount() const {
    std::lock_guard<std::recursive_mutex> lock(mPoolLock);
    return mAllFrames.size();
  }

  size_t FreeFrameCount() const {
    std::lock_guard<std::recursive_mutex> lock(mPoolLock);
    return mFreeFrames.size();
  }

  // Storage for control blocks, which all have the same size.
  void* AllocateBlock(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mBlockLock);
      if (mBlockBytes == 0) {
        mBlockBytes = bytes;
      }
      if (bytes == mBlockBytes && !mFreeBlocks.empty()) {
        void* block = mFreeBlocks.back();
        mFreeBlocks.pop_back();
        return block;
      }
    }
    return ::operator new(bytes);
  }

  void ReleaseBlock(void* block, size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mBlockLock);
      if (bytes == mBlockBytes && mFreeBlocks.size() < mFreeBlocks.capacity()) {
        mFreeBlocks.push_back(block);
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  void RemoveFrame(Frame* frame) {
    auto owned = std::find_if(mAllFrames.begin(), mAllFrames.end(),
                              [frame](const auto& f) { return f.get() == frame; });
    if (owned != mAllFrames.end()) {
      mAllFrames.erase(owned);
    }
  }

  mutable std::recursive_mutex mPoolLock;
  std::vector<std::unique_ptr<Frame>> mAllFrames;
  std::vector<Frame*> mFreeFrames;  // a stack: last in, first out
  // Frames being built outside the lock; they count toward the limit.
  size_t mBuilding = 0;
  uint64_t mFramesBuilt = 0;
  bool mClosed = false;

  std::mutex mBlockLock;
  std::vector<void*> mFreeBlocks;
  size_t mBlockBytes = 0;
};

namespace {

// Returns a frame to its pool when its last reference goes.
struct sReturnToPool {
  std::shared_ptr<cFramePool> Pool;
  void operator()(Frame* frame) const { Pool->ReturnFrame(frame); }
};

// Allocates reference control blocks from the pool's store.
template <typename T>
struct sPoolBlockAllocator {
  using value_type = T;

  explicit sPoolBlockAllocator(std::shared_ptr<cFramePool> pool) : Pool(std::move(pool)) {}
  template <typename U>
  sPoolBlockAllocator(const sPoolBlockAllocator<U>& other) : Pool(other.Pool) {}

  T* allocate(size_t n) { return static_cast<T*>(Pool->AllocateBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { Pool->ReleaseBlock(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const sPoolBlockAllocator<U>& other) const {
    return Pool == other.Pool;
  }

  std::shared_ptr<cFramePool> Pool;
};

}  // namespace

Synchronizer::cFrameRing::cFrameRing(size_t capacity) : mSlots(capacity) {}

void Synchronizer::cFrameRing::Push(const std::shared_ptr<Frame>& frame) {
  if (mCount == mSlots.size()) {
    std::vector<std::shared_ptr<Frame>> grown(mSlots.size() * 2);
    for (size_t i = 0; i < mCount; ++i) {
      grown[i] = std::move(mSlots[(mHead + i) % mSlots.size()]);
    }
    mSlots = std::move(grown);
    mHead = 0;
  }
  mSlots[(mHead + mCount) % mSlots.size()] = frame;
  ++mCount;
}

std::shared_ptr<Frame> Synchronizer::cFrameRing::Pop() {
  if (mCount == 0) {
    return nullptr;
  }
  std::shared_ptr<Frame> frame = std::move(mSlots[mHead]);
  mHead = (mHead + 1) % mSlots.size();
  --mCount;
  return frame;
}

Synchronizer::Synchronizer(const cFrameSource& camera)
    : mCamera(camera), mPool(std::make_shared<cFramePool>()), mQueue(2 * kMaxFrames) {}

Synchronizer::~Synchronizer() {
  Reset();
  mPool->Close();
}

std::shared_ptr<Frame> Synchronizer::TakeFrame() {
  Frame* frame = mPool->Take(mCamera);
  if (frame == nullptr) {
    return nullptr;
  }
  return std::shared_ptr<Frame>(frame, sReturnToPool{mPool}, sPoolBlockAllocator<Frame>(mPool));
}

void Synchronizer::PushFrame(const std::shared_ptr<Frame>& frame) {
  std::lock_guard<std::recursive_mutex> lock(mQueueLock);
  mQueue.Push(frame);
}

std::shared_ptr<Frame> Synchronizer::PopFrame() {
  // The queue's copy is moved out, so no frame is returned under the lock.
  std::lock_guard<std::recursive_mutex> lock(mQueueLock);
  return mQueue.Pop();
}

void Synchronizer::Reset() {
  // The references queued now are dropped one at a time outside the queue
  // lock, so that the frames' return to the pool never runs under it.
  for (size_t queued = QueuedCount(); queued > 0; --queued) {
    std::shared_ptr<Frame> frame = PopFrame();
    if (!frame) {
      break;
    }
  }
}

bool Synchronizer::AllFramesReturned() const {
  return mPool->AllFramesReturned();
}

size_t Synchronizer::FrameCount() const {
  return mPool->FrameCount();
}

uint64_t Synchronizer::FramesBuilt() const {
  return mPool->FramesBuilt();
}

size_t Synchronizer::FreeFrameCount() const {
  return mPool->FreeFrameCount();
}

size_t Synchronizer::QueuedCount() const {
  std::lock_guard<std::recursive_mutex> lock(mQueueLock);
  return mQueue.Count();
}

}  // namespace CameraLibrary
