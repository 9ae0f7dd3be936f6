// The hardware time query of the network devices that keep a device clock
// (the imaging family, the sync devices and the base unit): a request
// datagram, and the reply read into the camera's last hardware time.
#include <cstring>
#include <memory>

#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

constexpr int kHardwareTimeKindSeconds = 1;
// Request words: word 0 the Code, words 4 to 7 the body, word 8 the echoed
// value.
constexpr int kRequestBodyOffset = 16;
constexpr int kRequestBodyBytes = 16;
constexpr int kRequestValueOffset = 32;
constexpr int kCommandBodyOffset = 20;
constexpr int kReplyWordsOffset = 4;
constexpr int kReplyWords = 9;

}  // namespace

bool CameraRev11::QueryHardwareTime(uint64_t& value) {
  if (!SupportsHardwareTimeInfo()) {
    return false;
  }
  uint8_t request[cCommand_QueryHardwareTimeInfo::kRequestBytes] = {};
  WriteLE32(request + kRequestValueOffset, static_cast<uint32_t>(value));
  QueueHardwareTimeQuery(request, kHardwareTimeKindSeconds);
  return true;
}

bool CameraRev11::QueryHardwareTimeInfo(const uint8_t* request48) {
  if (request48 == nullptr || !SupportsHardwareTimeInfo()) {
    return false;
  }
  QueueHardwareTimeQuery(request48, 0);
  return true;
}

void CameraRev11::QueueHardwareTimeQuery(const uint8_t* request48, int32_t kind) {
  QueueCommand(std::make_shared<cCommand_QueryHardwareTimeInfo>(request48, kind));
}

void CameraRev11::ApplyQueryHardwareTimeInfo(const uint8_t* request48) {
  if (request48 == nullptr) {
    return;
  }
  uint8_t command[kHardwareTimeBytes] = {};
  WriteLE16(command, kCommandHardwareTime);
  std::memcpy(command + 4, request48, 4);
  std::memcpy(command + kCommandBodyOffset, request48 + kRequestBodyOffset, kRequestBodyBytes);
  std::memcpy(command + kHardwareTimeValueOffset, request48 + kRequestValueOffset, 4);
  SendCommandPacket(command, sizeof(command));
}

bool CameraRev11::OnHardwareTimeInfo(const cStopwatch& timer, const uint8_t* data, int32_t length,
                                     int32_t kind) {
  // The command is complete whatever came back; a reply too short for its
  // fields, or one that counts no ticks per second, gives no time.
  if (data == nullptr || length < kHardwareTimeBytes) {
    return true;
  }
  sHardwareTime time;
  time.Kind = kind;
  time.ElapsedSeconds = timer.Seconds();
  if (kind == kHardwareTimeKindSeconds) {
    const uint32_t ticksPerSecond = ReadLE32(data + kHardwareTimeTicksOffset);
    if (ticksPerSecond == 0) {
      return true;
    }
    const uint64_t ticks = (static_cast<uint64_t>(ReadLE32(data + 12)) << 32) | ReadLE32(data + 8);
    time.Seconds = static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
    time.Value = ReadLE32(data + kHardwareTimeValueOffset);
  } else {
    for (int i = 0; i < kReplyWords; ++i) {
      time.Words[i] = ReadLE32(data + kReplyWordsOffset + 4 * i);
    }
  }
  time.Valid = true;
  std::lock_guard<std::mutex> lock(mHardwareTimeLock);
  mHardwareTime = time;
  return true;
}

CameraRev11::sHardwareTime CameraRev11::LastHardwareTime() const {
  std::lock_guard<std::mutex> lock(mHardwareTimeLock);
  return mHardwareTime;
}

}  // namespace CameraLibrary
