/*
 * Decodes the payloads of USB camera frame packets into frame contents: segments, grayscale
 * images, hardware and floating-point object lists, interleaved grayscale, weighted segments and
 * MJPEG. Most Decode*Packet methods start with cUsbFrameReception::DecodeHeader, which resets the
 * frame and yields the payload, and then hand that payload to the camera's matching method; the
 * layout-specific routines here branch on eUsbFrameFormat. The camera's mInterleavedImage buffer,
 * guarded by the recursive mDecodingLock, keeps interleaved images across packets, and
 * ClearInterleavedImage zeroes it. A bad payload marks the frame corrupt or not decoded, and some
 * failures are also reported to the camera's health.
 */
#include "cameralibrary/devices/usb/UsbPayloadDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/devices/usb/UsbFrameReception.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/frames/Segment.h"
#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"

namespace CameraLibrary {

using namespace UsbProtocol;

namespace {

// A null payload counts as empty and a negative length is clamped to 0, so the parsers below can
// loop on the length alone.
int32_t PayloadLength(const uint8_t* payload, int32_t length) {
  return payload == nullptr ? 0 : std::max(length, 0);
}

// Bytes of a width x height image; 0 when either is not positive or the
// image would not fit a frame's 32-bit size.
int32_t ImageBytes(int64_t width, int64_t height) {
  // The product is taken in 64 bits so it cannot overflow: 640 x 480 gives 307200, while 70000 x
  // 70000 (4.9e9) exceeds INT32_MAX and gives 0.
  if (width <= 0 || height <= 0) {
    return 0;
  }
  const int64_t bytes = width * height;
  return bytes <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(bytes) : 0;
}

// Gives the frame the size of the image a decoder made, so that readers of
// the frame never take the image for larger than it is.
void MatchFrameToImage(Frame& frame, int width, int height) {
  // The end coordinates are passed as Left + width - 1, the inclusive form CopyGrayscaleImage also
  // uses for the LongHeader21 image; a frame that already matches is left alone.
  if (frame.Width() != width || frame.Height() != height) {
    frame.SetWindow(frame.Left(), frame.Top(), frame.Left() + width - 1, frame.Top() + height - 1,
                    frame.Scale());
  }
}

// A payload that does not fit its image: corrupt, and without an image.
void MarkCorruptWithoutImage(Frame& frame) {
  // Allocating zero bytes leaves the corrupt frame with no image bytes at all.
  frame.SetCorrupt(true);
  frame.AllocateImage(0, false);
}

void ReportSegmentOverflow(cUsbCamera& camera, eUsbFrameFormat format) {
  // The compact and chunk-stream layouts report with the "cSegment" text, every other layout with
  // the plain text.
  const bool compactText =
      format == eUsbFrameFormat::Compact || format == eUsbFrameFormat::ChunkStream;
  camera.Health().Report(Health::kSegmentOverflow, Health::kConditionSeconds,
                         compactText ? "cSegment Overflow" : "Segment Overflow");
}

// Reads four bytes, least significant first; the caller must make sure all four exist.
uint32_t LittleEndian32(const uint8_t* bytes) {
  return bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The int16_t cast makes a value such as 0xFFFF read as -1, which ParseHardwareObjects rejects as
// a negative count.
int16_t LittleEndianSigned16(const uint8_t* bytes) {
  return static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
}

// Rows and columns are accepted only within int16_t range, checked before Segment::Init.
bool FitsSegment(int value) {
  return value >= std::numeric_limits<int16_t>::min() &&
         value <= std::numeric_limits<int16_t>::max();
}

}  // namespace

// ------------------------------------------------------------------ segments

namespace {

// What each value of byte 3 adds to row, start and end, by layout.
struct sHighAdds {
  int16_t Row = 0;
  int16_t Start = 0;
  int16_t End = 0;
};
using HighAddsTable = std::array<sHighAdds, 256>;

// For every possible value of byte 3, adds up the weights of the bits each field lists, so
// decoding needs one lookup instead of a bit loop; were Row given bit 0 with weight 256, a byte-3
// value of 1 would add 256 to the row.
constexpr HighAddsTable MakeHighAdds(const sSegmentEntryBits& bits) {
  HighAddsTable table{};
  for (int high = 0; high < 256; ++high) {
    auto sum = [high](const auto& highBits) {
      int add = 0;
      for (const sHighBit& h : highBits) {
        add += ((high >> h.Bit) & 1) * h.Weight;
      }
      return static_cast<int16_t>(add);
    };
    table[static_cast<size_t>(high)] = {sum(bits.Row), sum(bits.Start), sum(bits.End)};
  }
  return table;
}

// Built at compile time, one table per entry-bit layout; FooterChecked, LongHeader and
// LongHeader21 all use the checked table.
constexpr HighAddsTable kCheckedHighAdds = MakeHighAdds(kCheckedEntryBits);
constexpr HighAddsTable kCompactHighAdds = MakeHighAdds(kCompactEntryBits);
constexpr HighAddsTable kChunkHighAdds = MakeHighAdds(kChunkEntryBits);

}  // namespace

bool cUsbPayloadDecoder::DecodeSegmentEntry(eUsbFrameFormat format, const uint8_t* entry,
                                            int windowLeft, int windowTop, Segment& segment) {
  const HighAddsTable& table = format == eUsbFrameFormat::Compact       ? kCompactHighAdds
                               : format == eUsbFrameFormat::ChunkStream ? kChunkHighAdds
                                                                        : kCheckedHighAdds;
  // Any byte value indexes the 256-entry table, but the entry must hold at least
  // kSegmentHighBitsByte + 1 bytes, which ParseSegments ensures by reading whole entries only.
  const sHighAdds& adds = table[entry[kSegmentHighBitsByte]];
  int row = entry[0] + adds.Row;
  const int start = entry[1] + adds.Start;
  const int end = entry[2] + adds.End;
  // A reversed run is rejected; start equal to end is a one-unit run.
  if (end < start) {
    return false;
  }
  int first = 0;
  int last = 0;
  int weight = 0;
  int centerSum = 0;
  switch (format) {
    // Half-pixel columns: start 10, end 13 give pixels 5 to 6, weight 4 and centerSum (10 + 13) x
    // 4 = 92.
    case eUsbFrameFormat::FooterChecked:
      first = start >> 1;
      last = end >> 1;
      weight = end - start + 1;
      centerSum = (start + end) * weight;
      break;
    case eUsbFrameFormat::LongHeader:
      // Half-pixel 0 would be column -1: outside the sensor.
      if (start == 0) {
        return false;
      }
      // Traced: start 1, end 4 give pixels 0 to 1, weight 4 and centerSum (4 + 1 - 3) x 4 = 8.
      first = (start - 1) >> 1;
      last = (end - 1) >> 1;
      weight = end - start + 1;
      centerSum = (end + start - 3) * weight;
      break;
    case eUsbFrameFormat::LongHeader21:
      // Whole-pixel coordinates relative to the current window, moved to sensor coordinates;
      // weight and centerSum stay 0.
      row += windowTop;
      first = start + windowLeft;
      last = end + windowLeft;
      break;
    case eUsbFrameFormat::Compact:
      first = start >> 1;
      last = end >> 1;
      break;
    case eUsbFrameFormat::ChunkStream:
      // The fixed offsets are removed before halving; since C++20, >> of a negative value rounds
      // toward minus infinity, so a start one half-pixel below the offset gives column -1.
      row -= ChunkStream::kRowOffset;
      first = (start - ChunkStream::kColumnOffsetHalfPixels) >> 1;
      last = (end - ChunkStream::kColumnOffsetHalfPixels) >> 1;
      break;
  }
  // Checked after the offsets, because adding the window origin or subtracting the chunk offsets
  // can leave the int16_t range.
  if (!FitsSegment(row) || !FitsSegment(first) || !FitsSegment(last)) {
    return false;
  }
  segment.Init(row, first, last);
  segment.Weight = weight;
  segment.CenterSum = centerSum;
  return true;
}

void cUsbPayloadDecoder::DecodeSegmentPacket(cUsbCamera& camera, Frame& frame,
                                             const uint8_t* packet, int32_t length,
                                             eUsbFrameFormat format) {
  // The header resets the frame in segment mode before the camera parses the payload.
  const sUsbPayload payload =
      cUsbFrameReception::DecodeHeader(camera, frame, format, packet, length, kModeSegments);
  camera.ParseSegments(frame, payload.Data, payload.Length);
}

void cUsbPayloadDecoder::ParseSegments(cUsbCamera& camera, Frame& frame, const uint8_t* payload,
                                       int32_t length, eUsbFrameFormat format) {
  length = PayloadLength(payload, length);
  int windowLeft = 0;
  int windowTop = 0;
  // Only LongHeader21 entries are window-relative, so the window is read only for that layout.
  if (format == eUsbFrameFormat::LongHeader21) {
    const Window window = camera.CurrentWindow();
    windowLeft = window.Left;
    windowTop = window.Top;
  }
  // Whole entries only: a partial entry at the end is not read.
  const int32_t entries = length / kSegmentEntryBytes;
  int32_t count = 0;
  for (int32_t i = 0; i < entries; ++i) {
    // DecodeSegmentEntry writes the slot only on success, so a rejected entry leaves
    // Segment(count) for the next one and is simply not counted.
    if (!DecodeSegmentEntry(format, payload + i * kSegmentEntryBytes, windowLeft, windowTop,
                            frame.Segment(count))) {
      continue;
    }
    // Reaching kMaxSegments stops the packet and reports an overflow, even when the entry that
    // filled the last slot was the final one.
    if (++count == Frame::kMaxSegments) {
      ReportSegmentOverflow(camera, format);
      break;
    }
  }
  // The count is set before aggregation so that AggregateSegments and ResolveMerges see only the
  // decoded segments; the half-pixel rule goes with the two layouts that fill weight and
  // centerSum.
  frame.SetSegmentCount(count);
  frame.AggregateSegments(&camera.Health());
  const bool halfPixel =
      format == eUsbFrameFormat::FooterChecked || format == eUsbFrameFormat::LongHeader;
  frame.ResolveMerges(halfPixel ? eMomentRule::HalfPixel : eMomentRule::Plain);
}

// ------------------------------------------------------------------ grayscale

bool cUsbPayloadDecoder::CheckGrayscalePacketSize(cUsbCamera& camera, const uint8_t* /*packet*/,
                                                  int32_t length, eUsbFrameFormat format) {
  // The length is widened to 64 bits so the window and imager products cannot overflow the
  // comparison.
  const int64_t L = length;
  bool accepted = false;
  switch (format) {
    case eUsbFrameFormat::FooterChecked: {
      const Window window = camera.CurrentWindow();
      // A 100 x 50 window accepts exactly 5000 bytes plus the layout overhead.
      accepted = L == static_cast<int64_t>(window.Width()) * window.Height() +
                          FooterChecked::kOverheadBytes;
      break;
    }
    case eUsbFrameFormat::LongHeader: {
      const int64_t S = static_cast<int64_t>(camera.ImagerWidth()) * camera.ImagerHeight();
      const int64_t overhead = LongHeader::kOverheadBytes;
      // Full, quarter and sixteenth imager size, the three sizes DecodeGrayscalePacket maps to
      // decimation 0, 2 and 4.
      accepted = L == S + overhead || L == S / 4 + overhead || L == S / 16 + overhead;
      break;
    }
    case eUsbFrameFormat::LongHeader21:
      return true;  // the copy checks the size
    case eUsbFrameFormat::Compact:
    // The compact and chunk-stream layouts accept no grayscale packet: they fall through to a
    // rejection and a report.
    case eUsbFrameFormat::ChunkStream:
      break;
  }
  if (!accepted) {
    camera.Health().Report(Health::kGrayscaleSizeFail, Health::kConditionSeconds,
                           "Grayscale Packet Size Fail");
  }
  return accepted;
}

void cUsbPayloadDecoder::DecodeGrayscalePacket(cUsbCamera& camera, Frame& frame,
                                               const uint8_t* packet, int32_t length,
                                               eUsbFrameFormat format) {
  const sUsbPayload payload =
      cUsbFrameReception::DecodeHeader(camera, frame, format, packet, length, kModeGrayscale);
  // The header is decoded before the size check, so even a rejected frame carries the header's
  // mode and frame ID.
  if (!camera.CheckGrayscalePacketSize(packet, length)) {
    MarkCorruptWithoutImage(frame);
    return;
  }
  if (format == eUsbFrameFormat::LongHeader && camera.HasNoTransport()) {
    // A camera fed from recorded packets learns the decimation from them.
    const int64_t S = static_cast<int64_t>(camera.ImagerWidth()) * camera.ImagerHeight();
    const int64_t overhead = LongHeader::kOverheadBytes;
    int decimation = -1;
    // With a 640 x 480 imager, 307200 + overhead bytes gives decimation 0, 76800 + overhead gives
    // 2 and 19200 + overhead gives 4; any other length leaves the stored value unchanged.
    if (length == S + overhead) {
      decimation = 0;
    } else if (length == S / 4 + overhead) {
      decimation = 2;
    } else if (length == S / 16 + overhead) {
      decimation = 4;
    }
    if (decimation >= 0 && camera.GrayscaleDecimation() != decimation) {
      // Taken from the recording, not a setting: nothing goes to a device.
      camera.StoreGrayscaleDecimation(decimation);
    }
  }
  // Only the payload after the header is copied.
  camera.CopyGrayscaleImage(frame, payload.Data, payload.Length);
}

void cUsbPayloadDecoder::CopyGrayscaleImage(cUsbCamera& camera, Frame& frame,
                                            const uint8_t* payload, int32_t length,
                                            eUsbFrameFormat format) {
  length = PayloadLength(payload, length);
  if (format == eUsbFrameFormat::LongHeader21) {
    // Revision 21 grayscale always has one fixed size, and the payload must match it exactly; the
    // frame ID is set to 0 and the window to the fixed image.
    const int32_t bytes = ImageBytes(kGrayscale21Width, kGrayscale21Height);
    if (length != bytes) {
      frame.SetVideoMode(kModeNotDecoded);  // ignored: nothing is delivered
      return;
    }
    frame.AllocateImage(bytes, false);
    frame.SetFrameID(0);
    frame.SetWindow(0, 0, kGrayscale21Width - 1, kGrayscale21Height - 1, 1.0f);
    frame.CopyImage(payload);
    return;
  }
  const Window window = camera.CurrentWindow();
  const int32_t bytes = ImageBytes(window.Width(), window.Height());
  // A packet sent before a window or decimation change holds fewer bytes
  // than the window now needs.
  if (length < bytes || (bytes == 0 && window.Width() != 0 && window.Height() != 0)) {
    camera.Health().Report(Health::kGrayscaleSizeFail, Health::kConditionSeconds,
                           "Grayscale Packet Size Fail");
    MarkCorruptWithoutImage(frame);
    return;
  }
  frame.AllocateImage(bytes, false);
  frame.CopyImage(payload);
  MatchFrameToImage(frame, window.Width(), window.Height());
}

// ------------------------------------------------------------------ objects

namespace {

// A record of a hardware object list, as the merge records change it.
struct sHardwareObject {
  // X and Y hold sums and W the weight; merging adds them up to the saturation limits.
  uint32_t X = 0;
  uint32_t Y = 0;
  uint32_t W = 0;
  uint32_t Link = 0;  // 1-based survivor of a merged record (weight 0); 0 = none
};

// A big-endian number from the record bytes named, most significant first.
template <size_t N>
uint32_t Gather(const uint8_t* record, const int (&bytes)[N]) {
  // Each listed byte is shifted in below the earlier ones: indices {2, 3} with bytes 0x01 and 0x02
  // give 0x0102 = 258.
  uint32_t value = 0;
  for (int at : bytes) {
    value = value << 8 | record[at];
  }
  return value;
}

sHardwareObject ReadHardwareObject(const uint8_t* b) {
  sHardwareObject record;
  record.X = Gather(b, Objects::kXBytes);
  record.Y = Gather(b, Objects::kYBytes);
  record.W = Gather(b, Objects::kWeightBytes);
  record.Link = b[Objects::kLinkByte];
  return record;
}

// Merge records and links name records by one byte, so only the first 255
// records can change; later ones are read as received.
constexpr int kAddressableRecords = 255;

void ParseHardwareObjects(cUsbCamera& camera, Frame& frame, const uint8_t* payload,
                          int32_t length) {
  // The two 16-bit counts of records and merge records must fit before they are read.
  if (length < Objects::kHeaderBytes) {
    frame.SetCorrupt(true);
    return;
  }
  const int n = LittleEndianSigned16(payload);
  const int m = LittleEndianSigned16(payload + 2);
  // The length must equal the counts exactly: n = 3 and m = 1 need 3 x kRecordBytes +
  // kMergeRecordBytes + kHeaderBytes bytes, with nothing left over.
  if (n < 0 || m < 0 ||
      static_cast<int64_t>(n) * Objects::kRecordBytes +
              static_cast<int64_t>(m) * Objects::kMergeRecordBytes + Objects::kHeaderBytes !=
          length) {
    frame.SetCorrupt(true);
    return;
  }
  // The count from the header is stored even though invalid merge records are skipped below.
  frame.SetMergePairCount(static_cast<uint32_t>(m));

  const uint8_t* records = payload + Objects::kHeaderBytes;
  // Slot 0 stays unused so that the 1-based record numbers of links and merges index the array
  // directly.
  sHardwareObject addressable[kAddressableRecords + 1];
  const int changeable = std::min(n, kAddressableRecords);
  for (int k = 1; k <= changeable; ++k) {
    addressable[k] = ReadHardwareObject(records + (k - 1) * Objects::kRecordBytes);
  }
  // Follows merge links to the surviving record; a link beyond the list
  // stops the walk.
  auto survivor = [&](int k) {
    // The walk is bounded by kMaxLinkSteps so that a cycle of links cannot loop forever; a record
    // with non-zero weight, or with no link, is its own survivor.
    for (int step = 0; step < Objects::kMaxLinkSteps; ++step) {
      const sHardwareObject& record = addressable[k];
      if (record.W != 0 || record.Link == 0 || static_cast<int>(record.Link) > n) {
        break;
      }
      k = static_cast<int>(record.Link);
    }
    return k;
  };
  const uint8_t* merges = records + n * Objects::kRecordBytes;
  for (int i = 0; i < m; ++i) {
    const uint8_t* merge = merges + i * Objects::kMergeRecordBytes;
    int d = merge[Objects::kMergeSurvivorByte];
    int e = merge[Objects::kMergeMergedByte];
    // Record numbers are single bytes, so one that passes this check is at most 255 and within the
    // array.
    if (d == 0 || e == 0 || d > n || e > n) {
      continue;
    }
    d = survivor(d);
    e = survivor(e);
    // Two records that already share a survivor are not merged again.
    if (d == e) {
      continue;
    }
    sHardwareObject& into = addressable[d];
    sHardwareObject& from = addressable[e];
    // Once the survivor's X, Y or weight has reached its limit, further merges add nothing to it,
    // but the merged record is still retired.
    if (into.X != Objects::kSumSaturation && into.Y != Objects::kSumSaturation &&
        into.W != Objects::kWeightSaturation) {
      into.X = std::min(into.X + from.X, Objects::kSumSaturation);
      into.Y = std::min(into.Y + from.Y, Objects::kSumSaturation);
      into.W = std::min(into.W + from.W, Objects::kWeightSaturation);
    }
    // Weight 0 plus a link marks the record as merged, so later merge records naming e resolve to
    // d through survivor.
    from.W = 0;
    from.Link = static_cast<uint32_t>(d);
  }

  // At most kMaxObjects records are considered; records past the first 255 are read straight from
  // the payload, as no merge can reach them.
  const int considered = std::min(n, Frame::kMaxObjects);
  uint32_t kept = 0;
  for (int j = 1; j <= considered; ++j) {
    const sHardwareObject record =
        j <= kAddressableRecords ? addressable[j]
                                 : ReadHardwareObject(records + (j - 1) * Objects::kRecordBytes);
    // A received record with weight 0 and a link is dropped as well; weight 0 with no link is
    // kept.
    if (record.W == 0 && record.Link != 0) {
      continue;  // merged away
    }
    Object& object = frame.Object(static_cast<int>(kept++));
    object.Init();
    object.SetMoments(record.X, record.Y, record.W);
    object.ComputeRoundness(camera, frame);
  }
  frame.SetObjectCount(kept);
  // The overflow is reported whenever the list holds kMaxObjects or more records, even if merges
  // leave fewer objects.
  if (n >= Frame::kMaxObjects) {
    camera.Health().Report(Health::kObjectOverflow, Health::kConditionSeconds, "Object Overflow");
  }
}

void ParseObjects21(cUsbCamera& camera, Frame& frame, const uint8_t* payload, int32_t length) {
  // Fixed-size records with no header: a partial record at the end is not read.
  const int32_t records = length / Objects21::kRecordBytes;
  const int32_t considered = std::min<int32_t>(records, Frame::kMaxObjects);
  uint32_t kept = 0;
  for (int32_t r = 0; r < considered; ++r) {
    const uint8_t* record = payload + r * Objects21::kRecordBytes;
    // std::bit_cast takes the four little-endian bytes as the bits of a float.
    const float x = std::bit_cast<float>(LittleEndian32(record + Objects21::kXOffset));
    const float y = std::bit_cast<float>(LittleEndian32(record + Objects21::kYOffset));
    const float roundness =
        std::bit_cast<float>(LittleEndian32(record + Objects21::kRoundnessOffset));
    const int32_t area = static_cast<int32_t>(LittleEndian32(record + Objects21::kAreaOffset));
    // A position that is not a number, or a negative area, is no object.
    if (!std::isfinite(x) || !std::isfinite(y) || area < 0) {
      continue;
    }
    Object& object = frame.Object(static_cast<int>(kept++));
    object.Init();
    object.SetPosition(x, y, static_cast<float>(area / Objects21::kAreaUnitsPerPixel),
                       Objects21::kWeightScale);
    // Roundness is clamped to 0..1: 1.7 becomes 1, -0.2 becomes 0, and NaN fails the comparison
    // and becomes 0.
    object.SetRoundness(roundness >= 0.0f ? std::min(1.0f, roundness) : 0.0f);
  }
  frame.SetObjectCount(kept);
  // Counted over all records, including ones dropped as invalid.
  if (records >= Frame::kMaxObjects) {
    camera.Health().Report(Health::kObjectOverflow, Health::kConditionSeconds, "Object Overflow");
  }
}

}  // namespace

void cUsbPayloadDecoder::DecodeObjectPacket(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                            int32_t length, eUsbFrameFormat format) {
  const sUsbPayload payload =
      cUsbFrameReception::DecodeHeader(camera, frame, format, packet, length, kModeObjects);
  camera.ParseObjects(frame, payload.Data, payload.Length);
}

void cUsbPayloadDecoder::ParseObjects(cUsbCamera& camera, Frame& frame, const uint8_t* payload,
                                      int32_t length, eUsbFrameFormat format) {
  length = PayloadLength(payload, length);
  // LongHeader21 sends floating-point object records; the other layouts send hardware object lists
  // with merge records.
  if (format == eUsbFrameFormat::LongHeader21) {
    ParseObjects21(camera, frame, payload, length);
  } else {
    ParseHardwareObjects(camera, frame, payload, length);
  }
}

// ------------------------------------------------------------------ interleaved grayscale

void cUsbPayloadDecoder::DecodeMode3Packet(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                           int32_t length, eUsbFrameFormat format) {
  // The buffer outlives each packet, so the lock is held for the whole decode; being recursive, it
  // can be taken again by a thread that already holds it.
  std::lock_guard<std::recursive_mutex> lock(camera.mDecodingLock);
  std::vector<uint8_t>& buffer = camera.mInterleavedImage;
  if (format == eUsbFrameFormat::Compact) {
    const sUsbPayload payload = cUsbFrameReception::DecodeHeader(camera, frame, format, packet,
                                                                 length, kModeInterleavedGrayscale);
    const int width = camera.ImagerWidth();
    const int height = camera.ImagerHeight();
    const int32_t bytes = ImageBytes(width, height);
    // The buffer is reallocated, and so cleared, only when the imager size changes, so samples
    // from earlier packets stay in place.
    if (buffer.size() != static_cast<size_t>(bytes)) {
      buffer.assign(static_cast<size_t>(bytes), 0);
    }
    if (payload.Length > 0 && bytes > 0) {
      const uint8_t phase = payload.Data[0];
      const int columnPhase = phase & Interleaved::kColumnPhaseMask;
      // Sample k of a packet goes to row kRowGroup x g + rowPhase and column kColumnGroup x j +
      // columnPhase, so each packet fills one phase of every pixel group.
      const int rowPhase = phase >> Interleaved::kRowPhaseShift;
      // Row phase 3 would place the last row group one row past the image.
      if (rowPhase >= Interleaved::kRowGroup) {
        MarkCorruptWithoutImage(frame);
        return;
      }
      const int rowGroups = height / Interleaved::kRowGroup;
      const int columnGroups = width / Interleaved::kColumnGroup;
      int32_t sample = 0;
      // Both loops stop when the payload runs out; groups not reached keep what earlier packets
      // wrote.
      for (int g = 0; g < rowGroups && sample < payload.Length; ++g) {
        uint8_t* row =
            buffer.data() + static_cast<size_t>(Interleaved::kRowGroup * g + rowPhase) * width;
        for (int j = 0; j < columnGroups && sample < payload.Length; ++j) {
          row[Interleaved::kColumnGroup * j + columnPhase] = payload.Data[sample++];
        }
      }
    }
    // The frame always receives the whole composite buffer, even when this packet carried no
    // samples.
    frame.AllocateImage(bytes, false);
    frame.CopyImage(buffer.data());
    MatchFrameToImage(frame, width, height);
    return;
  }
  // Other layouts return before the header is decoded, leaving the frame as it was handed in.
  if (format != eUsbFrameFormat::LongHeader21) {
    return;  // no interleaved images in this layout
  }

  const Window window = camera.CurrentWindow();
  const int width = window.Width();
  const int height = window.Height();
  const int32_t bytes = ImageBytes(width, height);
  // The buffer only grows, to the larger of the full imager and the current window, and is not
  // cleared here, so rows this packet does not carry keep their earlier contents.
  const size_t needed =
      std::max<size_t>(ImageBytes(camera.ImagerWidth(), camera.ImagerHeight()), bytes);
  if (buffer.size() < needed) {
    buffer.resize(needed, 0);
  }
  cUsbFrameReception::DecodeHeader(camera, frame, format, packet, length,
                                   kModeInterleavedGrayscale);
  // The header's frame ID is replaced by the packet's 24-bit counter.
  frame.SetFrameID(cUsbFrameReception::Counter24(packet, length));
  const int64_t samples = static_cast<int64_t>(width / Interleaved21::kRowStep) * height;
  // Traced with a row step of 4, width 64 and height 48: samples is 16 x 48 = 768 and the packet
  // must be 768 bytes plus the overhead, exactly.
  if (packet == nullptr || bytes == 0 || length != samples + Interleaved21::kOverheadBytes) {
    frame.SetVideoMode(kModeNotDecoded);  // ignored: nothing is delivered
    return;
  }
  const uint8_t* source = packet + Interleaved21::kSamplesOffset;
  int64_t remaining = samples;
  // Whole rows are copied from the first-row byte onward while a full row of samples remains; from
  // row 1 in the example above this fills rows 1, 5, ..., 45.
  for (int row = packet[Interleaved21::kFirstRowByte]; row < height && remaining >= width;
       row += Interleaved21::kRowStep) {
    std::memcpy(buffer.data() + static_cast<size_t>(row) * width, source,
                static_cast<size_t>(width));
    source += width;
    remaining -= width;
  }
  frame.AllocateImage(bytes, false);
  frame.CopyImage(buffer.data());
  MatchFrameToImage(frame, width, height);
}

// Zeroes the composite image but keeps its size, so the next packets rebuild it from blank pixels.
void cUsbPayloadDecoder::ClearInterleavedImage(cUsbCamera& camera) {
  std::lock_guard<std::recursive_mutex> lock(camera.mDecodingLock);
  std::fill(camera.mInterleavedImage.begin(), camera.mInterleavedImage.end(), 0);
}

// ------------------------------------------------------------------ weighted segments

void cUsbPayloadDecoder::DecodeMode5Packet(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                           int32_t length, eUsbFrameFormat format) {
  const sUsbPayload payload = cUsbFrameReception::DecodeHeader(camera, frame, format, packet,
                                                               length, kModeWeightedSegments);
  // Only the compact layout carries weighted segment records here.
  if (format != eUsbFrameFormat::Compact) {
    // The footer-checked default: the header and the 24-bit counter only.
    frame.SetFrameID(cUsbFrameReception::Counter24(packet, length));
    return;
  }
  const Window window = camera.CurrentWindow();
  const int width = window.Width();
  const int height = window.Height();
  const int32_t records = payload.Length / Weighted::kRecordBytes;
  int32_t count = 0;
  for (int32_t r = 0; r < records; ++r) {
    const uint8_t* b = payload.Data + r * Weighted::kRecordBytes;
    // The record bytes are packed big-endian into one word, and field() takes each next field from
    // the top bits down, in the order the calls below make.
    uint64_t word = 0;
    for (int i = 0; i < Weighted::kRecordBytes; ++i) {
      word = word << 8 | b[i];
    }
    int consumed = 0;
    auto field = [&word, &consumed](int bits) {
      consumed += bits;
      return static_cast<int32_t>((word >> (64 - consumed)) & ((uint64_t{1} << bits) - 1));
    };
    const int start = field(Weighted::kStartBits);
    const int row = field(Weighted::kRowBits);
    const int runLength = field(Weighted::kLengthBits);
    const int32_t sum = field(Weighted::kSumBits);
    const int32_t weight = field(Weighted::kWeightBits);
    // Runs that leave the window, or are empty, describe no pixels.
    if (start >= width || start + runLength > width || row >= height || runLength == 0) {
      continue;
    }
    // The devices' own row test: a record whose row value, shifted left as
    // a 32-bit value by the window height modulo 32, is zero is dropped (for
    // a height that is a multiple of 32, exactly the records of row 0).
    if ((static_cast<uint32_t>(row) << (height % 32)) == 0) {
      continue;
    }
    Segment& segment = frame.Segment(count);
    segment.Init(row, start, start + runLength - 1);
    segment.CenterSum = sum;
    segment.Weight = weight;
    if (++count == Frame::kMaxSegments) {
      // The overflow is reported with the LongHeader text, "Segment Overflow", although these
      // records come from the compact layout.
      ReportSegmentOverflow(camera, eUsbFrameFormat::LongHeader);
      break;
    }
  }
  frame.SetSegmentCount(count);
  frame.AggregateSegments(&camera.Health());
  // The record supplies centerSum and weight itself, so merges use the weighted moment rule.
  frame.ResolveMerges(eMomentRule::Weighted);
}

// ------------------------------------------------------------------ MJPEG

void cUsbPayloadDecoder::DecodeMJPEGPacket(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                           int32_t length, eUsbFrameFormat format) {
  std::lock_guard<std::recursive_mutex> lock(camera.mDecodingLock);
  cUsbFrameReception::DecodeHeader(camera, frame, format, packet, length, kModeMJPEG);
  // A null packet counts as zero bytes, so no byte of it is read below.
  if (packet == nullptr) {
    length = 0;
  }
  // The quality code comes from the upper bits of the type byte, or is 0 when the packet is too
  // short to hold that byte.
  const int code = length > LongHeader::kTypeByte
                       ? packet[LongHeader::kTypeByte] >> LongHeader::kQualityShift
                       : 0;
  int width = 0;
  int height = 0;
  if (format == eUsbFrameFormat::LongHeader21) {
    // Revision 21 picks one of four qualities from the code's low two bits and takes its size from
    // the window; the other layouts test one bit and use the imager width with a fixed height.
    frame.SetMJPEGQuality(MJPEG::kRevision21Quality[code & 3]);
    const Window window = camera.CurrentWindow();
    width = window.Width();
    height = window.Height();
  } else {
    frame.SetMJPEGQuality((code & MJPEG::kRevision12QualityBit) != 0 ? MJPEG::kQualityHigh
                                                                     : MJPEG::kQualityLow);
    width = camera.ImagerWidth();
    height = MJPEG::kRevision12Height;
  }
  const int32_t bytes = ImageBytes(width, height);
  // An unusable size collapses to 0 x 0, so the frame never claims an image it has no bytes for.
  if (bytes == 0) {
    width = 0;
    height = 0;
  }
  // A new buffer starts cleared, so that a picture cut short never shows
  // memory it did not write.
  frame.AllocateImage(bytes, true);
  MatchFrameToImage(frame, width, height);
  // On-demand decoding keeps the whole packet in the frame for a later DecompressMJPEG call;
  // otherwise the scan is decoded now, if any scan bytes follow the header.
  if (camera.DecompressOnDemand()) {
    frame.StoreCompressed(packet, length);
    return;
  }
  if (length <= MJPEG::kScanOffset || bytes == 0) {
    return;
  }
  // Only the scan bytes after kScanOffset are handed to the decoder, with the size chosen above.
  camera.DecompressScan(frame, packet + MJPEG::kScanOffset, length - MJPEG::kScanOffset, width,
                        height);
}

void cUsbPayloadDecoder::DecompressMJPEG(cUsbCamera& camera, Frame& frame) {
  // The frame belongs to the caller and the decoder has its own lock: the
  // pipe readers are not held up for a whole decode.
  const int32_t kept = frame.CompressedSize();
  // Does nothing when no compressed packet was kept, when it holds no scan bytes, or when the
  // frame's size is unusable; the size comes from the frame, set when DecodeMJPEGPacket stored the
  // packet.
  if (frame.CompressedData() == nullptr || kept <= MJPEG::kScanOffset ||
      ImageBytes(frame.Width(), frame.Height()) == 0) {
    return;
  }
  camera.DecompressScan(frame, frame.CompressedData() + MJPEG::kScanOffset,
                        kept - MJPEG::kScanOffset, frame.Width(), frame.Height());
}

}  // namespace CameraLibrary
