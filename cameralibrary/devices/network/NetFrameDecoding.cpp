// The network camera's frame path: datagrams routed by type, fragments
// reassembled into frames, and every frame payload decoded into a pool
// frame. Everything here runs on the receive thread of the camera's input.
//
// Every byte comes from the network: each field is read only after the
// bytes that hold it are known to be there.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

constexpr int kConditionReceiving = 1;
constexpr double kNetworkHeartbeatSeconds = 8.0;
constexpr int kConditionSegmentOverflow = 6;
constexpr int kConditionDroppedPacket = 25;
constexpr double kConditionSeconds = 1.0;
// Frames waiting longer than this since the previous one are stale.
constexpr double kStaleQueueSeconds = 2.0;
// Precision refinement: at most this many objects, each below this area.
constexpr int kMaxRefinedObjects = 100;
constexpr float kMaxRefinedArea = 1024.0f;
constexpr int kPrecisionRunHeaderBytes = 4;
constexpr int kMinimumRunBytes = 5;
// A datagram's type and flags; replies and status reports need no more.
constexpr int32_t kTypeAndFlagsBytes = 3;
// Every other datagram has at least its type, flags and sequence.
constexpr int32_t kMinimumDatagramBytes = 4;
// Where a datagram holds its command sequence number.
constexpr int32_t kSequenceOffset = 3;

float ReadFloat(const uint8_t* at) {
  const uint32_t bits = ReadLE32(at);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Weight of a precision pixel value: 0 below 32, then rising linearly to 255.
const std::array<int32_t, 256>& PrecisionWeights() {
  static const std::array<int32_t, 256> table = [] {
    std::array<int32_t, 256> weights{};
    for (int v = 32; v < 256; ++v) {
      weights[v] = static_cast<int32_t>(static_cast<float>(v - 32) / 223.0f * 255.0f);
    }
    return weights;
  }();
  return table;
}

bool IsAssembledType(uint16_t type) {
  switch (type) {
    case kFrameSegments:
    case kFrameGrayscale:
    case kFramePrecision:
    case kFrameMJPEG:
    case kFrameObjects:
    case kFrameVideo:
    case kFrameLabelledObjects:
      return true;
    default:
      return false;
  }
}

}  // namespace

int CameraRev11::PixelWeight(int value) const {
  return value >= 0 && value < 256 ? PrecisionWeights()[static_cast<size_t>(value)] : 0;
}

// ------------------------------------------------------------------ datagrams

void CameraRev11::OnDataReceived(const uint8_t* data, int32_t length) {
  const uint64_t ticks = HighResolutionTicks();
  if (data == nullptr || length <= 0) {
    // A command finished without reply data.
    CommandQueue().DeliverReplyEthernet(nullptr, 0, 0);
    return;
  }
  OfferRawData(data, length);
  // Replies and status reports are known by their type and flags alone, so
  // they are recognised before the minimum length: a reply may be 3 bytes.
  if (length < kTypeAndFlagsBytes) {
    return;
  }
  const uint16_t type = ReadLE16(data);
  const uint8_t flags = data[2];
  if (type < kFirstNonReplyType && (flags & kReplyFlags) == kReplyFlags) {
    // A reply repeats the number of the command datagram it answers; one
    // too short to hold it is matched by order.
    const uint8_t sequence = length > kSequenceOffset ? data[kSequenceOffset] : 0;
    CommandQueue().DeliverReplyEthernet(data, length, sequence);
    return;
  }
  if (type == kDatagramStatusReport && (flags & kStatusReplyFlag) == 0) {
    // A report too short for its fields is no report: it is neither read
    // nor acknowledged.
    if (length < kStatusReportBytes) {
      return;
    }
    mStatusFlag.store(data[kStatusFlagOffset] == 1);
    OnLinkValue(ReadFloat(data + kLinkValueOffset));
    mStatusLevel.store(data[kStatusLevelOffset]);
    if (cInputBase* input = Input()) {
      input->SendDatagram(kStatusAcknowledgement, sizeof(kStatusAcknowledgement));
    }
    return;
  }
  if (length < kMinimumDatagramBytes) {
    return;
  }
  RouteDatagram(data, length, ticks);
}

void CameraRev11::RouteDatagram(const uint8_t* data, int32_t length, uint64_t ticks) {
  const uint16_t type = ReadLE16(data);
  if (type == kFrameSingleDatagram) {
    ProcessFramePacket(data, length, ticks, ticks);
    return;
  }
  if (type == kDatagramDeviceNotice) {
    OnInputNotice(data + 4, length - 4);
    return;
  }
  if (IsAssembledType(type)) {
    AssembleFragment(data, length, ticks);
    return;
  }
  if (type == kSyncDatagramA || type == kSyncDatagramB || type == kSyncDatagramC) {
    ProcessFramePacket(data, length, ticks, ticks);
  }
  OnControlReceived(data, length);
}

void CameraRev11::OnControlReceived(const uint8_t* data, int32_t length) {
  if (data != nullptr && length >= 2 && ReadLE16(data) == kDatagramDeviceEvent) {
    // A device event: the camera's modules hear of it.
    NotifyCameraEvent();
  }
}

void CameraRev11::ReplaceDefaultAssembler(int32_t capacity) {
  mDefaultAssembler = std::make_unique<cFrameAssembler>(capacity);
}

void CameraRev11::AssembleFragment(const uint8_t* data, int32_t length, uint64_t ticks) {
  const uint16_t type = ReadLE16(data);
  const bool grayscale = type == kFrameGrayscale;
  cFrameAssembler* assembler;
  if (grayscale) {
    if (!mGrayscaleAssembler) {
      mGrayscaleAssembler = std::make_unique<cFrameAssembler>(kAssemblerCapacity);
    }
    assembler = mGrayscaleAssembler.get();
  } else {
    mGrayscaleAssembler.reset();
    assembler = mDefaultAssembler.get();
  }

  const int wordOffset = grayscale ? kGrayscaleFragmentWordOffset : kFragmentWordOffset;
  const int payloadOffset = grayscale ? kGrayscaleFragmentPayloadOffset : kFragmentPayloadOffset;
  const int firstHeaderBytes = grayscale ? kGrayscaleHeaderBytes : kFrameHeaderBytes;
  // A fragment shorter than its header cannot be placed: it breaks the frame
  // it belongs to. When its fragment word is there, its last flag still ends
  // that frame, so that the next frame starts clean; when not, the flag is
  // unknown and the frame ends at the next last fragment.
  if (length < payloadOffset) {
    assembler->Append(-1, nullptr, 0, ticks);
    Health().Report(kConditionDroppedPacket, kConditionSeconds, "Dropped Network Packet");
    if (length >= wordOffset + 2 && (ReadLE16(data + wordOffset) & kFragmentLast) != 0) {
      assembler->Finish();
      assembler->Reset();
    }
    return;
  }
  const uint16_t word = ReadLE16(data + wordOffset);
  const int32_t index = word & (grayscale ? kGrayscaleFragmentIndexMask : kFragmentIndexMask);
  const bool last = (word & kFragmentLast) != 0;

  bool accepted;
  if (index == 0) {
    // The first fragment starts the frame whole, header included; it must
    // hold the frame's whole header.
    accepted = length >= firstHeaderBytes ? assembler->Append(0, data, length, ticks)
                                          : assembler->Append(-1, nullptr, 0, ticks);
  } else {
    const int32_t payload = length - payloadOffset;
    accepted = payload > 0 ? assembler->Append(index, data + payloadOffset, payload, ticks)
                           : !assembler->Broken();
  }
  if (!accepted) {
    Health().Report(kConditionDroppedPacket, kConditionSeconds, "Dropped Network Packet");
  }
  if (last) {
    if (assembler->Finish() && assembler->Used() > 0) {
      ProcessFramePacket(assembler->Buffer(), assembler->Used(), assembler->FirstTicks(),
                         assembler->LastTicks());
    }
    assembler->Reset();
  }
}

// ------------------------------------------------------------------ frames

std::shared_ptr<Frame> CameraRev11::TakeFrameDroppingStale() {
  std::shared_ptr<Frame> frame = TakeFrame();
  if (!frame) {
    DiscardQueuedFrames();
    frame = TakeFrame();
  }
  return frame;
}

void CameraRev11::DeliverDatagramFrame(std::shared_ptr<Frame> frame, const uint8_t* data,
                                       int32_t length, uint64_t firstTicks, uint64_t lastTicks,
                                       bool keepPayload) {
  frame->SetArrivalTicks(firstTicks, lastTicks);
  frame->Finish(*this);
  NotifyFrameBuilt(*frame);
  if (!ShouldDeliverFrame(*frame)) {
    return;
  }
  if (mKeepRawPackets.load()) {
    frame->StoreCompressed(data, length);
  } else if (!keepPayload) {
    frame->StoreCompressed(nullptr, 0);
  }
  DeliverFrame(frame);
}

void CameraRev11::ProcessFramePacket(const uint8_t* data, int32_t length, uint64_t firstTicks,
                                     uint64_t lastTicks) {
  Health().Report(kConditionReceiving, kNetworkHeartbeatSeconds, "Receiving Frame Data");
  if (!IsStarted() || data == nullptr || length < 2) {
    return;
  }
  if (mHadFrame && mSinceLastFrame.Seconds() > kStaleQueueSeconds) {
    DiscardQueuedFrames();
  }
  mSinceLastFrame.Restart();
  mHadFrame = true;
  CountPacket(length);
  RestartFrameTimer();

  std::shared_ptr<Frame> frame = TakeFrame();
  if (!frame) {
    return;
  }
  const uint16_t type = ReadLE16(data);
  switch (type) {
    case kFrameSegments:
      DecodeSegmentPacket(*frame, data, length);
      break;
    case kFrameGrayscale:
      DecodeGrayscalePacket(*frame, data, length);
      break;
    case kFramePrecision:
      DecodePrecisionPacket(*frame, data, length);
      break;
    case kFrameMJPEG:
      DecodeMJPEGPacket(*frame, data, length);
      break;
    case kFrameObjects:
      DecodeObjectPacket(*frame, data, length);
      break;
    case kFrameVideo:
      DecodeVideoPacket(*frame, data, length);
      break;
    case kFrameLabelledObjects:
      DecodeObjectPacketWithExtras(*frame, data, length);
      break;
    default:
      // No decoder: an undecoded frame, which is not delivered.
      frame->Reset(*this, false);
      frame->SetVideoMode(Frame::kModeNotDecoded);
      frame->SetCorrupt(true);
      break;
  }
  const bool keptForLater = DecompressOnDemand() &&
                            (type == kFrameGrayscale || type == kFrameMJPEG || type == kFrameVideo);
  DeliverDatagramFrame(std::move(frame), data, length, firstTicks, lastTicks, keptForLater);
}

bool CameraRev11::ReadWindow(Frame& frame, const uint8_t* data, float scale, int decimation) {
  const int left = ReadLE16(data + kFrameWindowOffset);
  const int top = ReadLE16(data + kFrameWindowOffset + 2);
  const int right = ReadLE16(data + kFrameWindowOffset + 4);
  const int bottom = ReadLE16(data + kFrameWindowOffset + 6);
  // The window must lie on the sensor before it sizes or indexes an image.
  if (left > right || top > bottom || right >= ImagerWidth() || bottom >= ImagerHeight()) {
    frame.SetCorrupt(true);
    return false;
  }
  if (decimation <= 1) {
    frame.SetWindow(left, top, right, bottom, scale);
  } else {
    const int width = (right - left + 1) / decimation;
    const int height = (bottom - top + 1) / decimation;
    // A window smaller than the decimation factor leaves no picture.
    if (width < 1 || height < 1) {
      frame.SetCorrupt(true);
      return false;
    }
    frame.SetWindow(left / decimation, top / decimation, left / decimation + width - 1,
                    top / decimation + height - 1, scale);
  }
  return true;
}

void CameraRev11::ParseFrameHeader(Frame& frame, const uint8_t* data, int32_t /*length*/, int mode,
                                   bool setWindow) {
  frame.Reset(*this, false);
  frame.SetVideoMode(mode);
  frame.SetFrameID(ReadLE32(data + kFrameCounterOffset) + static_cast<uint32_t>(FrameIDOffset()));
  if (setWindow) {
    ReadWindow(frame, data, 1.0f, 1);
  }
  const uint64_t stamp = (static_cast<uint64_t>(ReadLE32(data + kFrameTimeHighOffset)) << 32) |
                         ReadLE32(data + kFrameTimeLowOffset);
  const bool valid = (ReadLE16(data + kFragmentWordOffset) & kFrameTimeValid) != 0;
  frame.SetHardwareTime(stamp, static_cast<int32_t>(ReadLE32(data + kFrameTimeInfoOffset)), valid);
}

namespace {

// A frame too short for its header: reset, marked corrupt, nothing read.
void MarkShort(Frame& frame, const Camera& camera, int mode) {
  frame.Reset(camera, false);
  frame.SetVideoMode(mode);
  frame.SetCorrupt(true);
}

}  // namespace

void CameraRev11::DecodeSegmentPacket(Frame& frame, const uint8_t* data, int32_t length) {
  if (length < kFrameHeaderBytes) {
    MarkShort(frame, *this, 0);
    return;
  }
  ParseFrameHeader(frame, data, length, 0, true);
  if (frame.IsCorrupt()) {
    return;
  }
  ParseSegments(frame, data + kFrameHeaderBytes, length - kFrameHeaderBytes);
}

void CameraRev11::ParseSegments(Frame& frame, const uint8_t* words, int32_t length) {
  // Segment columns are sensor columns: a run is kept when it ends within
  // the current window's right edge.
  const int windowRight = CurrentWindow().Right;
  const int32_t count = length / 2;
  int32_t stored = 0;
  int row = 0;
  for (int32_t w = 0; w < count; ++w) {
    const uint16_t word = ReadLE16(words + 2 * w);
    if ((word & kSegmentRowWord) != 0) {
      row = word & 0x7FFF;
      continue;
    }
    if (w + 1 >= count) {
      break;  // a start word with no end word ends the walk
    }
    const uint16_t end = ReadLE16(words + 2 * (w + 1));
    ++w;
    // Runs beyond the window, or ending before they start, are dropped.
    if (end > windowRight || end < word) {
      continue;
    }
    if (stored >= Frame::kMaxSegments) {
      Health().Report(kConditionSegmentOverflow, kConditionSeconds, "cSegment Overflow");
      break;
    }
    frame.Segment(stored++).Init(row, word, end);
    if (stored == Frame::kMaxSegments) {
      Health().Report(kConditionSegmentOverflow, kConditionSeconds, "cSegment Overflow");
      break;
    }
  }
  frame.SetSegmentCount(stored);
  frame.AggregateSegments(&Health());
  frame.ResolveMerges(eMomentRule::Plain);
}

void CameraRev11::DecodeGrayscalePacket(Frame& frame, const uint8_t* data, int32_t length) {
  if (length < kGrayscaleHeaderBytes) {
    MarkShort(frame, *this, 1);
    return;
  }
  frame.Reset(*this, false);
  frame.SetVideoMode(1);
  frame.SetFrameID(0);
  if (!ReadWindow(frame, data, 1.0f, 1)) {
    return;
  }
  // Colour revisions send more than one byte per pixel.
  const int64_t bytes =
      static_cast<int64_t>(frame.Width()) * frame.Height() * GrayscaleBitDepth() / 8;
  if (bytes == length - kGrayscaleHeaderBytes) {
    CopyGrayscaleImage(frame, data + kGrayscaleHeaderBytes, length - kGrayscaleHeaderBytes);
  } else {
    frame.SetCorrupt(true);
  }
}

void CameraRev11::CopyGrayscaleImage(Frame& frame, const uint8_t* pixels, int32_t length) {
  frame.AllocateImage(length, false);
  frame.CopyImage(pixels);
}

void CameraRev11::DecodePrecisionPacket(Frame& frame, const uint8_t* data, int32_t length) {
  // The window the frame's image and raw runs belong to, before the reset.
  const int oldLeft = frame.Left();
  const int oldTop = frame.Top();
  const int oldWidth = frame.Width();
  const int oldHeight = frame.Height();
  // Fast clear: zero only the previous runs, those wholly in the image. It
  // vouches for a clear image only when the previous frame recorded every run
  // it wrote (a full record may have left runs out) and nothing since has
  // written the image; otherwise the image is cleared whole below.
  bool cleared = false;
  if (frame.VideoMode() == 4 && !frame.IsCorrupt() && frame.Image() != nullptr &&
      frame.PrecisionSegmentCount() < static_cast<uint32_t>(Frame::kMaxPrecisionSegments) &&
      static_cast<int64_t>(oldWidth) * oldHeight == frame.ImageSize()) {
    uint8_t* image = frame.Image();
    for (uint32_t j = 0; j < frame.PrecisionSegmentCount(); ++j) {
      const Segment& run = frame.PrecisionSegment(static_cast<int>(j));
      const int row = run.Row - oldTop;
      const int column = run.Start - oldLeft;
      if (row >= 0 && row < oldHeight && column >= 0 && run.Length > 0 &&
          column + run.Length <= oldWidth) {
        std::memset(image + static_cast<int64_t>(row) * oldWidth + column, 0,
                    static_cast<size_t>(run.Length));
      }
    }
    cleared = true;
  }

  if (length < kPrecisionRunsOffset) {
    MarkShort(frame, *this, 4);
    return;
  }
  ParseFrameHeader(frame, data, length, 4, true);
  if (frame.IsCorrupt()) {
    return;
  }
  const int left = frame.Left();
  const int top = frame.Top();
  const int width = frame.Width();
  const int height = frame.Height();
  const int right = frame.Right();
  const int bottom = frame.Bottom();
  if (width != oldWidth || height != oldHeight || left != oldLeft || top != oldTop) {
    // Old runs carry the old geometry: the image is cleared whole.
    cleared = false;
  }
  frame.AllocateImage(width * height, false);
  frame.SetImageCleared(cleared);
  frame.ClearImage();
  uint8_t* image = frame.Image();

  const int threshold = data[kFrameHeaderBytes];
  int32_t segments = 0;
  uint32_t runs = 0;
  int32_t at = kPrecisionRunsOffset;
  bool overflow = false;
  while (!overflow && at + kMinimumRunBytes <= length) {
    const int column = ReadLE16(data + at);
    const int row = ReadLE16(data + at + 2);
    if (row < top || row > bottom || column < left || column > right) {
      break;
    }
    at += kPrecisionRunHeaderBytes;
    int32_t consumed = 0;
    int open = -1;
    int lastStored = -1;
    uint8_t* imageRow = image + static_cast<int64_t>(row - top) * width;
    for (int x = column; at < length; ++x) {
      const uint8_t v = data[at++];
      ++consumed;
      if (v == 0) {
        break;
      }
      if (x > right) {
        continue;  // consumed, neither stored nor thresholded
      }
      imageRow[x - left] = v;
      lastStored = x;
      if (v > threshold) {
        if (open < 0) {
          open = x;
        }
      } else if (open >= 0) {
        frame.Segment(segments++).Init(row, open, x - 1);
        open = -1;
        if (segments == Frame::kMaxSegments) {
          overflow = true;
          break;
        }
      }
    }
    // The raw run, as far as it was stored in the image: the fast clear of
    // the next frame then clears exactly these pixels.
    if (runs < static_cast<uint32_t>(Frame::kMaxPrecisionSegments) && consumed > 0) {
      Segment& raw = frame.PrecisionSegment(static_cast<int>(runs++));
      raw.Row = static_cast<int16_t>(row);
      raw.Start = static_cast<int16_t>(column);
      raw.Length = static_cast<int16_t>(std::min(consumed, right - column + 1));
    }
    if (!overflow && open >= 0 && lastStored >= open) {
      frame.Segment(segments++).Init(row, open, lastStored);
      overflow = segments == Frame::kMaxSegments;
    }
    if (overflow) {
      Health().Report(kConditionSegmentOverflow, kConditionSeconds, "cSegment Overflow");
    }
  }
  frame.SetSegmentCount(segments);
  frame.SetPrecisionSegmentCount(runs);
  frame.SetImageCleared(false);
  frame.AggregateSegments(&Health());
  frame.ResolveMerges(eMomentRule::Plain);

  // Centroid refinement: an intensity-weighted mean over each small object's
  // neighbourhood.
  const std::array<int32_t, 256>& weights = PrecisionWeights();
  int refined = 0;
  for (uint32_t k = 0; k < frame.ObjectCount() && refined < kMaxRefinedObjects; ++k) {
    Object& object = frame.Object(static_cast<int>(k));
    if (!(object.Area() < kMaxRefinedArea)) {
      continue;
    }
    ++refined;
    const int x0 = std::max(object.Left() - 2, left + 2);
    const int x1 = std::min(object.Right() + 3, right - 2);
    const int y0 = std::max(object.Top() - 2, top + 2);
    const int y1 = std::min(object.Bottom() + 3, bottom - 2);
    int64_t sx = 0;
    int64_t sy = 0;
    int64_t sw = 0;
    auto pixel = [&](int x, int y) {
      return image[static_cast<int64_t>(y - top) * width + (x - left)];
    };
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const int v = pixel(x, y);
        const int32_t w = weights[static_cast<size_t>(v)];
        bool counts = v == 0 || v > threshold;
        for (int ny = y - 2; !counts && ny <= y + 2; ++ny) {
          for (int nx = x - 2; nx <= x + 2; ++nx) {
            if (pixel(nx, ny) >= threshold) {
              counts = true;
              break;
            }
          }
        }
        if (counts) {
          sx += static_cast<int64_t>(x) * w;
          sy += static_cast<int64_t>(y) * w;
          sw += w;
        }
      }
    }
    // An object whose box holds no weight (one at the window's edge, whose
    // box leaves out its own pixels) keeps its moments from the segments.
    if (sw > 0) {
      object.SetWeightedMoments(sx, sy, sw);
    }
  }
}

void CameraRev11::DecodeMJPEGPacket(Frame& frame, const uint8_t* data, int32_t length) {
  if (length < kMJPEGDataOffset) {
    MarkShort(frame, *this, 6);
    return;
  }
  frame.Reset(*this, false);
  frame.SetVideoMode(6);
  frame.SetFrameID(ReadLE32(data + kFrameCounterOffset) + static_cast<uint32_t>(FrameIDOffset()));
  const uint64_t stamp = (static_cast<uint64_t>(ReadLE32(data + kFrameTimeHighOffset)) << 32) |
                         ReadLE32(data + kFrameTimeLowOffset);
  const uint16_t word = ReadLE16(data + kFragmentWordOffset);
  frame.SetHardwareTime(stamp, static_cast<int32_t>(ReadLE32(data + kFrameTimeInfoOffset)),
                        (word & kFrameTimeValid) != 0);
  static constexpr int kQualities[4] = {25, 50, 75, 100};
  const uint8_t quality = data[kMJPEGQualityOffset];
  if (quality < 4) {
    frame.SetMJPEGQuality(kQualities[quality]);
  }
  const int decimation = std::max(MJPEGDecimation((word & kFrameTimeValid) != 0), 1);
  if (!ReadWindow(frame, data, static_cast<float>(decimation), decimation)) {
    return;
  }
  frame.AllocateImage(frame.Width() * frame.Height(), false);
  if (DecompressOnDemand()) {
    frame.StoreCompressed(data, length);
    return;
  }
  DecompressScan(data + kMJPEGDataOffset, length - kMJPEGDataOffset, frame);
}

void CameraRev11::DecompressMJPEG(Frame& frame) {
  if (frame.VideoMode() != 6 || frame.CompressedSize() <= kMJPEGDataOffset) {
    return;
  }
  DecompressScan(frame.CompressedData() + kMJPEGDataOffset,
                 frame.CompressedSize() - kMJPEGDataOffset, frame);
}

void CameraRev11::DecompressScan(const uint8_t* jpeg, int32_t bytes, Frame& frame) {
  if (DecompressWithModules(jpeg, bytes, frame, frame.Width(), frame.Height())) {
    return;
  }
  std::lock_guard<std::mutex> lock(mMJPEGLock);
  mMJPEG.Decompress(*this, jpeg, bytes, frame, frame.Width(), frame.Height());
}

void CameraRev11::DecodeObjectPacket(Frame& frame, const uint8_t* data, int32_t length) {
  if (length < kFrameHeaderBytes) {
    MarkShort(frame, *this, 2);
    return;
  }
  ParseFrameHeader(frame, data, length, 2, true);
  if (frame.IsCorrupt()) {
    return;
  }
  ParseObjects(frame, data + kFrameHeaderBytes, length - kFrameHeaderBytes);
}

namespace {

// Walks the valid object records (brightness sum above 254, finite
// position), at most the frame's capacity; visit(index, record).
template <typename Visit>
uint32_t ForEachValidRecord(const uint8_t* records, int32_t length, Visit visit) {
  const int32_t count = std::min(length / kObjectRecordBytes, Frame::kMaxObjects);
  uint32_t made = 0;
  for (int32_t r = 0; r < count; ++r) {
    const uint8_t* record = records + static_cast<int64_t>(r) * kObjectRecordBytes;
    const int32_t brightness = static_cast<int32_t>(ReadLE32(record + 12));
    const float x = ReadFloat(record);
    const float y = ReadFloat(record + 4);
    if (brightness < kObjectMinimumBrightness || !std::isfinite(x) || !std::isfinite(y)) {
      continue;
    }
    visit(made++, record, x, y, brightness);
  }
  return made;
}

float RoundnessOf(const uint8_t* record) {
  const float roundness = ReadFloat(record + 8);
  return std::isfinite(roundness) ? std::clamp(roundness, 0.0f, 1.0f) : 0.0f;
}

constexpr int kRecordScale = 512;

}  // namespace

void CameraRev11::ParseObjects(Frame& frame, const uint8_t* records, int32_t length) {
  const uint32_t made = ForEachValidRecord(
      records, length, [&](uint32_t index, const uint8_t* record, float x, float y, int32_t b) {
        Object& object = frame.Object(static_cast<int>(index));
        object.Init();
        object.SetPosition(x, y, static_cast<float>(b) / 255.0f, kRecordScale);
        object.SetRoundness(RoundnessOf(record));
      });
  frame.SetObjectCount(made);
}

void CameraRev11::DecodeObjectPacketWithExtras(Frame& frame, const uint8_t* data, int32_t length) {
  DecodeObjectPacket(frame, data, length);
  if (!frame.IsCorrupt() && length >= kFrameHeaderBytes) {
    ParseExtraObjects(frame, data + kFrameHeaderBytes, length - kFrameHeaderBytes);
  }
}

void CameraRev11::ParseExtraObjects(Frame& frame, const uint8_t* records, int32_t length) {
  ForEachValidRecord(
      records, length, [&](uint32_t index, const uint8_t* record, float x, float y, int32_t) {
        if (index >= frame.ObjectCount()) {
          return;
        }
        const uint32_t area = ReadLE32(record + 16);
        Object& object = frame.Object(static_cast<int>(index));
        object.SetPosition(x, y, static_cast<float>(area & 0xFFFFFF) / 255.0f, kRecordScale);
        object.SetRoundness(RoundnessOf(record));
        object.SetLabel(static_cast<uint8_t>(area >> 24));
      });
}

void CameraRev11::DecodeVideoPacket(Frame& frame, const uint8_t* data, int32_t length) {
  if (length < kFrameHeaderBytes) {
    MarkShort(frame, *this, 9);
    return;
  }
  ParseFrameHeader(frame, data, length, 9, true);
  if (frame.IsCorrupt()) {
    return;
  }
  frame.AllocateImage(ImagerWidth() * ImagerHeight() * 3, true);
  if (DecompressOnDemand()) {
    frame.StoreCompressed(data, length);
  }
}

}  // namespace CameraLibrary
