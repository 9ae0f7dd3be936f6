#include "cameralibrary/transport/usb/UsbIoThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/Thread.h"

namespace CameraLibrary {

namespace {

// The worker waits for a transfer in slices of this length, checking its
// stop flag between them.
constexpr uint32_t kAwaitSliceMs = 1000;
// While delivery is paused the worker checks the gate this often.
constexpr auto kPausePoll = std::chrono::milliseconds(10);

}  // namespace

cUsbIoThread::cUsbIoThread(cUsbDriver& driver) : cUsbIoPipe(driver) {}

cUsbIoThread::~cUsbIoThread() {
  {
    std::lock_guard<std::mutex> lock(mWorkerLock);
    // Derived readers stop their worker in their own destructor, while their
    // loop still exists. This is the net for a worker still here: no virtual
    // may be called now, so the pipe is aborted directly.
    if (mWorker.joinable()) {
      if (mWorker.get_id() == std::this_thread::get_id()) {
        // Destroyed on its own worker: it cannot be joined. It finishes
        // alone; its owner must not have let this happen.
        mStop.store(true);
        mWorker.detach();
      } else {
        StopLocked([this] { cUsbIoPipe::AbortTransfers(); });
      }
    }
  }
  ReleaseBuffers();
  CloseDevice();
}

bool cUsbIoThread::CreateBuffers(uint32_t capacity, uint32_t count) {
  return mPool.Create(capacity, count);
}

void cUsbIoThread::ReleaseBuffers() {
  mPool.Release();
}

bool cUsbIoThread::StartWorker(int32_t errorBudget) {
  std::lock_guard<std::mutex> lock(mWorkerLock);
  if (mWorkerRunning.load()) {
    return false;
  }
  if (mWorker.joinable()) {
    // The previous worker ended by itself; it has returned already.
    mWorker.join();
  }
  mErrorBudget = errorBudget;
  mStop.store(false);
  mWorkerRunning.store(true);
  try {
    mWorker = std::thread([this] {
      mWorkerThreadId.store(std::this_thread::get_id());
      RaiseCurrentThreadPriority();
      WorkerLoop();
      OnWorkerExit();
      mWorkerThreadId.store(std::thread::id{});
      mWorkerRunning.store(false);
    });
  } catch (const std::system_error&) {
    mWorkerRunning.store(false);
    return false;
  }
  return true;
}

bool cUsbIoThread::StopWorker() {
  if (mWorkerThreadId.load() == std::this_thread::get_id()) {
    // Asked by the worker itself (a listener reacting to a delivery): it
    // cannot wait for itself. The loop sees the flag when the listener
    // returns; its owner joins it later.
    mStop.store(true);
    AbortForStop();
    return false;
  }
  std::lock_guard<std::mutex> lock(mWorkerLock);
  return StopLocked([this] { AbortForStop(); });
}

bool cUsbIoThread::StopLocked(const std::function<void()>& abort) {
  if (!mWorker.joinable()) {
    return true;
  }
  mStop.store(true);
  if (mWorkerRunning.load()) {
    abort();
  }
  mWorker.join();
  return true;
}

bool cUsbIoThread::HasWorker() const {
  return mWorkerRunning.load();
}

uint32_t cUsbIoThread::AwaitTransfer(cUsbIoTransfer& transfer, uint32_t timeoutMs) {
  if (transfer.Status != kUsbStatusPending) {
    return transfer.Status;
  }
  if (!transfer.Overlapped.Wait(timeoutMs)) {
    return kUsbStatusTimeout;
  }
  transfer.Status = transfer.Overlapped.Status();
  // Never more than was asked, whatever the driver claims.
  transfer.TransferredLength =
      std::min(transfer.Overlapped.Transferred(), transfer.RequestedLength);
  return transfer.Status;
}

void cUsbIoThread::PrepareTransfer(cUsbIoTransfer& transfer) {
  if (transfer.Data != nullptr) {
    std::memset(transfer.Data, 0, transfer.Capacity);
  }
  transfer.RequestedLength = transfer.Capacity;
  transfer.TransferredLength = 0;
}

void cUsbIoThread::AppendPending(cUsbIoTransfer* transfer) {
  transfer->Next = nullptr;
  if (mLastPending != nullptr) {
    mLastPending->Next = transfer;
  } else {
    mFirstPending = transfer;
  }
  mLastPending = transfer;
}

void cUsbIoThread::RemoveFirstPending() {
  if (mFirstPending == nullptr) {
    return;
  }
  cUsbIoTransfer* removed = mFirstPending;
  mFirstPending = removed->Next;
  if (mFirstPending == nullptr) {
    mLastPending = nullptr;
  }
  removed->Next = nullptr;
}

bool cUsbIoReader::SubmitRead(cUsbIoTransfer& transfer) {
  transfer.TransferredLength = 0;
  const uint32_t status = StartRead(
      transfer.Data, std::min(transfer.RequestedLength, transfer.Capacity), transfer.Overlapped);
  // A read that completed inside the driver is collected by AwaitTransfer
  // like a pending one.
  if (status == kUsbStatusPending || status == kUsbOk) {
    transfer.Status = kUsbStatusPending;
    return true;
  }
  transfer.Status = status;
  return false;
}

cCameraUSBIOReader::~cCameraUSBIOReader() {
  // The loop and delivery belong to this class: the worker stops before
  // they go away.
  StopWorker();
}

void cCameraUSBIOReader::SetTarget(int32_t pipeId, cUSBListener* listener) {
  mPipeId = pipeId;
  mListener.store(listener);
}

bool cCameraUSBIOReader::IsWorkerThread() const {
  return mWorkerId.load() == std::this_thread::get_id();
}

void cCameraUSBIOReader::PrepareTransfer(cUsbIoTransfer& transfer) {
  // The data is not cleared: every delivery says how many bytes are valid.
  transfer.RequestedLength = transfer.Capacity;
  transfer.TransferredLength = 0;
}

void cCameraUSBIOReader::Deliver(cUSBListener& listener, const cUsbIoTransfer& transfer) {
  const uint32_t length = std::min(transfer.TransferredLength, transfer.Capacity);
  // A read the packet filled says nothing of where the packet ends: the
  // next read continues it.
  const bool continued = length > 0 && length >= transfer.RequestedLength;
  if (mJoinLimit == 0 || (!continued && mJoined.empty() && !mDroppingPacket)) {
    listener.OnPipeData(mPipeId, transfer.Data, length);
    return;
  }
  if (!mDroppingPacket) {
    if (mJoined.size() + length > mJoinLimit) {
      if (!mToldOfLongPacket) {
        mToldOfLongPacket = true;
        LogMessage("USB pipe %d sent a packet longer than %u bytes: dropped (said once)",
                   static_cast<int>(mPipeId), static_cast<unsigned>(mJoinLimit));
      }
      mJoined.clear();
      mDroppingPacket = true;
    } else {
      mJoined.insert(mJoined.end(), transfer.Data, transfer.Data + length);
    }
  }
  if (continued) {
    return;
  }
  if (!mDroppingPacket) {
    listener.OnPipeData(mPipeId, mJoined.data(), static_cast<uint32_t>(mJoined.size()));
  }
  mJoined.clear();
  mDroppingPacket = false;
}

void cCameraUSBIOReader::OnTransferDone(cUsbIoTransfer& transfer) {
  cUSBListener* listener = mListener.load();
  if (transfer.Status != kUsbOk || listener == nullptr) {
    // A packet that a failed or cancelled read cut short, or that no one
    // hears, is not delivered.
    mJoined.clear();
    mDroppingPacket = false;
  }
  if (listener == nullptr) {
    return;
  }
  switch (transfer.Status) {
    case kUsbOk:
      Deliver(*listener, transfer);
      break;
    case kUsbStatusNoHandle:
    case kUsbStatusAborted:
    case kUsbStatusIncomplete:
    case kUsbStatusPending:
    case kUsbStatusPoweredDown:
      break;
    case kUsbStatusCancelled:
      // A cancellation is the owner pausing or stopping the reader, not a
      // lost device.
      if (Running() && !StopRequested()) {
        listener->OnPipeError();
      }
      break;
    default:
      listener->OnPipeError();
      break;
  }
}

void cCameraUSBIOReader::WorkerLoop() {
  mWorkerId.store(std::this_thread::get_id());
  // A packet joined before the worker last stopped ended with it.
  mJoined.clear();
  mDroppingPacket = false;
  if (!Pool().HasTransfers()) {
    mWorkerId.store(std::thread::id{});
    return;
  }
  while (FirstPending() != nullptr) {
    RemoveFirstPending();
  }

  if (!StopRequested()) {
    int32_t errors = 0;
    while (errors <= ErrorBudget()) {
      // Keep every free transfer outstanding before waiting for the oldest.
      while (cUsbIoTransfer* transfer = Pool().Take()) {
        PrepareTransfer(*transfer);
        if (transfer->Finished || transfer->RequestedLength == 0) {
          Pool().Give(transfer);
          break;
        }
        SubmitRead(*transfer);
        AppendPending(transfer);
      }
      cUsbIoTransfer* transfer = FirstPending();
      if (transfer == nullptr) {
        break;
      }

      uint32_t status = AwaitTransfer(*transfer, kAwaitSliceMs);
      while (status == kUsbStatusTimeout && !StopRequested()) {
        status = AwaitTransfer(*transfer, kAwaitSliceMs);
      }
      if (status == kUsbStatusTimeout) {
        // Stopping. A read submitted just before the stop's abort escaped
        // it; this abort reaches every read, so the wait below ends.
        OnTransferError(*transfer);
        ++errors;
        AbortTransfers();
        AwaitTransfer(*transfer, kUsbWaitForever);
      } else if (status != kUsbOk) {
        // A cancellation while pausing or stopping is the owner's doing.
        if (status != kUsbStatusCancelled || (Running() && !StopRequested())) {
          LogDebug(eLogCategory::Usb,
                   "read on pipe %d ended with status 0x%08x (%d errors in a row)",
                   static_cast<int>(mPipeId), static_cast<unsigned>(status),
                   static_cast<int>(errors + 1));
        }
        OnTransferError(*transfer);
        if (status != kUsbStatusPoweredDown) {
          ++errors;
        }
      } else {
        errors = 0;
      }

      RemoveFirstPending();
      OnTransferDone(*transfer);
      Pool().Give(transfer);

      while (!Running() && !StopRequested()) {
        std::this_thread::sleep_for(kPausePoll);
      }
      if (StopRequested()) {
        break;
      }
    }
  }

  // Collect what is still outstanding. Nothing would complete an idle read
  // on a live device, so the pipe is aborted first.
  if (FirstPending() != nullptr) {
    AbortTransfers();
  }
  while (cUsbIoTransfer* transfer = FirstPending()) {
    AwaitTransfer(*transfer, kUsbWaitForever);
    RemoveFirstPending();
    Pool().Give(transfer);
  }
  mWorkerId.store(std::thread::id{});
}

}  // namespace CameraLibrary
