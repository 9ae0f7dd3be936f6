#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "usb/UsbPacketBuilder.h"

namespace Emulator::Usb {

// The non-volatile store of a USB camera, as a device model embeds it. A
// test owns it and hands it to each model it plugs in (shared), so that the
// bytes survive unplugging. Thread-safe: the model's thread and the test
// touch it.
//
// Commands, on the camera's command pipe:
// - read: [0x2A, offset high, offset low, length, offset high, offset low];
//   answered with a reply record [0x70, offset high, offset low, length,
//   then length bytes of the store from offset]. Bytes beyond the store read
//   as 0.
// - write: [0x2B, offset high, offset low, 32 data bytes]; the bytes that
//   fall inside the store are kept, the rest is dropped. Not answered.
class cDeviceStore {
 public:
  static constexpr int kCapacityBytes = 5628;
  static constexpr uint8_t kCommandRead = 0x2A;
  static constexpr uint8_t kCommandWrite = 0x2B;
  static constexpr int kReadCommandBytes = 6;
  static constexpr int kWriteDataBytes = 32;
  static constexpr int kWriteCommandBytes = 3 + kWriteDataBytes;
  static constexpr uint8_t kReplyClass = 0x70;
  static constexpr int kReplyDataOffset = 4;

  // Fault switches for the host's error paths.
  struct sFaults {
    // Read replies carry at most this many data bytes (-1: all asked for).
    int ReplyDataBytes = -1;
    // Reads after this many more are taken but never answered (-1: all are
    // answered).
    int AnsweredReads = -1;
  };

  explicit cDeviceStore(int capacity = kCapacityBytes);

  enum class eTaken { NotMine, Taken, Malformed };
  // Takes a storage command. A read's reply record (class byte first) is put
  // in reply; reply is left empty when nothing is to be sent.
  eTaken TakeCommand(const uint8_t* data, uint32_t length, Bytes& reply);

  // The whole store, header included.
  Bytes Memory() const;
  // Replaces the store's bytes from offset 0 (the rest kept as it is).
  void SetMemory(const Bytes& bytes);
  // Lays the store out as the host does: format 1, the length, the content.
  void SetContent(const Bytes& content);
  // The content the header announces (cut to the store).
  Bytes Content() const;

  void SetFaults(const sFaults& faults);
  int ReadsTaken() const;
  int WritesTaken() const;

 private:
  mutable std::mutex mLock;
  Bytes mMemory;
  sFaults mFaults;
  int mReads = 0;
  int mWrites = 0;
};

}  // namespace Emulator::Usb
