/*
 * Drives a base unit that relays orientation samples and sends one timing datagram per frame.
 * Bring-up goes from a status reply, which records whether the firmware must go up and queues a
 * load command, to LoadFirmware, which uploads or keeps the image, waits for acknowledgements,
 * sends the settings and marks the unit initialized. On the receive thread, ProcessFramePacket
 * sorts datagrams by type: sample datagrams are decoded into mPendingSamples, and frame datagrams
 * take a frame whose decoding moves the samples of that frame and the one before into it.
 */
#include "cameralibrary/devices/network/CameraRev38.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/network/CameraRev26.h"
#include "cameralibrary/devices/network/NetSyncProtocol.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

constexpr char kModelName[] = "Rev 38 Base Unit";
constexpr uint32_t kSerialNumberMask = 0x0FFFFFFF;
constexpr uint32_t kBaseUnitSerialBits = 0x40000000;
constexpr int kConditionReceiving = 1;
constexpr double kReceivingSeconds = 0.5;
constexpr double kDroppedSeconds = 1.0;
// Frames waiting longer than this since the previous one are stale.
constexpr double kStaleQueueSeconds = 2.0;
constexpr float kRadiansPerDegree = 0.017453292519943295f;

// Copies the little-endian word's bits into a float through memcpy, so the bit pattern is kept
// unchanged.
float ReadFloat(const uint8_t* at) {
  const uint32_t bits = ReadLE32(at);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

CameraRev38::CameraRev38() : CameraRev11(0) {
  mHardwareRevision.store(38);
  mAnnouncedRevision.store(38);
}

std::string CameraRev38::ModelName() const {
  return kModelName;
}

// ------------------------------------------------------------------ bring-up

void CameraRev38::OnStatusReply(const uint8_t* data, int32_t length) {
  const sNetworkImages images = NetworkImages(38, false);
  // A reply too short for the stamp carries none: the firmware goes up.
  const bool needed =
      data == nullptr || length < kStatusFirmwareStampOffset + kVersionStampBytes ||
      CameraRev29::StampDiffers(data + kStatusFirmwareStampOffset, images.VersionStampOffset,
                                ResourceManager::Named(images.Firmware), images.FirmwareFile);
  // A null or short reply sets the flag, and so does a stamp that differs from the firmware
  // image's. The load command is queued in every case, so LoadFirmware follows each status reply.
  mFirmwareNeeded.store(needed);
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

void CameraRev38::OnStatusReply2() {
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

void CameraRev38::LoadFirmware() {
  StoreStateQuietly(kStateLoadingFirmware);
  const sNetworkImages images = NetworkImages(38, false);
  const sUploadImage upload =
      ChooseUploadImage(ResourceManager::Named(images.Firmware), images.FirmwareFile);
  sUploadForm form;
  // Chunks go out only when the firmware is needed and an image exists; otherwise Upload still
  // runs with SendChunks false, and the log says the device's firmware is kept.
  form.SendChunks = mFirmwareNeeded.load() && !upload.Bytes.empty();
  LogMessage("%s base unit firmware (%zu bytes%s) to %s",
             form.SendChunks ? "uploading" : "keeping the device's", upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  Upload(kCommandFirmwareUpload, upload.Bytes, form);
  // A failed wait ends bring-up here: no settings are sent and the unit is never marked
  // initialized.
  if (!AwaitAcknowledgements("camera firmware upload")) {
    return;
  }
  InitializeSettings();
  if (AwaitAcknowledgements("settings")) {
    MarkInitialized();
  }
}

void CameraRev38::InitializeSettings() {
  CameraRev11::InitializeSettings();
  // Example: a serial of 0x4000007B masks to 123, is stored as 0x4000007B and names the unit "Rev
  // 38 Base Unit #123"; snprintf cuts the name to kTextCapacity.
  const uint32_t serial = Serial() & kSerialNumberMask;
  SetSerial(kBaseUnitSerialBits | serial);
  char name[kTextCapacity];
  std::snprintf(name, sizeof(name), "%s #%u", kModelName, serial);
  SetName(name);
}

// ------------------------------------------------------------------ samples and frames

void CameraRev38::SampleRotation(const uint8_t* sample, float q[4]) {
  float x = ReadFloat(sample + kSampleRotationOffset);
  float y = ReadFloat(sample + kSampleRotationOffset + 4);
  float z = ReadFloat(sample + kSampleRotationOffset + 8);
  if ((sample[kSampleFlagsOffset] & kSampleQuaternion) != 0) {
    q[0] = x;
    q[1] = y;
    q[2] = z;
    q[3] = ReadFloat(sample + kSampleRotationOffset + 12);
  } else {
    // Angles about the static X, Y and Z axes, in that order, from their
    // half angles.
    x *= kRadiansPerDegree;
    y *= kRadiansPerDegree;
    z *= kRadiansPerDegree;
    // Example: x = 90 degrees, y = z = 0 gives ci = si = 0.7071, cj = ch = 1, sj = sh = 0, so q =
    // (0.7071, 0, 0, 0.7071), with q[3] as the scalar part.
    const float ci = std::cos(x / 2), si = std::sin(x / 2);
    const float cj = std::cos(y / 2), sj = std::sin(y / 2);
    const float ch = std::cos(z / 2), sh = std::sin(z / 2);
    const float cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
    q[0] = cj * sc - sj * cs;
    q[1] = cj * ss + sj * cc;
    q[2] = cj * cs - sj * sc;
    q[3] = cj * cc + sj * ss;
  }
  // Dividing by the length makes both forms unit quaternions; a length that is zero, infinite or
  // NaN fails the test and yields the identity.
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n > 0 && std::isfinite(n)) {
    for (int i = 0; i < 4; ++i) {
      q[i] /= n;
    }
  } else {
    // Nothing to normalise (all zero, or values that are no numbers): no
    // rotation.
    q[0] = q[1] = q[2] = 0;
    q[3] = 1.0f;
  }
}

void CameraRev38::AddSample(const uint8_t* data, int32_t length) {
  if (data == nullptr || length < kSampleMinimumBytes) {
    return;
  }
  OrientationSample sample;
  SampleRotation(data, sample.Rotation);
  sample.SampleTag = static_cast<int32_t>(ReadLE32(data + kSampleTagOffset));
  sample.SampleCounter = static_cast<int32_t>(ReadLE32(data + kSampleCounterOffset));
  sample.SampleTag2 = static_cast<int32_t>(ReadLE32(data + kSampleTag2Offset));
  const uint32_t flags = ReadLE32(data + kSampleFlagsOffset);
  if (length >= kSampleExtendedBytes && (flags & kSampleHasFlag) != 0) {
    sample.SampleFlags[0] = ReadFloat(data + kSampleExtraOffset) != 0.0f ? 1 : 0;
    sample.SampleFlagCount = 1;
  }
  // When the queue is full, the oldest sample gives way, is counted in mDroppedSamples and raises
  // the dropped-samples condition for a second; the new sample is always kept.
  if (mPendingSamples.size() >= kMaxPendingSamples) {
    mPendingSamples.pop_front();
    mDroppedSamples.fetch_add(1);
    Health().Report(kConditionSamplesDropped, kDroppedSeconds, "Orientation Samples Dropped");
  }
  mPendingSamples.push_back(sample);
}

void CameraRev38::ProcessFramePacket(const uint8_t* data, int32_t length, uint64_t firstTicks,
                                     uint64_t lastTicks) {
  if (data == nullptr || length < 2) {
    return;
  }
  const uint16_t type = ReadLE16(data);
  if (type == kSyncDatagramB) {
    AddSample(data, length);
    return;
  }
  if (type != kSyncDatagramC) {
    return;
  }
  Health().Report(kConditionReceiving, kReceivingSeconds, "Receiving Frame Data");
  CountPacket(length);
  // More than two seconds since the previous frame datagram makes queued frames stale, so they are
  // discarded before this one takes a frame; mHadFrame keeps the first datagram from tripping
  // this.
  if (mHadFrame && mSinceLastFrame.Seconds() > kStaleQueueSeconds) {
    DiscardQueuedFrames();
  }
  mSinceLastFrame.Restart();
  mHadFrame = true;
  RestartFrameTimer();

  std::shared_ptr<Frame> frame = TakeFrameDroppingStale();
  // With no frame, the datagram has still been counted and has restarted the timers, but nothing
  // is decoded and the pending samples stay.
  if (!frame) {
    return;
  }
  DecodeBasePacket(*frame, data, length);
  DeliverDatagramFrame(std::move(frame), data, length, firstTicks, lastTicks);
}

void CameraRev38::DecodeBasePacket(Frame& frame, const uint8_t* data, int32_t length) {
  // The frame is reset before validation, so a bad packet still yields a frame marked corrupt, and
  // its samples wait for a later frame.
  frame.Reset(*this, false);
  // The declared length must be the received one and hold every field.
  if (data == nullptr || length < kBaseMinimumBytes ||
      ReadLE16(data + kBaseLengthOffset) != static_cast<uint32_t>(length)) {
    frame.SetCorrupt(true);
    return;
  }
  const uint32_t counter = ReadLE32(data + kBaseCounterOffset);
  frame.SetFrameID(counter);
  // The high word comes second: a low word of 0x10 and a high word of 0x2 give 0x0000000200000010.
  const uint64_t deviceTime =
      (static_cast<uint64_t>(ReadLE32(data + kBaseDeviceTimeOffset + 4)) << 32) |
      ReadLE32(data + kBaseDeviceTimeOffset);
  frame.SetHardwareTime(deviceTime, static_cast<int32_t>(ReadLE32(data + kBaseTimeInfoOffset)),
                        false);

  // Samples up to this frame leave the list; those of this frame and the
  // one before go with it, older ones are dropped. Later samples wait, in
  // order. Counters are the device's unsigned 32-bit counts.
  const int64_t id = counter;
  // Compacts the deque in place and keeps its order. Example: frame 10 with samples counted 8, 9,
  // 10 and 11 drops 8, attaches 9 and 10, and leaves only 11. Casting through uint32_t makes a
  // counter of 0x80000000 or more compare as a large count instead of a negative one.
  size_t kept = 0;
  for (size_t i = 0; i < mPendingSamples.size(); ++i) {
    const OrientationSample& sample = mPendingSamples[i];
    const int64_t sampleCounter = static_cast<uint32_t>(sample.SampleCounter);
    if (sampleCounter <= id) {
      if (sampleCounter >= id - 1) {
        frame.AddSourceRecord(sample);
      }
    } else {
      mPendingSamples[kept++] = sample;
    }
  }
  mPendingSamples.resize(kept);
}

}  // namespace CameraLibrary
