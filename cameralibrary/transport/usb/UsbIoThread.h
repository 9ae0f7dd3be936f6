#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cameralibrary/transport/usb/UsbIo.h"
#include "cameralibrary/transport/usb/UsbIoTransfer.h"

namespace CameraLibrary {

// What a camera reader delivers (the USB input implements it).
class cUSBListener {
 public:
  virtual ~cUSBListener() = default;
  virtual void OnPipeData(int32_t pipeId, const uint8_t* data, uint32_t length) = 0;
  virtual void OnPipeError() = 0;
  virtual void OnHostControllerFault() = 0;
};

// A pipe with one worker thread and a pool of transfers.
class cUsbIoThread : public cUsbIoPipe {
 public:
  explicit cUsbIoThread(cUsbDriver& driver);
  // Stops the worker, releases the pool, closes the instance.
  ~cUsbIoThread() override;

  bool CreateBuffers(uint32_t capacity, uint32_t count);
  void ReleaseBuffers();
  // False when a worker exists or the thread cannot be made.
  bool StartWorker(int32_t errorBudget);
  // True when the worker ended normally or none was running. Called on the
  // worker itself (from a listener), it only sets the stop flag and aborts,
  // and returns false: the worker cannot join itself.
  bool StopWorker();
  bool HasWorker() const;
  // kUsbStatusTimeout when the transfer is still pending after timeoutMs.
  uint32_t AwaitTransfer(cUsbIoTransfer& transfer, uint32_t timeoutMs);
  int32_t ErrorBudget() const { return mErrorBudget; }

 protected:
  virtual void OnTransferDone(cUsbIoTransfer& /*transfer*/) {}
  virtual void PrepareTransfer(cUsbIoTransfer& transfer);
  virtual void OnTransferError(cUsbIoTransfer& /*transfer*/) {}
  virtual void OnWorkerExit() {}
  virtual void WorkerLoop() = 0;
  virtual void AbortForStop() = 0;

  bool StopRequested() const { return mStop.load(); }
  cUsbIoTransferPool& Pool() { return mPool; }
  // The pending list, in submission order; the worker's alone.
  void AppendPending(cUsbIoTransfer* transfer);
  cUsbIoTransfer* FirstPending() const { return mFirstPending; }
  void RemoveFirstPending();

 private:
  // Sets the stop flag, unblocks the worker through abort and joins it.
  // Called with mWorkerLock, never on the worker.
  bool StopLocked(const std::function<void()>& abort);

  cUsbIoTransferPool mPool;
  int32_t mErrorBudget = 3;
  std::atomic<bool> mStop{false};
  std::mutex mWorkerLock;  // StartWorker and StopWorker
  std::thread mWorker;
  std::atomic<bool> mWorkerRunning{false};
  std::atomic<std::thread::id> mWorkerThreadId{};
  cUsbIoTransfer* mFirstPending = nullptr;
  cUsbIoTransfer* mLastPending = nullptr;
};

class cUsbIoReader : public cUsbIoThread {
 public:
  using cUsbIoThread::cUsbIoThread;
  // kUsbStatusNoHandle (false) without an open instance; kUsbStatusCancelled
  // (false) while an abort is in force.
  bool SubmitRead(cUsbIoTransfer& transfer);

 protected:
  void AbortForStop() override { AbortTransfers(); }
};

// Used only through WriteWithTimeout; its worker never runs.
class cUsbIoWriter : public cUsbIoThread {
 public:
  using cUsbIoThread::cUsbIoThread;

 protected:
  void WorkerLoop() override {}
  void AbortForStop() override { AbortTransfers(); }
};

// The reader of one camera pipe: keeps its transfers outstanding and hands
// every completed one to its listener, on its worker thread.
class cCameraUSBIOReader : public cUsbIoReader {
 public:
  using cUsbIoReader::cUsbIoReader;
  ~cCameraUSBIOReader() override;

  void SetTarget(int32_t pipeId, cUSBListener* listener);
  int32_t PipeId() const { return mPipeId; }
  // While false, delivery is paused; nothing sets it again.
  void SetRunning(bool running) { mRunning.store(running); }
  bool Running() const { return mRunning.load(); }
  // Whether the caller is this reader's worker.
  bool IsWorkerThread() const;
  // A bulk packet longer than a read fills it and goes on in the next reads,
  // up to the one it leaves short (or empty). With a limit the reader joins
  // such reads and delivers the packet whole, as long as it is no longer
  // than limit bytes (a longer one is dropped with a log line); 0, the
  // default, delivers every read as it is. Set it before the worker starts.
  void JoinContinuedTransfers(uint32_t limit) { mJoinLimit = limit; }

 protected:
  void OnTransferDone(cUsbIoTransfer& transfer) override;
  void PrepareTransfer(cUsbIoTransfer& transfer) override;
  void WorkerLoop() override;

 private:
  // Hands a completed read to the listener, joined to the reads before it
  // when they continue one packet.
  void Deliver(cUSBListener& listener, const cUsbIoTransfer& transfer);

  int32_t mPipeId = 0;
  std::atomic<cUSBListener*> mListener{nullptr};
  std::atomic<bool> mRunning{true};
  std::atomic<std::thread::id> mWorkerId{};
  // The worker's alone: the packet joined so far, and whether the reads of
  // one too long for the limit are being dropped until it ends.
  uint32_t mJoinLimit = 0;
  std::vector<uint8_t> mJoined;
  bool mDroppingPacket = false;
  bool mToldOfLongPacket = false;
};

}  // namespace CameraLibrary
