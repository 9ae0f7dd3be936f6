#pragma once

#include "cameralibrary/platform/Internal.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "cameralibrary/platform/CallsUnderWay.h"

namespace CameraLibrary {

// The objects attached to a camera that it calls from its own threads: its
// modules and its listeners, in attachment order. The application owns them.
//
// Calls are made without holding the list's lock, on a snapshot of the list
// (a shared, immutable vector: taking it allocates nothing), so an attached
// object may take any lock of its own, or of the camera, while it is called.
// Remove waits until calls under way on other threads have returned, so the
// object may be destroyed once Remove returns. A call made on the removing
// thread from inside a call is not waited for: it could never finish.
template <typename T>
class cAttachmentList {
 public:
  // Appends the object unless it is attached already; true when appended.
  bool Add(T* object) {
    if (object == nullptr) {
      return false;
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (std::find(mObjects->begin(), mObjects->end(), object) != mObjects->end()) {
      return false;
    }
    auto next = std::make_shared<std::vector<T*>>(*mObjects);
    next->push_back(object);
    mObjects = std::move(next);
    return true;
  }

  void Remove(T* object) {
    std::unique_lock<std::mutex> lock(mLock);
    auto next = std::make_shared<std::vector<T*>>(*mObjects);
    next->erase(std::remove(next->begin(), next->end(), object), next->end());
    mObjects = std::move(next);
    mCalls.WaitForOtherThreads(lock);
  }

  bool Empty() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mObjects->empty();
  }

  // Calls call(object) for every object, in attachment order.
  template <typename Call>
  void ForEach(Call&& call) {
    sCall scope(*this);
    for (T* object : *scope.Objects) {
      call(*object);
    }
  }

  // Calls call(object) in attachment order until one returns true.
  template <typename Call>
  bool First(Call&& call) {
    sCall scope(*this);
    for (T* object : *scope.Objects) {
      if (call(*object)) {
        return true;
      }
    }
    return false;
  }

 private:
  // One call under way: the snapshot it walks, and its thread recorded
  // among the callers for as long as it runs.
  struct sCall {
    explicit sCall(cAttachmentList& list) : List(list) {
      std::lock_guard<std::mutex> lock(list.mLock);
      Objects = list.mObjects;
      if (!Objects->empty()) {
        list.mCalls.Enter();
        Registered = true;
      }
    }
    ~sCall() {
      if (!Registered) {
        return;
      }
      {
        std::lock_guard<std::mutex> lock(List.mLock);
        List.mCalls.Leave();
      }
      List.mCalls.NotifyLeft();
    }
    sCall(const sCall&) = delete;
    sCall& operator=(const sCall&) = delete;

    cAttachmentList& List;
    std::shared_ptr<const std::vector<T*>> Objects;
    bool Registered = false;
  };

  mutable std::mutex mLock;
  std::shared_ptr<const std::vector<T*>> mObjects = std::make_shared<std::vector<T*>>();
  cCallsUnderWay mCalls;
};

}  // namespace CameraLibrary
