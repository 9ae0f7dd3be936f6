#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cameralibrary/transport/usb/UsbDriver.h"

namespace CameraLibrary {

// One transfer: its buffer, what was asked and moved, and its completion
// record.
struct cUsbIoTransfer {
  uint32_t RequestedLength = 0;
  uint32_t TransferredLength = 0;
  // Of the last submission: 0, a failure, or kUsbStatusPending.
  uint32_t Status = kUsbOk;
  cUsbIoTransfer* Next = nullptr;  // free list or pending list
  // A transfer that carries it is not submitted, and submission stops.
  bool Finished = false;
  uint8_t* Data = nullptr;
  uint32_t Capacity = 0;
  cUsbOverlapped Overlapped;
};

// A fixed set of transfers whose buffers share one contiguous block;
// transfer i owns bytes [i * capacity, (i + 1) * capacity). Free transfers
// are handed out last in, first out.
class cUsbIoTransferPool {
 public:
  cUsbIoTransferPool() = default;
  cUsbIoTransferPool(const cUsbIoTransferPool&) = delete;
  cUsbIoTransferPool& operator=(const cUsbIoTransferPool&) = delete;

  // False when the pool already has transfers or memory runs out.
  bool Create(uint32_t capacity, uint32_t count);
  void Release();
  bool HasTransfers() const;
  // A free transfer, or null.
  cUsbIoTransfer* Take();
  void Give(cUsbIoTransfer* transfer);
  uint32_t FreeCount() const;
  uint32_t Count() const;

 private:
  mutable std::mutex mLock;
  std::vector<std::unique_ptr<cUsbIoTransfer>> mTransfers;
  std::unique_ptr<uint8_t[]> mBlock;
  cUsbIoTransfer* mFree = nullptr;
  uint32_t mFreeCount = 0;
};

}  // namespace CameraLibrary
