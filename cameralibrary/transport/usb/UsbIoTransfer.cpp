/*
 * Implements the transfer pool. Create carves one heap block into count equal buffers and links a
 * record for each into a free list. Take and Give pop and push that list. Every member locks
 * mLock, so taking and giving may happen on different threads. The records are owned by mTransfers
 * and the free list only points into them, so Release deletes every record, including any still
 * taken.
 */
#include "cameralibrary/transport/usb/UsbIoTransfer.h"

#include <new>

namespace CameraLibrary {

bool cUsbIoTransferPool::Create(uint32_t capacity, uint32_t count) {
  std::lock_guard<std::mutex> lock(mLock);
  // A second Create before Release is refused, as are zero sizes, so an existing pool's records
  // are never replaced.
  if (!mTransfers.empty() || capacity == 0 || count == 0) {
    return false;
  }
  // The product is formed in 64 bits. For example, 65536 × 100000 = 6.5e9 would wrap in 32 bits,
  // and where size_t is 32 bits it exceeds SIZE_MAX and is refused.
  const uint64_t blockBytes = static_cast<uint64_t>(capacity) * count;
  if (blockBytes > SIZE_MAX) {
    return false;
  }
  // Everything is built in locals and moved into the members only after every allocation has
  // succeeded, so a bad_alloc leaves the pool empty.
  try {
    // One block for all transfers' data; records are made once and reused.
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(blockBytes));
    std::vector<std::unique_ptr<cUsbIoTransfer>> transfers;
    transfers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      auto transfer = std::make_unique<cUsbIoTransfer>();
      transfer->Data = block.get() + static_cast<size_t>(i) * capacity;
      transfer->Capacity = capacity;
      transfers.push_back(std::move(transfer));
    }
    mBlock = std::move(block);
    mTransfers = std::move(transfers);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Records are pushed in vector order, so the last one is the head: with 3 transfers, Takes
  // return records 2, 1, 0.
  mFree = nullptr;
  for (const auto& transfer : mTransfers) {
    transfer->Next = mFree;
    mFree = transfer.get();
  }
  mFreeCount = count;
  return true;
}

void cUsbIoTransferPool::Release() {
  std::lock_guard<std::mutex> lock(mLock);
  mFree = nullptr;
  mFreeCount = 0;
  mTransfers.clear();
  mBlock.reset();
}

bool cUsbIoTransferPool::HasTransfers() const {
  std::lock_guard<std::mutex> lock(mLock);
  return !mTransfers.empty();
}

cUsbIoTransfer* cUsbIoTransferPool::Take() {
  std::lock_guard<std::mutex> lock(mLock);
  cUsbIoTransfer* transfer = mFree;
  if (transfer != nullptr) {
    mFree = transfer->Next;
    transfer->Next = nullptr;
    --mFreeCount;
  }
  return transfer;
}

void cUsbIoTransferPool::Give(cUsbIoTransfer* transfer) {
  if (transfer == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(mLock);
  transfer->Next = mFree;
  mFree = transfer;
  ++mFreeCount;
}

uint32_t cUsbIoTransferPool::FreeCount() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mFreeCount;
}

uint32_t cUsbIoTransferPool::Count() const {
  std::lock_guard<std::mutex> lock(mLock);
  return static_cast<uint32_t>(mTransfers.size());
}

}  // namespace CameraLibrary
