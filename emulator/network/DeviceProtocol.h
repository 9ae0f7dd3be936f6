#pragma once

#include <cstddef>
#include <cstdint>

// The network device protocol as the device sees it: what the host sends to
// port 13013 and what a device answers. Multi-byte fields are little-endian;
// addresses travel first octet first.

namespace DeviceEmulator {

constexpr uint16_t kDevicePort = 13013;

// Datagram header: type (u16), flags (u8), sequence (u8), code (i32).
constexpr size_t kHeaderBytes = 8;

// Flags the host sets.
constexpr uint8_t kHostRequest = 0x10;
constexpr uint8_t kAckRequested = 0x02;
// Flags the device sets.
constexpr uint8_t kResponse = 0x20;
constexpr uint8_t kHasData = 0x80;
constexpr uint8_t kDone = 0x08;
// An acknowledgement: a response that finishes the command.
constexpr uint8_t kAckFlags = kResponse | kDone;
// A reply carrying data for the command.
constexpr uint8_t kReplyFlags = kResponse | kHasData;

// Discovery: type 4, selected by code.
constexpr uint16_t kTypeDiscovery = 4;
constexpr int32_t kCodeAnnounce = 1;
constexpr int32_t kCodeAssign = 2;
constexpr int32_t kCodeAccept = 3;
constexpr int32_t kCodeQuery = 4;
constexpr int32_t kCodeResetRequest = 6;
constexpr size_t kDiscoveryBytes = 44;
// Offsets in discovery datagrams.
constexpr size_t kAddressOffset = 8;
constexpr size_t kSerialOffset = 12;
constexpr size_t kSerialBytes = 16;
constexpr size_t kRevisionOffset = 28;
constexpr size_t kVariantOffset = 29;
constexpr size_t kOptionOffset = 30;
constexpr size_t kModelOptionOffset = 31;
constexpr size_t kHostPortOffset = 32;
constexpr size_t kMACOffset = 36;
// What a device sends when told to announce itself short (a fault).
constexpr size_t kShortAnnounceBytes = 20;

// Resets: type 23, the text or key in bytes 8-23.
constexpr uint16_t kTypeReset = 23;
constexpr int32_t kCodeStartupReset = 1;
constexpr int32_t kCodeDeviceReset = 2;
constexpr size_t kResetBytes = 24;
constexpr size_t kResetKeyOffset = 8;
constexpr char kStartupResetText[] = "lpignfd:hid";

// Status report: type 7, sent every second once the device has an address.
constexpr uint16_t kTypeStatus = 7;
constexpr size_t kStatusBytes = 32;
constexpr size_t kStatusFlagOffset = 11;
constexpr size_t kStatusLinkOffset = 12;
constexpr size_t kStatusLevelOffset = 17;

// Commands (the Type of a host datagram); the value is the i32 Code unless
// said otherwise.
constexpr uint16_t kCommandFPGAUpload = 2;
constexpr uint16_t kCommandStart = 6;  // 1 starts the stream, 0 stops it
constexpr int32_t kCodeStart = 1;
constexpr int32_t kCodeStop = 0;
constexpr uint16_t kCommandFrameRate = 10;  // the Code's bits are an f32
constexpr uint16_t kCommandExposure = 11;   // microseconds
constexpr uint16_t kCommandIntensity = 12;
constexpr uint16_t kCommandThreshold = 13;
constexpr uint16_t kCommandVideoType = 17;  // a frame type code below
// Blocking mask (type 16): the Code says what. Runs of blocked pixels come
// in data datagrams from byte 8 as little-endian u16 values: a row with
// bit 15 set, then the first and last column of the run; begin starts a
// new mask, end puts it in force.
constexpr uint16_t kCommandBlockingMask = 16;
constexpr int32_t kMaskBegin = 1;
constexpr int32_t kMaskData = 2;
constexpr int32_t kMaskEnd = 3;
constexpr int32_t kMaskEnable = 4;
constexpr int32_t kMaskDisable = 5;
constexpr int32_t kMaskClear = 6;
constexpr size_t kMaskDataOffset = 8;
constexpr uint16_t kCommandFileUpload = 21;
constexpr uint16_t kCommandFirmwareUpload = 22;
constexpr uint16_t kCommandStatus = 28;

// Commands of the imaging family (revisions 29 to 33).
// Light ring, 92 bytes, Code 1: six i32 levels A0 at 8, B0 at 12, A1 at 16,
// B1 at 20, A2 at 24, B2 at 28 (channel j's two levels), then from byte 32
// one code byte per LED and channel (LED k, channel j at 32 + 3k + j), room
// for 20 LEDs. A code says what the channel shows: 0 off, 1 full, 2 level A,
// 3 level B.
constexpr uint16_t kCommandLightRing = 45;
constexpr size_t kLightRingBytes = 92;
constexpr size_t kLightRingLevelsOffset = 8;
constexpr size_t kLightRingChannels = 3;
constexpr size_t kLightRingCodesOffset = 32;
constexpr size_t kLightRingMostLEDs = 20;
constexpr uint8_t kLightRingHighestCode = 3;
// A camera-specific value from 0 to 7 in the Code.
constexpr uint16_t kCommandRevisionValueA = 46;
constexpr int32_t kRevisionValueAHighest = 7;
// Shutter timing: the strobe offset (55) and the shutter delay (56), each
// the Code.
constexpr uint16_t kCommandStrobeOffset = 55;
constexpr uint16_t kCommandShutterDelay = 56;
// The light ring stays on while the stream is stopped: Code 1, else 0.
constexpr uint16_t kCommandRingWhileStopped = 57;
// Sensor window, 16 bytes, Code 1: u16 left at 8, top at 10, right at 12,
// bottom at 14, inclusive sensor coordinates.
constexpr uint16_t kCommandWindow = 61;
constexpr size_t kWindowCommandBytes = 16;
constexpr size_t kWindowCommandOffset = 8;
constexpr int32_t kCodeWindow = 1;
// Frame lock, 12 bytes: Code 1 locks to the i32 at 8, Code 0 unlocks (the
// value then 0).
constexpr uint16_t kCommandFrameLock = 66;
constexpr size_t kFrameLockBytes = 12;
constexpr size_t kFrameLockValueOffset = 8;
// Hardware time query, 40 bytes: the host's Code at 4, words of its own at
// 20-35 and a value at 36-39; bytes 8-19 carry nothing.
constexpr uint16_t kCommandHardwareTime = 67;
constexpr size_t kHardwareTimeBytes = 40;
// The reply (flags kReplyFlags, the query's sequence), 40 bytes:
//   0-7    header: Type 67, Flags 0xA0, Sequence, Code as the query's
//   8-15   device time in ticks, u64: low half at 8, high half at 12
//   16-19  u32 ticks per second; a host's seconds are the ticks over this
//   20-35  the query's bytes 20-35, echoed
//   36-39  the query's value (bytes 36-39), echoed, so that a host can tell
//          which query a reply answers
// A tick is a microsecond: the clock of the frames' device time.
constexpr size_t kHardwareTimeTicksOffset = 8;
constexpr size_t kHardwareTimeRateOffset = 16;
constexpr size_t kHardwareTimeEchoOffset = 20;
constexpr uint32_t kHardwareTicksPerSecond = 1000000;

// Uploads: a begin, data chunks in order, an end; the Code says which.
constexpr int32_t kUploadBegin = 1;
constexpr int32_t kUploadData = 2;
constexpr int32_t kUploadEnd = 3;
// Data: bytes 8-11 zero, 12-15 the chunk length, the chunk from byte 16.
constexpr size_t kUploadChunkLengthOffset = 12;
constexpr size_t kUploadChunkOffset = 16;
constexpr size_t kUploadMaxChunkBytes = 1448;
// Camera firmware (type 22): begin 16 bytes; end 16 bytes with the total at
// 8 and the chunk count at 12.
constexpr size_t kFirmwareBeginBytes = 16;
constexpr size_t kFirmwareEndBytes = 16;
constexpr size_t kFirmwareEndTotalOffset = 8;
constexpr size_t kFirmwareEndChunksOffset = 12;
// FPGA configuration (type 2): begin 20 bytes with a mark at 8 that says
// whether the image is a small one; end 20 bytes with the total at 12 and
// the chunk count at 16. The Code's low byte is begin, data or end and the
// bits above it name the FPGA image (0 on every device here).
constexpr size_t kFPGABeginBytes = 20;
constexpr size_t kFPGABeginMarkOffset = 8;
constexpr uint32_t kFPGASmallImageMark = 0x12345678;
constexpr size_t kFPGASmallImageLimitBytes = 1464320;        // revision 11
constexpr size_t kFamilyFPGASmallImageLimitBytes = 3328000;  // revisions 29-33
constexpr int32_t kFPGAStepMask = 0xFF;
constexpr int kFPGAImageShift = 8;
constexpr size_t kFPGAEndBytes = 20;
constexpr size_t kFPGAEndTotalOffset = 12;
constexpr size_t kFPGAEndChunksOffset = 16;
// An end after a begin without data chunks leaves the device's image as it
// is; its total is then the length of the image the host holds.
// Firmware file (type 21): begin and end are bare 8-byte headers.
constexpr size_t kFileBeginBytes = 8;
constexpr size_t kFileEndBytes = 8;

// The reply to command 28 (flags kReplyFlags, the command's sequence),
// 32 bytes:
//   0-7    header: Type 28, Flags 0xA0, Sequence, Code 0
//   8-15   firmware stamp: revision 11: the first 8 bytes of the last camera
//          firmware received (zeros before any); revisions 29-33: the version
//          stamp of the firmware the device runs, the 8 bytes at offset 8 of
//          its image
//   16-23  FPGA stamp: revision 11: the first 8 bytes of the last FPGA image
//          received; revisions 29-33: the 8 bytes at offset 8 of the FPGA
//          image the device runs
// Bytes 24-31 are this emulator's own (hosts of the family read them as a
// second FPGA image's stamp only on cameras with two images):
//   24     state bits: 0x01 firmware loaded, 0x02 FPGA configured,
//          0x04 streaming
//   25     hardware revision
//   26-27  u16 frame type code of the current video mode
//   28-31  u32 frame counter: the number of the next frame to be sent
constexpr size_t kStatusReplyBytes = 32;
constexpr size_t kStatusReplyFirmwareStampOffset = 8;
constexpr size_t kStatusReplyFPGAStampOffset = 16;
constexpr size_t kStampBytes = 8;
constexpr size_t kStatusReplyStateOffset = 24;
constexpr uint8_t kStateFirmwareLoaded = 0x01;
constexpr uint8_t kStateFPGAConfigured = 0x02;
constexpr uint8_t kStateStreaming = 0x04;
constexpr size_t kStatusReplyRevisionOffset = 25;
constexpr size_t kStatusReplyFrameTypeOffset = 26;
constexpr size_t kStatusReplyCounterOffset = 28;

// Frame datagrams, sent to the host port. Their Type is the frame type code
// of the video mode.
constexpr uint16_t kFrameSegments = 0x1000;
constexpr uint16_t kFrameGrayscale = 0x1001;
constexpr uint16_t kFramePrecision = 0x1002;
constexpr uint16_t kFrameMJPEG = 0x1003;
constexpr uint16_t kFrameObjects = 0x1005;
constexpr uint16_t kFrameLabelledObjects = 0x1015;

// The common frame header, 36 bytes: window (u16 left, top, right, bottom,
// inclusive) at 8, fragment word at 18, frame counter (u32) at 20, device
// time (u64, microseconds) at 24, time information (u32) at 32.
constexpr size_t kFrameHeaderBytes = 36;
constexpr size_t kWindowOffset = 8;
constexpr size_t kFragmentWordOffset = 18;
constexpr size_t kFrameCounterOffset = 20;
constexpr size_t kDeviceTimeOffset = 24;
constexpr size_t kTimeInfoOffset = 32;
// Later fragments repeat the first 24 bytes and carry payload after them.
constexpr size_t kFragmentHeaderBytes = 24;
// Grayscale frames have a 22-byte header, repeated by every fragment:
// fragment word at 2, window at 8. Hosts read no counter from it; the
// emulator puts its frame counter at 16 for whoever looks at raw packets.
constexpr size_t kGrayscaleHeaderBytes = 22;
constexpr size_t kGrayscaleFragmentWordOffset = 2;
constexpr size_t kGrayscaleCounterOffset = 16;
// Fragment word: the index in the low bits, the last fragment in bit 15,
// valid device time in bit 14 (common header only).
constexpr uint16_t kFragmentIndexMask = 0x1FFF;
constexpr uint16_t kGrayscaleFragmentIndexMask = 0x3FFF;
constexpr uint16_t kLastFragment = 0x8000;
constexpr uint16_t kTimeValid = 0x4000;

// Payloads. Segments: u16 words from byte 36, a row word (bit 15 set, the
// row below) then start and end columns (inclusive) of each run.
constexpr uint16_t kRowWord = 0x8000;
// Objects: 20-byte records from byte 36: x, y, roundness (f32), brightness
// sum (i32); hosts keep a record only when its sum is above 254. Labelled
// objects (0x1015) add at 16 the area sum in bits 0-23 and a label in bits
// 24-31.
constexpr size_t kObjectRecordBytes = 20;
constexpr uint32_t kAreaSumMask = 0xFFFFFF;
constexpr int kLabelShift = 24;
constexpr int64_t kMinimumBrightnessSum = 255;
// Precision: the threshold at 36, runs from 37: column u16, row u16, pixel
// bytes, a zero byte.
constexpr size_t kPrecisionThresholdOffset = 36;
constexpr size_t kPrecisionRunsOffset = 37;
// MJPEG: the quality code at 36 (0..3 for 25, 50, 75, 100), the JPEG scan
// data from 37.
constexpr size_t kMJPEGQualityOffset = 36;
constexpr size_t kMJPEGDataOffset = 37;
constexpr uint8_t kMJPEGQualityCodes = 4;

inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  PutLE32(p, static_cast<uint32_t>(v));
  PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace DeviceEmulator
