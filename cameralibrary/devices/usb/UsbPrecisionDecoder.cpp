#include "cameralibrary/devices/usb/UsbPrecisionDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>

#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/devices/usb/UsbFrameReception.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/SafeConvert.h"

namespace CameraLibrary {

using namespace UsbProtocol;

namespace {

// Entry v: 0 below the floor, then (v - 32) / 223 * 255 in single
// precision, truncated; the same for every camera.
constexpr std::array<int32_t, 256> MakeWeightTable() {
  std::array<int32_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    table[v] = v < Precision::kWeightFloor
                   ? 0
                   : static_cast<int32_t>(static_cast<float>(v - Precision::kWeightFloor) /
                                          Precision::kWeightRampSpan * Precision::kWeightMax);
  }
  return table;
}

constexpr std::array<int32_t, 256> kWeightTable = MakeWeightTable();
static_assert(kWeightTable[32] == 0 && kWeightTable[33] == 1 && kWeightTable[255] == 255);

// Segment records hold 16-bit coordinates; larger windows are decoded as
// their first 32767 rows and columns.
constexpr int kMaxDimension = std::numeric_limits<int16_t>::max();

struct sVariant {
  bool ThresholdInPayload = true;  // else the camera's threshold setting
  int RunsOffset = Precision::kRunsOffset;
  int RunHeader = Precision::kShortRunHeader;
  bool StopAtRawRunLimit = true;  // else the revision 7 family: stop recording only
  const char* OverflowText = "cSegment Overflow";
  int MaxRefined = Precision::kLongHeaderMaxRefined;    // objects refined at most
  int RefinedPrefix = std::numeric_limits<int>::max();  // objects looked at at most
  float MaxArea = Precision::kLongHeaderMaxArea;
};

sVariant VariantOf(eUsbFrameFormat format) {
  sVariant variant;
  switch (format) {
    case eUsbFrameFormat::LongHeader:
      variant.StopAtRawRunLimit = false;
      variant.OverflowText = "Segment Overflow";
      break;
    case eUsbFrameFormat::LongHeader21:
      variant.RunHeader = Precision::kLongRunHeader;
      break;
    case eUsbFrameFormat::Compact:
      variant.ThresholdInPayload = false;
      variant.RunsOffset = 0;
      variant.MaxRefined = std::numeric_limits<int>::max();
      variant.RefinedPrefix = Precision::kCompactRefinedPrefix;
      variant.MaxArea = Precision::kCompactMaxArea;
      break;
    case eUsbFrameFormat::FooterChecked:
    case eUsbFrameFormat::ChunkStream:
      break;
  }
  return variant;
}

// Zeroes the pixels of the frame's previous runs when its image is a clean
// precision image of this size whose every run was recorded; tells whether
// the image is clear.
bool FastClear(Frame& frame, int width, int height) {
  const bool reusable =
      frame.VideoMode() == kModePrecision && !frame.IsCorrupt() &&
      frame.PrecisionSegmentCount() < static_cast<uint32_t>(Precision::kMaxRawRuns) &&
      frame.Image() != nullptr && frame.Width() == width && frame.Height() == height &&
      frame.ImageSize() == static_cast<int64_t>(width) * height;
  if (!reusable) {
    return false;
  }
  uint8_t* image = frame.Image();
  for (uint32_t j = 0; j < frame.PrecisionSegmentCount(); ++j) {
    const Segment& run = frame.PrecisionSegment(static_cast<int>(j));
    if (run.Row < 0 || run.Row >= height || run.Start < 0 || run.Start >= width ||
        run.Length <= 0) {
      continue;
    }
    // Spans end at the row's end; pixels never reach past it.
    const int span = std::min<int>(run.Length, width - run.Start);
    std::memset(image + static_cast<size_t>(run.Row) * width + run.Start, 0,
                static_cast<size_t>(span));
  }
  return true;
}

struct sRunHeader {
  int X = 0;
  int Y = 0;
};

sRunHeader ReadRunHeader(const uint8_t* h, int size) {
  if (size == Precision::kLongRunHeader) {
    return {h[0] | (h[1] << 8), h[2] | (h[3] << 8)};
  }
  return {h[0] | (h[2] & Precision::kShortRunXHighMask) << 8,
          h[1] | ((h[2] >> Precision::kShortRunYHighShift) & 1) << 8};
}

// Recomputes the centroid of the small objects as the weighted mean of the
// image around them.
void RefineCentroids(Frame& frame, const sVariant& variant, int width, int height, int threshold) {
  const uint8_t* image = frame.Image();
  if (image == nullptr) {
    return;
  }
  auto pixel = [&](int x, int y) { return image[static_cast<size_t>(y) * width + x]; };
  const int count = static_cast<int>(frame.ObjectCount());
  const int looked = std::min(count, variant.RefinedPrefix);
  int refined = 0;
  for (int k = 0; k < looked && refined < variant.MaxRefined; ++k) {
    Object& object = frame.Object(k);
    if (!(object.Area() < variant.MaxArea)) {
      continue;
    }
    const float x = object.X();
    const float y = object.Y();
    const float r = object.Radius();
    const int left = TruncateTo<int>(x - r);
    const int right = TruncateTo<int>(x + r);
    const int top = TruncateTo<int>(y - r);
    const int bottom = TruncateTo<int>(y + r);
    const int border = Precision::kImageBorder;
    const int margin = Precision::kBoxMargin;
    const int x0 = std::max(left - margin, border);
    const int x1 = std::min(right + margin + 1, width - 1 - border);
    const int y0 = std::max(top - margin, border);
    const int y1 = std::min(bottom + margin + 1, height - 1 - border);
    // Wide sums: identical to 32-bit ones wherever those do not overflow.
    int64_t sumX = 0;
    int64_t sumY = 0;
    int64_t sumW = 0;
    for (int py = y0; py <= y1; ++py) {
      for (int px = x0; px <= x1; ++px) {
        const int v = pixel(px, py);
        bool counts = v == 0 || v > threshold;
        if (!counts) {
          // A dim pixel counts next to one that reaches the threshold.
          const int radius = Precision::kNeighbourRadius;
          for (int ny = py - radius; ny <= py + radius && !counts; ++ny) {
            for (int nx = px - radius; nx <= px + radius; ++nx) {
              if (pixel(nx, ny) >= threshold) {
                counts = true;
                break;
              }
            }
          }
        }
        if (counts) {
          const int64_t w = kWeightTable[static_cast<size_t>(v)];
          sumX += px * w;
          sumY += py * w;
          sumW += w;
        }
      }
    }
    object.SetWeightedMoments(sumX, sumY, sumW);
    ++refined;
  }
}

}  // namespace

int cUsbPrecisionDecoder::PixelWeight(int value) {
  return value >= 0 && value < 256 ? kWeightTable[static_cast<size_t>(value)] : 0;
}

void cUsbPrecisionDecoder::DecodePrecisionPacket(cUsbCamera& camera, Frame& frame,
                                                 const uint8_t* packet, int32_t length,
                                                 eUsbFrameFormat format) {
  if (packet == nullptr || length < 0) {
    length = 0;
  }
  if (format == eUsbFrameFormat::FooterChecked || format == eUsbFrameFormat::ChunkStream) {
    // The footer-checked default: the header and the 24-bit counter only.
    // Precision frames keep their image, so the one a reused frame holds
    // from before goes.
    cUsbFrameReception::DecodeHeader(camera, frame, format, packet, length, kModePrecision);
    frame.SetFrameID(cUsbFrameReception::Counter24(packet, length));
    frame.AllocateImage(0, false);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(camera.mDecodingLock);
  const sVariant variant = VariantOf(format);
  const Window window = camera.CurrentWindow();
  const int width = std::min<int>(window.Width(), kMaxDimension);
  const int height = std::min<int>(window.Height(), kMaxDimension);

  const bool cleared = FastClear(frame, width, height);
  const sUsbPayload payload =
      cUsbFrameReception::DecodeHeader(camera, frame, format, packet, length, kModePrecision);
  frame.SetWindow(0, 0, width - 1, height - 1, frame.Scale());
  const int32_t bytes = width * height;
  // The fast clear kept the buffer's size, so the buffer stays; a new buffer,
  // or one the fast clear could not vouch for, is cleared whole.
  frame.AllocateImage(bytes, false);
  frame.SetImageCleared(cleared);
  frame.ClearImage();
  uint8_t* image = frame.Image();

  const uint8_t* p = payload.Data;
  const int32_t n = payload.Length;
  int threshold = camera.Threshold() & 0xFF;
  if (variant.ThresholdInPayload) {
    threshold = n > Precision::kThresholdByte ? p[Precision::kThresholdByte] : 0;
  }
  const int storeLimit = width - Precision::kRightMargin;  // first column not stored
  int32_t pos = variant.RunsOffset;
  int segments = 0;
  int runs = 0;
  bool overflow = false;
  while (image != nullptr && n - pos >= Precision::kMinimumRunBytes) {
    const sRunHeader header = ReadRunHeader(p + pos, variant.RunHeader);
    pos += variant.RunHeader;
    if (header.Y >= height || header.X >= width) {
      // The rest is not read; a kept copy of the packet shows it as zeros.
      const int32_t offset = static_cast<int32_t>(p - packet);
      camera.mKeptPacketZerosFrom = offset + pos;
      camera.mKeptPacketZerosTo = offset + n;
      break;
    }
    uint8_t* row = image + static_cast<size_t>(header.Y) * width;
    const int storable = std::max(storeLimit - header.X, 0);  // pixels of this run stored
    int32_t consumed = 0;
    int lastStored = -1;
    int openStart = -1;
    auto closeSegment = [&](int end) {
      frame.Segment(segments).Init(header.Y, openStart, end);
      frame.Segment(segments).CenterSum = 0;
      frame.Segment(segments).Weight = 0;
      openStart = -1;
      return ++segments == Frame::kMaxSegments;
    };
    while (pos < n) {
      const uint8_t v = p[pos++];
      ++consumed;
      if (v == 0) {
        break;
      }
      const int32_t index = consumed - 1;
      if (index >= storable) {
        continue;  // consumed, neither stored nor thresholded
      }
      const int column = header.X + index;
      row[column] = v;
      lastStored = column;
      if (v > threshold) {
        if (openStart < 0) {
          openStart = column;
        }
      } else if (openStart >= 0 && closeSegment(column - 1)) {
        overflow = true;
        break;
      }
    }
    if (runs < Precision::kMaxRawRuns && consumed > 0) {
      const int recorded = std::min<int32_t>(consumed, std::numeric_limits<int16_t>::max());
      Segment& run = frame.PrecisionSegment(runs++);
      run.Init(header.Y, header.X, header.X + recorded - 1);
      run.CenterSum = 0;
      run.Weight = 0;
    }
    if (!overflow && openStart >= 0 && closeSegment(lastStored)) {
      overflow = true;
    }
    if (overflow) {
      camera.Health().Report(Health::kSegmentOverflow, Health::kConditionSeconds,
                             variant.OverflowText);
      break;
    }
    if (runs == Precision::kMaxRawRuns && variant.StopAtRawRunLimit) {
      break;
    }
  }
  frame.SetSegmentCount(segments);
  frame.SetPrecisionSegmentCount(static_cast<uint32_t>(runs));
  frame.SetImageCleared(false);

  frame.AggregateSegments(&camera.Health());
  frame.ResolveMerges(eMomentRule::Plain);
  RefineCentroids(frame, variant, width, height, threshold);
}

}  // namespace CameraLibrary
