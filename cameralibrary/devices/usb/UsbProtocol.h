#pragma once

#include "cameralibrary/platform/Internal.h"

#include <chrono>
#include <cstdint>

// Numbers of the USB frame protocol: packet layouts, packet types, payload
// formats, and the health conditions the USB frame path raises. Multi-byte
// packet fields are big-endian unless a name says otherwise.
namespace CameraLibrary::UsbProtocol {

// ---------------------------------------------------------------- packet types
// Low six bits of byte 1 (footer-checked and long-header layouts) or the
// whole of byte 2 (compact layout).
constexpr uint8_t kPacketTypeMask = 0x3F;
constexpr int kTypeSegments = 0;
constexpr int kTypeGrayscale = 1;
constexpr int kTypeObjects = 2;
constexpr int kTypeInterleavedGrayscale = 3;
constexpr int kTypePrecision = 4;
constexpr int kTypeWeightedSegments = 5;
constexpr int kTypeMJPEG = 6;
constexpr int kTypeMJPEGAlternate = 7;  // revision 21 family; decoded as 6

// Video modes the decoders give their frames.
constexpr int kModeSegments = 0;
constexpr int kModeGrayscale = 1;
constexpr int kModeObjects = 2;
constexpr int kModeInterleavedGrayscale = 3;
constexpr int kModePrecision = 4;
constexpr int kModeWeightedSegments = 5;
constexpr int kModeMJPEG = 6;
constexpr int kModeNotDecoded = 100;

// Both check bytes of the header start from this value.
constexpr uint8_t kHeaderCheckSeed = 0xAA;

// ---------------------------------------------------------------- layout 1, footer-checked
namespace FooterChecked {
constexpr int kFlagsByte = 0;
constexpr int kTypeByte = 1;
constexpr uint8_t kFooterCheckOffBit = 0x80;  // in the type byte
constexpr int kHeaderCheckByte = 2;
constexpr int kFrameCounterByte = 3;
constexpr int kPayloadOffset = 4;
// Header and footer together; the payload is the rest of the packet.
constexpr int kOverheadBytes = 12;
// Footer bytes, counted back from the end of the packet.
constexpr int kFooterDataA = 8;
constexpr int kFooterDataB = 7;
constexpr int kFooterCheck = 6;
constexpr int kFooterDataC = 5;
constexpr uint8_t kFooterCheckSeed = 0x0F;
// The precision packet of this layout carries a 24-bit counter here.
constexpr int kPrecisionCounterOffset = 4;
}  // namespace FooterChecked

// ---------------------------------------------------------------- layout 2, long header
namespace LongHeader {
constexpr int kCameraIDByte = 0;
constexpr int kTypeByte = 1;
constexpr int kQualityShift = 6;  // MJPEG quality code: bits 6-7 of the type byte
constexpr int kSyncByte = 2;
constexpr uint8_t kSyncToggleBit = 0x01;
constexpr int kFrameCounterOffset = 4;  // 24 bits
constexpr int kHeaderCheckByte = 7;
constexpr int kHeaderBytes = 8;
constexpr int kPayloadOffset = 8;
constexpr int kTrailerBytes = 4;  // 32-bit length trailer: packet length - 4
constexpr int kOverheadBytes = kHeaderBytes + kTrailerBytes;

// FrameIDOffset by frame rate: below 26 fps the counter runs 3 behind, below
// 51 fps 1 behind.
constexpr int kSlowRateBelow = 26;
constexpr int kSlowRateOffset = 3;
constexpr int kMediumRateBelow = 51;
constexpr int kMediumRateOffset = 1;
}  // namespace LongHeader

// ---------------------------------------------------------------- layout 3, compact
namespace Compact {
constexpr int kFrameCounterByte = 0;
constexpr int kTypeByte = 2;
constexpr int kHeaderCheckByte = 3;
constexpr int kHeaderBytes = 4;
constexpr int kPayloadOffset = 4;
constexpr int kTrailerBytes = 4;  // 32-bit length trailer: packet length - 8
constexpr int kOverheadBytes = kHeaderBytes + kTrailerBytes;
}  // namespace Compact

// ---------------------------------------------------------------- layout 4, chunk stream
namespace ChunkStream {
constexpr int kChunkBytes = 64;
constexpr int kCountByte = 0;  // signed byte count c of the chunk
constexpr int kEntriesOffset = 2;
// A chunk holds (c - 2) / 4 entries, none when c is below this.
constexpr int kMinimumCount = 6;
// Transfers this short carry nothing and are reported as invalid.
constexpr int kShortTransferBytes = 3;
// Coordinates are offset by the sensor's blanking.
constexpr int kRowOffset = 11;
constexpr int kColumnOffsetHalfPixels = 74;
}  // namespace ChunkStream

// ---------------------------------------------------------------- payloads
// Segment entry: 4 bytes: low bytes of row, start and end, then byte 3 with
// their high bits. Each layout places the high bits differently.
constexpr int kSegmentEntryBytes = 4;
constexpr int kSegmentHighBitsByte = 3;

// A bit of byte 3 and the weight it adds to its value.
struct sHighBit {
  int Bit;
  int Weight;
};
struct sSegmentEntryBits {
  sHighBit Row[2];
  sHighBit Start[3];
  sHighBit End[3];
};
// Footer-checked and long-header layouts (the revision 21 family too).
constexpr sSegmentEntryBits kCheckedEntryBits = {
    {{2, 256}, {5, 512}}, {{1, 256}, {4, 512}, {7, 1024}}, {{0, 256}, {3, 512}, {6, 1024}}};
// Compact layout: both row bits weigh 256.
constexpr sSegmentEntryBits kCompactEntryBits = {
    {{5, 256}, {2, 256}}, {{7, 256}, {4, 512}, {1, 1024}}, {{6, 256}, {3, 512}, {0, 1024}}};
// Chunk stream: start and end as compact.
constexpr sSegmentEntryBits kChunkEntryBits = {
    {{5, 256}, {2, 512}}, {{7, 256}, {4, 512}, {1, 1024}}, {{6, 256}, {3, 512}, {0, 1024}}};

// Object list (footer-checked and long-header layouts): counts, then
// 8-byte records, then 4-byte merge records. Counts are little-endian.
namespace Objects {
constexpr int kHeaderBytes = 4;
constexpr int kRecordBytes = 8;
constexpr int kMergeRecordBytes = 4;
constexpr int kMergeSurvivorByte = 2;
constexpr int kMergeMergedByte = 3;
constexpr int kMaxLinkSteps = 256;
constexpr uint32_t kSumSaturation = 0xFFFFFF;  // 24-bit X and Y sums
constexpr uint32_t kWeightSaturation = 0xFFFF;
// Record bytes, most significant first: X = B1 B0 B3, Y = B2 B5 B4, weight
// B7 B6. A merged record (weight 0) names its survivor in B4.
constexpr int kXBytes[3] = {1, 0, 3};
constexpr int kYBytes[3] = {2, 5, 4};
constexpr int kWeightBytes[2] = {7, 6};
constexpr int kLinkByte = 4;
}  // namespace Objects

// Object list of the revision 21 family: little-endian 20-byte records of
// x, y, roundness (floats) and area in 1/255 pixel (signed).
namespace Objects21 {
constexpr int kRecordBytes = 20;
constexpr int kXOffset = 0;
constexpr int kYOffset = 4;
constexpr int kRoundnessOffset = 8;
constexpr int kAreaOffset = 12;
constexpr int kAreaUnitsPerPixel = 255;
constexpr int kWeightScale = 1024;
}  // namespace Objects21

// Weighted segment record (compact layout, type 5): one 64-bit big-endian
// word of bit fields, most significant first.
namespace Weighted {
constexpr int kRecordBytes = 8;
constexpr int kStartBits = 10;
constexpr int kRowBits = 9;
constexpr int kLengthBits = 10;
constexpr int kSumBits = 20;     // intensity-weighted column offsets
constexpr int kWeightBits = 15;  // intensity total
static_assert(kStartBits + kRowBits + kLengthBits + kSumBits + kWeightBits == 64);
}  // namespace Weighted

// Grayscale of the revision 21 family: always the whole 1280 x 1024 sensor.
constexpr int kGrayscale21Width = 1280;
constexpr int kGrayscale21Height = 1024;

// Interleaved grayscale, compact layout: the phase byte (also the first
// sample) gives a column phase within 64-column groups and a row phase
// within 3-row groups.
namespace Interleaved {
constexpr uint8_t kColumnPhaseMask = 0x3F;
constexpr int kRowPhaseShift = 6;
constexpr int kColumnGroup = 64;
constexpr int kRowGroup = 3;
}  // namespace Interleaved

// Interleaved grayscale, revision 21 family: whole rows, every eighth one
// from the first row named in packet byte 8.
namespace Interleaved21 {
constexpr int kFirstRowByte = 8;
constexpr int kSamplesOffset = 12;
constexpr int kRowStep = 8;
// Packet length = window width / 8 * window height + this.
constexpr int kOverheadBytes = 16;
}  // namespace Interleaved21

// MJPEG: the scan starts after the long header (the trailer is passed along).
namespace MJPEG {
constexpr int kScanOffset = 8;
constexpr int kRevision12Height = 480;  // revision 12 pictures: imager width x 480
constexpr int kQualityHigh = 100;       // revision 12: quality bit 7 set
constexpr int kQualityLow = 50;
constexpr uint8_t kRevision12QualityBit = 0x02;  // bit 7 of the byte = bit 1 of the code
constexpr int kRevision21Quality[4] = {25, 50, 75, 100};
}  // namespace MJPEG

// Precision runs (type 4).
namespace Precision {
constexpr int kThresholdByte = 0;             // payload byte, long-header variants
constexpr int kRunsOffset = 4;                // first run, long-header variants
constexpr int kShortRunHeader = 3;            // x low, y low, high bits
constexpr uint8_t kShortRunXHighMask = 0x03;  // x bits 8-9: bits 0-1 of the third byte
constexpr int kShortRunYHighShift = 2;        // y bit 8: bit 2 of the third byte
constexpr int kLongRunHeader = 4;             // x, y: 16-bit little-endian (revision 21 family)
constexpr int kMinimumRunBytes = 4;
// Pixels at columns width - 3 and beyond are consumed but not stored.
constexpr int kRightMargin = 3;
constexpr int kMaxRawRuns = 4000;
// Weight table: 0 up to this value, then a ramp to 255 at 255.
constexpr int kWeightFloor = 32;
constexpr float kWeightRampSpan = 223.0f;
constexpr float kWeightMax = 255.0f;
// Centroid refinement: a box around the object with this margin before and
// margin + 1 after, clipped to a border of the image; dim pixels count when
// a neighbour within the radius reaches the threshold.
constexpr int kBoxMargin = 2;
constexpr int kImageBorder = 2;
constexpr int kNeighbourRadius = 2;
constexpr int kRefinedWeightScale = 255;
constexpr int kLongHeaderMaxRefined = 100;
constexpr float kLongHeaderMaxArea = 1024.0f;
constexpr int kCompactRefinedPrefix = 25;
constexpr float kCompactMaxArea = 400.0f;
}  // namespace Precision

// ---------------------------------------------------------------- health conditions
namespace Health {
constexpr int kReceiving = 1;
constexpr double kReceivingSeconds = 0.5;
constexpr int kInvalidPacket = 2;
constexpr int kHeaderCheckFail = 3;
constexpr int kFooterOrLengthFail = 4;
constexpr int kGrayscaleSizeFail = 5;
constexpr int kSegmentOverflow = 6;
constexpr int kObjectOverflow = 7;
constexpr double kConditionSeconds = 1.0;
// Revision 21 family: queued frames older than a gap this long are dropped.
constexpr double kStaleFrameGapSeconds = 2.0;
}  // namespace Health

// ---------------------------------------------------------------- the base dialogue
// Commands on the control pipe (first byte) and the registers of the base
// settings. Register writes carry the register, its bank and a 16-bit value.
namespace Dialogue {
constexpr uint8_t kCommandPreStartA = 0x12;
constexpr uint8_t kCommandPreStartB = 0x13;
constexpr uint8_t kCommandVideo = 0x14;  // then 0x00 on, 0x01 off
constexpr uint8_t kCommandThreshold = 0x15;
constexpr uint8_t kCommandConfigRead = 0x17;
constexpr uint8_t kCommandRegisterWrite = 0x19;
constexpr uint8_t kCommandFPGAUploadStart = 0x1B;
constexpr uint8_t kCommandFPGAUploadData = 0x1C;
constexpr uint8_t kCommandStatusRead = 0x1D;
constexpr uint8_t kCommandNumeric = 0x1E;  // then 1 on, 2 off, and the value
constexpr uint8_t kCommandRegisterRead = 0x1F;
constexpr uint8_t kCommandImagerCheck = 0x20;
// Upload data: the command byte, a count n, then n image bytes.
constexpr int kUploadDataHeaderBytes = 2;
constexpr int kMaxFPGAChunkBytes = 255;  // the count is one byte
constexpr int kFPGAChunkBytes = 255;     // the base camera's chunk
// Uploads a camera gets per kind of failed validation (one retry).
constexpr int kUploadAttempts = 2;

constexpr int kBankSettings = 15;
constexpr int kBankVideo = 3;
constexpr int kBankTiming = 16;
constexpr int kRegisterVideoMode = 3;
constexpr int kRegisterIntensity = 4;
constexpr int kRegisterFPGAReady = 5;
constexpr int kRegisterWindowLeft = 8;
constexpr int kRegisterWindowRight = 9;
constexpr int kRegisterWindowTop = 10;
constexpr int kRegisterWindowBottom = 11;
constexpr int kRegisterFrameDecimation = 12;
constexpr int kRegisterGrayscaleDecimation = 24;
constexpr int kRegisterFrameRate = 32;
constexpr int kFPGAReadyValue = 4096;

// Classes of control-pipe transfers (high nibble of byte 1): 0 is no
// packet, 1 a frame packet, the others replies.
constexpr int kClassNone = 0;
constexpr int kClassFramePacket = 1;

// Records (class byte first): the status record carries the running FPGA
// image's checksum at bytes 3-4 and the imager state at byte 5; the
// configuration record the identity, the interface byte at 19.
constexpr int kStatusRecordBytes = 6;
constexpr int kStatusChecksumByte = 3;
constexpr int kStatusImagerByte = 5;
constexpr int kConfigRecordBytes = 8;
constexpr int kConfigInterfaceByte = 19;
}  // namespace Dialogue

// ---------------------------------------------------------------- blocking mask
// The base camera's blocking mask: a plane of 3 x 3-pixel blocks, written
// as 18-bit words of 18 blocks of a row (the first block in bit 17). A row
// has ceil(ceil(width / 3) / 18) words; a word's index is row x words per
// row + word. Written through two registers of bank 16:
//   register 22 = the word's low 16 bits, then
//   register 21 = 0x2000 | (the word's bits 16-17) << 11 | index (11 bits),
// which stores the word. Register 21 = 0x4000 clears the plane (the device
// takes 20 ms), 0x8000 enables the mask, 0 disables it.
namespace BlockingMask {
constexpr int kBank = 16;
constexpr int kRegisterControl = 21;
constexpr int kRegisterData = 22;
constexpr int kBlockPixels = 3;
constexpr int kWordBlocks = 18;
constexpr int kDataBits = 16;
constexpr int kDataMask = 0xFFFF;
constexpr int kHighBitsMask = 0x3;
constexpr int kControlWriteWord = 0x2000;
constexpr int kControlHighBitsShift = 11;
constexpr int kControlIndexMask = 0x7FF;
constexpr int kControlClear = 0x4000;
constexpr int kControlEnable = 0x8000;
constexpr int kControlDisable = 0;
constexpr std::chrono::milliseconds kClearMilliseconds{20};
}  // namespace BlockingMask

}  // namespace CameraLibrary::UsbProtocol
