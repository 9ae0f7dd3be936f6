#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/frames/OrientationSample.h"
#include "cameralibrary/platform/Clock.h"

namespace CameraLibrary {

// The base unit of revision 38: it relays the orientation samples of
// wireless devices and sends a timing datagram per frame. Samples wait until
// the frame they belong to arrives, and travel in that frame's source
// records.
class CameraRev38 : public CameraRev11 {
 public:
  CameraRev38();

  // Samples wait for their frame at most this many at a time; beyond it the
  // oldest give way (a unit whose frames stopped, or whose sample counters
  // run far ahead of its frames).
  static constexpr size_t kMaxPendingSamples = 4096;
  // The health condition shown while samples are being dropped.
  static constexpr int kConditionSamplesDropped = 22;

  // ---- characteristics
  bool IsCamera() const override { return false; }
  bool IsBaseUnit() const override { return true; }
  bool IsVideoTypeSupported(int /*mode*/) const override { return false; }
  bool SupportsHardwareTimeInfo() const override { return true; }

  // ---- bring-up
  void OnStatusReply(const uint8_t* data, int32_t length) override;
  void OnStatusReply2() override;
  void LoadFirmware() override;
  void LoadFPGA() override {}
  void InitializeSettings() override;
  bool FirmwareNeeded() const { return mFirmwareNeeded.load(); }

  // ---- frames (receive thread)
  void ProcessFramePacket(const uint8_t* data, int32_t length, uint64_t firstTicks,
                          uint64_t lastTicks) override;
  void DecodeBasePacket(Frame& frame, const uint8_t* data, int32_t length) override;
  // Reads a sample datagram into the pending samples; shorter than 44
  // bytes: ignored.
  void AddSample(const uint8_t* data, int32_t length);

  // Samples waiting for their frame, and how many were dropped to keep
  // within kMaxPendingSamples. Read on the receive thread, or while no
  // datagrams arrive.
  size_t PendingSampleCount() const { return mPendingSamples.size(); }
  const std::deque<OrientationSample>& PendingSamples() const { return mPendingSamples; }
  uint64_t DroppedSampleCount() const { return mDroppedSamples.load(); }

  // The rotation of a sample: a quaternion as sent, or angles in degrees
  // about X, Y and Z made into one; normalised.
  static void SampleRotation(const uint8_t* sample44, float rotation[4]);

 protected:
  std::string ModelName() const override;
  int ImageRevision() const override { return 38; }

 private:
  std::atomic<bool> mFirmwareNeeded{true};
  // Receive thread only.
  std::deque<OrientationSample> mPendingSamples;
  std::atomic<uint64_t> mDroppedSamples{0};
  cSteadyClock mClock;
  cStopwatch mSinceLastFrame{mClock};
  bool mHadFrame = false;
};

}  // namespace CameraLibrary
