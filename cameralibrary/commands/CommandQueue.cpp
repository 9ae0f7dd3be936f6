/*
 * Implements both queues as lists of shared command pointers, each list behind its own mutex. Push
 * and PopNext feed the command thread, which sleeps on the event in WaitForWork. AwaitReply files
 * sent commands, which the two Deliver methods match to incoming replies in order. Commands taken
 * out under a lock are completed or released only after that lock is dropped.
 */
#include "commands/CommandQueue.h"

#include <algorithm>
#include <chrono>

namespace CameraLibrary {

bool cCommandQueue::Push(const std::shared_ptr<cCameraCommand>& command) {
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    // mClosed is set under this same lock in Close, so a command is either queued before closing
    // and completed by Close, or refused here.
    if (!mClosed.load()) {
      mSendQueue.push_back(command);
      ++mCount;
      mQueueEvent.Set();
      return true;
    }
  }
  // Completed outside the lock: completing may run code of the command.
  command->Complete();
  return false;
}

std::shared_ptr<cCameraCommand> cCommandQueue::PopNext() {
  std::lock_guard<std::mutex> lock(mSendLock);
  if (mSendQueue.empty()) {
    return nullptr;
  }
  std::shared_ptr<cCameraCommand> command = std::move(mSendQueue.front());
  mSendQueue.pop_front();
  --mCount;
  return command;
}

bool cCommandQueue::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mSendLock);
  return mSendQueue.empty();
}

void cCommandQueue::WaitForWork(int limitMs) {
  mQueueEvent.Wait(std::chrono::milliseconds(limitMs));
  // The reset follows the wait, so one Set wakes the thread once, however many commands it
  // announced.
  mQueueEvent.Reset();
}

void cCommandQueue::AwaitReply(const std::shared_ptr<cCameraCommand>& command) {
  std::lock_guard<std::mutex> lock(mReplyLock);
  mReplyQueue.push_back(command);
}

void cCommandQueue::Cancel(const cCameraCommand* command) {
  std::shared_ptr<cCameraCommand> queued;
  std::shared_ptr<cCameraCommand> awaited;
  // Matched by address, since the caller holds only a raw pointer; a command found in neither list
  // is left alone.
  auto same = [command](const std::shared_ptr<cCameraCommand>& c) { return c.get() == command; };
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    auto found = std::find_if(mSendQueue.begin(), mSendQueue.end(), same);
    if (found != mSendQueue.end()) {
      queued = std::move(*found);
      mSendQueue.erase(found);
      --mCount;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    auto found = std::find_if(mReplyQueue.begin(), mReplyQueue.end(), same);
    if (found != mReplyQueue.end()) {
      awaited = std::move(*found);
      mReplyQueue.erase(found);
    }
  }
  // Completed outside both locks, so that the command thread stops waiting
  // for it too; the references are released here.
  if (queued) {
    queued->Complete();
  }
  if (awaited) {
    awaited->Complete();
  }
}

void cCommandQueue::DeliverReplyUSB(const uint8_t* reply, int32_t length) {
  if (reply == nullptr || length < 1) {
    return;
  }
  // The reply class is the high nibble of the type byte, compared against each command's
  // ReplyCode; a reply with no command waiting is dropped.
  const int replyClass = reply[0] & 0xF0;
  while (true) {
    std::shared_ptr<cCameraCommand> command;
    {
      std::lock_guard<std::mutex> lock(mReplyLock);
      if (mReplyQueue.empty()) {
        return;
      }
      command = std::move(mReplyQueue.front());
      mReplyQueue.pop_front();
    }
    if (command->ReplyCode() == replyClass) {
      command->OnReply(reply, length);
      return;
    }
    // A command whose answer never came: it is given up without data.
    command->Complete();
  }
}

void cCommandQueue::DeliverReplyEthernet(const uint8_t* data, int32_t length) {
  std::shared_ptr<cCameraCommand> command;
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    if (mReplyQueue.empty()) {
      return;
    }
    // The front stays queued while it handles the data, so a reply spread over several datagrams
    // goes to the same command until it reports completion.
    command = mReplyQueue.front();
  }
  if (data == nullptr || length <= 0) {
    command->OnNoReply();
  } else {
    command->OnReply(data, length);
  }
  if (command->IsComplete()) {
    std::lock_guard<std::mutex> lock(mReplyLock);
    // Checked again because Cancel may have removed the command while the lock was free.
    if (!mReplyQueue.empty() && mReplyQueue.front() == command) {
      mReplyQueue.pop_front();
    }
  }
}

void cCommandQueue::Drain() {
  std::list<std::shared_ptr<cCameraCommand>> dropped;
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    // splice moves the nodes without copying; the pointers are released when dropped goes out of
    // scope, after both locks are gone.
    dropped.splice(dropped.end(), mSendQueue);
    mCount.store(0);
  }
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    dropped.splice(dropped.end(), mReplyQueue);
  }
  // Released here, outside both locks.
}

void cCommandQueue::Close() {
  std::list<std::shared_ptr<cCameraCommand>> refused;
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    mClosed.store(true);
    refused.splice(refused.end(), mSendQueue);
    mCount.store(0);
  }
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    refused.splice(refused.end(), mReplyQueue);
  }
  // Whoever waits for one of them learns at once that it will not run.
  for (const std::shared_ptr<cCameraCommand>& command : refused) {
    command->Complete();
  }
}

}  // namespace CameraLibrary
