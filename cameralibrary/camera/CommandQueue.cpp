#include "cameralibrary/camera/CommandQueue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

namespace CameraLibrary {

bool cCommandQueue::Push(const std::shared_ptr<cCameraCommand>& command) {
  {
    std::lock_guard<std::mutex> lock(mSendLock);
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
  mQueueEvent.Reset();
}

namespace {
constexpr auto kHeldPoll = std::chrono::milliseconds(2);
}  // namespace

void cCommandQueue::ForgetExpiredLocked(std::chrono::steady_clock::time_point now) {
  mReplyQueue.remove_if([now](const sAwaited& e) { return e.GivenUp && e.Until <= now; });
}

std::chrono::milliseconds cCommandQueue::HeldFor(int replyClass) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mReplyLock);
  ForgetExpiredLocked(now);
  auto until = now;
  for (const sAwaited& e : mReplyQueue) {
    if (e.GivenUp && e.Command->ReplyCode() == replyClass) {
      until = std::max(until, e.Until);
    }
  }
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

void cCommandQueue::AwaitReply(const std::shared_ptr<cCameraCommand>& command) {
  // Bounded by kLateReplyWindow: a given-up command's place is kept no
  // longer, and ends early once its late reply came.
  while (HeldFor(command->ReplyCode()).count() > 0) {
    std::this_thread::sleep_for(kHeldPoll);
  }
  std::lock_guard<std::mutex> lock(mReplyLock);
  mReplyQueue.push_back(sAwaited{command, 0, true, true, false, {}, false, {}});
}

uint64_t cCommandQueue::AwaitReplyOnceSent(const std::shared_ptr<cCameraCommand>& command) {
  std::lock_guard<std::mutex> lock(mReplyLock);
  const uint64_t token = ++mLastToken;
  mReplyQueue.push_back(sAwaited{command, token, false, false, false, {}, false, {}});
  mExecutingToken = token;
  mExecutingThread = std::this_thread::get_id();
  return token;
}

uint64_t cCommandQueue::TokenForSend() {
  std::lock_guard<std::mutex> lock(mReplyLock);
  if (mExecutingToken == 0 || mExecutingThread != std::this_thread::get_id()) {
    return 0;
  }
  for (sAwaited& entry : mReplyQueue) {
    if (entry.Token == mExecutingToken) {
      entry.HandedOver = true;
    }
  }
  return mExecutingToken;
}

void cCommandQueue::EndExecution(uint64_t token) {
  std::shared_ptr<cCameraCommand> unsent;
  std::lock_guard<std::mutex> lock(mReplyLock);
  if (mExecutingToken == token) {
    mExecutingToken = 0;
    mExecutingThread = std::thread::id();
  }
  auto found = std::find_if(mReplyQueue.begin(), mReplyQueue.end(),
                            [token](const sAwaited& entry) { return entry.Token == token; });
  if (found != mReplyQueue.end() && !found->HandedOver) {
    // Released after the lock (declared first, destroyed last).
    unsent = std::move(found->Command);
    mReplyQueue.erase(found);
  }
}

void cCommandQueue::CommandSent(uint64_t token, uint8_t sequence) {
  std::lock_guard<std::mutex> lock(mReplyLock);
  mInFlightToken = token;
  if (token == 0) {
    return;
  }
  for (sAwaited& entry : mReplyQueue) {
    if (entry.Token != token) {
      // Numbers come round again: an older command still waiting under this
      // one no longer answers to it.
      if (sequence != 0) {
        entry.Sequences.erase(std::remove(entry.Sequences.begin(), entry.Sequences.end(), sequence),
                              entry.Sequences.end());
      }
      continue;
    }
    entry.Sent = true;
    if (sequence != 0) {
      entry.Numbered = true;
      if (entry.Sequences.size() == kMaxSequences) {
        entry.Sequences.erase(entry.Sequences.begin());
      }
      entry.Sequences.push_back(sequence);
    }
  }
}

std::list<cCommandQueue::sAwaited>::iterator cCommandQueue::OldestSent() {
  return std::find_if(mReplyQueue.begin(), mReplyQueue.end(),
                      [](const sAwaited& entry) { return entry.Sent; });
}

void cCommandQueue::RemoveIfComplete(const std::shared_ptr<cCameraCommand>& command) {
  if (!command->IsComplete()) {
    return;
  }
  std::shared_ptr<cCameraCommand> removed;
  std::lock_guard<std::mutex> lock(mReplyLock);
  auto found = std::find_if(mReplyQueue.begin(), mReplyQueue.end(),
                            [&](const sAwaited& entry) { return entry.Command == command; });
  if (found != mReplyQueue.end()) {
    removed = std::move(found->Command);
    mReplyQueue.erase(found);
  }
}

void cCommandQueue::Cancel(const cCameraCommand* command) {
  std::shared_ptr<cCameraCommand> queued;
  std::shared_ptr<cCameraCommand> awaited;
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
    auto found = std::find_if(mReplyQueue.begin(), mReplyQueue.end(), [&](const sAwaited& entry) {
      return !entry.GivenUp && same(entry.Command);
    });
    if (found != mReplyQueue.end()) {
      awaited = found->Command;
      if (found->Token == 0) {
        found->GivenUp = true;
        found->Until = std::chrono::steady_clock::now() + kLateReplyWindow;
      } else {
        mReplyQueue.erase(found);
      }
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
  const int replyClass = reply[0] & 0xF0;
  // The device answers in order: the reply belongs to the oldest awaiting
  // command of its class, and the commands awaiting before that one had
  // their answers lost. A reply of a class nobody awaits is a stray (a late
  // duplicate, a reply to a command given up): it is dropped and takes no
  // command's place.
  std::vector<std::shared_ptr<cCameraCommand>> lost;
  std::shared_ptr<cCameraCommand> answered;
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    ForgetExpiredLocked(std::chrono::steady_clock::now());
    const auto match = std::find_if(mReplyQueue.begin(), mReplyQueue.end(), [&](const sAwaited& e) {
      return e.Command->ReplyCode() == replyClass;
    });
    if (match == mReplyQueue.end()) {
      return;
    }
    for (auto e = mReplyQueue.begin(); e != match; ++e) {
      lost.push_back(std::move(e->Command));
    }
    // The late reply of a command given up is dropped with its place.
    if (!match->GivenUp) {
      answered = std::move(match->Command);
    }
    mReplyQueue.erase(mReplyQueue.begin(), std::next(match));
  }
  // Outside the lock: the handlers may queue further commands.
  for (const auto& command : lost) {
    command->Complete();
  }
  if (answered) {
    answered->MarkAnswered();
    answered->OnReply(reply, length);
  }
}

void cCommandQueue::DeliverReplyEthernet(const uint8_t* data, int32_t length, uint8_t sequence) {
  const bool notice = data == nullptr || length <= 0;
  std::shared_ptr<cCameraCommand> command;
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    auto target = mReplyQueue.end();
    if (!notice && sequence != 0) {
      // A numbered command takes only the answer to its own datagram, and
      // that once: a link that duplicates or delays replies must not hand
      // one to the command sent after it.
      target = std::find_if(mReplyQueue.begin(), mReplyQueue.end(), [sequence](const sAwaited& e) {
        return e.Sent && (!e.Numbered || std::find(e.Sequences.begin(), e.Sequences.end(),
                                                   sequence) != e.Sequences.end());
      });
      if (target != mReplyQueue.end() && target->Numbered) {
        target->Sequences.erase(
            std::find(target->Sequences.begin(), target->Sequences.end(), sequence));
      }
    } else if (!notice) {
      // Matched by order among the commands the device has received.
      target = OldestSent();
    } else if (mInFlightToken != 0) {
      target = std::find_if(mReplyQueue.begin(), mReplyQueue.end(), [this](const sAwaited& e) {
        return e.Token == mInFlightToken && e.Sent;
      });
    }
    if (target == mReplyQueue.end()) {
      return;
    }
    command = target->Command;
  }
  // The handlers run outside the lock: they may queue further commands.
  if (notice) {
    command->OnNoReply();
  } else {
    command->MarkAnswered();
    command->OnReply(data, length);
  }
  RemoveIfComplete(command);
}

void cCommandQueue::Drain() {
  std::list<std::shared_ptr<cCameraCommand>> dropped;
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    dropped.splice(dropped.end(), mSendQueue);
    mCount.store(0);
  }
  {
    std::lock_guard<std::mutex> lock(mReplyLock);
    for (sAwaited& entry : mReplyQueue) {
      dropped.push_back(std::move(entry.Command));
    }
    mReplyQueue.clear();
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
    for (sAwaited& entry : mReplyQueue) {
      refused.push_back(std::move(entry.Command));
    }
    mReplyQueue.clear();
  }
  // Whoever waits for one of them learns at once that it will not run.
  for (const std::shared_ptr<cCameraCommand>& command : refused) {
    command->Complete();
  }
}

}  // namespace CameraLibrary
