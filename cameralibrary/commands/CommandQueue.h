#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "commands/CameraCommand.h"
#include "platform/Event.h"

namespace CameraLibrary {

// A camera's two command queues: the commands its command thread is to
// execute, in order, and the commands that were sent and await the device's
// reply. Each queue has its own lock, and no lock is held while a command
// runs or completes, so a command may queue further commands.
//
// Once closed (the command thread has stopped for good) the queue takes no
// more commands: a command queued then is completed at once without data,
// so that nobody waits for a command that can never run.
class cCommandQueue {
 public:
  cCommandQueue() = default;
  cCommandQueue(const cCommandQueue&) = delete;
  cCommandQueue& operator=(const cCommandQueue&) = delete;

  // ---- the send queue
  // Appends a command and wakes the command thread. False when the queue is
  // closed: the command was completed without data instead.
  bool Push(const std::shared_ptr<cCameraCommand>& command);
  // The oldest queued command, taken off the queue; none when empty.
  std::shared_ptr<cCameraCommand> PopNext();
  int Count() const { return mCount.load(); }
  bool IsEmpty() const;
  // Waits until a command is queued (or Wake is called) or limitMs passed,
  // then clears the wake-up.
  void WaitForWork(int limitMs);
  void Wake() { mQueueEvent.Set(); }

  // ---- the awaited-reply queue
  void AwaitReply(const std::shared_ptr<cCameraCommand>& command);
  // Takes a command off both queues and completes it without data: a caller
  // that stopped waiting for it must not leave it to be matched to a later
  // reply, to run later, or to hold up the command thread.
  void Cancel(const cCameraCommand* command);
  // A USB control reply (from its type byte on) for the oldest awaited
  // command; awaited commands of another reply class before it are given up
  // and completed without data.
  void DeliverReplyUSB(const uint8_t* reply, int32_t length);
  // A network reply (the whole datagram) or, with no data, the notice that
  // the oldest awaited command finished without reply data.
  void DeliverReplyEthernet(const uint8_t* data, int32_t length);

  // ---- life cycle
  // Empties both queues without completing anything (the device is gone).
  void Drain();
  // Refuses every later command and completes, without data, those still
  // queued or awaiting a reply.
  void Close();
  bool IsClosed() const { return mClosed.load(); }

 private:
  mutable std::mutex mSendLock;
  std::list<std::shared_ptr<cCameraCommand>> mSendQueue;
  std::atomic<int> mCount{0};
  std::atomic<bool> mClosed{false};
  cEvent mQueueEvent;

  std::mutex mReplyLock;
  std::list<std::shared_ptr<cCameraCommand>> mReplyQueue;
};

}  // namespace CameraLibrary
