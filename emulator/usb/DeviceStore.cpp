/*
 * Emulates a camera's byte store that answers read and write commands, guarded by one mutex so the
 * device thread and a test can both use it. TakeCommand takes the offset from each command, then
 * stores 32 bytes or builds a read reply, applying the configured faults. SetContent and Content
 * lay out and read back a header of format and length, each 32-bit little-endian, followed by the
 * content.
 */
#include "usb/DeviceStore.h"

#include <algorithm>

namespace Emulator::Usb {

namespace {

constexpr int kHeaderBytes = 8;

int Offset(const uint8_t* command) {
  return (command[1] << 8) | command[2];
}

void PutLittleEndian32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

cDeviceStore::cDeviceStore(int capacity) : mMemory(static_cast<size_t>(std::max(capacity, 0))) {}

cDeviceStore::eTaken cDeviceStore::TakeCommand(const uint8_t* data, uint32_t length, Bytes& reply) {
  reply.clear();
  if (data == nullptr || length == 0 || (data[0] != kCommandRead && data[0] != kCommandWrite)) {
    return eTaken::NotMine;
  }
  std::lock_guard<std::mutex> lock(mLock);
  // A shorter command gets offset 0, and the exact length checks below then turn it away.
  const int offset = length >= 3 ? Offset(data) : 0;
  if (data[0] == kCommandWrite) {
    if (length != kWriteCommandBytes) {
      return eTaken::Malformed;
    }
    ++mWrites;
    for (int i = 0; i < kWriteDataBytes; ++i) {
      const size_t at = static_cast<size_t>(offset + i);
      if (at < mMemory.size()) {
        mMemory[at] = data[3 + i];
      }
    }
    return eTaken::Taken;
  }
  if (length != kReadCommandBytes) {
    return eTaken::Malformed;
  }
  ++mReads;
  // AnsweredReads counts down the reads still answered: with 2, the next two reads get replies and
  // every later read is counted and taken but leaves reply empty; -1 never counts down.
  if (mFaults.AnsweredReads >= 0) {
    if (mFaults.AnsweredReads == 0) {
      return eTaken::Taken;
    }
    --mFaults.AnsweredReads;
  }
  const int count = data[3];
  reply = {kReplyClass, data[1], data[2], data[3]};
  // Asking 16 bytes with ReplyDataBytes 4 sends a record whose length byte still says 16 but which
  // carries only 4 data bytes.
  const int sent = mFaults.ReplyDataBytes >= 0 ? std::min(count, mFaults.ReplyDataBytes) : count;
  for (int i = 0; i < sent; ++i) {
    const size_t at = static_cast<size_t>(offset + i);
    reply.push_back(at < mMemory.size() ? mMemory[at] : 0);
  }
  return eTaken::Taken;
}

Bytes cDeviceStore::Memory() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mMemory;
}

void cDeviceStore::SetMemory(const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mLock);
  std::copy_n(bytes.begin(), std::min(bytes.size(), mMemory.size()), mMemory.begin());
}

void cDeviceStore::SetContent(const Bytes& content) {
  // Sized once and filled in place (inserting after the header trips a
  // false array-bounds warning of GCC 12 in position-independent builds).
  Bytes image(kHeaderBytes + content.size());
  // Three content bytes give the image 01 00 00 00 03 00 00 00 followed by them; SetMemory then
  // drops whatever exceeds the capacity.
  PutLittleEndian32(image, 0, 1);
  PutLittleEndian32(image, 4, static_cast<uint32_t>(content.size()));
  std::copy(content.begin(), content.end(), image.begin() + kHeaderBytes);
  SetMemory(image);
}

Bytes cDeviceStore::Content() const {
  std::lock_guard<std::mutex> lock(mLock);
  if (mMemory.size() < kHeaderBytes) {
    return {};
  }
  const uint32_t length = mMemory[4] | (mMemory[5] << 8) | (mMemory[6] << 16) |
                          (static_cast<uint32_t>(mMemory[7]) << 24);
  // An announced length past the store is cut: with the default 5628 bytes, a length of 10000
  // returns 5620 bytes.
  const size_t end = std::min<size_t>(kHeaderBytes + static_cast<size_t>(length), mMemory.size());
  return Bytes(mMemory.begin() + kHeaderBytes, mMemory.begin() + static_cast<ptrdiff_t>(end));
}

void cDeviceStore::SetFaults(const sFaults& faults) {
  std::lock_guard<std::mutex> lock(mLock);
  mFaults = faults;
}

int cDeviceStore::ReadsTaken() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mReads;
}

int cDeviceStore::WritesTaken() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mWrites;
}

}  // namespace Emulator::Usb
