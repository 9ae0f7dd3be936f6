// Reception of USB frame packets: the layout checks, dispatch by type, frame
// and camera IDs, delivery, raw-packet keeping and the chunk stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "UsbPacketFixtures.h"
#include "UsbTestCameras.h"
#include "cameralibrary/camera/CameraListener.h"
#include "cameralibrary/camera/CameraModule.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using namespace Testing;
namespace Fixtures = Testing::UsbFixtures;

// Tests how USB frame packets are received: short and altered packets in each layout, dispatch by
// packet type, frame ID offsets, stopped cameras, data rate, pool exhaustion, raw-packet keeping,
// camera ID notices, the revision 21 toggle and gap rules, and the chunk stream. Each test builds
// an sRig around one test camera and feeds it packets made by the Usb helpers, through Receive or
// ProcessFramePacket. It then drains the delivered frames with QueuedFrames and reads the raised
// conditions back by code through Reports and Text. The parameterised suites switch on eRig to
// choose the camera type and the matching layout.
template <typename CameraType>
using sRig = sUsbRig<CameraType>;

// Builds a type 0 packet whose payload is one disc at (20, 20) with size 2, encoded in the segment
// coding that matches the layout. The counter becomes the header's frame counter.
Usb::Bytes Segments(Usb::eLayout layout, uint32_t counter = 1) {
  Usb::sHeader header;
  header.Type = 0;
  header.FrameCounter = counter;
  // Only FooterChecked and LongHeader have their own coding; every other layout, here Compact,
  // falls to Compact coding.
  const Usb::eSegmentCoding coding =
      layout == Usb::eLayout::FooterChecked ? Usb::eSegmentCoding::FooterChecked
      : layout == Usb::eLayout::LongHeader  ? Usb::eSegmentCoding::LongHeader
                                            : Usb::eSegmentCoding::Compact;
  return Usb::Packet(layout, header, Usb::SegmentPayload(coding, Usb::Disc(20, 20, 2)));
}

// ---------------------------------------------------------------- short packets

enum class eRig { FooterChecked, LongHeader, LongHeader21, Compact };

// One camera kind paired with a packet length below the smallest length its layout checks.
struct sShortCase {
  eRig Rig;
  int Length;
};

// Lets gtest name a failing case by its rig and length instead of by its raw bytes.
void PrintTo(const sShortCase& c, std::ostream* out) {
  *out << "rig " << static_cast<int>(c.Rig) << " length " << c.Length;
}

class ShortPacketTest : public ::testing::TestWithParam<sShortCase> {};

// A short packet is not checked: reading its check bytes would leave the
// packet. It yields a corrupt frame (video mode 100 from 4 bytes on) and
// only "Invalid Packet Received". The packet lives in a buffer of exactly
// its length, so AddressSanitizer sees any read past it.
template <typename CameraType>
void ExpectShortPacketRejected(int length, Usb::eLayout layout) {
  sRig<CameraType> rig;
  rig.camera.SetDeliverCorruptFrames(true);
  Usb::Bytes packet = Segments(layout);
  // Cuts a valid packet down to the tested length, so the bytes that remain are a real packet's
  // prefix.
  packet.resize(static_cast<size_t>(length));
  // A zero-length case passes a null pointer, so an empty packet is also tried with no buffer at
  // all.
  const uint8_t* data = length == 0 ? nullptr : packet.data();
  // The third argument is what the frame reports as ArrivalTicks below.
  rig.camera.ProcessFramePacket(data, length, 1, 2);

  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0]->IsCorrupt());
  // The video mode is set to 100 only when at least 4 bytes arrived; for example, length 3 gives 0
  // and length 4 gives 100.
  EXPECT_EQ(frames[0]->VideoMode(), length >= 4 ? 100 : 0);
  EXPECT_EQ(frames[0]->ArrivalTicks(), 1u);
  // Exactly one condition 2, and neither check condition 3 nor 4, because no check is run on a
  // short packet.
  EXPECT_EQ(rig.Reports(2), 1);
  EXPECT_EQ(rig.Text(2), "Invalid Packet Received");
  EXPECT_EQ(rig.Reports(3), 0);
  EXPECT_EQ(rig.Reports(4), 0);
}

TEST_P(ShortPacketTest, IsCorruptWithoutReadingBeyondThePacket) {
  const sShortCase c = GetParam();
  switch (c.Rig) {
    case eRig::FooterChecked:
      ExpectShortPacketRejected<cUsbTestCamera>(c.Length, Usb::eLayout::FooterChecked);
      break;
    case eRig::LongHeader:
      ExpectShortPacketRejected<cLongHeaderCamera>(c.Length, Usb::eLayout::LongHeader);
      break;
    case eRig::LongHeader21:
      ExpectShortPacketRejected<cLongHeader21Camera>(c.Length, Usb::eLayout::LongHeader);
      break;
    case eRig::Compact:
      ExpectShortPacketRejected<cCompactCamera>(c.Length, Usb::eLayout::Compact);
      break;
  }
}

// Lengths 0 to 11 for the three checked rigs and 0 to 7 for Compact, which is 3 * 12 + 8 = 44
// cases. Twelve and eight bytes are the first lengths the tests below show being checked.
std::vector<sShortCase> ShortCases() {
  std::vector<sShortCase> cases;
  for (eRig rig : {eRig::FooterChecked, eRig::LongHeader, eRig::LongHeader21}) {
    for (int length = 0; length < 12; ++length) {
      cases.push_back({rig, length});
    }
  }
  for (int length = 0; length < 8; ++length) {
    cases.push_back({eRig::Compact, length});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, ShortPacketTest, ::testing::ValuesIn(ShortCases()));

// Eight bytes with an empty payload is long enough for the compact check to run: the frame is
// intact and takes counter 9 as its ID.
TEST(UsbFrameReceptionTest, ACompactPacketOfEightBytesIsChecked) {
  sRig<cCompactCamera> rig;
  Usb::sHeader header;
  header.FrameCounter = 9;
  rig.camera.Receive(Usb::Packet(Usb::eLayout::Compact, header, {}));
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0]->IsCorrupt());
  EXPECT_EQ(frames[0]->FrameID(), 9u);
  EXPECT_EQ(rig.Reports(2), 0);
}

// A header-and-footer packet with no payload passes its checks and yields a frame with no segments
// that still carries counter 77.
TEST(UsbFrameReceptionTest, ATwelveBytePacketWithValidChecksGivesAnEmptyFrame) {
  sRig<cUsbTestCamera> rig;
  Usb::sHeader header;
  header.FrameCounter = 77;
  rig.camera.Receive(Usb::Packet(Usb::eLayout::FooterChecked, header, {}));
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0]->IsCorrupt());
  EXPECT_EQ(frames[0]->VideoMode(), 0);
  EXPECT_EQ(frames[0]->SegmentCount(), 0);
  EXPECT_EQ(frames[0]->FrameID(), 77u);
}

// ---------------------------------------------------------------- checks

struct sCheckCase {
  const char* Name;
  eRig Rig;
  // For example, -7 on a packet of size N changes byte N - 7.
  int Byte;  // byte to change; negative counts from the end
  // Mask XORed into that byte; 0 leaves the packet intact.
  uint8_t Xor;
  // Header flag that turns the footer check off, so a damaged footer is then accepted.
  bool FooterCheckOff;
  int Condition;  // condition raised besides 2; 0 for none; -1: accepted
  const char* Text;
};

void PrintTo(const sCheckCase& c, std::ostream* out) {
  *out << c.Name;
}

class PacketCheckTest : public ::testing::TestWithParam<sCheckCase> {};

template <typename CameraType>
void ExpectCheck(const sCheckCase& c, Usb::eLayout layout) {
  sRig<CameraType> rig;
  rig.camera.SetDeliverCorruptFrames(true);
  Usb::sHeader header;
  header.FooterCheckOff = c.FooterCheckOff;
  Usb::Bytes packet = Usb::Packet(
      layout, header,
      Usb::SegmentPayload(layout == Usb::eLayout::Compact ? Usb::eSegmentCoding::Compact
                                                          : Usb::eSegmentCoding::FooterChecked,
                          Usb::Disc(30, 30, 1)));
  // Adding a negative Byte to the size_t size wraps modulo the type's range, so the result is
  // still size + Byte.
  const size_t at = c.Byte >= 0 ? static_cast<size_t>(c.Byte) : packet.size() + c.Byte;
  packet[at] ^= c.Xor;
  rig.camera.Receive(packet);

  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  // An accepted packet must decode its single disc to one object and raise no condition 2.
  if (c.Condition < 0) {
    EXPECT_FALSE(frames[0]->IsCorrupt());
    EXPECT_EQ(frames[0]->ObjectCount(), 1u);
    EXPECT_EQ(rig.Reports(2), 0);
    return;
  }
  // A rejected packet still yields one frame, because corrupt frames are delivered here, but it is
  // marked corrupt with mode 100 and has no objects.
  EXPECT_TRUE(frames[0]->IsCorrupt());
  EXPECT_EQ(frames[0]->VideoMode(), 100);
  EXPECT_EQ(frames[0]->ObjectCount(), 0u);
  EXPECT_EQ(rig.Reports(2), 1);
  // Of conditions 3 and 4, only the expected one is raised, and it is raised once; Condition 0
  // requires both to stay at zero.
  for (int code : {3, 4}) {
    EXPECT_EQ(rig.Reports(code), code == c.Condition ? 1 : 0) << "condition " << code;
  }
  if (c.Condition > 0) {
    EXPECT_EQ(rig.Text(c.Condition), c.Text);
  }
}

TEST_P(PacketCheckTest, RejectsWhatTheLayoutRejects) {
  const sCheckCase& c = GetParam();
  switch (c.Rig) {
    case eRig::FooterChecked:
      ExpectCheck<cUsbTestCamera>(c, Usb::eLayout::FooterChecked);
      break;
    case eRig::LongHeader:
      ExpectCheck<cLongHeaderCamera>(c, Usb::eLayout::LongHeader);
      break;
    case eRig::LongHeader21:
      ExpectCheck<cLongHeader21Camera>(c, Usb::eLayout::LongHeader);
      break;
    case eRig::Compact:
      ExpectCheck<cCompactCamera>(c, Usb::eLayout::Compact);
      break;
  }
}

// Footer layout: a changed header or counter byte raises 3, and a changed data byte (-7) or check
// byte (-6) raises 4. Changing byte -6 is accepted once the footer check is off, and the last byte
// is never examined. Long header: bytes 5 and 7 raise 3, and trailer bytes raise "Packet Length
// Fail" under 4. A compact packet that fails its check raises only condition 2.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PacketCheckTest,
    ::testing::Values(
        sCheckCase{"footer_intact", eRig::FooterChecked, 0, 0, false, -1, ""},
        sCheckCase{"footer_header_byte", eRig::FooterChecked, 0, 0x01, false, 3,
                   "Packet Header CRC Fail"},
        sCheckCase{"footer_counter", eRig::FooterChecked, 3, 0x10, false, 3,
                   "Packet Header CRC Fail"},
        sCheckCase{"footer_data", eRig::FooterChecked, -7, 0x01, false, 4,
                   "Packet Footer CRC Fail"},
        sCheckCase{"footer_check", eRig::FooterChecked, -6, 0x80, false, 4,
                   "Packet Footer CRC Fail"},
        sCheckCase{"footer_check_off", eRig::FooterChecked, -6, 0x80, true, -1, ""},
        sCheckCase{"footer_unexamined", eRig::FooterChecked, -1, 0xFF, false, -1, ""},
        sCheckCase{"long_intact", eRig::LongHeader, 0, 0, false, -1, ""},
        sCheckCase{"long_counter", eRig::LongHeader, 5, 0x01, false, 3, "Packet Header CRC Fail"},
        sCheckCase{"long_check", eRig::LongHeader, 7, 0x01, false, 3, "Packet Header CRC Fail"},
        // The trailer says L - 5: rejected although the header is right.
        sCheckCase{"long_trailer_low", eRig::LongHeader, -1, 0x01, false, 4, "Packet Length Fail"},
        sCheckCase{"long_trailer_high", eRig::LongHeader, -4, 0x80, false, 4, "Packet Length Fail"},
        sCheckCase{"long21_trailer", eRig::LongHeader21, -2, 0x01, false, 4, "Packet Length Fail"},
        sCheckCase{"compact_intact", eRig::Compact, 0, 0, false, -1, ""},
        sCheckCase{"compact_check", eRig::Compact, 3, 0x01, false, 0, ""},
        sCheckCase{"compact_trailer", eRig::Compact, -1, 0x04, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- dispatch

TEST(UsbFrameReceptionTest, PacketsOfTypesWithoutDecoderDeliverNothing) {
  // Builds a packet of the given type whose payload is 16 bytes of 0x33, which no type here must
  // turn into a frame.
  auto packetOfType = [](Usb::eLayout layout, uint8_t type) {
    Usb::sHeader header;
    header.Type = type;
    return Usb::Packet(layout, header, Usb::Bytes(16, 0x33));
  };
  {
    sRig<cLongHeaderCamera> rig;  // type 5 and 7 are not long-header types
    for (uint8_t type : {5, 7, 12, 63}) {
      rig.camera.Receive(packetOfType(Usb::eLayout::LongHeader, type));
    }
    // Nothing is queued, and every pool frame taken for these packets went back to the pool.
    EXPECT_TRUE(QueuedFrames(rig.camera).empty());
    EXPECT_TRUE(rig.camera.AllFramesReturned());
  }
  {
    // The Camera default has no interleaved or MJPEG decoder: the pool
    // frame must not go out with what it held before.
    sRig<cUsbTestCamera> rig;
    // A good frame first goes through the pool, so a reused pool frame would still hold its
    // content if a type without a decoder let it out.
    rig.camera.Receive(Segments(Usb::eLayout::FooterChecked));
    ASSERT_EQ(QueuedFrames(rig.camera).size(), 1u);
    for (uint8_t type : {3, 5, 6}) {
      rig.camera.Receive(packetOfType(Usb::eLayout::FooterChecked, type));
    }
    EXPECT_TRUE(QueuedFrames(rig.camera).empty());
    EXPECT_TRUE(rig.camera.AllFramesReturned());
  }
  {
    // Type 0x40 has bit 6 set; a layout that masked to six bits would read it as type 0.
    sRig<cCompactCamera> rig;  // the compact layout reads the whole byte 2
    for (uint8_t type : {1, 2, 6, 0x40}) {
      rig.camera.Receive(packetOfType(Usb::eLayout::Compact, type));
    }
    EXPECT_TRUE(QueuedFrames(rig.camera).empty());
    EXPECT_TRUE(rig.camera.AllFramesReturned());
  }
}

TEST(UsbFrameReceptionTest, TheTypeIsTheLowSixBitsOfByteOne) {
  sRig<cLongHeaderCamera> rig;
  Usb::sHeader header;
  header.Type = 0;
  header.QualityCode = 3;  // bits 6-7 mean nothing for segments
  // QualityCode 3 sets the top two bits of the type byte, yet the packet still decodes as
  // segments: mode 0 and one object.
  rig.camera.Receive(
      Usb::Packet(Usb::eLayout::LongHeader, header,
                  Usb::SegmentPayload(Usb::eSegmentCoding::LongHeader, Usb::Disc(10, 10, 1))));
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->VideoMode(), 0);
  EXPECT_EQ(frames[0]->ObjectCount(), 1u);
}

// The frame rate set on the camera, and the frame ID expected from the long-header fixture at that
// rate.
struct sOffsetCase {
  int FrameRate;
  uint32_t Expected;
};

class FrameIDOffsetTest : public ::testing::TestWithParam<sOffsetCase> {};

// The counter in kLongHeaderSegments plus an offset that depends on the set frame rate.
TEST_P(FrameIDOffsetTest, LongHeaderFrameIDIsTheCounterPlusTheRateOffset) {
  sRig<cLongHeaderCamera> rig;
  rig.camera.SetFrameRateValue(GetParam().FrameRate);
  rig.camera.Receive(Fixtures::kLongHeaderSegments);
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->FrameID(), GetParam().Expected);
  // The camera's LastFrameID follows the same offset value.
  EXPECT_EQ(rig.camera.LastFrameID(), GetParam().Expected);
}

// The cases pin the edges: 25 adds 3, 26 and 50 add 1, and 51 and 100 add nothing.
INSTANTIATE_TEST_SUITE_P(Rates, FrameIDOffsetTest,
                         ::testing::Values(sOffsetCase{25, 66051 + 3}, sOffsetCase{26, 66051 + 1},
                                           sOffsetCase{50, 66051 + 1}, sOffsetCase{51, 66051},
                                           sOffsetCase{100, 66051}));

// ---------------------------------------------------------------- the path around the decoders

TEST(UsbFrameReceptionTest, PacketsWhileStoppedOnlyBeatTheHeart) {
  // With the started flag cleared, a valid packet only raises condition 1: no frame is queued and
  // the data rate stays at zero.
  sRig<cUsbTestCamera> rig;
  rig.camera.SetStartedFlag(false);
  rig.camera.Receive(Segments(Usb::eLayout::FooterChecked));
  EXPECT_TRUE(QueuedFrames(rig.camera).empty());
  EXPECT_EQ(rig.Text(1), "Not Receiving Frame Data");
  EXPECT_EQ(rig.camera.DataRate(), 0.0f);
}

TEST(UsbFrameReceptionTest, CheckedLayoutsFeedTheDataRateAndTheCompactOneDoesNot) {
  sRig<cLongHeaderCamera> longHeader;
  sRig<cCompactCamera> compact;
  for (int i = 0; i < 3; ++i) {
    longHeader.camera.Receive(Segments(Usb::eLayout::LongHeader));
    compact.camera.Receive(Segments(Usb::eLayout::Compact));
    // The packets arrive over several milliseconds rather than all at one instant.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(longHeader.camera.DataRate(), 0.0f);
  // Both cameras got the same packets, so the difference lies only in their layouts.
  EXPECT_EQ(compact.camera.DataRate(), 0.0f);
}

class cOverflowModule : public cCameraModule {
 public:
  // Counts the overflow callbacks, so the test can check that exactly one comes from the exhausted
  // pool.
  void OnFrameQueueOverflow(Camera&) override { ++Overflows; }
  int Overflows = 0;
};

TEST(UsbFrameReceptionTest, AnExhaustedPoolLosesThePacketAndSaysSo) {
  sRig<cUsbTestCamera> rig;
  cOverflowModule module;
  rig.camera.AddModule(&module);
  std::vector<std::shared_ptr<Frame>> held;
  // Holding each delivered frame keeps it out of the pool; after 100 of them the next packet finds
  // no free frame.
  for (int i = 0; i < 100; ++i) {
    rig.camera.Receive(Segments(Usb::eLayout::FooterChecked));
    held.push_back(rig.camera.GetNextFrame());
  }
  rig.camera.Receive(Segments(Usb::eLayout::FooterChecked));
  EXPECT_FALSE(rig.camera.GetNextFrame());
  // The lost packet is reported once to modules and once as condition 9.
  EXPECT_EQ(module.Overflows, 1);
  EXPECT_EQ(rig.Reports(9), 1);
  // Releasing the held frames refills the pool, so the next packet is delivered again.
  held.clear();
  rig.camera.Receive(Segments(Usb::eLayout::FooterChecked));
  EXPECT_TRUE(rig.camera.GetNextFrame());
  // The module is a local declared after rig, so it is destroyed first; it is removed from the
  // camera before that happens.
  rig.camera.RemoveModule(&module);
}

TEST(UsbFrameReceptionTest, RawPacketsAreKeptOnlyWhenAsked) {
  sRig<cUsbTestCamera> rig;
  const Usb::Bytes packet = Segments(Usb::eLayout::FooterChecked);
  rig.camera.SetKeepRawPackets(true);
  rig.camera.Receive(packet);
  auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  // The kept copy has exactly the packet's length and, as checked next, its bytes.
  ASSERT_EQ(frames[0]->CompressedSize(), static_cast<int32_t>(packet.size()));
  EXPECT_EQ(Usb::Bytes(frames[0]->CompressedData(),
                       frames[0]->CompressedData() + frames[0]->CompressedSize()),
            packet);
  frames.clear();  // the same frame comes back from the pool next

  rig.camera.SetKeepRawPackets(false);
  rig.camera.Receive(packet);
  frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  // With keeping off, the frame reused from the pool shows no leftover raw data.
  EXPECT_EQ(frames[0]->CompressedSize(), 0);
  EXPECT_EQ(frames[0]->CompressedData(), nullptr);
}

// ---------------------------------------------------------------- camera IDs

class cNoticeModule : public cCameraModule {
 public:
  void OnCameraNotice(Camera&, const uint8_t* notice, int32_t length) override {
    // The notice is copied using its given length, so it does not need a terminating zero.
    Notices.emplace_back(reinterpret_cast<const char*>(notice), static_cast<size_t>(length));
  }
  void OnCameraEvent(Camera&) override { ++Events; }
  std::vector<std::string> Notices;
  int Events = 0;
};

TEST(UsbFrameReceptionTest, CameraIDNoticesOnFirstReportOnChangeAndAfterStop) {
  sRig<cLongHeaderCamera> rig;
  rig.camera.SetSerial(4321);
  cNoticeModule module;
  rig.camera.AddModule(&module);
  auto packetFrom = [](uint8_t id) {
    Usb::sHeader header;
    header.CameraID = id;
    return Usb::Packet(Usb::eLayout::LongHeader, header, {});
  };
  // Repeated IDs raise nothing: 3, 3, 4, 4 give one notice for the first 3 and one for the change
  // to 4.
  for (uint8_t id : {3, 3, 4, 4}) {
    rig.camera.Receive(packetFrom(id));
  }
  // Stopping forgets the reported ID, and raising the started flag again lets the next packet be
  // processed. The ID 4 that follows is therefore reported as initialized once more.
  rig.camera.Stop(false);
  rig.camera.SetStartedFlag(true);
  rig.camera.Receive(packetFrom(4));

  EXPECT_EQ(module.Notices, (std::vector<std::string>{
                                "Camera #4321 >> Camera ID Initialized to: 3",
                                "Camera #4321 >> Camera ID Changed 3 --> 4",
                                "Camera #4321 >> Camera ID Initialized to: 4",
                            }));
  // One event for each of the three notices.
  EXPECT_EQ(module.Events, 3);
  rig.camera.RemoveModule(&module);
}

// ---------------------------------------------------------------- revision 21 family

class cToggleListener : public cCameraListener {
 public:
  void SyncToggle(Camera&) override { ++Toggles; }
  int Toggles = 0;
};

TEST(UsbFrameReceptionTest, Revision21ToldOfEachRisingSynchronisationToggle) {
  sRig<cLongHeader21Camera> rig;
  cToggleListener listener;
  rig.camera.AddListener(&listener);
  // Rising edges come at the second and fifth packets, false to true, so the count is 2; the
  // repeated true and the falls do not count.
  for (bool toggle : {false, true, true, false, true, false}) {
    Usb::sHeader header;
    header.SyncToggle = toggle;
    rig.camera.Receive(Usb::Packet(Usb::eLayout::LongHeader, header, {}));
  }
  EXPECT_EQ(listener.Toggles, 2);
  rig.camera.RemoveListener(&listener);
}

TEST(UsbFrameReceptionTest, Revision21DropsQueuedFramesAfterAGapOfMoreThanTwoSeconds) {
  sRig<cLongHeader21Camera> rig;
  auto packet = [](uint32_t counter) {
    Usb::sHeader header;
    header.FrameCounter = counter;
    return Usb::Packet(Usb::eLayout::LongHeader, header, {});
  };
  rig.camera.Receive(packet(1));
  rig.camera.Receive(packet(2));  // no gap: both stay queued
  // A pause just over two seconds; for revision 21 this drops frames 1 and 2 still in the queue,
  // leaving only frame 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  rig.camera.Receive(packet(3));
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->FrameID(), 3u);

  // The same gap on a plain long-header camera leaves both frames queued.
  sRig<cLongHeaderCamera> other;  // the rest of the family keeps them
  other.camera.Receive(packet(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  other.camera.Receive(packet(2));
  EXPECT_EQ(QueuedFrames(other.camera).size(), 2u);
}

// ---------------------------------------------------------------- chunk stream

TEST(UsbFrameReceptionTest, ChunkStreamFixtureDecodesToTheTablesValues) {
  sRig<cChunkStreamCamera> rig;
  rig.camera.Receive(Fixtures::kChunkStreamFrame);
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  const Frame& frame = *frames[0];
  EXPECT_EQ(frame.FrameID(), 1u);
  EXPECT_EQ(frame.VideoMode(), 0);
  // Two segments, rows 0 and 513, each starting at 0 with length 5, give two objects.
  ASSERT_EQ(frame.SegmentCount(), 2);
  EXPECT_EQ(frame.Segment(0).Row, 0);
  EXPECT_EQ(frame.Segment(0).Start, 0);
  EXPECT_EQ(frame.Segment(0).Length, 5);
  EXPECT_EQ(frame.Segment(1).Row, 513);
  EXPECT_EQ(frame.Segment(1).Start, 0);
  EXPECT_EQ(frame.Segment(1).Length, 5);
  EXPECT_EQ(frame.ObjectCount(), 2u);
}

TEST(UsbFrameReceptionTest, ChunkStreamFramesSpanTransfersAndShareThem) {
  sRig<cChunkStreamCamera> rig;
  std::vector<Usb::Bytes> first;
  std::vector<Usb::Bytes> second;
  const Usb::Bytes discA =
      Usb::SegmentPayload(Usb::eSegmentCoding::ChunkStream, Usb::Disc(50, 40, 3));
  const Usb::Bytes discB =
      Usb::SegmentPayload(Usb::eSegmentCoding::ChunkStream, Usb::Disc(200, 100, 2));
  // Splits a chunk-stream payload into its 4-byte entries so that they can be spread over
  // transfers.
  auto entries = [](const Usb::Bytes& payload) {
    std::vector<Usb::Bytes> out;
    for (size_t i = 0; i < payload.size(); i += 4) {
      out.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(i),
                       payload.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    return out;
  };
  // Frame 1: disc A split over two transfers; frame 2: disc B, in the
  // second transfer after frame 1's end; frame 3 empty, in the same transfer.
  const auto a = entries(discA);
  // The first transfer holds only four entries of disc A and no end entry, so no frame can be
  // completed from it.
  first.assign(a.begin(), a.begin() + 4);
  second.assign(a.begin() + 4, a.end());
  second.push_back(Usb::EndOfFrameEntry());
  for (const auto& entry : entries(discB)) {
    second.push_back(entry);
  }
  second.push_back(Usb::EndOfFrameEntry());
  // Two end entries in a row close frame 2 and then an empty frame 3; frame IDs count the
  // completed frames.
  second.push_back(Usb::EndOfFrameEntry());
  rig.camera.Receive(Usb::ChunkTransfer(first));
  EXPECT_TRUE(QueuedFrames(rig.camera).empty());
  rig.camera.Receive(Usb::ChunkTransfer(second));

  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->FrameID(), 1u);
  EXPECT_EQ(frames[1]->FrameID(), 2u);
  EXPECT_EQ(frames[2]->FrameID(), 3u);
  ASSERT_EQ(frames[0]->ObjectCount(), 1u);
  EXPECT_FLOAT_EQ(frames[0]->Object(0).X(), 50.0f);
  EXPECT_FLOAT_EQ(frames[0]->Object(0).Y(), 40.0f);
  ASSERT_EQ(frames[1]->ObjectCount(), 1u);
  EXPECT_FLOAT_EQ(frames[1]->Object(0).X(), 200.0f);
  EXPECT_FLOAT_EQ(frames[1]->Object(0).Y(), 100.0f);
  EXPECT_EQ(frames[2]->ObjectCount(), 0u);
}

TEST(UsbFrameReceptionTest, ChunkStreamKeepsTheFirst4000SegmentsUntilTheEndEntry) {
  sRig<cChunkStreamCamera> rig;
  std::vector<Usb::Bytes> entries;
  // The row is 11 + i % 250 and the start is 74 + 8 * (i / 250); for example, i = 251 gives row 12
  // with a run from 82 to 84.
  for (int i = 0; i < 4010; ++i) {
    // Rows far apart enough that no two runs touch.
    entries.push_back(Usb::SegmentEntry(Usb::eSegmentCoding::ChunkStream, 11 + (i % 250),
                                        74 + 8 * (i / 250), 74 + 8 * (i / 250) + 2));
  }
  // The frame is only closed here, after 4010 entries, and it keeps the first 4000 segments.
  entries.push_back(Usb::EndOfFrameEntry());
  rig.camera.Receive(Usb::ChunkTransfer(entries));
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->SegmentCount(), 4000);
  // The extra entries raise condition 6 once, not once per entry.
  EXPECT_EQ(rig.Reports(6), 1);
  EXPECT_EQ(rig.Text(6), "cSegment Overflow");
}

TEST(UsbFrameReceptionTest, AShortChunkTransferSpoilsTheFrameUnderConstruction) {
  sRig<cChunkStreamCamera> rig;
  const Usb::Bytes disc =
      Usb::SegmentPayload(Usb::eSegmentCoding::ChunkStream, Usb::Disc(50, 40, 1));
  // Opens a frame with one segment entry and no end entry.
  rig.camera.Receive(Usb::ChunkTransfer({{disc.begin(), disc.begin() + 4}}));
  // A three-byte transfer raises condition 2 and spoils the open frame.
  rig.camera.Receive({0x0A, 0x00, 0x00});
  EXPECT_EQ(rig.Reports(2), 1);
  // The spoilt frame closes here but is not delivered, since corrupt frames are not delivered by
  // default.
  rig.camera.Receive(Usb::ChunkTransfer({Usb::EndOfFrameEntry()}));
  EXPECT_TRUE(QueuedFrames(rig.camera).empty()) << "the spoilt frame is corrupt";
  rig.camera.Receive(
      Usb::ChunkTransfer({{disc.begin(), disc.begin() + 4}, Usb::EndOfFrameEntry()}));
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0]->IsCorrupt());
  // The next frame is intact and has ID 2, so the spoilt frame still used up ID 1.
  EXPECT_EQ(frames[0]->FrameID(), 2u);
}

TEST(UsbFrameReceptionTest, ChunkCountsNeverReachPastTheChunkOrTheTransfer) {
  sRig<cChunkStreamCamera> rig;
  // A full chunk claiming 127 bytes, then a partial chunk claiming 100 with
  // room for one entry. Entries are valid runs everywhere they could be read.
  Usb::Bytes transfer(64 + 6, 0);
  // The full chunk spans bytes 0 to 63, and its count byte claims 127, more than the chunk can
  // hold.
  transfer[0] = 127;
  // The second chunk starts at byte 64 and claims 100 bytes, though only bytes 66 to 69 are left.
  transfer[64] = 100;
  const Usb::Bytes entry = Usb::SegmentEntry(Usb::eSegmentCoding::ChunkStream, 20, 80, 84);
  // Entries at 2, 6, up to 58 fill the first chunk: (58 - 2) / 4 + 1 = 15 entries. An entry at 62
  // would cross byte 64.
  for (size_t at = 2; at + 4 <= 64; at += 4) {
    std::copy(entry.begin(), entry.end(), transfer.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The one entry that fits in the partial chunk.
  std::copy(entry.begin(), entry.end(), transfer.begin() + 66);
  // Each transfer lives in a buffer of its exact length.
  rig.camera.Receive(transfer);
  // Closes the frame so that the segments read so far are delivered.
  rig.camera.Receive(Usb::ChunkTransfer({Usb::EndOfFrameEntry()}));
  const auto frames = QueuedFrames(rig.camera);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->SegmentCount(), 15 + 1);
}

}  // namespace
}  // namespace CameraLibrary
