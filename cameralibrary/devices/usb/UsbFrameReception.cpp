/*
 * Turns USB transfers into delivered frames for each packet layout. ProcessFramePacket serves the
 * checked layouts: under the camera's decoding lock it takes a pooled frame, validates the packet
 * through the camera's CheckPacketCRC slot (for the default camera this reaches CheckPacket),
 * reads the type and hands the packet to the camera's virtual decode slot, then finishes, filters
 * and delivers the frame, or marks it corrupt. DecodeHeader is the common first step for a
 * decoder: it resets the frame, sets its mode and ID, and finds the payload. ProcessChunkTransfer
 * fills one frame across several transfers until an all-zero entry ends it.
 */
#include "cameralibrary/devices/usb/UsbFrameReception.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/devices/usb/UsbPayloadDecoder.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/frames/Frame.h"

namespace CameraLibrary {

using namespace UsbProtocol;

sUsbPayload UsbPacketPayload(eUsbFrameFormat format, const uint8_t* packet, int32_t length) {
  if (packet == nullptr) {
    return {};
  }
  switch (format) {
    case eUsbFrameFormat::FooterChecked:
      // A packet exactly as long as the overhead gives an empty payload at the offset; a shorter
      // one gives {null, 0}.
      if (length >= FooterChecked::kOverheadBytes) {
        return {packet + FooterChecked::kPayloadOffset, length - FooterChecked::kOverheadBytes};
      }
      return {};
    case eUsbFrameFormat::LongHeader:
    case eUsbFrameFormat::LongHeader21:
      if (length >= LongHeader::kOverheadBytes) {
        return {packet + LongHeader::kPayloadOffset, length - LongHeader::kOverheadBytes};
      }
      return {};
    case eUsbFrameFormat::Compact:
      if (length >= Compact::kOverheadBytes) {
        return {packet + Compact::kPayloadOffset, length - Compact::kOverheadBytes};
      }
      return {};
    case eUsbFrameFormat::ChunkStream:
      // The chunk stream has no framing: the whole transfer is the payload, and a negative length
      // becomes 0.
      return {packet, std::max(length, 0)};
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

namespace {

// Most significant byte first; the caller must have four readable bytes at this pointer.
uint32_t BigEndian32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// The length trailer of the last four bytes, plus the bytes it does not
// count, equals the packet length (compared wide, so that no trailer value
// wraps onto a valid length).
bool TrailerMatches(const uint8_t* packet, int32_t length, int uncounted) {
  // Example: a trailer of 0xFFFFFFFF plus 5 uncounted bytes gives 4294967300 here, which no int32
  // length equals; in 32-bit arithmetic the sum would wrap to 4.
  const int64_t trailer = BigEndian32(packet + length - 4);
  return trailer + uncounted == length;
}

bool IsMJPEGType(int type) {
  // Used to decide whether a frame keeps its compressed payload for later decompression.
  return type == kTypeMJPEG || type == kTypeMJPEGAlternate;
}

// Passes the packet to the decoder of its type. False when the type has no
// decoder here or the decoder left the frame undecoded (video mode 100):
// the frame then goes back to the pool and nothing is delivered.
bool Dispatch(cUsbCamera& camera, eUsbFrameFormat format, Frame& frame, int type,
              const uint8_t* packet, int32_t length) {
  // The compact layout accepts a different set of types: it has no plain grayscale, objects or
  // MJPEG, but it is the only layout with weighted segments. The alternate MJPEG type is accepted
  // only on LongHeader21.
  const bool compact = format == eUsbFrameFormat::Compact;
  using Decoder = void (cCameraDevice::*)(Frame&, const uint8_t*, int32_t);
  Decoder decoder = nullptr;
  switch (type) {
    case kTypeSegments:
      decoder = &cCameraDevice::DecodeSegmentPacket;
      break;
    case kTypeGrayscale:
      decoder = compact ? nullptr : &cCameraDevice::DecodeGrayscalePacket;
      break;
    case kTypeObjects:
      decoder = compact ? nullptr : &cCameraDevice::DecodeObjectPacket;
      break;
    case kTypeInterleavedGrayscale:
      decoder = &cCameraDevice::DecodeMode3Packet;
      break;
    case kTypePrecision:
      decoder = &cCameraDevice::DecodePrecisionPacket;
      break;
    case kTypeWeightedSegments:
      decoder = compact ? &cCameraDevice::DecodeMode5Packet : nullptr;
      break;
    case kTypeMJPEG:
      decoder = compact ? nullptr : &cCameraDevice::DecodeMJPEGPacket;
      break;
    case kTypeMJPEGAlternate:
      decoder =
          format == eUsbFrameFormat::LongHeader21 ? &cCameraDevice::DecodeMJPEGPacket : nullptr;
      break;
    default:
      break;
  }
  if (decoder == nullptr) {
    return false;
  }
  // A decoder that does nothing with the packet leaves this mark; the
  // precision decoder reads the frame's previous mode first, and always
  // decodes.
  if (type != kTypePrecision) {
    frame.SetVideoMode(kModeNotDecoded);
  }
  (camera.*decoder)(frame, packet, length);
  if (frame.VideoMode() == kModeNotDecoded) {
    return false;
  }
  // Alternate MJPEG frames are relabelled after decoding, so consumers see one MJPEG mode for both
  // types.
  if (type == kTypeMJPEGAlternate) {
    frame.SetVideoMode(kModeMJPEG);
  }
  return true;
}

// Keeps a copy of the packet in the frame when the camera keeps raw
// packets, showing the bytes a decoder declared unread as zeros.
void StoreRawPacket(Frame& frame, const uint8_t* packet, int32_t length, int32_t zerosFrom,
                    int32_t zerosTo) {
  // Example: length 100, from 90, to 120 gives zeros over bytes 90 to 99. When from and to are
  // equal, the packet is stored unmodified and no copy is made.
  zerosFrom = std::clamp(zerosFrom, 0, length);
  zerosTo = std::clamp(zerosTo, zerosFrom, length);
  if (zerosFrom == zerosTo) {
    frame.StoreCompressed(packet, length);
    return;
  }
  // One buffer per thread is reused across packets. The caller's packet bytes are never altered.
  thread_local std::vector<uint8_t> copy;
  copy.assign(packet, packet + length);
  std::fill(copy.begin() + zerosFrom, copy.begin() + zerosTo, 0);
  frame.StoreCompressed(copy.data(), length);
}

}  // namespace

// ------------------------------------------------------------------ checked layouts

void cUsbFrameReception::ProcessFramePacket(cUsbCamera& camera, eUsbFrameFormat format,
                                            const uint8_t* packet, int32_t length,
                                            uint64_t arrivalTicks, uint64_t arrivalTicks2) {
  // Reported before the started check, so the health state sees traffic even while packets are
  // being discarded.
  camera.Health().Report(Health::kReceiving, Health::kReceivingSeconds, "Receiving Frame Data");
  if (!camera.IsStarted()) {
    return;
  }
  // A null or negative-length packet is treated as empty, so it fails validation and becomes a
  // corrupt frame.
  if (packet == nullptr || length < 0) {
    length = 0;
  }
  // Held until return. The two pipe readers therefore never interleave decoding, delivery or the
  // per-camera fields. The mutex is recursive, so a call made under it that locks again, as
  // ReportCameraID does, does not deadlock.
  std::lock_guard<std::recursive_mutex> lock(camera.mDecodingLock);
  const bool compact = format == eUsbFrameFormat::Compact;
  if (!compact) {
    camera.CountPacket(length);
  }
  if (format == eUsbFrameFormat::LongHeader21 &&
      camera.SecondsSinceLastPacket() > Health::kStaleFrameGapSeconds) {
    camera.DiscardQueuedFrames();
  }
  camera.RestartFrameTimer();
  // A decoder (the precision one) may set this range during Dispatch. StoreRawPacket reads it
  // after delivery filtering, so stale bounds from the previous packet must not survive.
  camera.mKeptPacketZerosFrom = 0;
  camera.mKeptPacketZerosTo = 0;

  std::shared_ptr<Frame> frame = camera.TakeFrame();
  if (!frame) {
    // The packet is lost without a frame.
    return;  // reported by TakeFrame; the packet is lost
  }

  // The check runs only on packets long enough to hold what it reads.
  const int minimum = compact ? Compact::kOverheadBytes : FooterChecked::kOverheadBytes;
  const bool valid = length >= minimum && camera.CheckPacketCRC(packet, length);
  int type = -1;
  bool decoded = false;
  if (valid) {
    // The compact layout has a whole type byte; the other layouts take the masked bits of byte 1.
    type = compact ? packet[Compact::kTypeByte] : (packet[1] & kPacketTypeMask);
    if (format == eUsbFrameFormat::LongHeader21) {
      const bool toggle = (packet[LongHeader::kSyncByte] & LongHeader::kSyncToggleBit) != 0;
      // Notifies only on a rising edge. Example: toggle bits 0,1,1,0,1 notify twice.
      if (toggle != camera.mSyncToggle && toggle) {
        camera.NotifySyncToggle();
      }
      camera.mSyncToggle = toggle;
    }
    decoded = Dispatch(camera, format, *frame, type, packet, length);
  }
  // Any other compact packet, an invalid one included (type -1), discards the accumulated
  // interleaved image, so a partial image never continues across a foreign packet. Assigning a new
  // vector also releases the memory.
  if (compact && type != kTypeInterleavedGrayscale) {
    camera.mInterleavedImage = std::vector<uint8_t>();
  }
  if (valid && !decoded) {
    return;  // dropped: the frame goes back to the pool
  }
  // An invalid packet is still finished and offered for delivery as a corrupt frame, so consumers
  // see the loss. The not-decoded mode is set only when at least four bytes arrived; otherwise the
  // mode is whatever Reset leaves.
  if (!valid) {
    camera.Health().Report(Health::kInvalidPacket, Health::kConditionSeconds,
                           "Invalid Packet Received");
    frame->Reset(camera, false);
    if (length >= 4) {
      frame->SetVideoMode(kModeNotDecoded);
    }
    frame->SetCorrupt(true);
  }

  frame->SetArrivalTicks(arrivalTicks, arrivalTicks2);
  frame->Finish(camera);
  camera.NotifyFrameBuilt(*frame);
  if (!camera.ShouldDeliverFrame(*frame)) {
    return;
  }
  // A raw copy takes precedence. Otherwise, MJPEG frames of a camera that decompresses on demand
  // keep what the decoder stored for DecompressMJPEG, and every other frame has its compressed
  // storage cleared.
  if (camera.mKeepRawPackets.load()) {
    StoreRawPacket(*frame, packet, length, camera.mKeptPacketZerosFrom, camera.mKeptPacketZerosTo);
  } else if (!(IsMJPEGType(type) && camera.DecompressOnDemand())) {
    frame->StoreCompressed(nullptr, 0);
  }
  camera.DeliverFrame(frame);
}

bool cUsbFrameReception::CheckPacket(cUsbCamera& camera, eUsbFrameFormat format,
                                     const uint8_t* packet, int32_t length) {
  // Chunk-stream transfers carry no checks and are always accepted.
  if (format == eUsbFrameFormat::ChunkStream) {
    return true;
  }
  // Every checked layout reads its first four bytes and four bytes at the
  // end (footer or trailer).
  if (packet == nullptr || length < 8) {
    return false;
  }
  const int32_t L = length;
  switch (format) {
    case eUsbFrameFormat::FooterChecked: {
      using namespace FooterChecked;
      // The header check byte must equal the XOR of the first byte, the type byte, the frame
      // counter byte and the seed.
      if (packet[kHeaderCheckByte] !=
          (packet[0] ^ packet[kTypeByte] ^ packet[kFrameCounterByte] ^ kHeaderCheckSeed)) {
        camera.Health().Report(Health::kHeaderCheckFail, Health::kConditionSeconds,
                               "Packet Header CRC Fail");
        return false;
      }
      // The footer check is skipped when the type byte has kFooterCheckOffBit set.
      if ((packet[kTypeByte] & kFooterCheckOffBit) == 0 &&
          packet[L - kFooterCheck] != (packet[L - kFooterDataC] ^ packet[L - kFooterDataB] ^
                                       packet[L - kFooterDataA] ^ kFooterCheckSeed)) {
        camera.Health().Report(Health::kFooterOrLengthFail, Health::kConditionSeconds,
                               "Packet Footer CRC Fail");
        return false;
      }
      return true;
    }
    case eUsbFrameFormat::LongHeader:
    case eUsbFrameFormat::LongHeader21: {
      uint8_t check = kHeaderCheckSeed;
      // The long header check is the seed XORed with every byte before the check byte.
      for (int i = 0; i < LongHeader::kHeaderCheckByte; ++i) {
        check ^= packet[i];
      }
      if (packet[LongHeader::kHeaderCheckByte] != check) {
        camera.Health().Report(Health::kHeaderCheckFail, Health::kConditionSeconds,
                               "Packet Header CRC Fail");
        return false;
      }
      // The trailer counts every byte except the kTrailerBytes it excludes.
      if (!TrailerMatches(packet, L, LongHeader::kTrailerBytes)) {
        camera.Health().Report(Health::kFooterOrLengthFail, Health::kConditionSeconds,
                               "Packet Length Fail");
        return false;
      }
      return true;
    }
    case eUsbFrameFormat::Compact:
      // Unlike the other layouts, the compact layout fails without a health report. Since the
      // trailer plus all overhead bytes must equal the length, the trailer holds the payload
      // length.
      return packet[Compact::kHeaderCheckByte] ==
                 (packet[0] ^ packet[1] ^ packet[Compact::kTypeByte] ^ kHeaderCheckSeed) &&
             TrailerMatches(packet, L, Compact::kOverheadBytes);
    case eUsbFrameFormat::ChunkStream:
      break;
  }
  // Reached only for a value outside the listed enumerators.
  return true;
}

int cUsbFrameReception::LongHeaderFrameIDOffset(int frameRate) {
  // The offset is chosen by rate band: below kSlowRateBelow it is the slow offset, below
  // kMediumRateBelow the medium one, and at higher rates 0.
  if (frameRate < LongHeader::kSlowRateBelow) {
    return LongHeader::kSlowRateOffset;
  }
  if (frameRate < LongHeader::kMediumRateBelow) {
    return LongHeader::kMediumRateOffset;
  }
  return 0;
}

void cUsbFrameReception::ReportCameraID(cUsbCamera& camera, int id) {
  std::lock_guard<std::recursive_mutex> lock(camera.mDecodingLock);
  const bool known = camera.mReportedCameraIDKnown.load();
  // Only the first ID and each change produce a notice and an event; repeating the same ID is
  // silent.
  if (!known || id != camera.mReportedCameraID) {
    const std::string serial = std::to_string(camera.Serial());
    const std::string text =
        known ? "Camera #" + serial + " >> Camera ID Changed " +
                    std::to_string(camera.mReportedCameraID) + " --> " + std::to_string(id)
              : "Camera #" + serial + " >> Camera ID Initialized to: " + std::to_string(id);
    camera.OnInputNotice(reinterpret_cast<const uint8_t*>(text.c_str()),
                         static_cast<int32_t>(text.size()));
    camera.mReportedCameraID = id;
    camera.NotifyCameraEvent();
  }
  // Set after the stored ID. When Stop clears the flag from the command thread, the next report is
  // announced as an initialisation again.
  camera.mReportedCameraIDKnown.store(true);
}

uint32_t cUsbFrameReception::Counter24(const uint8_t* packet, int32_t length) {
  const int offset = LongHeader::kFrameCounterOffset;
  if (packet == nullptr || length < offset + 3) {
    return 0;
  }
  // Example: bytes 0x01 0x02 0x03 give 0x010203, which is 66051.
  return (static_cast<uint32_t>(packet[offset]) << 16) |
         (static_cast<uint32_t>(packet[offset + 1]) << 8) | packet[offset + 2];
}

sUsbPayload cUsbFrameReception::DecodeHeader(cUsbCamera& camera, Frame& frame,
                                             eUsbFrameFormat format, const uint8_t* packet,
                                             int32_t length, int videoMode) {
  if (packet == nullptr || length < 0) {
    length = 0;
  }
  const bool longHeader =
      format == eUsbFrameFormat::LongHeader || format == eUsbFrameFormat::LongHeader21;
  // The camera ID is taken only when the packet reaches its byte.
  if (longHeader && length > LongHeader::kCameraIDByte) {
    camera.SetCameraID(packet[LongHeader::kCameraIDByte]);
  }
  frame.Reset(camera, false);
  frame.SetVideoMode(videoMode);
  uint32_t id = 0;
  switch (format) {
    case eUsbFrameFormat::FooterChecked:
      // The single-byte counter of layouts 1 and 3 gives IDs from 0 to 255; a packet too short to
      // hold it gets ID 0.
      id = length > FooterChecked::kFrameCounterByte ? packet[FooterChecked::kFrameCounterByte] : 0;
      break;
    case eUsbFrameFormat::LongHeader:
    case eUsbFrameFormat::LongHeader21:
      // Long headers add the camera's FrameIDOffset to the 24-bit counter, in unsigned 32-bit
      // arithmetic.
      id = Counter24(packet, length) + static_cast<uint32_t>(camera.FrameIDOffset());
      break;
    case eUsbFrameFormat::Compact:
      id = length > Compact::kFrameCounterByte ? packet[Compact::kFrameCounterByte] : 0;
      break;
    // The chunk stream numbers its frames in ProcessChunkTransfer, so its ID here stays 0.
    case eUsbFrameFormat::ChunkStream:
      break;
  }
  frame.SetFrameID(id);
  return UsbPacketPayload(format, packet, length);
}

// ------------------------------------------------------------------ chunk stream

void cUsbFrameReception::ProcessChunkTransfer(cUsbCamera& camera, const uint8_t* data,
                                              int32_t length, uint64_t arrivalTicks,
                                              uint64_t arrivalTicks2) {
  camera.Health().Report(Health::kReceiving, Health::kReceivingSeconds, "Receiving Frame Data");
  if (!camera.IsStarted()) {
    return;
  }
  if (data == nullptr || length < 0) {
    length = 0;
  }
  std::lock_guard<std::recursive_mutex> lock(camera.mDecodingLock);
  camera.RestartFrameTimer();
  // A reference to the camera's member, so the frame being filled persists between transfers and
  // startFrame replaces it in place.
  std::shared_ptr<Frame>& frame = camera.mChunkFrame;
  // Takes the next frame of the stream from the pool; false when the pool
  // is exhausted (TakeFrame has reported it).
  auto startFrame = [&camera, &frame] {
    frame = camera.TakeFrame();
    if (!frame) {
      return false;
    }
    frame->Reset(camera, false);
    frame->SetVideoMode(kModeSegments);
    // The counter is a uint8_t, so the first frame gets ID 1, and after 255 the next ID is 0.
    frame->SetFrameID(++camera.mChunkFrameCounter);
    return true;
  };
  // A frame left unfinished by an earlier transfer is continued.
  if (!frame && !startFrame()) {
    return;
  }
  // A short transfer empties the current frame but keeps its ID and marks it corrupt. It stays the
  // stream's frame, so later transfers keep filling it and its end entry finishes it.
  if (length <= ChunkStream::kShortTransferBytes) {
    camera.Health().Report(Health::kInvalidPacket, Health::kConditionSeconds,
                           "Invalid Packet Received");
    const uint32_t id = frame->FrameID();
    frame->Reset(camera, false);
    frame->SetFrameID(id);
    frame->SetCorrupt(true);
    return;
  }
  frame->SetArrivalTicks(arrivalTicks, arrivalTicks2);
  // Each transfer overwrites the timestamp, so a frame spanning transfers carries the time of the
  // latest one.
  frame->SetTimeStamp(camera.ManagerClockNow());

  for (int32_t chunk = 0; chunk < length; chunk += ChunkStream::kChunkBytes) {
    const uint8_t* bytes = data + chunk;
    // The last chunk may be partial; present is the byte count actually received in it.
    const int32_t present = std::min(ChunkStream::kChunkBytes, length - chunk);
    // The count byte is read as signed, so values of 128 and above are negative and yield no
    // entries. A count of 2 + 3×kSegmentEntryBytes gives three entries.
    const int count = static_cast<int8_t>(bytes[ChunkStream::kCountByte]);
    int entries = count >= ChunkStream::kMinimumCount ? (count - 2) / kSegmentEntryBytes : 0;
    // Entries never reach past the chunk or the transfer.
    entries = std::min(entries, (present - ChunkStream::kEntriesOffset) / kSegmentEntryBytes);
    for (int e = 0; e < entries; ++e) {
      const uint8_t* entry = bytes + ChunkStream::kEntriesOffset + e * kSegmentEntryBytes;
      // An all-zero entry ends the frame. A kept raw copy is the whole current transfer, which can
      // hold entries of the neighbouring frames.
      if ((entry[0] | entry[1] | entry[2] | entry[3]) == 0) {
        Frame& done = *frame;
        done.AggregateSegments(&camera.Health());
        done.ResolveMerges(eMomentRule::Plain);
        done.SetArrivalTicks(arrivalTicks, arrivalTicks2);
        done.Finish(camera);
        camera.NotifyFrameBuilt(done);
        if (camera.ShouldDeliverFrame(done)) {
          if (camera.mKeepRawPackets.load()) {
            done.StoreCompressed(data, length);
          } else {
            done.StoreCompressed(nullptr, 0);
          }
          camera.DeliverFrame(frame);
        }
        // The stream drops the finished frame and starts the next one, stamped with this
        // transfer's arrival.
        frame.reset();
        if (!startFrame()) {
          // With the pool empty, the rest of this transfer is dropped; the next transfer retries
          // through the check on the missing frame.
          return;
        }
        frame->SetArrivalTicks(arrivalTicks, arrivalTicks2);
        continue;
      }
      const int stored = frame->SegmentCount();
      if (stored >= Frame::kMaxSegments) {
        continue;  // a full frame ignores entries until its end entry
      }
      Segment& segment = frame->Segment(stored);
      if (!cUsbPayloadDecoder::DecodeSegmentEntry(eUsbFrameFormat::ChunkStream, entry, 0, 0,
                                                  segment)) {
        continue;
      }
      frame->SetSegmentCount(stored + 1);
      // Reported once, when the last slot fills; later entries are dropped silently by the check
      // above.
      if (stored + 1 == Frame::kMaxSegments) {
        camera.Health().Report(Health::kSegmentOverflow, Health::kConditionSeconds,
                               "cSegment Overflow");
      }
    }
  }
}

}  // namespace CameraLibrary
