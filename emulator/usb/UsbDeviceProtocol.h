#pragma once

#include <cstdint>

// The device side of the USB command dialogue: the commands a host writes
// to a USB camera's OUT pipe, the replies the camera sends on its control
// pipe, and the registers the base camera acts on. Written from the wire
// layouts alone, apart from the library's own constants.
namespace Emulator::Usb::Dialogue {

// ---------------------------------------------------------------- commands
// First byte of each command write.
constexpr uint8_t kCommandPreStartA = 0x12;      // one byte
constexpr uint8_t kCommandPreStartB = 0x13;      // one byte
constexpr uint8_t kCommandVideo = 0x14;          // then kVideoOn or kVideoOff
constexpr uint8_t kCommandThreshold = 0x15;      // then value, 0x01, 0x00
constexpr uint8_t kCommandConfigRead = 0x17;     // then 0x01
constexpr uint8_t kCommandRegisterWrite = 0x19;  // then reg, bank, value hi, value lo
constexpr uint8_t kCommandUploadStart = 0x1B;    // one byte
constexpr uint8_t kCommandUploadData = 0x1C;     // then n, n image bytes
constexpr uint8_t kCommandStatusRead = 0x1D;     // one byte
constexpr uint8_t kCommandNumeric = 0x1E;        // then 1 on / 2 off, value
constexpr uint8_t kCommandRegisterRead = 0x1F;   // then reg
constexpr uint8_t kCommandImagerCheck = 0x20;    // one byte
constexpr uint8_t kCommandTwoWire = 0x23;        // then a, b, c, 0, 0

constexpr uint8_t kVideoOn = 0x00;
constexpr uint8_t kVideoOff = 0x01;
constexpr uint8_t kConfigReadSelector = 0x01;
constexpr uint8_t kNumericOn = 1;

// Whole length of the commands that carry arguments.
constexpr int kVideoCommandBytes = 2;
constexpr int kThresholdCommandBytes = 4;
constexpr int kConfigReadCommandBytes = 2;
constexpr int kRegisterWriteCommandBytes = 5;
constexpr int kUploadDataHeaderBytes = 2;
constexpr int kNumericCommandBytes = 3;
constexpr int kRegisterReadCommandBytes = 2;
constexpr int kTwoWireCommandBytes = 6;

// ---------------------------------------------------------------- replies
// A control-pipe reply: a sequence byte, then the record, whose byte 0 is
// the class byte (class in the high nibble).
constexpr int kReplySequenceByte = 0;
constexpr int kReplyRecordOffset = 1;
constexpr uint8_t kClassStatus = 0x20;
constexpr uint8_t kClassConfiguration = 0x40;

// Configuration record (class byte first).
constexpr int kConfigRecordBytes = 20;
constexpr int kConfigHardwareRevision = 1;
constexpr int kConfigVariant = 2;
constexpr int kConfigSerial = 3;  // 24 bits, big-endian, bytes 3 to 5
constexpr int kConfigRevision = 6;
constexpr int kConfigIdentityByte7 = 7;
constexpr int kConfigInterfaceByte = 19;

// Status record (class byte first).
constexpr int kStatusRecordBytes = 6;
constexpr int kStatusByte2 = 2;     // the hubs: 1 once their image runs
constexpr int kStatusChecksum = 3;  // 16 bits, big-endian, bytes 3 and 4
constexpr int kStatusImagerState = 5;

// Register read reply: a status-class record with the register number at
// byte 1 and the value, big-endian, at bytes 3 and 4.
constexpr int kRegisterReplyBytes = 5;
constexpr int kRegisterReplyNumber = 1;
constexpr int kRegisterReplyValue = 3;

// ---------------------------------------------------------------- registers
// (register, bank) pairs the base camera acts on.
constexpr int kBankSettings = 15;
constexpr int kBankVideo = 3;
constexpr int kBankTiming = 16;
constexpr int kRegisterVideoMode = 3;             // bank 3
constexpr int kRegisterWindowLeft = 8;            // bank 15, left + 1
constexpr int kRegisterWindowRight = 9;           // bank 15, right + 1
constexpr int kRegisterWindowTop = 10;            // bank 15, top + 1
constexpr int kRegisterWindowBottom = 11;         // bank 15, bottom + 1
constexpr int kRegisterGrayscaleDecimation = 24;  // bank 15: 0, 2 or 4
constexpr int kRegisterFrameRate = 32;            // bank 16, frames per second

// The imager state of status records once the imager is configured (above
// 1 means valid).
constexpr uint8_t kImagerConfigured = 2;

// ---------------------------------------------------------------- blocking mask
// A plane of 3 x 3-pixel blocks held as 18-bit words, each covering 18
// blocks of a block row (the first block in bit 17); a block row has
// ceil(ceil(width / 3) / 18) words and word w of block row r has the index
// r x words per row + w. Register 22 (bank 16) holds a word's low 16 bits;
// a write of register 21 (bank 16) acts by its value:
//   0x2000 | high << 11 | index   store (high << 16 | register 22) at index
//   0x4000                        clear the plane
//   0x8000                        enable the mask
//   0                             disable it
// While enabled, a block whose bit is set hides what lies on it.
constexpr int kBankBlockingMask = 16;
constexpr int kRegisterBlockingControl = 21;
constexpr int kRegisterBlockingData = 22;
constexpr int kBlockPixels = 3;
constexpr int kBlocksPerWord = 18;
constexpr int kBlockingWordCapacity = 2048;  // 11-bit index
constexpr uint16_t kBlockingWriteWord = 0x2000;
constexpr uint16_t kBlockingClear = 0x4000;
constexpr uint16_t kBlockingEnable = 0x8000;
constexpr uint16_t kBlockingDisable = 0;
constexpr int kBlockingHighShift = 11;
constexpr uint16_t kBlockingHighMask = 0x3;
constexpr uint16_t kBlockingIndexMask = 0x7FF;

// The FPGA image checksum: a 32-bit accumulator, for each byte b:
// (accumulator + b) XOR (b << 4); the status record carries its low 16 bits.
constexpr uint32_t ImageChecksumStep(uint32_t accumulator, uint8_t byte) {
  return (accumulator + byte) ^ (static_cast<uint32_t>(byte) << 4);
}

}  // namespace Emulator::Usb::Dialogue
