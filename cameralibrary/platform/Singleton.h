#pragma once

#include "cameralibrary/platform/Internal.h"

#include <memory>
#include <mutex>

namespace CameraLibrary {

// A process-wide object made on first use. Destroy ends it (the camera
// manager does so for the transports at shutdown); a later Instance makes a
// new one. Callers must not use an instance across its destruction.
//
// One that is not destroyed is left as it is when the process exits, never
// destroyed by a static destructor: its threads may still be running then,
// and a destructor that stopped them would wait on threads that exit() may
// leave waiting for something that will never happen.
template <typename T>
class Singleton {
 public:
  static T& Instance() {
    std::lock_guard<std::mutex> lock(Lock());
    std::unique_ptr<T>& object = Object();
    if (!object) {
      object.reset(new T());
    }
    return *object;
  }

  // The instance when one exists, else null; never makes one.
  static T* Existing() {
    std::lock_guard<std::mutex> lock(Lock());
    return Object().get();
  }

  static void Destroy() {
    std::unique_ptr<T> doomed;
    {
      std::lock_guard<std::mutex> lock(Lock());
      doomed = std::move(Object());
    }
    // Destroyed outside the lock: a destructor may stop threads that ask for
    // the instance.
  }

 protected:
  Singleton() = default;

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::unique_ptr<T>& Object() {
    // Never destroyed (see above); still reachable, so not a leak.
    static std::unique_ptr<T>* const object = new std::unique_ptr<T>();
    return *object;
  }
};

}  // namespace CameraLibrary
