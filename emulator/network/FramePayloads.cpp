/*
 * Builds whole frames, one function per video mode. Most start with the 36-byte common header from
 * CommonHeader and append a little-endian payload, while grayscale writes its own shorter header.
 * Segment and precision payloads come from FindSpans over the header's window, object frames from
 * blob records, and MJPEG and video frames wrap bytes made elsewhere. OverwriteWindow serves the
 * builders and also lets a caller write raw, even impossible, window values into a finished frame.
 */
#include "FramePayloads.h"

#include <algorithm>
#include <cstring>

#include "DeviceProtocol.h"

namespace DeviceEmulator {

namespace {

// The common 36-byte header; the payload follows.
std::vector<uint8_t> CommonHeader(uint16_t type, const sFrameHeader& header, size_t payloadBytes) {
  // Zero-filled so header bytes nobody writes stay zero; the reserve lets the payload append
  // without regrowing.
  std::vector<uint8_t> frame(kFrameHeaderBytes, 0);
  frame.reserve(kFrameHeaderBytes + payloadBytes);
  PutLE16(frame.data(), type);
  OverwriteWindow(
      frame, static_cast<uint16_t>(header.Window.Left), static_cast<uint16_t>(header.Window.Top),
      static_cast<uint16_t>(header.Window.Right), static_cast<uint16_t>(header.Window.Bottom));
  // The fragment word starts with only the time flag; FragmentFrame later adds index and last flag
  // and keeps this bit.
  PutLE16(frame.data() + kFragmentWordOffset, header.TimeValid ? kTimeValid : 0);
  PutLE32(frame.data() + kFrameCounterOffset, header.Counter);
  PutLE64(frame.data() + kDeviceTimeOffset, header.DeviceTime);
  PutLE32(frame.data() + kTimeInfoOffset, header.TimeInfo);
  return frame;
}

void AppendLE16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

void OverwriteWindow(std::vector<uint8_t>& frame, uint16_t left, uint16_t top, uint16_t right,
                     uint16_t bottom) {
  // A frame too short to hold a window is left untouched.
  if (frame.size() < kWindowOffset + 8) {
    return;
  }
  uint8_t* window = frame.data() + kWindowOffset;
  PutLE16(window, left);
  PutLE16(window + 2, top);
  PutLE16(window + 4, right);
  PutLE16(window + 6, bottom);
}

std::vector<uint8_t> BuildSegmentFrame(const sFrameHeader& header, const sPicture& picture,
                                       int threshold) {
  std::vector<sSpan> spans;
  FindSpans(picture, header.Window, threshold, spans);
  std::vector<uint8_t> frame = CommonHeader(kFrameSegments, header, spans.size() * 6);
  // Row -1 forces a row word before the first span; after that one is written whenever a span's
  // row differs from the previous span's. Example: spans (row 5, 10-12), (row 5, 20-21), (row 7,
  // 3-3) give 8 words: row 5, 10, 12, 20, 21, row 7, 3, 3.
  int row = -1;
  for (const sSpan& span : spans) {
    if (span.Row != row) {
      row = span.Row;
      AppendLE16(frame, static_cast<uint16_t>(kRowWord | row));
    }
    AppendLE16(frame, static_cast<uint16_t>(span.Start));
    AppendLE16(frame, static_cast<uint16_t>(span.End));
  }
  return frame;
}

namespace {

std::vector<uint8_t> ObjectFrame(uint16_t type, const sFrameHeader& header,
                                 const std::vector<sBlob>& blobs) {
  std::vector<uint8_t> frame = CommonHeader(type, header, blobs.size() * kObjectRecordBytes);
  // Labels count across the whole blob list and wrap after 255, so the 256th blob gets label 0.
  uint32_t label = 0;
  for (const sBlob& blob : blobs) {
    AppendLE32(frame, FloatBits(static_cast<float>(blob.X)));
    AppendLE32(frame, FloatBits(static_cast<float>(blob.Y)));
    AppendLE32(frame, FloatBits(static_cast<float>(blob.Roundness)));
    // Sums beyond 32 bits saturate at the int32 ends; negative ones go out as their
    // two's-complement bits.
    AppendLE32(frame, static_cast<uint32_t>(
                          std::clamp<int64_t>(blob.BrightnessSum, INT32_MIN, INT32_MAX)));
    // Bytes 16-19 carry area and label in labelled object frames only.
    uint32_t areaWord = 0;
    if (type == kFrameLabelledObjects) {
      label = (label + 1) & 0xFF;
      // Clamped, not masked: a sum above the field's range reads as its largest value, and a
      // negative one as 0.
      const auto area = static_cast<uint32_t>(
          std::clamp<int64_t>(blob.BrightnessSum, 0, static_cast<int64_t>(kAreaSumMask)));
      areaWord = area | (label << kLabelShift);
    }
    AppendLE32(frame, areaWord);
  }
  return frame;
}

}  // namespace

std::vector<uint8_t> BuildObjectFrame(const sFrameHeader& header, const std::vector<sBlob>& blobs) {
  return ObjectFrame(kFrameObjects, header, blobs);
}

std::vector<uint8_t> BuildLabelledObjectFrame(const sFrameHeader& header,
                                              const std::vector<sBlob>& blobs) {
  return ObjectFrame(kFrameLabelledObjects, header, blobs);
}

std::vector<uint8_t> BuildPrecisionFrame(const sFrameHeader& header, const sPicture& picture,
                                         int threshold) {
  // A zero pixel would end a run early, so runs are exactly the non-zero
  // stretches of each row.
  std::vector<sSpan> runs;
  FindSpans(picture, header.Window, 0, runs);
  // One threshold byte, then for each run 4 bytes of column and row, its pixels and a zero byte.
  // Example: runs of 3 and 5 pixels give 1 + 8 + 10 = 19 bytes.
  size_t payload = 1;
  for (const sSpan& run : runs) {
    payload += 4 + static_cast<size_t>(run.End - run.Start + 1) + 1;
  }
  std::vector<uint8_t> frame = CommonHeader(kFramePrecision, header, payload);
  // The threshold only fills this byte; it plays no part in which pixels are sent.
  frame.push_back(static_cast<uint8_t>(std::clamp(threshold, 0, 255)));
  for (const sSpan& run : runs) {
    AppendLE16(frame, static_cast<uint16_t>(run.Start));
    AppendLE16(frame, static_cast<uint16_t>(run.Row));
    const uint8_t* pixels = picture.Row(run.Row) + run.Start;
    frame.insert(frame.end(), pixels, pixels + (run.End - run.Start + 1));
    frame.push_back(0);
  }
  return frame;
}

std::vector<uint8_t> BuildGrayscaleFrame(const sFrameHeader& header, const sPicture& picture) {
  const sBox& window = header.Window;
  // An empty window gives a frame of header only.
  const size_t width = window.Empty() ? 0 : static_cast<size_t>(window.Width());
  const size_t height = window.Empty() ? 0 : static_cast<size_t>(window.Height());
  std::vector<uint8_t> frame(kGrayscaleHeaderBytes + width * height, 0);
  PutLE16(frame.data(), kFrameGrayscale);
  OverwriteWindow(frame, static_cast<uint16_t>(window.Left), static_cast<uint16_t>(window.Top),
                  static_cast<uint16_t>(window.Right), static_cast<uint16_t>(window.Bottom));
  PutLE32(frame.data() + kGrayscaleCounterOffset, header.Counter);
  // Pixels of the window outside the picture stay zero.
  const int left = std::max(window.Left, 0);
  const int right = std::min(window.Right, picture.Width - 1);
  uint8_t* out = frame.data() + kGrayscaleHeaderBytes;
  for (size_t y = 0; y < height; ++y) {
    const int row = window.Top + static_cast<int>(y);
    // Rows outside the picture, and windows lying wholly beside it (left greater than right), copy
    // nothing.
    if (row >= 0 && row < picture.Height && left <= right) {
      std::memcpy(out + y * width + static_cast<size_t>(left - window.Left),
                  picture.Row(row) + left, static_cast<size_t>(right - left + 1));
    }
  }
  return frame;
}

std::vector<uint8_t> BuildMJPEGFrame(const sFrameHeader& header, uint8_t qualityCode,
                                     const std::vector<uint8_t>& scanData) {
  std::vector<uint8_t> frame = CommonHeader(kFrameMJPEG, header, 1 + scanData.size());
  // The quality code lands at byte 36, right after the common header.
  frame.push_back(qualityCode);
  frame.insert(frame.end(), scanData.begin(), scanData.end());
  return frame;
}

std::vector<uint8_t> BuildVideoFrame(const sFrameHeader& header,
                                     const std::vector<uint8_t>& unit) {
  constexpr uint16_t kFrameVideoType = 0x1007;
  std::vector<uint8_t> frame = CommonHeader(kFrameVideoType, header, unit.size());
  frame.insert(frame.end(), unit.begin(), unit.end());
  return frame;
}

}  // namespace DeviceEmulator
