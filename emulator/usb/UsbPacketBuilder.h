#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The device side of the USB frame protocol: builds the frame packets a USB
// tracking camera sends, in each packet layout and payload type, from a
// description of the frame. Written from the wire layouts alone; it shares
// nothing with the camera library, so that a test of the library's decoders
// against these packets checks two independent readings of the protocol.
namespace Emulator::Usb {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- packets

enum class eLayout {
  FooterChecked,  // 4-byte header with check byte, 8-byte footer with check byte
  LongHeader,     // 8-byte header with camera ID and 24-bit counter, length trailer
  Compact,        // 4-byte header, length trailer
};

struct sHeader {
  uint8_t Type = 0;           // packet type, 0..63 (compact: the whole type byte)
  uint32_t FrameCounter = 0;  // 8 bits, or 24 bits in the long header
  uint8_t CameraID = 0;       // long header
  uint8_t QualityCode = 0;    // long header, bits 6-7 of the type byte (MJPEG)
  bool SyncToggle = false;    // long header
  uint8_t Flags = 0;          // footer-checked byte 0
  bool FooterCheckOff = false;
  // Footer-checked: the three footer data bytes and the four unexamined ones.
  uint8_t FooterData[3] = {0x5A, 0xC3, 0x0F};
};

// A packet of the layout around the payload, with correct check bytes and
// trailer.
Bytes Packet(eLayout layout, const sHeader& header, const Bytes& payload);

// ---------------------------------------------------------------- segments

// A run of bright pixels: columns First to Last of Row.
struct sRun {
  int Row = 0;
  int First = 0;
  int Last = 0;
};

// How a family codes a run in a 4-byte segment entry.
enum class eSegmentCoding {
  FooterChecked,  // half pixels 2F .. 2L, rows with bits 2 (256) and 5 (512)
  LongHeader,     // half pixels 2F + 1 .. 2L + 2
  LongHeader21,   // whole pixels relative to the window origin
  Compact,        // half pixels, other high-bit order, both row bits 256
  ChunkStream,    // as compact, with the sensor's blanking offsets
};

// One entry with raw coded values: row, start and end as the entry carries
// them (half pixels or whole pixels, before any offset).
Bytes SegmentEntry(eSegmentCoding coding, int row, int start, int end);
// The entries of the runs; window origin for LongHeader21.
Bytes SegmentPayload(eSegmentCoding coding, const std::vector<sRun>& runs, int windowLeft = 0,
                     int windowTop = 0);

// The runs of a filled disc of the given radius centred on a pixel.
std::vector<sRun> Disc(int centreX, int centreY, int radius);

// ---------------------------------------------------------------- objects

// One object record of a hardware object list. SumX is twice the X moment
// (the list reports X in half pixels), SumY the Y moment, Weight the pixel
// count; sums are 24 bits, the weight 16 bits. A record merged away has
// weight 0 and names its survivor (1-based).
struct sObjectRecord {
  uint32_t SumX = 0;
  uint32_t SumY = 0;
  uint16_t Weight = 0;
  uint8_t MergedInto = 0;
};
// A record of an object at (x, y) covering weight pixels.
sObjectRecord ObjectAt(double x, double y, uint16_t weight);

struct sMergeRecord {
  uint8_t Survivor = 0;  // 1-based
  uint8_t Merged = 0;    // 1-based
};

// The object list: counts, records, merge records. The counts can be set
// apart from the lists to build malformed payloads.
Bytes ObjectPayload(const std::vector<sObjectRecord>& objects,
                    const std::vector<sMergeRecord>& merges = {});
Bytes ObjectPayload(int16_t objectCount, int16_t mergeCount,
                    const std::vector<sObjectRecord>& objects,
                    const std::vector<sMergeRecord>& merges);

// Object list of the revision 21 family: position, roundness and area.
struct sObject21 {
  float X = 0;
  float Y = 0;
  float Roundness = 1;
  int32_t Area255 = 255;  // area in 1/255 pixel
};
Bytes Object21Payload(const std::vector<sObject21>& objects);

// ---------------------------------------------------------------- images

// A gray image, row-major.
struct sImage {
  int Width = 0;
  int Height = 0;
  Bytes Pixels;
  uint8_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};
// A deterministic test pattern.
sImage Pattern(int width, int height, unsigned seed);

// Interleaved grayscale of the compact layout: the samples of one phase
// (column phase within 64-column groups, row phase within 3-row groups),
// led by the phase byte, which is also the first sample: the payload's
// first byte is the phase byte, whatever the pixel there.
Bytes InterleavedPayload(const sImage& image, int columnPhase, int rowPhase);

// Interleaved grayscale of the revision 21 family: the rows firstRow,
// firstRow + 8, ... of the image, after the first-row byte and three unused
// bytes. Wrapped in a long-header packet this gives width / 8 * height + 16
// bytes.
Bytes Interleaved21Payload(const sImage& image, int firstRow);

// ---------------------------------------------------------------- weighted segments

struct sWeightedRun {
  int Start = 0;        // 10 bits
  int Row = 0;          // 9 bits
  int Length = 0;       // 10 bits
  uint32_t Sum = 0;     // 20 bits: intensity-weighted column offsets
  uint16_t Weight = 0;  // 15 bits: intensity total
};
Bytes WeightedPayload(const std::vector<sWeightedRun>& runs);

// ---------------------------------------------------------------- precision

// A run of raw pixel values starting at column X of row Y; terminated by a
// zero byte unless the payload ends with it.
struct sPrecisionRun {
  int X = 0;
  int Y = 0;
  Bytes Pixels;
  bool Terminated = true;
};

enum class ePrecisionCoding {
  LongHeader,    // threshold byte, 3 unused bytes, 3-byte run headers
  LongHeader21,  // threshold byte, 3 unused bytes, 4-byte run headers
  Compact,       // 3-byte run headers from the first byte (threshold set apart)
};
Bytes PrecisionPayload(ePrecisionCoding coding, uint8_t threshold,
                       const std::vector<sPrecisionRun>& runs);

// ---------------------------------------------------------------- chunk stream

// The end-of-frame entry of the chunk stream.
Bytes EndOfFrameEntry();
// Packs entries (4 bytes each) into 64-byte chunks of up to 15 entries, with
// the count byte of each.
Bytes ChunkTransfer(const std::vector<Bytes>& entries);

}  // namespace Emulator::Usb
