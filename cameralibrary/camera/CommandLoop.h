#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>

namespace CameraLibrary {

class cCameraDevice;
class cCommandQueue;

// The body of a camera's command thread: it takes the queued commands one
// at a time and executes them against the device, reporting the camera's
// heartbeats as it goes. Both variants first wait while the camera is
// unsupported and the library does not allow unsupported devices, and end
// as soon as they are asked to stop.
class cCommandLoop {
 public:
  // USB devices. Starts after a short settling delay; waits up to three
  // seconds for the reply of a deferred command (silence means the device
  // is gone, except during a bring-up step, which the bring-up watch asks
  // again once before it gives the camera up), checks deferred commands that
  // need no reply once the queue has run empty, and restarts the input's
  // reader after a host controller error at the next idle moment.
  static void RunBase(cCameraDevice& camera, cCommandQueue& queue, const std::atomic<bool>& stop);

  // Network devices. The connection resends each command until the device
  // acknowledges it, so nothing here waits for replies; the frame heartbeat
  // is 8 seconds, and modules hear of every command but hardware-time
  // queries.
  static void RunNetwork(cCameraDevice& camera, cCommandQueue& queue,
                         const std::atomic<bool>& stop);
};

}  // namespace CameraLibrary
