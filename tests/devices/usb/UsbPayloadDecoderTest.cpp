// The payload decoders of USB frame packets, through the whole reception
// path: hand-written fixtures decode to the values the protocol tables give,
// packets from the device-side builders decode back to the frame they were
// built from, and malformed payloads never leave their bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "UsbPacketFixtures.h"
#include "UsbTestCameras.h"
#include "cameralibrary/camera/CameraModule.h"
#include "services/modules/ModuleFixtures.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using namespace Testing;
namespace Fixtures = Testing::UsbFixtures;

template <typename CameraType>
using sRig = sUsbRig<CameraType>;

// Builds a whole packet around a payload with the frame counter fixed at 5. In these tests the
// type picks the decoder: 0 segments, 1 grayscale, 2 objects, 3 interleaved grayscale, 5 weighted
// segments, 6 MJPEG. The quality code matters only to the MJPEG tests, where it selects the
// reported quality.
Usb::Bytes Wrap(Usb::eLayout layout, uint8_t type, const Usb::Bytes& payload,
                uint8_t qualityCode = 0) {
  Usb::sHeader header;
  header.Type = type;
  header.FrameCounter = 5;
  header.QualityCode = qualityCode;
  return Usb::Packet(layout, header, payload);
}

// Length counts both end columns, so a run from First to Last has Last - First + 1 columns. The
// checks are non-fatal so that a wrong row, start and length are all reported at once.
void ExpectSegment(const Segment& segment, int row, int start, int length) {
  EXPECT_EQ(segment.Row, row);
  EXPECT_EQ(segment.Start, start);
  EXPECT_EQ(segment.Length, length);
}

// ---------------------------------------------------------------- fixtures

TEST(UsbPayloadFixtureTest, FooterCheckedSegments) {
  sRig<cUsbTestCamera> rig;
  const auto frame = rig.Decode(Fixtures::kFooterCheckedSegments);
  ASSERT_TRUE(frame);
  // The counter comes from header byte 3, 0x2A = 42.
  EXPECT_EQ(frame->FrameID(), 42u);
  ASSERT_EQ(frame->SegmentCount(), 2);
  // Half pixels 32..48 halve to columns 16..24, nine columns. The weight of 17 counts half pixels,
  // 48 - 32 + 1, and the centre sum is (32 + 48) * 17 = 1360.
  ExpectSegment(frame->Segment(0), 16, 16, 9);
  EXPECT_EQ(frame->Segment(0).Weight, 17);
  EXPECT_EQ(frame->Segment(0).CenterSum, 80 * 17);
  // Rows and ends above 8 bits come from byte 3 of the entry: row 529, half pixels 258..400, so
  // columns 129..200 and 72 columns.
  ExpectSegment(frame->Segment(1), 529, 129, 72);
  ASSERT_EQ(frame->ObjectCount(), 2u);
  // Half-pixel moments: X = (s + e) / 4, weight 2 (e - s + 1) at scale 4.
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 20.0f);
  EXPECT_FLOAT_EQ(frame->Object(0).Y(), 16.0f);
  EXPECT_FLOAT_EQ(frame->Object(0).Area(), 8.5f);
  // (258 + 400) / 4 = 164.5.
  EXPECT_FLOAT_EQ(frame->Object(1).X(), 164.5f);
  EXPECT_FLOAT_EQ(frame->Object(1).Y(), 529.0f);
}

TEST(UsbPayloadFixtureTest, LongHeaderSegments) {
  sRig<cLongHeaderCamera> rig;
  const auto frame = rig.Decode(Fixtures::kLongHeaderSegments);
  ASSERT_TRUE(frame);
  // 0x010203 from header bytes 4 to 6.
  EXPECT_EQ(frame->FrameID(), 66051u);
  ASSERT_EQ(frame->SegmentCount(), 1);
  // Long-header coding puts half pixel h in column (h - 1) >> 1: 31 >> 1 = 15 and 47 >> 1 = 23.
  ExpectSegment(frame->Segment(0), 16, 15, 9);
  // The sum is lowered by 3 here rather than taken as 80 * 17, so it is 77 * 17 = 1309; X then
  // halves it with a shift before dividing by 34, 654 / 34, about 19.24.
  EXPECT_EQ(frame->Segment(0).CenterSum, (48 + 32 - 3) * 17);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  EXPECT_FLOAT_EQ(frame->Object(0).X(), ((77 * 17) >> 1) / 34.0f);
}

TEST(UsbPayloadFixtureTest, CompactSegments) {
  sRig<cCompactCamera> rig;
  const auto frame = rig.Decode(Fixtures::kCompactSegments);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->FrameID(), 7u);
  ASSERT_EQ(frame->SegmentCount(), 2);
  // Row 261 and columns 520..656 give 137 columns; the second entry's row 518 and half pixels
  // 16..32 give columns 8..16.
  ExpectSegment(frame->Segment(0), 261, 520, 137);
  ExpectSegment(frame->Segment(1), 518, 8, 9);
  // Compact entries carry no centre sum, which is why X falls back to the middle of the run: (520
  // + 656) / 2 = 588.
  EXPECT_EQ(frame->Segment(0).CenterSum, 0);
  ASSERT_EQ(frame->ObjectCount(), 2u);
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 588.0f);  // plain rule: the run's middle
}

TEST(UsbPayloadFixtureTest, LongHeaderObjectsWithAMerge) {
  sRig<cLongHeaderCamera> rig;
  const auto frame = rig.Decode(Fixtures::kLongHeaderObjects);
  ASSERT_TRUE(frame);
  // The video mode is the packet type from header byte 1.
  EXPECT_EQ(frame->VideoMode(), 2);
  EXPECT_EQ(frame->FrameID(), 9u);
  EXPECT_EQ(frame->MergePairCount(), 1u);
  ASSERT_EQ(frame->ObjectCount(), 1u) << "record 1 was merged into record 2";
  const Object& object = frame->Object(0);
  // 66051 + 2560: record 1's X sum added to record 2's.
  EXPECT_EQ(object.SumX(), 68611);
  // Y sums and weights are stored doubled while X is not, so X = 68611 / 3632 and Y = 532492 /
  // 3632 = 266246 / 1816, the centroid worked out in the fixture.
  EXPECT_EQ(object.SumY(), 2 * 266246);
  EXPECT_EQ(object.Weight(), 2 * 1816);
  EXPECT_EQ(object.WeightScale(), 4);
  // The area is the undoubled weight halved, 1816 / 2.
  EXPECT_FLOAT_EQ(object.Area(), 908.0f);
  EXPECT_FLOAT_EQ(object.Roundness(), 1.0f);
}

TEST(UsbPayloadFixtureTest, CompactWeightedSegments) {
  sRig<cCompactCamera> rig;
  const auto frame = rig.Decode(Fixtures::kCompactWeighted);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->VideoMode(), 5);
  EXPECT_EQ(frame->FrameID(), 16u);
  ASSERT_EQ(frame->SegmentCount(), 2);
  // Start 75 * 4 = 300, row 25 * 8 = 200, length 20; the second record adds 1 to the start and 3
  // to the row through bits of its bytes 1 and 2.
  ExpectSegment(frame->Segment(0), 200, 300, 20);
  EXPECT_EQ(frame->Segment(0).CenterSum, 44270);
  EXPECT_EQ(frame->Segment(0).Weight, 4660);
  ExpectSegment(frame->Segment(1), 203, 301, 20);
  ASSERT_EQ(frame->ObjectCount(), 2u);
  // 309.5 is both the middle of columns 300..319 and 300 + 44270 / 4660 = 300 + 9.5, so this case
  // does not tell those two rules apart.
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 309.5f);
  EXPECT_FLOAT_EQ(frame->Object(0).Y(), 200.0f);
}

// The builders read the tables as the fixtures do.
TEST(UsbPayloadFixtureTest, BuildersProduceTheFixturesBytes) {
  // Only the footer's first, second and fourth bytes are given; the builder has to work out the
  // third, the check byte 0x78, by itself.
  Usb::sHeader footer;
  footer.FrameCounter = 42;
  footer.FooterData[0] = 0x11;
  footer.FooterData[1] = 0x22;
  footer.FooterData[2] = 0x44;
  // Footer-checked entries take half pixels, the same 32..48 and 258..400 that the fixture's
  // comment decodes.
  Usb::Bytes payload = Usb::SegmentEntry(Usb::eSegmentCoding::FooterChecked, 16, 32, 48);
  const Usb::Bytes second = Usb::SegmentEntry(Usb::eSegmentCoding::FooterChecked, 529, 258, 400);
  payload.insert(payload.end(), second.begin(), second.end());
  Usb::Bytes built = Usb::Packet(Usb::eLayout::FooterChecked, footer, payload);
  // The builder's filler in the last four bytes need not agree with the fixture's, so they are
  // copied across and only the bytes before them are really compared.
  std::copy(Fixtures::kFooterCheckedSegments.end() - 4, Fixtures::kFooterCheckedSegments.end(),
            built.end() - 4);  // the unexamined bytes
  EXPECT_EQ(built, Fixtures::kFooterCheckedSegments);

  Usb::sHeader compact;
  compact.FrameCounter = 7;
  // Compact entries take half pixels too: 1040..1312 is columns 520..656.
  payload = Usb::SegmentEntry(Usb::eSegmentCoding::Compact, 261, 1040, 1312);
  const Usb::Bytes compactSecond = Usb::SegmentEntry(Usb::eSegmentCoding::Compact, 518, 16, 32);
  payload.insert(payload.end(), compactSecond.begin(), compactSecond.end());
  EXPECT_EQ(Usb::Packet(Usb::eLayout::Compact, compact, payload), Fixtures::kCompactSegments);

  Usb::sHeader objects;
  objects.Type = 2;
  objects.CameraID = 5;
  objects.FrameCounter = 9;
  // The fields are X sum, Y sum, weight and survivor link, the link being 0 for a record that has
  // not been merged away.
  Usb::sObjectRecord first{66051, 263430, 1800, 0};
  Usb::sObjectRecord other{2560, 2816, 16, 0};
  EXPECT_EQ(
      Usb::Packet(Usb::eLayout::LongHeader, objects, Usb::ObjectPayload({first, other}, {{2, 1}})),
      Fixtures::kLongHeaderObjects);

  Usb::sHeader weighted;
  weighted.Type = 5;
  weighted.FrameCounter = 16;
  EXPECT_EQ(
      Usb::Packet(Usb::eLayout::Compact, weighted,
                  Usb::WeightedPayload({{300, 200, 20, 44270, 4660}, {301, 203, 20, 44270, 4660}})),
      Fixtures::kCompactWeighted);

  Usb::sHeader precision;
  precision.Type = 4;
  precision.CameraID = 1;
  precision.FrameCounter = 5;
  // With a threshold of 100 only the two pixels of 200 count, giving the fixture's one segment at
  // columns 565..566.
  const std::vector<Usb::sPrecisionRun> run = {{564, 274, {10, 200, 200, 10}}};
  EXPECT_EQ(Usb::Packet(Usb::eLayout::LongHeader, precision,
                        Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, 100, run)),
            Fixtures::kLongHeaderPrecision);
  // The revision 21 coding is compared as a bare payload, with 16-bit little-endian coordinates in
  // place of the long header's split bytes.
  EXPECT_EQ(Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader21, 100, run),
            Fixtures::kPrecision21Payload);

  // The builder takes raw rows 11 and 524; the decoder takes 11 off, so they come back as rows 0
  // and 513, as the fixture's comment works out.
  const Usb::Bytes chunk = Usb::ChunkTransfer(
      {Usb::SegmentEntry(Usb::eSegmentCoding::ChunkStream, 11, 74, 82),
       Usb::SegmentEntry(Usb::eSegmentCoding::ChunkStream, 524, 74, 82), Usb::EndOfFrameEntry()});
  EXPECT_EQ(chunk, Fixtures::kChunkStreamFrame);
}

// ---------------------------------------------------------------- segments

struct sSegmentCase {
  // Used only to name the instantiated test.
  const char* Name;
  Usb::eLayout Layout;
  // The layout frames the packet and the coding writes the entries; the revision 21 coding travels
  // in the long-header layout.
  Usb::eSegmentCoding Coding;
};

class SegmentRoundTripTest : public ::testing::TestWithParam<sSegmentCase> {};

// Discs at known centres (one touching column 0, one with rows and columns
// beyond 8 bits) come back as the same runs and as objects centred on them.
template <typename CameraType>
void ExpectDiscsRoundTrip(const sSegmentCase& c, int windowLeft, int windowTop) {
  sRig<CameraType> rig;
  // The window is set only for an offset; its right and bottom edges stay at 1279 and 1023.
  if (windowLeft != 0 || windowTop != 0) {
    rig.camera.SetWindowTo(static_cast<uint16_t>(windowLeft), static_cast<uint16_t>(windowTop),
                           1279, 1023);
  }
  struct sDisc {
    int X, Y, Radius;
  };
  // The first disc touches the window's left edge, the second needs more than 8 bits for its row
  // and column, and the third, of radius 0, stays at a fixed point whatever the window.
  const std::vector<sDisc> discs = {
      {windowLeft + 2, windowTop + 6, 2}, {windowLeft + 300, windowTop + 301, 5}, {620, 470, 0}};
  std::vector<Usb::sRun> runs;
  for (const sDisc& disc : discs) {
    for (const Usb::sRun& run : Usb::Disc(disc.X, disc.Y, disc.Radius)) {
      runs.push_back(run);
    }
  }
  // The payload builder gets the window offset, while the runs and every expected value stay in
  // sensor coordinates, so the decoder has to add the offset back.
  const auto frame =
      rig.Decode(Wrap(c.Layout, 0, Usb::SegmentPayload(c.Coding, runs, windowLeft, windowTop)));
  ASSERT_TRUE(frame);
  // One segment per run, in the order the runs were written.
  ASSERT_EQ(frame->SegmentCount(), static_cast<int32_t>(runs.size()));
  for (size_t i = 0; i < runs.size(); ++i) {
    ExpectSegment(frame->Segment(static_cast<int>(i)), runs[i].Row, runs[i].First,
                  runs[i].Last - runs[i].First + 1);
  }
  // Each disc's runs are symmetric about its centre, so one object per disc comes out centred
  // exactly on it.
  ASSERT_EQ(frame->ObjectCount(), discs.size());
  for (size_t i = 0; i < discs.size(); ++i) {
    EXPECT_FLOAT_EQ(frame->Object(static_cast<int>(i)).X(), static_cast<float>(discs[i].X));
    EXPECT_FLOAT_EQ(frame->Object(static_cast<int>(i)).Y(), static_cast<float>(discs[i].Y));
  }
}

TEST_P(SegmentRoundTripTest, DiscsComeBackAsTheirRunsAndCentres) {
  const sSegmentCase& c = GetParam();
  // Each coding is tried on a camera that expects it; only revision 21 is also tried with a window
  // offset of 96, 40.
  switch (c.Coding) {
    case Usb::eSegmentCoding::FooterChecked:
      ExpectDiscsRoundTrip<cUsbTestCamera>(c, 0, 0);
      break;
    case Usb::eSegmentCoding::LongHeader:
      ExpectDiscsRoundTrip<cLongHeaderCamera>(c, 0, 0);
      break;
    case Usb::eSegmentCoding::LongHeader21:
      ExpectDiscsRoundTrip<cLongHeader21Camera>(c, 0, 0);
      ExpectDiscsRoundTrip<cLongHeader21Camera>(c, 96, 40);
      break;
    case Usb::eSegmentCoding::Compact:
    case Usb::eSegmentCoding::ChunkStream:
      ExpectDiscsRoundTrip<cCompactCamera>(c, 0, 0);
      break;
  }
}

// The lambda turns each case's Name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Formats, SegmentRoundTripTest,
    ::testing::Values(
        sSegmentCase{"footer_checked", Usb::eLayout::FooterChecked,
                     Usb::eSegmentCoding::FooterChecked},
        sSegmentCase{"long_header", Usb::eLayout::LongHeader, Usb::eSegmentCoding::LongHeader},
        sSegmentCase{"long_header_21", Usb::eLayout::LongHeader, Usb::eSegmentCoding::LongHeader21},
        sSegmentCase{"compact", Usb::eLayout::Compact, Usb::eSegmentCoding::Compact}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(UsbSegmentDecoderTest, EntriesOutsideTheSensorAndPartialEntriesAreNotStored) {
  {
    sRig<cUsbTestCamera> rig;  // end before start
    // A run that ends at 39 before it starts at 40 is dropped, and the entry after it still
    // decodes.
    Usb::Bytes payload = Usb::SegmentEntry(Usb::eSegmentCoding::FooterChecked, 5, 40, 39);
    const Usb::Bytes good = Usb::SegmentEntry(Usb::eSegmentCoding::FooterChecked, 5, 60, 64);
    payload.insert(payload.end(), good.begin(), good.end());
    const auto frame = rig.Decode(Wrap(Usb::eLayout::FooterChecked, 0, payload));
    ASSERT_EQ(frame->SegmentCount(), 1);
    // Half pixels 60..64 halve to columns 30..32.
    ExpectSegment(frame->Segment(0), 5, 30, 3);
  }
  {
    sRig<cLongHeaderCamera> rig;  // half pixel 0 is column -1; half pixel 1 is column 0
    // Half pixel 0 falls in column -1 and the entry is dropped; half pixel 1 is column 0 and is
    // kept.
    Usb::Bytes payload = Usb::SegmentEntry(Usb::eSegmentCoding::LongHeader, 5, 0, 6);
    const Usb::Bytes edge = Usb::SegmentEntry(Usb::eSegmentCoding::LongHeader, 9, 1, 1);
    payload.insert(payload.end(), edge.begin(), edge.end());
    const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 0, payload));
    ASSERT_EQ(frame->SegmentCount(), 1);
    ExpectSegment(frame->Segment(0), 9, 0, 1);
    ASSERT_EQ(frame->ObjectCount(), 1u);
    // The single-half-pixel run's centre sum is below zero, so its object lies just left of column
    // 0; the bounds would fail for a sum read as unsigned.
    EXPECT_LT(frame->Object(0).X(), 0.0f) << "a small negative centre, not a wrapped one";
    EXPECT_GT(frame->Object(0).X(), -1.0f);
  }
  {
    // Three bytes after a whole entry are not an entry: reading a fourth
    // would take the first byte of the length trailer.
    sRig<cLongHeaderCamera> rig;
    Usb::Bytes payload = Usb::SegmentEntry(Usb::eSegmentCoding::LongHeader, 5, 21, 25);
    payload.insert(payload.end(), {0x06, 0x15, 0x19});
    const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 0, payload));
    // Only the whole entry is stored; the three trailing bytes produce no segment.
    EXPECT_EQ(frame->SegmentCount(), 1);
  }
}

struct sOverflowCase {
  const char* Name;
  Usb::eLayout Layout;
  Usb::eSegmentCoding Coding;
  // The report text expected for code 6, which differs for the compact layout.
  const char* Text;
};

class SegmentOverflowTest : public ::testing::TestWithParam<sOverflowCase> {};

template <typename CameraType>
void ExpectOverflow(const sOverflowCase& c) {
  sRig<CameraType> rig;
  std::vector<Usb::sRun> runs;
  // Each run is two columns wide, 100 to a row, on every second row, so no two runs touch and each
  // stays a segment of its own; run 3999 lies at row 78, columns 396..397.
  for (int i = 0; i < Frame::kMaxSegments + 1; ++i) {
    runs.push_back({i / 100 * 2, (i % 100) * 4, (i % 100) * 4 + 1});
  }
  const auto frame = rig.Decode(Wrap(c.Layout, 0, Usb::SegmentPayload(c.Coding, runs)));
  ASSERT_TRUE(frame);
  // The 4001st run is dropped and the 4000th is still stored, with one report of code 6 for the
  // whole frame.
  EXPECT_EQ(frame->SegmentCount(), Frame::kMaxSegments);
  ExpectSegment(frame->Segment(Frame::kMaxSegments - 1), runs[3999].Row, runs[3999].First, 2);
  EXPECT_EQ(rig.Reports(6), 1);
  EXPECT_EQ(rig.Text(6), c.Text);
}

TEST_P(SegmentOverflowTest, KeepsThe4000thAndReports) {
  const sOverflowCase& c = GetParam();
  // The compact layout needs the compact camera and the long-header coding its own camera; the
  // footer-checked case takes the default one.
  if (c.Layout == Usb::eLayout::Compact) {
    ExpectOverflow<cCompactCamera>(c);
  } else if (c.Coding == Usb::eSegmentCoding::LongHeader) {
    ExpectOverflow<cLongHeaderCamera>(c);
  } else {
    ExpectOverflow<cUsbTestCamera>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SegmentOverflowTest,
    ::testing::Values(sOverflowCase{"footer_checked", Usb::eLayout::FooterChecked,
                                    Usb::eSegmentCoding::FooterChecked, "Segment Overflow"},
                      sOverflowCase{"long_header", Usb::eLayout::LongHeader,
                                    Usb::eSegmentCoding::LongHeader, "Segment Overflow"},
                      sOverflowCase{"compact", Usb::eLayout::Compact, Usb::eSegmentCoding::Compact,
                                    "cSegment Overflow"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- objects

TEST(UsbObjectDecoderTest, ObjectsComeBackAtTheirPositions) {
  sRig<cLongHeaderCamera> rig;
  std::vector<Usb::sObjectRecord> records;
  for (int i = 0; i < 40; ++i) {
    // Quarter-pixel positions with weights that are multiples of 4 have
    // exact sums.
    records.push_back(
        Usb::ObjectAt(10.25 + 15.5 * i, 400.5 - 9.75 * i, static_cast<uint16_t>(8 + 4 * i)));
  }
  // Type 2 selects the object decoder.
  const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 2, Usb::ObjectPayload(records)));
  ASSERT_EQ(frame->ObjectCount(), records.size());
  for (int i = 0; i < 40; ++i) {
    EXPECT_FLOAT_EQ(frame->Object(i).X(), 10.25f + 15.5f * static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(frame->Object(i).Y(), 400.5f - 9.75f * static_cast<float>(i)) << i;
    // Each object's area is half its weight: 8 for the first record, 8 + 4 * 39 = 164 for the
    // last.
    EXPECT_FLOAT_EQ(frame->Object(i).Area(), (8.0f + 4.0f * static_cast<float>(i)) / 2.0f);
  }
  EXPECT_EQ(frame->MergePairCount(), 0u);
}

TEST(UsbObjectDecoderTest, MergesFollowLinksToTheSurvivor) {
  sRig<cUsbTestCamera> rig;
  // Record 1 was merged into 2 already; merging 3 into 1 goes to 2.
  Usb::sObjectRecord merged{100, 100, 0, 2};
  const auto frame = rig.Decode(
      Wrap(Usb::eLayout::FooterChecked, 2,
           Usb::ObjectPayload({merged, Usb::ObjectAt(10, 20, 10), Usb::ObjectAt(30, 20, 10)},
                              {{1, 3}})));
  ASSERT_EQ(frame->ObjectCount(), 1u);
  // Records 2 and 3 each have weight 10 at X 10 and 30, so the survivor is centred at 20 with a
  // combined weight of 20, whose half is the area 10.
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 20.0f);
  EXPECT_FLOAT_EQ(frame->Object(0).Area(), 10.0f);
}

TEST(UsbObjectDecoderTest, ALinkCycleStopsAtThe256thLink) {
  sRig<cUsbTestCamera> rig;
  // Records 1 and 2 name each other as survivor. Merging 3 into 1 walks
  // 256 links, an even number, and ends at 1, which takes 3's sums.
  const Usb::sObjectRecord one{1000, 0, 0, 2};
  const Usb::sObjectRecord two{2000, 0, 0, 1};
  const auto frame =
      rig.Decode(Wrap(Usb::eLayout::FooterChecked, 2,
                      Usb::ObjectPayload({one, two, Usb::ObjectAt(10, 10, 5)}, {{1, 3}})));
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  // The expected values are record 1's own X sum plus record 3's, with record 1's zero weight plus
  // record 3's weight of 5 doubled.
  EXPECT_EQ(frame->Object(0).SumX(), 1000 + 100);
  EXPECT_EQ(frame->Object(0).Weight(), 2 * 5);
}

TEST(UsbObjectDecoderTest, SaturatedSurvivorKeepsItsSumsButLosesTheMerged) {
  sRig<cUsbTestCamera> rig;
  Usb::sObjectRecord saturated{0xFFFFFF, 1000, 100, 0};
  const auto frame =
      rig.Decode(Wrap(Usb::eLayout::FooterChecked, 2,
                      Usb::ObjectPayload({saturated, Usb::ObjectAt(5, 5, 10)}, {{1, 2}})));
  ASSERT_EQ(frame->ObjectCount(), 1u);
  EXPECT_EQ(frame->Object(0).SumX(), 0xFFFFFF);
  // 200 is the survivor's weight of 100 doubled; record 2's weight of 10 is not added.
  EXPECT_EQ(frame->Object(0).Weight(), 200);
}

TEST(UsbObjectDecoderTest, MergeRecordsNamingNoRecordAreSkippedAndLinksPastTheListStop) {
  sRig<cUsbTestCamera> rig;
  // Record 1 is merged away with a link to record 200, which does not
  // exist: a merge into 1 stops at 1 itself.
  Usb::sObjectRecord dangling{300, 300, 0, 200};
  const auto frame = rig.Decode(Wrap(
      Usb::eLayout::FooterChecked, 2,
      Usb::ObjectPayload({dangling, Usb::ObjectAt(7, 9, 4)}, {{0, 2}, {2, 3}, {9, 1}, {1, 2}})));
  ASSERT_TRUE(frame);
  // Skipped pairs are still counted.
  EXPECT_EQ(frame->MergePairCount(), 4u);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  // Record 1's zero weight plus record 2's 4 doubled, and X sums of 300 plus record 2's 56.
  EXPECT_EQ(frame->Object(0).Weight(), 2 * 4);
  EXPECT_EQ(frame->Object(0).SumX(), 300 + 56);
}

TEST(UsbObjectDecoderTest, CountsMustMatchTheLengthAndBePositive) {
  struct sCase {
    const char* Name;
    Usb::Bytes Payload;
  };
  const Usb::sObjectRecord record = Usb::ObjectAt(3, 3, 3);
  // A payload is 4 count bytes, 8 bytes per record and 4 per merge, so each case below either
  // breaks that sum or matches it with a negative count.
  const std::vector<sCase> cases = {
      {"too_short", {0x01, 0x00, 0x00}},
      {"longer_than_counts",
       [&] {
         Usb::Bytes p = Usb::ObjectPayload({record});
         p.push_back(0);
         return p;
       }()},
      {"shorter_than_counts", Usb::ObjectPayload(2, 0, {record}, {})},
      // -2 records and 4 merges would match 8 * -2 + 4 * 4 + 4 = 4 bytes.
      {"negative_objects", Usb::ObjectPayload(-2, 4, {}, {})},
      {"negative_merges",
       [&] {
         Usb::Bytes p = Usb::ObjectPayload(3, -1, {record, record, record}, {});
         // Three records and -1 merges call for 8 * 3 - 4 + 4 = 24 bytes; dropping 4 of the 28
         // built bytes makes the length match.
         p.resize(p.size() - 4);
         return p;
       }()},
  };
  for (const sCase& c : cases) {
    sRig<cUsbTestCamera> rig;
    // Corrupt frames are still delivered, so each case yields a frame whose emptiness can be
    // checked.
    rig.camera.SetDeliverCorruptFrames(true);
    const auto frame = rig.Decode(Wrap(Usb::eLayout::FooterChecked, 2, c.Payload));
    ASSERT_TRUE(frame) << c.Name;
    EXPECT_TRUE(frame->IsCorrupt()) << c.Name;
    EXPECT_EQ(frame->ObjectCount(), 0u) << c.Name;
    EXPECT_EQ(frame->MergePairCount(), 0u) << c.Name;
  }
}

TEST(UsbObjectDecoderTest, LargeListsAreClampedAndReported) {
  sRig<cUsbTestCamera> rig;
  std::vector<Usb::sObjectRecord> records(2100, Usb::ObjectAt(4, 4, 2));
  std::vector<Usb::sMergeRecord> merges(600, Usb::sMergeRecord{0, 0});
  const auto frame =
      rig.Decode(Wrap(Usb::eLayout::FooterChecked, 2, Usb::ObjectPayload(records, merges)));
  ASSERT_TRUE(frame);
  // 2100 records are cut to 2000 and 600 merges to 500, with a single report of code 7 for both.
  EXPECT_EQ(frame->ObjectCount(), 2000u);
  EXPECT_EQ(frame->MergePairCount(), 500u);
  EXPECT_EQ(rig.Reports(7), 1);
}

TEST(UsbObjectDecoderTest, Revision21RecordsAndTheirInvalidValues) {
  sRig<cLongHeader21Camera> rig;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 2,
                                     Usb::Object21Payload({
                                         {100.5f, 200.25f, 0.75f, 255 * 12 + 100},
                                         {nan, 5, 1, 255},
                                         {5, inf, 1, 255},
                                         {5, 5, 1, -255},
                                         {7.0f, 8.0f, 2.0f, 255},
                                         {9.0f, 9.0f, nan, 255 * 3},
                                     })));
  // A NaN or infinite position or a negative fourth field drops a record; a roundness above 1 is
  // kept as 1 and a NaN roundness as 0, so the last two records become objects 1 and 2.
  ASSERT_EQ(frame->ObjectCount(), 3u);
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 100.5f);
  EXPECT_FLOAT_EQ(frame->Object(0).Y(), 200.25f);
  // The 100 beyond 255 * 12 does not show in the area of 12.
  EXPECT_FLOAT_EQ(frame->Object(0).Area(), 12.0f);
  EXPECT_EQ(frame->Object(0).WeightScale(), 1024);
  EXPECT_FLOAT_EQ(frame->Object(0).Roundness(), 0.75f);
  EXPECT_FLOAT_EQ(frame->Object(1).Roundness(), 1.0f);
  EXPECT_FLOAT_EQ(frame->Object(2).Roundness(), 0.0f);
}

// ---------------------------------------------------------------- grayscale

TEST(UsbGrayscaleDecoderTest, FooterCheckedImageIsTheWindowsBytes) {
  sRig<cUsbTestCamera> rig;
  // Columns 10..73 and rows 20..67 make the 64 by 48 window, so the payload must hold exactly 3072
  // bytes.
  rig.camera.SetWindowTo(10, 20, 73, 67);  // 64 x 48
  const Usb::sImage image = Usb::Pattern(64, 48, 1);
  const auto frame = rig.Decode(Wrap(Usb::eLayout::FooterChecked, 1, image.Pixels));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->VideoMode(), 1);
  EXPECT_EQ(frame->Width(), 64);
  EXPECT_EQ(frame->Height(), 48);
  ASSERT_EQ(frame->ImageSize(), 64 * 48);
  // The pixels are the payload's bytes unchanged, row by row.
  EXPECT_EQ(Usb::Bytes(frame->Image(), frame->Image() + frame->ImageSize()), image.Pixels);
}

TEST(UsbGrayscaleDecoderTest, SizesTheLayoutDoesNotAcceptGiveCorruptFramesWithoutImage) {
  struct sCase {
    const char* Name;
    bool LongHeader;
    bool Transport;
    size_t Bytes;
  };
  const std::vector<sCase> cases = {
      {"footer_one_short", false, false, 64 * 48 - 1},
      {"footer_one_long", false, false, 64 * 48 + 1},
      {"long_not_a_decimation", true, true, 640 * 480 / 2},
      // Sent before the window was decimated: the size is accepted, but
      // holds a quarter of what the full window needs.
      {"long_quarter_for_full_window", true, true, 640 * 480 / 4},
  };
  for (const sCase& c : cases) {
    cScriptedInput input;
    if (c.LongHeader) {
      sRig<cLongHeaderCamera> rig;
      // An attached input stands for a transport: a camera with one does not adopt a decimation
      // from the packet's size, so the accepted quarter size is still corrupt.
      rig.camera.AttachInputWithoutDialogue(&input);
      rig.camera.SetDeliverCorruptFrames(true);
      const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 1, Usb::Bytes(c.Bytes, 7)));
      ASSERT_TRUE(frame) << c.Name;
      EXPECT_TRUE(frame->IsCorrupt()) << c.Name;
      EXPECT_EQ(frame->ImageSize(), 0) << c.Name;
      EXPECT_EQ(rig.Reports(5), 1) << c.Name;
      // The decimation stays 0 in every long-header case.
      EXPECT_EQ(rig.camera.GrayscaleDecimation(), 0) << c.Name;
      // Detached so the camera keeps no pointer to this iteration's input.
      rig.camera.DetachInput();
    } else {
      sRig<cUsbTestCamera> rig;
      rig.camera.SetWindowTo(0, 0, 63, 47);
      rig.camera.SetDeliverCorruptFrames(true);
      const auto frame = rig.Decode(Wrap(Usb::eLayout::FooterChecked, 1, Usb::Bytes(c.Bytes, 7)));
      ASSERT_TRUE(frame) << c.Name;
      EXPECT_TRUE(frame->IsCorrupt()) << c.Name;
      EXPECT_EQ(frame->ImageSize(), 0) << c.Name;
      EXPECT_EQ(rig.Reports(5), 1) << c.Name;
      // The footer-checked layout needs the window's exact byte count, so one byte short or long
      // fails with this text.
      EXPECT_EQ(rig.Text(5), "Grayscale Packet Size Fail");
    }
  }
}

// Counts the decimation settings it is asked to apply to its device.
class cDecimationCountingCamera : public cLongHeaderCamera {
 public:
  // The clock is passed on unchanged.
  explicit cDecimationCountingCamera(const cClock* clock = nullptr) : cLongHeaderCamera(clock) {}
  void ApplyGrayscaleDecimation(int value) override {
    // Counted and then forwarded, so the base camera still records the setting.
    ++Applied;
    cLongHeaderCamera::ApplyGrayscaleDecimation(value);
  }
  int Applied = 0;
};

TEST(UsbGrayscaleDecoderTest, ACameraWithoutTransportAdoptsTheDecimationOfThePacket) {
  sRig<cDecimationCountingCamera> rig;
  // Video mode 1 is stored first, so the grayscale size is judged against the full window.
  rig.camera.StoreVideoMode(1);
  const Usb::sImage quarter = Usb::Pattern(320, 240, 2);
  auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 1, quarter.Pixels));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->IsCorrupt());
  // 320 by 240 is a quarter of 640 by 480, which the camera takes as decimation 2 and a window 320
  // wide.
  EXPECT_EQ(rig.camera.GrayscaleDecimation(), 2);
  EXPECT_EQ(rig.camera.CurrentWindow().Width(), 320);
  EXPECT_EQ(frame->Width(), 320);
  EXPECT_EQ(frame->Height(), 240);
  EXPECT_EQ(Usb::Bytes(frame->Image(), frame->Image() + frame->ImageSize()), quarter.Pixels);
  frame.reset();

  const Usb::sImage full = Usb::Pattern(640, 480, 3);
  frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 1, full.Pixels));
  // A full-size packet afterwards sets the decimation back to 0.
  EXPECT_EQ(rig.camera.GrayscaleDecimation(), 0);
  EXPECT_EQ(frame->Width(), 640);
  EXPECT_EQ(Usb::Bytes(frame->Image(), frame->Image() + frame->ImageSize()), full.Pixels);
  // Taken from the recording: no setting is applied to a device.
  EXPECT_EQ(rig.camera.Applied, 0);
}

TEST(UsbGrayscaleDecoderTest, Revision21TakesOnlyTheWholeSensor) {
  sRig<cLongHeader21Camera> rig;
  rig.camera.SetWindowTo(0, 0, 639, 479);
  const Usb::sImage image = Usb::Pattern(1280, 1024, 4);
  const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 1, image.Pixels));
  ASSERT_TRUE(frame);
  // The header's counter of 5 is not used as the frame ID for this camera's grayscale frames.
  EXPECT_EQ(frame->FrameID(), 0u);
  EXPECT_EQ(frame->Width(), 1280);
  // The set 640 by 480 window does not shape the image: only the full 1280 by 1024 sensor size is
  // taken.
  EXPECT_EQ(frame->Height(), 1024);
  EXPECT_EQ(Usb::Bytes(frame->Image(), frame->Image() + frame->ImageSize()), image.Pixels);

  // Receive queues frames instead of returning one, so an empty queue shows the packet made no
  // frame at all.
  rig.camera.Receive(Wrap(Usb::eLayout::LongHeader, 1, Usb::Bytes(640 * 480, 1)));
  EXPECT_TRUE(QueuedFrames(rig.camera).empty()) << "another size is ignored";
}

// ---------------------------------------------------------------- interleaved grayscale

Usb::sImage WithPhaseBytes(Usb::sImage image) {
  // Each phase's first sample is its phase byte.
  for (int row = 0; row < 3; ++row) {
    // Each phase's payload starts with its phase byte, the row phase in the top two bits and the
    // column phase in the low six, which lands in the image as that phase's first sample.
    for (int column = 0; column < 64; ++column) {
      image.Pixels[static_cast<size_t>(row) * image.Width + column] =
          static_cast<uint8_t>(row << 6 | column);
    }
  }
  return image;
}

TEST(UsbInterleavedDecoderTest, CompactPhasesFillTheImagerImage) {
  sRig<cCompactCamera> rig;
  // 128 by 6 gives 64 column phases times 3 row phases, 192 packets, each carrying the samples 64
  // columns and 3 rows apart.
  rig.camera.SetSensor(128, 6);
  const Usb::sImage image = Usb::Pattern(128, 6, 5);
  std::shared_ptr<Frame> last;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 64; ++column) {
      last =
          rig.Decode(Wrap(Usb::eLayout::Compact, 3, Usb::InterleavedPayload(image, column, row)));
      ASSERT_TRUE(last);
    }
  }
  EXPECT_EQ(last->VideoMode(), 3);
  EXPECT_EQ(last->Width(), 128);
  // The last packet's frame holds every phase's samples, not just its own.
  EXPECT_EQ(Usb::Bytes(last->Image(), last->Image() + last->ImageSize()),
            WithPhaseBytes(image).Pixels);
}

TEST(UsbInterleavedDecoderTest, CompactImageStartsAgainAfterAPacketOfAnotherType) {
  sRig<cCompactCamera> rig;
  rig.camera.SetSensor(128, 6);
  const Usb::sImage image = Usb::Pattern(128, 6, 6);
  rig.Decode(Wrap(Usb::eLayout::Compact, 3, Usb::InterleavedPayload(image, 1, 0)));
  // A packet of another type between the two releases the partly filled image.
  rig.Decode(Wrap(Usb::eLayout::Compact, 0, {}));
  const auto frame =
      rig.Decode(Wrap(Usb::eLayout::Compact, 3, Usb::InterleavedPayload(image, 2, 0)));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Image()[1], 0) << "phase 1 was released with the buffer";
  // 2 is phase 2's own phase byte, 0 << 6 | 2.
  EXPECT_EQ(frame->Image()[2], 2);
}

TEST(UsbInterleavedDecoderTest, CompactRowPhase3AndShortPayloadsStayInTheImage) {
  sRig<cCompactCamera> rig;
  rig.camera.SetSensor(128, 6);
  rig.camera.SetDeliverCorruptFrames(true);
  const Usb::sImage image = Usb::Pattern(128, 6, 7);
  Usb::Bytes phase3 = Usb::InterleavedPayload(image, 5, 2);
  // Row phase 3 does not exist for row steps of 3, and the frame is marked corrupt.
  phase3[0] = 3 << 6 | 5;
  auto frame = rig.Decode(Wrap(Usb::eLayout::Compact, 3, phase3));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->IsCorrupt());
  frame.reset();

  Usb::Bytes partial = Usb::InterleavedPayload(image, 4, 1);
  partial.resize(3);
  frame = rig.Decode(Wrap(Usb::eLayout::Compact, 3, partial));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->IsCorrupt());
  // Samples are placed at the phase's row and column, then 64 columns on, then 3 rows down: the
  // three bytes fill those, and the fourth place stays 0 without the frame being marked corrupt.
  EXPECT_EQ(frame->Image()[128 + 4], partial[0]);
  EXPECT_EQ(frame->Image()[128 + 64 + 4], partial[1]);
  EXPECT_EQ(frame->Image()[4 * 128 + 4], partial[2]);
  EXPECT_EQ(frame->Image()[4 * 128 + 64 + 4], 0);
}

TEST(UsbInterleavedDecoderTest, Revision21RowsFillTheWindowImage) {
  sRig<cLongHeader21Camera> rig;
  // 64 columns split over 8 packets give 8 samples per row in each.
  rig.camera.SetWindowTo(0, 0, 63, 15);  // 64 x 16: 8 bytes per row of samples
  const Usb::sImage image = Usb::Pattern(64, 16, 8);
  std::shared_ptr<Frame> last;
  for (int first = 0; first < 8; ++first) {
    Usb::sHeader header;
    header.Type = 3;
    header.FrameCounter = 0x000102;
    const Usb::Bytes packet =
        Usb::Packet(Usb::eLayout::LongHeader, header, Usb::Interleaved21Payload(image, first));
    // 8 bytes per row over 16 rows, plus 16 more for the packet's framing.
    ASSERT_EQ(packet.size(), 64u / 8 * 16 + 16);
    last = rig.Decode(packet);
    ASSERT_TRUE(last);
  }
  // The frame ID comes from the header's counter, 0x000102.
  EXPECT_EQ(last->FrameID(), 0x000102u);
  EXPECT_EQ(Usb::Bytes(last->Image(), last->Image() + last->ImageSize()), image.Pixels);

  // A packet of another length is ignored; a first row of 9 fills one row.
  Usb::Bytes shortPayload = Usb::Interleaved21Payload(image, 0);
  shortPayload.pop_back();
  // One byte short of the expected length, so no frame is queued.
  rig.camera.Receive(Wrap(Usb::eLayout::LongHeader, 3, shortPayload));
  EXPECT_TRUE(QueuedFrames(rig.camera).empty());
  Usb::Bytes late = Usb::Interleaved21Payload(image, 1);
  late[0] = 9;
  EXPECT_TRUE(rig.Decode(Wrap(Usb::eLayout::LongHeader, 3, late)));
}

// ---------------------------------------------------------------- weighted segments

TEST(UsbWeightedDecoderTest, RunsOutsideTheWindowAreSkipped) {
  sRig<cCompactCamera> rig;
  rig.camera.SetWindowTo(0, 0, 99, 49);  // 100 x 50
  const auto frame = rig.Decode(Wrap(Usb::eLayout::Compact, 5,
                                     Usb::WeightedPayload({
                                         {10, 5, 4, 6 * 255, 4 * 255},  // kept
                                         {100, 6, 1, 0, 255},           // starts at the width
                                         {96, 7, 5, 0, 255},            // ends past it
                                         {96, 8, 4, 0, 255},            // ends on the last column
                                         {20, 50, 2, 0, 255},           // below the window
                                         {30, 9, 0, 0, 255},            // empty
                                     })));
  ASSERT_EQ(frame->SegmentCount(), 2);
  ExpectSegment(frame->Segment(0), 5, 10, 4);
  ExpectSegment(frame->Segment(1), 8, 96, 4);
  ASSERT_EQ(frame->ObjectCount(), 2u);
  // Start 10 plus 6 * 255 / (4 * 255) = 10 + 1.5; weights here are at scale 256.
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 11.5f);
  EXPECT_EQ(frame->Object(0).WeightScale(), 256);
}

TEST(UsbWeightedDecoderTest, RecordsOfRowZeroAreDropped) {
  // The devices' row test drops a record whose row value, shifted by the
  // window height modulo 32, is zero: with rows of 9 bits, those of row 0.
  for (int height : {480, 50}) {
    sRig<cCompactCamera> rig;
    // With both heights the row-0 record is dropped and row 1 kept.
    rig.camera.SetWindowTo(0, 0, 639, static_cast<uint16_t>(height - 1));
    const auto frame = rig.Decode(Wrap(Usb::eLayout::Compact, 5,
                                       Usb::WeightedPayload({
                                           {10, 0, 4, 6 * 255, 4 * 255},  // row 0
                                           {40, 1, 4, 6 * 255, 4 * 255},  // row 1
                                       })));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->SegmentCount(), 1) << height;
    ExpectSegment(frame->Segment(0), 1, 40, 4);
  }
}

TEST(UsbWeightedDecoderTest, TheDefaultDecodesOnlyTheHeaderAndIsNotDispatched) {
  sRig<cUsbTestCamera> rig;
  Usb::sHeader header;
  header.Type = 5;
  Usb::Bytes payload = {0x00, 0x12, 0x34};  // packet bytes 4 to 6: a 24-bit counter
  payload.resize(16, 0xFF);
  const Usb::Bytes packet = Usb::Packet(Usb::eLayout::FooterChecked, header, payload);
  // This camera does not pass type 5 to a decoder, so nothing is queued.
  rig.camera.Receive(packet);
  EXPECT_TRUE(QueuedFrames(rig.camera).empty());

  const auto direct = std::make_unique<Frame>(rig.camera);
  // Called directly, the decoder reads the type and bytes 4 to 6 as the counter, and the 0xFF
  // bytes after them yield no segments.
  rig.camera.DecodeMode5Packet(*direct, packet.data(), static_cast<int32_t>(packet.size()));
  EXPECT_EQ(direct->VideoMode(), 5);
  EXPECT_EQ(direct->FrameID(), 0x001234u);
  EXPECT_EQ(direct->SegmentCount(), 0);
}

// ---------------------------------------------------------------- MJPEG

namespace ModuleFixtures = Testing::ModuleFixtures;

struct sJpeg {
  Usb::Bytes Scan;
  ModuleFixtures::sGrayPicture Reference;
};

// The entropy-coded scan of a JPEG file: the bytes after the SOS segment,
// without the end marker.
sJpeg LoadScan(const std::string& base) {
  // Marker segments start at byte 2, after the two-byte start-of-image marker.
  const Usb::Bytes file = ModuleFixtures::ReadFile(base + ".jpg");
  size_t at = 2;
  // Each marker is 0xFF and a type byte, then a big-endian length that counts itself but not the
  // marker bytes.
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const uint8_t marker = file[at + 1];
    at += 2 + (static_cast<size_t>(file[at + 2]) << 8 | file[at + 3]);
    if (marker == 0xDA) {
      // The scan runs from the end of the SOS segment to the file's last two bytes, the end
      // marker.
      return {{file.begin() + static_cast<std::ptrdiff_t>(at), file.end() - 2},
              ModuleFixtures::ReadPgm(base + ".pgm")};
    }
  }
  // An empty result when no SOS segment is found before a byte that is not a marker or before the
  // file runs out.
  return {};
}

class UsbMJPEGDecoderTest : public ::testing::Test {
 protected:
  // The JPEG and PGM files are made by a script before the tests; each MJPEG test needs them.
  void SetUp() override { ASSERT_TRUE(ModuleFixtures::Ready()) << "the fixture script failed"; }
};

TEST_F(UsbMJPEGDecoderTest, Revision12PictureIsTheImagerWidthBy480) {
  const sJpeg vga = LoadScan("vga_T");
  ASSERT_FALSE(vga.Scan.empty());
  sRig<cLongHeaderCamera> rig;
  // The picture stays 640 by 480 whatever window is set.
  rig.camera.SetWindowTo(0, 0, 319, 239);  // the picture size does not follow the window
  const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 6, vga.Scan, 1));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->VideoMode(), 6);
  // Quality code 1 is 50 for this revision.
  EXPECT_EQ(frame->MJPEGQuality(), 50);
  EXPECT_EQ(frame->Width(), 640);
  EXPECT_EQ(frame->Height(), 480);
  ASSERT_EQ(frame->ImageSize(), 640 * 480);
  EXPECT_EQ(Usb::Bytes(frame->Image(), frame->Image() + frame->ImageSize()), vga.Reference.pixels);
  // Decoded at once, the frame keeps no compressed bytes.
  EXPECT_EQ(frame->CompressedSize(), 0);
}

TEST_F(UsbMJPEGDecoderTest, Revision21Type7IsDecodedAsType6AtTheWindowSize) {
  const sJpeg small = LoadScan("small_T");
  sRig<cLongHeader21Camera> rig;
  rig.camera.SetHardwareRevision(21);
  rig.camera.SetWindowTo(0, 0, 159, 119);
  // Type 7 is decoded as type 6 and the picture takes the 160 by 120 window's size; quality code 2
  // gives 75.
  const auto frame = rig.Decode(Wrap(Usb::eLayout::LongHeader, 7, small.Scan, 2));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->VideoMode(), 6);
  EXPECT_EQ(frame->MJPEGQuality(), 75);
  EXPECT_EQ(Usb::Bytes(frame->Image(), frame->Image() + frame->ImageSize()),
            small.Reference.pixels);
}

TEST_F(UsbMJPEGDecoderTest, QualityCodes) {
  const int revision12[] = {50, 50, 100, 100};
  const int revision21[] = {25, 50, 75, 100};
  for (uint8_t code = 0; code < 4; ++code) {
    sRig<cLongHeaderCamera> line12;
    // On demand the three-byte scan is never decoded, so only the quality is looked at.
    line12.camera.SetDecompressOnDemand(true);
    EXPECT_EQ(line12.Decode(Wrap(Usb::eLayout::LongHeader, 6, {1, 2, 3}, code))->MJPEGQuality(),
              revision12[code]);
    sRig<cLongHeader21Camera> line21;
    line21.camera.SetDecompressOnDemand(true);
    EXPECT_EQ(line21.Decode(Wrap(Usb::eLayout::LongHeader, 6, {1, 2, 3}, code))->MJPEGQuality(),
              revision21[code]);
  }
}

TEST_F(UsbMJPEGDecoderTest, OnDemandKeepsThePacketAndDecodesAtFirstAccess) {
  const sJpeg vga = LoadScan("vga_T");
  sRig<cLongHeaderCamera> rig;
  rig.camera.SetDecompressOnDemand(true);
  const Usb::Bytes packet = Wrap(Usb::eLayout::LongHeader, 6, vga.Scan, 0);
  const auto frame = rig.Decode(packet);
  ASSERT_TRUE(frame);
  // The whole packet is kept, header and trailer included.
  EXPECT_EQ(Usb::Bytes(frame->CompressedData(), frame->CompressedData() + frame->CompressedSize()),
            packet);
  EXPECT_FALSE(frame->Decompressed());
  // The first access through the camera decodes the picture.
  const uint8_t* image = frame->ImageData(rig.camera);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Usb::Bytes(image, image + frame->ImageSize()), vga.Reference.pixels);
}

class cClaimingModule : public cCameraModule {
 public:
  bool Decompress(Camera&, const uint8_t* data, int32_t length, Frame&, int32_t width,
                  int32_t height) override {
    // Copies the bytes it is given and returns true, claiming the picture without writing any
    // pixels.
    Seen.assign(data, data + length);
    Width = width;
    Height = height;
    return true;
  }
  Usb::Bytes Seen;
  int Width = 0;
  int Height = 0;
};

TEST_F(UsbMJPEGDecoderTest, AModuleThatDecodesTakesPrecedence) {
  sRig<cLongHeaderCamera> rig;
  cClaimingModule module;
  rig.camera.AddModule(&module);
  const Usb::Bytes scan = {0x10, 0x20, 0x30, 0x40, 0x50};
  const Usb::Bytes packet = Wrap(Usb::eLayout::LongHeader, 6, scan);
  const auto frame = rig.Decode(packet);
  ASSERT_TRUE(frame);
  // The module gets the bytes after the header, the length trailer included.
  EXPECT_EQ(module.Seen, Usb::Bytes(packet.begin() + 8, packet.end()));
  EXPECT_EQ(module.Width, 640);
  EXPECT_EQ(module.Height, 480);
  EXPECT_EQ(frame->Image()[0], 0) << "a new image starts cleared";
  // The module is destroyed before the rig, so it is taken out of the camera while both still
  // exist.
  rig.camera.RemoveModule(&module);
}

}  // namespace
}  // namespace CameraLibrary
