/*
 * Sends each run of blocked blocks as three 16-bit little-endian values: row with kRowFlag, first
 * column and last column. The values are split into chunks and the final chunk is flagged last; an
 * edit with no runs clears the camera instead. Pixels are tested against the sent plane.
 */
#include "cameralibrary/services/blockcontrol/BlockControlRLE.h"

namespace CameraLibrary {

bool cBlockControlRLE::IsPixelBlocked(uint32_t x, uint32_t y) const {
  return PixelBlockedIn(mSentPlane, x, y);
}

void cBlockControlRLE::UpdateMask() {
  // A virtual bridge gets no calls, but the edit is still committed.
  const bool isVirtual = BridgeIsVirtual();
  tBridgeCalls calls;
  {
    std::lock_guard lock(mMutex);
    if (!isVirtual) {
      std::vector<uint8_t> chunk;
      int32_t chunkIndex = 0;
      bool anyRun = false;
      auto add = [&chunk](uint32_t value) {
        chunk.push_back(static_cast<uint8_t>(value & 0xFF));
        chunk.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
      };
      ForEachEditRunLocked([&](uint32_t row, uint32_t first, uint32_t last) {
        anyRun = true;
        add(row | kRowFlag);
        add(first);
        add(last);
        if (chunk.size() / 2 >= kChunkSendValues) {
          AddChunkCall(calls, chunkIndex++, std::move(chunk), 0);
          // A moved-from vector's contents are unspecified, so it is cleared before the next run
          // is added.
          chunk.clear();
        }
      });
      if (anyRun) {
        AddChunkCall(calls, chunkIndex, std::move(chunk), 1);
      } else {
        calls.push_back([](cCameraBridge& bridge) { bridge.ClearBlockingMask(); });
      }
    }
    CommitEditLocked();
  }
  SendToBridge(calls);
}

}  // namespace CameraLibrary
