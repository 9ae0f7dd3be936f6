#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cameralibrary/camera/CameraCommand.h"
#include "cameralibrary/platform/Event.h"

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
  // A command whose request goes out at once (USB): it awaits its reply from
  // now on. Waits first while a given-up command of its class may still be
  // answered (Cancel).
  void AwaitReply(const std::shared_ptr<cCameraCommand>& command);
  // A network command about to execute on the calling thread: it joins the
  // awaited-reply queue now, to keep its place in sending order, but no
  // answer is given to it until its datagram has gone out (CommandSent).
  // Returns the token its datagrams carry.
  uint64_t AwaitReplyOnceSent(const std::shared_ptr<cCameraCommand>& command);
  // The token of the command the calling thread is executing (0 for none),
  // for a datagram it is about to hand to the input.
  uint64_t TokenForSend();
  // The command of token has executed. Had it handed no datagram to the
  // input, nothing will answer it: it leaves the awaited-reply queue.
  void EndExecution(uint64_t token);
  // The input sent the datagram of token (0: of a command awaiting no reply)
  // numbered sequence (0: the transport numbers nothing); that command is the
  // one the device is now working on.
  void CommandSent(uint64_t token, uint8_t sequence);
  // Takes a command off both queues and completes it without data: a caller
  // that stopped waiting for it must not leave it to be matched to a later
  // reply, to run later, or to hold up the command thread. A USB command
  // whose request went out keeps its place for kLateReplyWindow: a late
  // reply of its class is taken and dropped, and no command of that class
  // goes out meanwhile (USB replies carry nothing that names their
  // request, so the late reply would answer it).
  void Cancel(const cCameraCommand* command);
  static constexpr std::chrono::milliseconds kLateReplyWindow{300};
  // How long a command of replyClass would wait now before it may go out.
  std::chrono::milliseconds HeldFor(int replyClass);
  // A USB control reply (from its type byte on) for the oldest awaited
  // command; awaited commands of another reply class before it are given up
  // and completed without data.
  void DeliverReplyUSB(const uint8_t* reply, int32_t length);
  // A network reply (the whole datagram) that repeats sequence, the number
  // of the command datagram it answers: it goes to the awaited command that
  // sent that datagram and has not been answered for it yet, and is dropped
  // when there is none (a duplicate, or late for a command that has moved
  // on). A reply without a number (sequence 0) goes, as do replies for
  // commands whose transport numbers nothing, to the oldest awaited command
  // whose datagram has gone out. With no data: the notice that the command
  // the device last received finished without reply data, which concerns
  // that command only, and only when it awaits a reply.
  void DeliverReplyEthernet(const uint8_t* data, int32_t length, uint8_t sequence);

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

  struct sAwaited {
    std::shared_ptr<cCameraCommand> Command;
    // 0 for a command whose request went out at once.
    uint64_t Token = 0;
    // Its datagram has gone out: answers may be for it.
    bool Sent = false;
    // It handed a datagram to the input.
    bool HandedOver = false;
    // Its datagrams went out numbered: answers are matched on the number.
    bool Numbered = false;
    // The numbers of its datagrams that went out and have not been answered
    // yet, the latest kMaxSequences.
    std::vector<uint8_t> Sequences;
    // Given up by its caller: a reply of its class until Until is dropped.
    bool GivenUp = false;
    std::chrono::steady_clock::time_point Until;
  };
  static constexpr size_t kMaxSequences = 16;
  // Forgets given-up commands whose time for a late reply has passed.
  void ForgetExpiredLocked(std::chrono::steady_clock::time_point now);
  // The oldest entry whose request has gone out; end() when none.
  std::list<sAwaited>::iterator OldestSent();
  // Removes command from the front part of the queue where it was found,
  // once it is complete.
  void RemoveIfComplete(const std::shared_ptr<cCameraCommand>& command);

  std::mutex mReplyLock;
  std::list<sAwaited> mReplyQueue;
  uint64_t mLastToken = 0;
  // The command being executed and its thread, for TokenForSend.
  uint64_t mExecutingToken = 0;
  std::thread::id mExecutingThread;
  // The token of the datagram the input sent last.
  uint64_t mInFlightToken = 0;
};

}  // namespace CameraLibrary
