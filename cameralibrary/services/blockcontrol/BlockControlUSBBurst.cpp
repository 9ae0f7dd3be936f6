/*
 * Sends the whole mask as one update: a clear, then each blocked run as a 4-byte record, chunked
 * under the mutex and handed to the bridge only after the lock is released.
 */
#include "cameralibrary/services/blockcontrol/BlockControlUSBBurst.h"

namespace CameraLibrary {
namespace {

constexpr uint32_t kRowShift = 22;
constexpr uint32_t kFirstColumnShift = 11;
constexpr uint32_t kRowMask = 0x3FF;
constexpr uint32_t kColumnMask = 0x7FF;

}  // namespace

bool cBlockControlUSBBurst::IsPixelBlocked(uint32_t /*x*/, uint32_t /*y*/) const {
  return false;
}

void cBlockControlUSBBurst::UpdateMask() {
  tBridgeCalls calls;
  calls.push_back([](cCameraBridge& bridge) { bridge.ClearBlockingMask(); });
  {
    std::lock_guard lock(mMutex);
    std::vector<uint8_t> chunk;
    int32_t chunkIndex = 0;
    bool anySent = false;
    ForEachEditRunLocked([&](uint32_t row, uint32_t first, uint32_t last) {
      // Row 3, columns 5 to 9 give 0x00C02809, sent as 00 C0 28 09.
      const uint32_t record = (row & kRowMask) << kRowShift |
                              (first & kColumnMask) << kFirstColumnShift | (last & kColumnMask);
      chunk.push_back(static_cast<uint8_t>(record >> 24));
      chunk.push_back(static_cast<uint8_t>(record >> 16 & 0xFF));
      chunk.push_back(static_cast<uint8_t>(record >> 8 & 0xFF));
      chunk.push_back(static_cast<uint8_t>(record & 0xFF));
      if (chunk.size() / 4 == kRecordsPerChunk) {
        AddChunkCall(calls, chunkIndex++, std::move(chunk), 0);
        // A moved-from vector is not surely empty, so it is cleared before reuse.
        chunk.clear();
        anySent = true;
      }
    });
    // Runs that end exactly on a full chunk still get an empty closing chunk; with no runs at all,
    // only the clear is queued.
    if (anySent || !chunk.empty()) {
      AddChunkCall(calls, chunkIndex, std::move(chunk), 1);
    }
    CommitEditLocked();
  }
  SendToBridge(calls);
}

}  // namespace CameraLibrary
