#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace CameraLibrary {

class cCameraDevice;

// A change a camera makes on its device, queued on the camera and executed
// by its command thread, so that the device sees commands one at a time in
// order and no application thread waits on device traffic. Plain commands
// are complete from the start; deferred commands complete when the device
// answers (or is given up on).
class cCameraCommand {
 public:
  virtual ~cCameraCommand() = default;

  virtual bool IsDeferred() const { return false; }
  virtual bool IsComplete() { return true; }
  virtual void Complete() {}
  virtual bool ExpectsReply() const { return ReplyCode() != 0; }
  // The reply's class: the upper four bits of a USB reply's type byte.
  virtual int ReplyCode() const { return 0; }
  // The device's reply (a USB reply from its type byte on, or a whole network
  // datagram).
  virtual void OnReply(const uint8_t* /*data*/, int32_t /*length*/) {}
  // The device finished the command without reply data.
  virtual void OnNoReply() {}
  // Performs the command through its camera.
  virtual void Execute() = 0;

  // The name of the bring-up step the command is ("Status Read"), or none
  // for a command that is not one. A step's answer decides what the
  // bring-up does next; the command thread asks again for a step that led
  // nowhere, and gives the camera up when the second attempt fails too.
  virtual const char* BringUpStep() const { return nullptr; }
  // A new command asking the device the same, for a step asked again.
  virtual std::shared_ptr<cCameraCommand> Again() const { return nullptr; }

  // Whether a reply reached the command (set before its OnReply runs).
  bool WasAnswered() const { return mAnswered.load(); }
  void MarkAnswered() { mAnswered.store(true); }

  // Set when the command is queued: the camera whose device the command
  // talks to.
  void SetCamera(cCameraDevice* camera) { mCamera = camera; }
  cCameraDevice* GetCamera() const { return mCamera; }

 protected:
  cCameraDevice* mCamera = nullptr;

 private:
  std::atomic<bool> mAnswered{false};
};

// A command that waits for the device.
class cDeferredCameraCommand : public cCameraCommand {
 public:
  bool IsDeferred() const override { return true; }
  bool IsComplete() override { return mIsDone.load(); }
  void Complete() override { mIsDone.store(true); }

 protected:
  std::atomic<bool> mIsDone{false};
};

}  // namespace CameraLibrary
