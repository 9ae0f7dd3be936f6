#pragma once

#include <cstdint>
#include <vector>

// Frame packets written out by hand from the protocol's tables, each byte
// with where it comes from, so that the packet builders and the decoders
// cannot share one misreading unnoticed. The expected values beside them were
// worked out by hand from the same tables.
namespace CameraLibrary::Testing::UsbFixtures {

using Bytes = std::vector<uint8_t>;

// Footer-checked (layout 1), segments, frame counter 42.
//   byte 2 = 0x00 ^ 0x00 ^ 0x2A ^ 0xAA = 0x80
//   entry 10 20 30 00: row 16, half pixels 32..48, columns 16..24
//   entry 11 02 90 23: byte 3 bits 0, 1, 5: row 17 + 512 = 529,
//     start 2 + 256 = 258 (column 129), end 0x90 + 256 = 400 (column 200)
//   footer 11 22 [check] 44: check = 0x44 ^ 0x22 ^ 0x11 ^ 0x0F = 0x78
inline const Bytes kFooterCheckedSegments = {
    0x00, 0x00, 0x80, 0x2A,                          // header
    0x10, 0x20, 0x30, 0x00, 0x11, 0x02, 0x90, 0x23,  // two entries
    0x11, 0x22, 0x78, 0x44, 0x00, 0x00, 0x00, 0x00,  // footer
};

// Long header (layout 2), segments, camera ID 3, counter 0x010203 = 66051.
//   byte 7 = 03 ^ 00 ^ 00 ^ 00 ^ 01 ^ 02 ^ 03 ^ AA = 0xA9
//   entry 10 20 30 00: half pixels 32..48, columns (31 >> 1) 15 .. (47 >> 1) 23
//   trailer: length 16 - 4 = 12
inline const Bytes kLongHeaderSegments = {
    0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0xA9,  // header
    0x10, 0x20, 0x30, 0x00,                          // entry
    0x00, 0x00, 0x00, 0x0C,                          // trailer
};

// Compact (layout 3), segments, counter 7.
//   byte 3 = 07 ^ 00 ^ 00 ^ AA = 0xAD
//   entry 05 10 20 63: byte 3 bits 0, 1, 5, 6: row 5 + 256 = 261,
//     start 16 + 1024 = 1040 (column 520), end 32 + 256 + 1024 = 1312 (column 656)
//   entry 06 10 20 24: byte 3 bits 2, 5, each 256: row 518, columns 8..16
//   trailer: length 16 - 8 = 8
inline const Bytes kCompactSegments = {
    0x07, 0x00, 0x00, 0xAD,                          // header
    0x05, 0x10, 0x20, 0x63, 0x06, 0x10, 0x20, 0x24,  // two entries
    0x00, 0x00, 0x00, 0x08,                          // trailer
};

// Chunk stream: one 64-byte chunk, count 2 + 3 * 4 = 14.
//   entry 0B 4A 52 00: row 11 - 11 = 0, half pixels 74..82: columns 0..4
//   entry 0C 4A 52 04: byte 3 bit 2 weighs 512: row 12 + 512 - 11 = 513
//   entry 00 00 00 00: end of frame
inline const Bytes kChunkStreamFrame = [] {
  Bytes chunk = {14, 0x00, 0x0B, 0x4A, 0x52, 0x00, 0x0C, 0x4A, 0x52, 0x04, 0x00, 0x00, 0x00, 0x00};
  chunk.resize(64, 0x00);
  return chunk;
}();

// Long header, objects: camera ID 5, counter 9, n = 2, m = 1, merge
// (survivor 2, merged 1).
//   byte 1 = type 2; byte 7 = 05 ^ 02 ^ 00 ^ 00 ^ 00 ^ 00 ^ 09 ^ AA = 0xA4
//   record 1 (B0..B7 = 02 01 04 03 06 05 08 07): X = 01 02 03 = 66051,
//     Y = 04 05 06 = 263430, weight 07 08 = 1800
//   record 2 (0A 00 00 00 00 0B 10 00): X = 00 0A 00 = 2560,
//     Y = 00 0B 00 = 2816, weight 16
//   merged: X 68611, Y 266246, weight 1816 -> centroid 68611 / 3632,
//     266246 / 1816, area 908
//   trailer: length 36 - 4 = 32
inline const Bytes kLongHeaderObjects = {
    0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0xA4,  // header
    0x02, 0x00, 0x01, 0x00,                          // n = 2, m = 1
    0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07,  // record 1
    0x0A, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x10, 0x00,  // record 2
    0x00, 0x00, 0x02, 0x01,                          // merge 1 into 2
    0x00, 0x00, 0x00, 0x20,                          // trailer
};

// Compact, weighted segments, counter 16.
//   byte 3 = 10 ^ 00 ^ 05 ^ AA = 0xBF
//   record 4B 19 00 A0 56 77 12 34: start 75 * 4 + 0 = 300, row 25 * 8 + 0
//     = 200, length 0 * 32 + 20 = 20, sum (0 << 17) | (0x56 << 9) | (0x77 << 1)
//     | 0 = 44270, weight 0x1234 = 4660
//   record 4B 59 60 A0 56 77 12 34: start 300 + 1 = 301, row 200 + 3 = 203
//   trailer: length 24 - 8 = 16
inline const Bytes kCompactWeighted = {
    0x10, 0x00, 0x05, 0xBF,                          // header
    0x4B, 0x19, 0x00, 0xA0, 0x56, 0x77, 0x12, 0x34,  // record 1
    0x4B, 0x59, 0x60, 0xA0, 0x56, 0x77, 0x12, 0x34,  // record 2
    0x00, 0x00, 0x00, 0x10,                          // trailer
};

// Long header, precision (revision 7 family), camera ID 1, counter 5.
//   byte 1 = type 4; byte 7 = 01 ^ 04 ^ 00 ^ 00 ^ 00 ^ 00 ^ 05 ^ AA = 0xAA
//   threshold 100, three unread bytes
//   run header 34 12 06: x = 0x34 + 256 * 2 = 564, y = 0x12 + 256 = 274
//   pixels 10 200 200 10, terminator: one segment at columns 565..566
//   trailer: length 24 - 4 = 20
inline const Bytes kLongHeaderPrecision = {
    0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x05, 0xAA,  // header
    0x64, 0x00, 0x00, 0x00,                          // threshold
    0x34, 0x12, 0x06, 0x0A, 0xC8, 0xC8, 0x0A, 0x00,  // run
    0x00, 0x00, 0x00, 0x14,                          // trailer
};

// Revision 21 family precision payload: threshold 100, run header with
// 16-bit little-endian x = 0x0234 = 564 and y = 0x0112 = 274, the same
// pixels.
inline const Bytes kPrecision21Payload = {
    0x64, 0x00, 0x00, 0x00,        // threshold
    0x34, 0x02, 0x12, 0x01,        // run header
    0x0A, 0xC8, 0xC8, 0x0A, 0x00,  // pixels, terminator
};

}  // namespace CameraLibrary::Testing::UsbFixtures
