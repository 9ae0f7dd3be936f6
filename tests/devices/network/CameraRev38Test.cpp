// The base unit: orientation samples read from their datagrams (angles and
// quaternions), handed to the frame they belong to, kept within bounds when
// frames stop, and damaged datagrams that must not be read past their end.
#include "cameralibrary/devices/network/CameraRev38.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/frames/Frame.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using Testing::Bytes;
using Testing::cScriptedInput;

// Writes v little-endian, low byte first: 0x11223344 at offset 8 becomes 44 33 22 11 in bytes 8 to
// 11. The caller must leave room for all four bytes.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
// Copies the float's raw IEEE bits with memcpy rather than converting the value, then stores them
// little-endian like any other word.
void PutFloat(Bytes& b, size_t at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  Put32(b, at, bits);
}

// Lets a test attach its own input and mark the camera started without running any bring-up.
class cDriven : public CameraRev38 {
 public:
  using CameraRev38::AdoptInput;
  void StartNow() { SetStarted(true); }
};

struct sRig {
  sRig() : input(kTransportEthernet, "Device://10.1.2.9:13100/B3801") {
    input.Serial = "B3801";
    camera.AdoptInput(&input);
    camera.StartNow();
  }
  // Detaches in the destructor body, which runs before either member is destroyed.
  ~sRig() { camera.DetachInput(); }
  // Exactly the datagram's bytes reach the camera.
  void Deliver(Bytes datagram) {
    datagram.shrink_to_fit();
    input.DeliverData(datagram);
  }
  cScriptedInput input;
  cDriven camera;
};

// A sample datagram: angles in degrees, or a quaternion when w is given.
Bytes Sample(uint32_t counter, float x, float y, float z, const float* w = nullptr,
             size_t length = 48) {
  // Builds at least 48 bytes so every write below, up to offset 44, stays in range even when a
  // shorter length is asked for; the resize at the end then cuts the tail.
  Bytes d(std::max<size_t>(length, 48), 0);
  // Type bytes 0x00 0x40 mark a sample; Base uses 0x01 0x40 for a frame.
  d[0] = 0x00;
  d[1] = 0x40;
  Put32(d, 4, counter);
  // Offset 8 holds 1000 + counter and offset 12 holds 7; the rotation test reads these back as
  // SampleTag2 (1005 for counter 5) and SampleTag (7).
  Put32(d, 8, 1000 + counter);
  Put32(d, 12, 7);
  // The word at offset 24 is 8 when a quaternion follows and 0 for angles; FlagFromTheExtraValue
  // overwrites its low byte with 0x10 to set the flag bit.
  Put32(d, 24, w != nullptr ? 8 : 0);
  PutFloat(d, 28, x);
  PutFloat(d, 32, y);
  PutFloat(d, 36, z);
  if (w != nullptr) {
    PutFloat(d, 40, *w);
  }
  d.resize(length);
  return d;
}

Bytes Base(uint32_t counter, size_t length = 28) {
  Bytes d(std::max<size_t>(length, 28), 0);
  d[0] = 0x01;
  d[1] = 0x40;
  // Declared length at bytes 2 and 3, little-endian, so only its low 16 bits are kept.
  d[2] = static_cast<uint8_t>(length);
  d[3] = static_cast<uint8_t>(length >> 8);
  Put32(d, 4, counter);
  Put32(d, 8, 0x11223344);
  Put32(d, 12, 0x5);
  Put32(d, 24, 99);
  d.resize(length);
  return d;
}

TEST(CameraRev38Samples, RotationFromAnglesOrQuaternion) {
  struct sCase {
    const char* Name;
    float X, Y, Z;
    bool Quaternion;
    float W;
    float Expected[4];
  };
  // h is sin 45° = cos 45°, so a 90 degree turn about Z is (0, 0, h, h) in x, y, z, w order.
  const float h = std::sqrt(0.5f);
  const sCase cases[] = {
      {"90 degrees about Z", 0, 0, 90, false, 0, {0, 0, h, h}},
      {"90 degrees about X", 90, 0, 0, false, 0, {h, 0, 0, h}},
      {"no rotation", 0, 0, 0, false, 0, {0, 0, 0, 1}},
      // X first, then Y, about the static axes: q = qy * qx.
      {"90 about X then 90 about Y", 90, 90, 0, false, 0, {0.5f, 0.5f, -0.5f, 0.5f}},
      {"quaternion scaled by two", 0, 0, 2 * h, true, 2 * h, {0, 0, h, h}},
      {"zero quaternion", 0, 0, 0, true, 0, {0, 0, 0, 1}},
      {"not a number", NAN, 0, 0, true, 1, {0, 0, 0, 1}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    sRig rig;
    rig.Deliver(Sample(5, c.X, c.Y, c.Z, c.Quaternion ? &c.W : nullptr));
    ASSERT_EQ(rig.camera.PendingSampleCount(), 1u);
    const OrientationSample& s = rig.camera.PendingSamples().front();
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(s.Rotation[i], c.Expected[i], 1e-6) << "component " << i;
    }
    EXPECT_EQ(s.SampleCounter, 5);
    EXPECT_EQ(s.SampleTag, 7);
    EXPECT_EQ(s.SampleTag2, 1005);
  }
}

TEST(CameraRev38Samples, FlagFromTheExtraValue) {
  struct sCase {
    size_t Length;
    bool FlagBit;
    float Extra;
    int Count;
    uint8_t Flag;
  };
  // Flag bit with extra 1 gives one flag of 1; extra 0 still counts one flag, of value 0; no flag
  // bit counts none; a 44-byte sample has no room for the extra value at offset 44, so it counts
  // none.
  const sCase cases[] = {{48, true, 1.0f, 1, 1},
                         {48, true, 0.0f, 1, 0},
                         {48, false, 1.0f, 0, 0},
                         {44, true, 1.0f, 0, 0}};
  for (const sCase& c : cases) {
    sRig rig;
    Bytes d = Sample(1, 0, 0, 0, nullptr, 48);
    d[24] = c.FlagBit ? 0x10 : 0;
    PutFloat(d, 44, c.Extra);
    d.resize(c.Length);
    rig.Deliver(d);
    ASSERT_EQ(rig.camera.PendingSampleCount(), 1u);
    EXPECT_EQ(rig.camera.PendingSamples().front().SampleFlagCount, c.Count);
    EXPECT_EQ(rig.camera.PendingSamples().front().SampleFlags[0], c.Flag);
  }
}

TEST(CameraRev38Samples, ShortSamplesAreIgnored) {
  sRig rig;
  // The 44-byte sample above is accepted, so 43 bytes is one short.
  for (size_t length : {4u, 28u, 43u}) {
    rig.Deliver(Sample(1, 0, 0, 90, nullptr, length));
  }
  EXPECT_EQ(rig.camera.PendingSampleCount(), 0u);
  EXPECT_FALSE(rig.camera.GetNextFrame()) << "samples alone make no frame";
}

// These expectations fit a frame with counter c taking samples c-1 and c: frame 7 takes 6, drops
// the older 5 and keeps the newer 9 pending.
TEST(CameraRev38Frames, SamplesGoWithTheirFrame) {
  sRig rig;
  for (uint32_t counter : {5u, 6u, 9u}) {
    rig.Deliver(Sample(counter, 0, 0, 90));
  }
  rig.Deliver(Base(7));
  std::shared_ptr<Frame> frame = rig.camera.GetNextFrame();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->IsCorrupt());
  EXPECT_EQ(frame->FrameID(), 7u);
  // Offset 12 (5) forms the high word and offset 8 (0x11223344) the low word.
  EXPECT_EQ(frame->HardwareTimeStamp(), 0x0000000511223344ull);
  EXPECT_EQ(frame->HardwareTimeInfo(), 99);
  EXPECT_FALSE(frame->HardwareTimeValid());
  EXPECT_TRUE(frame->IsBaseUnit());
  ASSERT_EQ(frame->SourceRecords().size(), 1u);
  EXPECT_EQ(frame->SourceRecords()[0].SampleCounter, 6);
  ASSERT_EQ(rig.camera.PendingSampleCount(), 1u);
  EXPECT_EQ(rig.camera.PendingSamples().front().SampleCounter, 9);

  // The frame of counter 0 takes its own samples (no counter before it).
  rig.Deliver(Sample(0, 0, 0, 0));
  rig.Deliver(Base(0));
  frame = rig.camera.GetNextFrame();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->SourceRecords().size(), 1u);
  EXPECT_EQ(frame->SourceRecords()[0].SampleCounter, 0);
}

TEST(CameraRev38Frames, PendingSamplesAreBoundedOldestFirst) {
  sRig rig;
  rig.camera.Health().Quiet(0);
  const uint32_t extra = 10;
  // Sends ten more samples than the limit, so the ten oldest, counters 1000 to 1009, are dropped.
  for (uint32_t i = 0; i < CameraRev38::kMaxPendingSamples + extra; ++i) {
    rig.Deliver(Sample(1000 + i, 0, 0, 0));
  }
  EXPECT_EQ(rig.camera.PendingSampleCount(), CameraRev38::kMaxPendingSamples);
  EXPECT_EQ(rig.camera.DroppedSampleCount(), extra);
  EXPECT_EQ(rig.camera.PendingSamples().front().SampleCounter, static_cast<int32_t>(1000 + extra));
  EXPECT_EQ(rig.camera.PendingSamples().back().SampleCounter,
            static_cast<int32_t>(1000 + CameraRev38::kMaxPendingSamples + extra - 1));
  EXPECT_TRUE(rig.camera.Health().IsActive(CameraRev38::kConditionSamplesDropped));
  EXPECT_STREQ(rig.camera.Health().Condition(CameraRev38::kConditionSamplesDropped).Text,
               "Orientation Samples Dropped");

  // A frame far ahead takes the last two and lets the rest go.
  rig.Deliver(Base(1000 + CameraRev38::kMaxPendingSamples + extra - 1));
  std::shared_ptr<Frame> frame = rig.camera.GetNextFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->SourceRecords().size(), 2u);
  EXPECT_EQ(rig.camera.PendingSampleCount(), 0u);
}

TEST(CameraRev38Frames, DamagedBaseDatagramsGiveCorruptFrames) {
  struct sCase {
    const char* Name;
    Bytes Datagram;
  };
  // Thirty-two bytes that declare 40.
  Bytes lying = Base(3, 32);
  lying[2] = 40;
  // Twenty bytes cannot reach the hardware-time field at offset 24, which needs 28.
  Bytes tooShort = Base(3, 20);  // declares its own 20 bytes
  const sCase cases[] = {{"declared length differs", lying},
                         {"too short for its fields", tooShort},
                         {"type only", Bytes{0x01, 0x40, 4, 0}}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    sRig rig;
    rig.Deliver(Sample(3, 0, 0, 0));
    rig.Deliver(c.Datagram);
    std::shared_ptr<Frame> frame = rig.camera.GetNextFrame();
    // Corrupt frames are not delivered by default; nothing was taken from
    // the pending samples.
    EXPECT_FALSE(frame);
    // Sample 3 is still pending because no frame took it.
    EXPECT_EQ(rig.camera.PendingSampleCount(), 1u);
  }
}

TEST(CameraRev38, Characteristics) {
  // Built with no input attached, so only fixed characteristics are checked.
  CameraRev38 unit;
  EXPECT_FALSE(unit.IsCamera());
  EXPECT_FALSE(unit.IsSyncDevice());
  EXPECT_TRUE(unit.IsBaseUnit());
  EXPECT_TRUE(unit.SupportsHardwareTimeInfo());
  // No mode is accepted, including the unused value 99.
  for (int mode : {0, 1, 2, 6, 99}) {
    EXPECT_FALSE(unit.IsVideoTypeSupported(mode));
  }
}

}  // namespace
}  // namespace CameraLibrary
