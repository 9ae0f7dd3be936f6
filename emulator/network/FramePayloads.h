#pragma once

#include <cstdint>
#include <vector>

#include "Blobs.h"
#include "Picture.h"

// The frames a network camera sends, built whole: the buffer a host has
// once it has put the fragments back together (header, then payload).
// FragmentFrame cuts them into datagrams.

namespace DeviceEmulator {

// What goes into a frame's header besides its type.
struct sFrameHeader {
  sBox Window;
  uint32_t Counter = 0;
  uint64_t DeviceTime = 0;  // microseconds
  uint32_t TimeInfo = 0;
  bool TimeValid = false;
};

// Segments: for each row of window with pixels above threshold, a row word
// and the start and end columns of each run.
std::vector<uint8_t> BuildSegmentFrame(const sFrameHeader& header, const sPicture& picture,
                                       int threshold);
// Objects: one 20-byte record per blob.
std::vector<uint8_t> BuildObjectFrame(const sFrameHeader& header, const std::vector<sBlob>& blobs);
// Labelled objects (0x1015): the records of objects, each with the blob's
// brightness sum (cut to 24 bits) as its area sum and its place in the
// list, counted from 1, as its label.
std::vector<uint8_t> BuildLabelledObjectFrame(const sFrameHeader& header,
                                              const std::vector<sBlob>& blobs);
// Precision: threshold (clamped to a byte), then every run of non-zero
// pixels of window: column, row, the pixels, a zero byte.
std::vector<uint8_t> BuildPrecisionFrame(const sFrameHeader& header, const sPicture& picture,
                                         int threshold);
// Grayscale: the pixels of window, row by row, after a 22-byte header.
std::vector<uint8_t> BuildGrayscaleFrame(const sFrameHeader& header, const sPicture& picture);
// MJPEG: the quality code, then the JPEG scan data.
std::vector<uint8_t> BuildMJPEGFrame(const sFrameHeader& header, uint8_t qualityCode,
                                     const std::vector<uint8_t>& scanData);

// Compressed video: one H.264 access unit after the common header.
std::vector<uint8_t> BuildVideoFrame(const sFrameHeader& header, const std::vector<uint8_t>& unit);

// Overwrites the window of a built frame (either header) with raw values,
// valid or not.
void OverwriteWindow(std::vector<uint8_t>& frame, uint16_t left, uint16_t top, uint16_t right,
                     uint16_t bottom);

// The bytes of an f32 as the records carry it.
uint32_t FloatBits(float value);

}  // namespace DeviceEmulator
