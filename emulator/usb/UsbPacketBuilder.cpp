/*
 * Builds the bytes of simulated camera packets and their payloads. Packet wraps a payload in one
 * of three framings. The payload builders encode segment runs, object records, interleaved and
 * row-sliced images, weighted runs and precision runs for each coding, and ChunkTransfer packs
 * four-byte entries into 64-byte chunks. Run shapes come from Disc and test images from Pattern;
 * the functions keep no state between calls.
 */
#include "usb/UsbPacketBuilder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Emulator::Usb {

namespace {

void PutBigEndian32(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void PutLittleEndian16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLittleEndian32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint8_t Bit(int value, int n) {
  return static_cast<uint8_t>((value >> n) & 1);
}

}  // namespace

// ---------------------------------------------------------------- packets

Bytes Packet(eLayout layout, const sHeader& header, const Bytes& payload) {
  Bytes out;
  switch (layout) {
    case eLayout::FooterChecked: {
      const uint8_t flags = header.Flags;
      const uint8_t type =
          static_cast<uint8_t>((header.Type & 0x3F) | (header.FooterCheckOff ? 0x80 : 0));
      const uint8_t counter = static_cast<uint8_t>(header.FrameCounter);
      // Byte 2 checks the header as flags XOR type XOR counter XOR 0xAA; only the low 8 bits of
      // the frame counter are sent.
      out = {flags, type, static_cast<uint8_t>(flags ^ type ^ counter ^ 0xAA), counter};
      out.insert(out.end(), payload.begin(), payload.end());
      // Footer: L-8, L-7 data; L-6 check; L-5 data; L-4..L-1 padding.
      const uint8_t a = header.FooterData[0];
      const uint8_t b = header.FooterData[1];
      const uint8_t c = header.FooterData[2];
      out.push_back(a);
      out.push_back(b);
      // The footer's check byte is likewise the XOR of its three data bytes with a fixed constant,
      // and four fixed padding bytes follow.
      out.push_back(static_cast<uint8_t>(c ^ b ^ a ^ 0x0F));
      out.push_back(c);
      for (uint8_t pad : {0xDE, 0xAD, 0xBE, 0xEF}) {
        out.push_back(pad);
      }
      break;
    }
    case eLayout::LongHeader: {
      out = {header.CameraID,
             static_cast<uint8_t>((header.Type & 0x3F) | (header.QualityCode << 6)),
             static_cast<uint8_t>(header.SyncToggle ? 1 : 0),
             0,
             static_cast<uint8_t>(header.FrameCounter >> 16),
             static_cast<uint8_t>(header.FrameCounter >> 8),
             static_cast<uint8_t>(header.FrameCounter)};
      // The check byte is 0xAA XORed with the seven bytes before it, making an eight-byte header.
      uint8_t check = 0xAA;
      for (uint8_t byte : out) {
        check ^= byte;
      }
      out.push_back(check);
      out.insert(out.end(), payload.begin(), payload.end());
      // With a 10-byte payload the trailer holds 18: the eight header bytes plus the payload.
      PutBigEndian32(out, static_cast<uint32_t>(out.size()));  // the length less the trailer
      break;
    }
    case eLayout::Compact: {
      const uint8_t counter = static_cast<uint8_t>(header.FrameCounter);
      // The check byte folds counter, the zero byte 1 and type with 0xAA.
      out = {counter, 0, header.Type, static_cast<uint8_t>(counter ^ 0 ^ header.Type ^ 0xAA)};
      out.insert(out.end(), payload.begin(), payload.end());
      // A 12-byte payload makes out 16 bytes here, so 12 is written and the finished packet is 20
      // bytes.
      PutBigEndian32(out, static_cast<uint32_t>(out.size() - 4));  // the length less 8
      break;
    }
  }
  return out;
}

// ---------------------------------------------------------------- segments

Bytes SegmentEntry(eSegmentCoding coding, int row, int start, int end) {
  uint8_t high = 0;
  switch (coding) {
    case eSegmentCoding::FooterChecked:
    case eSegmentCoding::LongHeader:
    case eSegmentCoding::LongHeader21:
      // row: 256 bit 2, 512 bit 5; start: 256 bit 1, 512 bit 4, 1024 bit 7;
      // end: 256 bit 0, 512 bit 3, 1024 bit 6.
      high = static_cast<uint8_t>(Bit(row, 8) << 2 | Bit(row, 9) << 5 | Bit(start, 8) << 1 |
                                  Bit(start, 9) << 4 | Bit(start, 10) << 7 | Bit(end, 8) << 0 |
                                  Bit(end, 9) << 3 | Bit(end, 10) << 6);
      break;
    case eSegmentCoding::Compact: {
      // row: bits 5 and 2 weigh 256 each; start: 256 bit 7, 512 bit 4, 1024
      // bit 1; end: 256 bit 6, 512 bit 3, 1024 bit 0.
      const int extra = row >> 8;  // 0, 1 or 2 times 256
      high = static_cast<uint8_t>((extra >= 1 ? 1 << 5 : 0) | (extra >= 2 ? 1 << 2 : 0) |
                                  Bit(start, 8) << 7 | Bit(start, 9) << 4 | Bit(start, 10) << 1 |
                                  Bit(end, 8) << 6 | Bit(end, 9) << 3 | Bit(end, 10) << 0);
      break;
    }
    case eSegmentCoding::ChunkStream:
      // row: 256 bit 5, 512 bit 2; start and end as compact.
      high = static_cast<uint8_t>(Bit(row, 8) << 5 | Bit(row, 9) << 2 | Bit(start, 8) << 7 |
                                  Bit(start, 9) << 4 | Bit(start, 10) << 1 | Bit(end, 8) << 6 |
                                  Bit(end, 9) << 3 | Bit(end, 10) << 0);
      break;
  }
  // Bytes 0 to 2 carry the low bytes of row, start and end; byte 3 carries the bits above them.
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(start), static_cast<uint8_t>(end), high};
}

Bytes SegmentPayload(eSegmentCoding coding, const std::vector<sRun>& runs, int windowLeft,
                     int windowTop) {
  Bytes out;
  for (const sRun& run : runs) {
    int row = run.Row;
    int start = 0;
    int end = 0;
    switch (coding) {
      case eSegmentCoding::FooterChecked:
      case eSegmentCoding::Compact:
        // Half-pixel units: a run over columns 10 to 14 becomes start 20, end 28; the long-header
        // form below gives 21 and 30.
        start = 2 * run.First;
        end = 2 * run.Last;
        break;
      case eSegmentCoding::LongHeader:
        // The long-header cameras count half pixels from one before column 0.
        start = 2 * run.First + 1;
        end = 2 * run.Last + 2;
        break;
      case eSegmentCoding::LongHeader21:
        // Whole pixels relative to the window's top-left corner.
        row -= windowTop;
        start = run.First - windowLeft;
        end = run.Last - windowLeft;
        break;
      case eSegmentCoding::ChunkStream:
        // Chunk-stream entries shift the row by 11 and the half-pixel columns by 74.
        row += 11;
        start = 2 * run.First + 74;
        end = 2 * run.Last + 74;
        break;
    }
    const Bytes entry = SegmentEntry(coding, row, start, end);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

std::vector<sRun> Disc(int centreX, int centreY, int radius) {
  std::vector<sRun> runs;
  for (int dy = -radius; dy <= radius; ++dy) {
    // half is the truncated half-width of the row: radius 3 gives halves 0, 2, 2, 3, 2, 2, 0 over
    // seven rows, and radius 0 gives a single one-pixel run.
    const int half = static_cast<int>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
    runs.push_back({centreY + dy, centreX - half, centreX + half});
  }
  return runs;
}

// ---------------------------------------------------------------- objects

sObjectRecord ObjectAt(double x, double y, uint16_t weight) {
  sObjectRecord record;
  // X sums are in half pixels: x 10.5 with weight 100 gives SumX 2100, and y 20 gives SumY 2000.
  record.SumX = static_cast<uint32_t>(std::lround(2.0 * x * weight));
  record.SumY = static_cast<uint32_t>(std::lround(y * weight));
  record.Weight = weight;
  return record;
}

Bytes ObjectPayload(const std::vector<sObjectRecord>& objects,
                    const std::vector<sMergeRecord>& merges) {
  // Counts come from the vector sizes; the other overload lets a caller give counts that differ
  // from them.
  return ObjectPayload(static_cast<int16_t>(objects.size()), static_cast<int16_t>(merges.size()),
                       objects, merges);
}

Bytes ObjectPayload(int16_t objectCount, int16_t mergeCount,
                    const std::vector<sObjectRecord>& objects,
                    const std::vector<sMergeRecord>& merges) {
  Bytes out;
  // The counts are two little-endian 16-bit words ahead of the 8-byte object records and the
  // 4-byte merge records.
  PutLittleEndian16(out, static_cast<uint16_t>(objectCount));
  PutLittleEndian16(out, static_cast<uint16_t>(mergeCount));
  for (const sObjectRecord& o : objects) {
    // X = B1 B0 B3, Y = B2 B5 B4, weight = B7 B6; a merged record carries its
    // survivor in B4 (the low byte of Y, which then means nothing).
    const uint32_t y =
        o.Weight == 0 && o.MergedInto != 0 ? (o.SumY & ~0xFFu) | o.MergedInto : o.SumY;
    out.push_back(static_cast<uint8_t>(o.SumX >> 8));
    out.push_back(static_cast<uint8_t>(o.SumX >> 16));
    out.push_back(static_cast<uint8_t>(y >> 16));
    out.push_back(static_cast<uint8_t>(o.SumX));
    out.push_back(static_cast<uint8_t>(y));
    out.push_back(static_cast<uint8_t>(y >> 8));
    out.push_back(static_cast<uint8_t>(o.Weight));
    out.push_back(static_cast<uint8_t>(o.Weight >> 8));
  }
  for (const sMergeRecord& m : merges) {
    out.insert(out.end(), {0, 0, m.Survivor, m.Merged});
  }
  return out;
}

Bytes Object21Payload(const std::vector<sObject21>& objects) {
  Bytes out;
  for (const sObject21& o : objects) {
    // Twenty bytes per object: the bit patterns of X, Y and Roundness, then Area255, then a zero
    // word, all little-endian.
    PutLittleEndian32(out, std::bit_cast<uint32_t>(o.X));
    PutLittleEndian32(out, std::bit_cast<uint32_t>(o.Y));
    PutLittleEndian32(out, std::bit_cast<uint32_t>(o.Roundness));
    PutLittleEndian32(out, static_cast<uint32_t>(o.Area255));
    PutLittleEndian32(out, 0);
  }
  return out;
}

// ---------------------------------------------------------------- images

sImage Pattern(int width, int height, unsigned seed) {
  sImage image{width, height, Bytes(static_cast<size_t>(width) * height)};
  // The state follows a fixed recurrence, so the same seed and size always give the same image;
  // each pixel takes the state's top byte.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& pixel : image.Pixels) {
    state = state * 1664525u + 1013904223u;
    pixel = static_cast<uint8_t>(state >> 24);
  }
  return image;
}

Bytes InterleavedPayload(const sImage& image, int columnPhase, int rowPhase) {
  Bytes out;
  // Row phase picks every third row and column phase every 64th column: a 640 by 480 image gives
  // 160 groups of 10 pixels, 1600 bytes per phase.
  for (int g = 0; g < image.Height / 3; ++g) {
    for (int j = 0; j < image.Width / 64; ++j) {
      out.push_back(image.At(64 * j + columnPhase, 3 * g + rowPhase));
    }
  }
  if (!out.empty()) {
    // The first pixel is replaced by the phase tag; row phase 2 with column phase 5 gives 133.
    out[0] = static_cast<uint8_t>(rowPhase << 6 | columnPhase);
  }
  return out;
}

Bytes Interleaved21Payload(const sImage& image, int firstRow) {
  // A four-byte head holding firstRow, then every eighth row whole: firstRow 3 of a 480-row image
  // gives rows 3, 11, up to 475, sixty rows.
  Bytes out = {static_cast<uint8_t>(firstRow), 0, 0, 0};
  for (int row = firstRow; row < image.Height; row += 8) {
    const auto begin = image.Pixels.begin() + static_cast<std::ptrdiff_t>(row) * image.Width;
    out.insert(out.end(), begin, begin + image.Width);
  }
  return out;
}

// ---------------------------------------------------------------- weighted segments

Bytes WeightedPayload(const std::vector<sWeightedRun>& runs) {
  Bytes out;
  for (const sWeightedRun& r : runs) {
    // start:10 row:9 length:10 sum:20 weight:15, most significant bit first.
    uint64_t bits = 0;
    bits = (bits << 10) | (static_cast<uint64_t>(r.Start) & 0x3FF);
    bits = (bits << 9) | (static_cast<uint64_t>(r.Row) & 0x1FF);
    bits = (bits << 10) | (static_cast<uint64_t>(r.Length) & 0x3FF);
    bits = (bits << 20) | (r.Sum & 0xFFFFF);
    bits = (bits << 15) | (r.Weight & 0x7FFFu);
    for (int i = 7; i >= 0; --i) {
      out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
  }
  return out;
}

// ---------------------------------------------------------------- precision

Bytes PrecisionPayload(ePrecisionCoding coding, uint8_t threshold,
                       const std::vector<sPrecisionRun>& runs) {
  Bytes out;
  // Only the non-compact codings start with the threshold and three zero bytes.
  if (coding != ePrecisionCoding::Compact) {
    out = {threshold, 0, 0, 0};
  }
  for (const sPrecisionRun& run : runs) {
    if (coding == ePrecisionCoding::LongHeader21) {
      PutLittleEndian16(out, static_cast<uint16_t>(run.X));
      PutLittleEndian16(out, static_cast<uint16_t>(run.Y));
    } else {
      out.push_back(static_cast<uint8_t>(run.X));
      out.push_back(static_cast<uint8_t>(run.Y));
      // The third byte holds X bits 8 and 9 in bits 0 and 1 and Y bit 8 in bit 2, so X 600 and Y
      // 300 give 0x58, 0x2C, 6.
      out.push_back(static_cast<uint8_t>(((run.X >> 8) & 3) | (((run.Y >> 8) & 1) << 2)));
    }
    out.insert(out.end(), run.Pixels.begin(), run.Pixels.end());
    // A terminated run ends with a zero byte after its pixels.
    if (run.Terminated) {
      out.push_back(0);
    }
  }
  return out;
}

// ---------------------------------------------------------------- chunk stream

Bytes EndOfFrameEntry() {
  return {0, 0, 0, 0};
}

Bytes ChunkTransfer(const std::vector<Bytes>& entries) {
  constexpr size_t kPerChunk = 15;  // (64 - 2) / 4
  Bytes out;
  // Sixteen entries make two chunks whose first bytes are 62 and 6; unused bytes stay zero, and an
  // empty list gives no bytes. Each entry needs at least four bytes, the amount copied.
  for (size_t first = 0; first < entries.size(); first += kPerChunk) {
    const size_t count = std::min(kPerChunk, entries.size() - first);
    Bytes chunk(64, 0);
    chunk[0] = static_cast<uint8_t>(2 + 4 * count);
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(chunk.data() + 2 + 4 * i, entries[first + i].data(), 4);
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace Emulator::Usb
