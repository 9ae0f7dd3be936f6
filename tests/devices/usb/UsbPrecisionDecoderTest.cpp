// Precision-mode decoding in its three variants: sparse images from pixel
// runs, thresholded segments, objects with refined centroids, and the fast
// clear of reused frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "UsbPacketFixtures.h"
#include "UsbTestCameras.h"
#include "cameralibrary/devices/usb/UsbPrecisionDecoder.h"

namespace CameraLibrary {
namespace {

using namespace Testing;
namespace Fixtures = Testing::UsbFixtures;

// Exercises precision-mode decoding in three packet variants by building packets from pixel runs,
// feeding each to a test camera and reading back the one queued frame. sRig chooses the camera
// class for a variant, sets its window and builds the packet. The long-header variants carry the
// threshold in the payload; the compact variant gets it from the camera's threshold setting and
// writes 0 there. Each test compares the stored image with ExpectedImage, then checks the
// precision segments (one per run), the segments above the threshold, the objects with their
// refined centroids, the parse stop on a bad run or on overflow, and the clearing of a reused
// frame.
enum class eVariant { Revision7, Revision21, Revision9 };

// Gives the suffix of each instantiated test name, for example
// Variants/PrecisionVariantTest.X/revision9.
std::string Name(eVariant variant) {
  switch (variant) {
    case eVariant::Revision7:
      return "revision7";
    case eVariant::Revision21:
      return "revision21";
    case eVariant::Revision9:
      return "revision9";
  }
  return "";
}

// A camera of the variant with a window of the given size, past the health
// monitor's quiet period.
struct sRig {
  // The clock starts at 100 and the constructor moves it on by 10. That way the health reports
  // that Reports and Text read, such as the overflow report of code 6, are counted.
  cFakeClock clock{100};
  std::unique_ptr<cUsbTestCamera> camera;
  eVariant variant;

  // The sensor size is set after the camera is built, so it replaces any size the camera class
  // sets itself: cLongHeader21Camera's 1280 x 1024 becomes 640 x 480 by default.
  explicit sRig(eVariant v, int width = 640, int height = 480) : variant(v) {
    switch (v) {
      case eVariant::Revision7:
        camera = std::make_unique<cLongHeaderCamera>(&clock);
        break;
      case eVariant::Revision21:
        camera = std::make_unique<cLongHeader21Camera>(&clock);
        break;
      case eVariant::Revision9:
        camera = std::make_unique<cCompactCamera>(&clock);
        break;
    }
    camera->SetSensor(width, height);
    clock.Advance(10);
  }

  // Type 4 marks a precision packet, and Decode's frames show it as VideoMode 4 with FrameID 5.
  Usb::Bytes Packet(const std::vector<Usb::sPrecisionRun>& runs, uint8_t threshold = 100) {
    Usb::sHeader header;
    header.Type = 4;
    header.FrameCounter = 5;
    switch (variant) {
      case eVariant::Revision7:
        return Usb::Packet(
            Usb::eLayout::LongHeader, header,
            Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, threshold, runs));
      case eVariant::Revision21:
        return Usb::Packet(
            Usb::eLayout::LongHeader, header,
            Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader21, threshold, runs));
      case eVariant::Revision9:
        // The compact packet has no threshold field, so the camera setting has to be in place
        // before Decode hands the packet over.
        camera->SetThresholdValue(threshold);
        return Usb::Packet(Usb::eLayout::Compact, header,
                           Usb::PrecisionPayload(Usb::ePrecisionCoding::Compact, 0, runs));
    }
    return {};
  }

  // Exactly one frame is expected per packet. On none, this returns null, so the caller's
  // ASSERT_TRUE stops the test instead of dereferencing it.
  std::shared_ptr<Frame> Decode(const Usb::Bytes& packet) {
    camera->Receive(packet);
    auto frames = QueuedFrames(*camera);
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? nullptr : frames.back();
  }
  std::shared_ptr<Frame> Decode(const std::vector<Usb::sPrecisionRun>& runs,
                                uint8_t threshold = 100) {
    return Decode(Packet(runs, threshold));
  }
  int Reports(int code) { return camera->Health().Condition(code).Count; }
  std::string Text(int code) { return camera->Health().Condition(code).Text; }
};

// The image the runs describe: pixels stored left of column width - 3.
Usb::Bytes ExpectedImage(int width, int height, const std::vector<Usb::sPrecisionRun>& runs) {
  Usb::Bytes image(static_cast<size_t>(width) * height, 0);
  for (const Usb::sPrecisionRun& run : runs) {
    // Rows are not clipped, only columns. With width 64, a run at x = 59 stores columns 59 and 60;
    // column 61 fails 61 < 61 and is dropped, along with everything after it.
    for (size_t n = 0; n < run.Pixels.size() && run.X + static_cast<int>(n) < width - 3; ++n) {
      image[static_cast<size_t>(run.Y) * width + run.X + n] = run.Pixels[n];
    }
  }
  return image;
}

// Copies ImageSize bytes from the frame, so two images compare byte by byte, zeros included.
Usb::Bytes ImageOf(const Frame& frame) {
  return Usb::Bytes(frame.Image(), frame.Image() + frame.ImageSize());
}

// A symmetric spot of radius 2 around (x, y): bright in the middle, dim at
// the rim (90, 50 and 1 against a threshold of 100), one run per row.
std::vector<Usb::sPrecisionRun> Spot(int x, int y) {
  std::vector<Usb::sPrecisionRun> runs;
  for (int dy = -2; dy <= 2; ++dy) {
    Usb::sPrecisionRun run{x - 2, y + dy, {}};
    for (int dx = -2; dx <= 2; ++dx) {
      // Weight 250 - 40 * d² with a floor of 1. The centre is 250; d² = 1, 2, 4, 5 and 8 give 210,
      // 170, 90, 50 and 1. Only d² ≤ 2 passes a threshold of 100, which gives the 3 x 3 bright
      // core of each spot.
      run.Pixels.push_back(static_cast<uint8_t>(std::max(250 - 40 * (dx * dx + dy * dy), 1)));
    }
    runs.push_back(run);
  }
  return runs;
}

// Keeps the order of the runs, so precision segment j of a frame lines up with runs[j].
std::vector<Usb::sPrecisionRun> Join(std::initializer_list<std::vector<Usb::sPrecisionRun>> parts) {
  std::vector<Usb::sPrecisionRun> runs;
  for (const auto& part : parts) {
    runs.insert(runs.end(), part.begin(), part.end());
  }
  return runs;
}

// Values up to 32 weigh nothing, and 255 keeps its full weight.
TEST(UsbPrecisionWeightTest, TableRampsFrom33To255) {
  const std::pair<int, int> entries[] = {{0, 0},     {31, 0},    {32, 0},   {33, 1},
                                         {128, 109}, {254, 253}, {255, 255}};
  for (const auto& [value, weight] : entries) {
    EXPECT_EQ(cUsbPrecisionDecoder::PixelWeight(value), weight) << value;
  }
}

// The expected run is 10 200 200 10 at (564, 274). Only the two 200s form a segment (565..566),
// and because they weigh alike the object's X falls halfway, at 565.5.
TEST(UsbPrecisionFixtureTest, Revision7PacketDecodesToTheTablesValues) {
  sRig rig(eVariant::Revision7);
  const auto frame = rig.Decode(Fixtures::kLongHeaderPrecision);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->VideoMode(), 4);
  EXPECT_EQ(frame->FrameID(), 5u);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(640, 480, {{564, 274, {10, 200, 200, 10}}}));
  ASSERT_EQ(frame->PrecisionSegmentCount(), 1u);
  EXPECT_EQ(frame->PrecisionSegment(0).Row, 274);
  EXPECT_EQ(frame->PrecisionSegment(0).Start, 564);
  EXPECT_EQ(frame->PrecisionSegment(0).Length, 5) << "four pixels and the terminator";
  ASSERT_EQ(frame->SegmentCount(), 1);
  EXPECT_EQ(frame->Segment(0).Start, 565);
  EXPECT_EQ(frame->Segment(0).Length, 2);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 565.5f);
  EXPECT_EQ(frame->Object(0).WeightScale(), 255);
}

// The revision 21 payload fixture goes into a long-header packet built here. The image and segment
// must come out the same as the revision 7 fixture's.
TEST(UsbPrecisionFixtureTest, Revision21RunHeadersAreSixteenBitLittleEndian) {
  sRig rig(eVariant::Revision21);
  Usb::sHeader header;
  header.Type = 4;
  const auto frame =
      rig.Decode(Usb::Packet(Usb::eLayout::LongHeader, header, Fixtures::kPrecision21Payload));
  ASSERT_TRUE(frame);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(640, 480, {{564, 274, {10, 200, 200, 10}}}));
  ASSERT_EQ(frame->SegmentCount(), 1);
  EXPECT_EQ(frame->Segment(0).Start, 565);
}

class PrecisionVariantTest : public ::testing::TestWithParam<eVariant> {};

// Three spots of five runs with five pixels each, 15 runs in all. Each precision segment is 5
// pixels plus the terminator, hence Length 6. The weights are symmetric, so the refined centroids
// land exactly on the spot centres.
TEST_P(PrecisionVariantTest, SpotsComeBackAsImageRunsAndCentredObjects) {
  sRig rig(GetParam());
  const auto runs = Join({Spot(40, 30), Spot(300, 260), Spot(600, 470)});
  const auto frame = rig.Decode(runs);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Width(), 640);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(640, 480, runs));
  ASSERT_EQ(frame->PrecisionSegmentCount(), runs.size());
  for (size_t j = 0; j < runs.size(); ++j) {
    EXPECT_EQ(frame->PrecisionSegment(static_cast<int>(j)).Row, runs[j].Y);
    EXPECT_EQ(frame->PrecisionSegment(static_cast<int>(j)).Start, runs[j].X);
    EXPECT_EQ(frame->PrecisionSegment(static_cast<int>(j)).Length, 6);
  }
  // Bright pixels (above 100) only: three rows of three per spot.
  EXPECT_EQ(frame->SegmentCount(), 3 * 3);
  ASSERT_EQ(frame->ObjectCount(), 3u);
  const float centres[3][2] = {{40, 30}, {300, 260}, {600, 470}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(frame->Object(k).WeightScale(), 255) << "refined";
    EXPECT_FLOAT_EQ(frame->Object(k).X(), centres[k][0]);
    EXPECT_FLOAT_EQ(frame->Object(k).Y(), centres[k][1]);
  }
}

// On a 64 x 48 window, width - 3 is 61. Precision lengths still count every pixel that was read: 3
// + 1 = 4 for the first run and 4 + 1 = 5 for the second. Segments only cover stored pixels, so
// the second run gives columns 59..60 and the third run's 200 at column 10 gives a segment of
// length 1.
TEST_P(PrecisionVariantTest, PixelsFromColumnWidthMinus3AreConsumedButNotStored) {
  sRig rig(GetParam(), 64, 48);
  const std::vector<Usb::sPrecisionRun> runs = {
      {61, 47, {200, 200, 200}},       // x = width - 3 on the last row: nothing stored
      {59, 40, {200, 200, 200, 200}},  // two pixels stored: one segment over them
      {10, 20, {200, 90}},             // still parsed after both
  };
  const auto frame = rig.Decode(runs);
  ASSERT_TRUE(frame);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(64, 48, runs));
  ASSERT_EQ(frame->PrecisionSegmentCount(), 3u);
  EXPECT_EQ(frame->PrecisionSegment(0).Length, 4);
  EXPECT_EQ(frame->PrecisionSegment(1).Length, 5);
  ASSERT_EQ(frame->SegmentCount(), 2);
  EXPECT_EQ(frame->Segment(0).Row, 40);
  EXPECT_EQ(frame->Segment(0).Start, 59);
  EXPECT_EQ(frame->Segment(0).Length, 2);
  EXPECT_EQ(frame->Segment(1).Start, 10);
  EXPECT_EQ(frame->Segment(1).Length, 1);
}

// The last run is sent without its terminator. Its 200 at 20 closes at the 5 (segment 20, length
// 1), and the pair of 150s closes at the payload's end (segment 22, length 2).
TEST_P(PrecisionVariantTest, ThresholdSplitsRunsIntoSegments) {
  sRig rig(GetParam());
  // 10 200 200 10 at x = 5: one segment 6..7; a pixel equal to the
  // threshold does not open one; a run cut off by the payload's end closes
  // its segment at its last pixel.
  std::vector<Usb::sPrecisionRun> runs = {
      {5, 9, {10, 200, 200, 10}}, {5, 50, {100, 100}}, {20, 60, {200, 5, 150, 150}, false}};
  const auto frame = rig.Decode(runs);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->SegmentCount(), 3);
  EXPECT_EQ(frame->Segment(0).Start, 6);
  EXPECT_EQ(frame->Segment(0).Length, 2);
  EXPECT_EQ(frame->Segment(1).Row, 60);
  EXPECT_EQ(frame->Segment(1).Start, 20);
  EXPECT_EQ(frame->Segment(1).Length, 1);
  EXPECT_EQ(frame->Segment(2).Start, 22);
  EXPECT_EQ(frame->Segment(2).Length, 2);
  EXPECT_EQ(frame->PrecisionSegment(2).Length, 4) << "no terminator to count";
}

// The run at row 480 lies one row past a 640 x 480 window, so the third run is never read. Only
// the first run shows in the image, the segments and the objects.
TEST_P(PrecisionVariantTest, ARunOutsideTheWindowEndsTheParse) {
  sRig rig(GetParam());
  rig.camera->SetKeepRawPackets(true);
  const std::vector<Usb::sPrecisionRun> runs = {
      {10, 10, {200}}, {10, 480, {200, 200}}, {20, 20, {200}}};
  const Usb::Bytes packet = rig.Packet(runs);
  const Usb::Bytes received = packet;
  const auto frame = rig.Decode(packet);
  ASSERT_TRUE(frame);
  EXPECT_EQ(packet, received) << "the received bytes are not written";
  EXPECT_EQ(frame->PrecisionSegmentCount(), 1u);
  EXPECT_EQ(frame->ObjectCount(), 1u);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(640, 480, {runs[0]}));
  // The kept copy shows the rest of the payload as zeros.
  ASSERT_EQ(frame->CompressedSize(), static_cast<int32_t>(packet.size()));
  // The read bytes are the packet header, the threshold prefix, the first run (run header, one
  // pixel, terminator) and the bad run's header. That comes to 8 + 4 + 5 + 3 = 20 for revision 7,
  // 8 + 4 + 6 + 4 = 22 for revision 21 and 4 + 0 + 5 + 3 = 12 for revision 9.
  const int header = rig.variant == eVariant::Revision9 ? 4 : 8;
  const int prefix = rig.variant == eVariant::Revision9 ? 0 : 4;
  const int runHeader = rig.variant == eVariant::Revision21 ? 4 : 3;
  const size_t unread = static_cast<size_t>(header + prefix + (runHeader + 2) + runHeader);
  const Usb::Bytes kept(frame->CompressedData(), frame->CompressedData() + frame->CompressedSize());
  EXPECT_TRUE(
      std::equal(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(unread), packet.begin()));
  EXPECT_TRUE(std::all_of(kept.begin() + static_cast<std::ptrdiff_t>(unread), kept.end() - 4,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(kept.end() - 4, kept.end(), packet.end() - 4));
}

// The first Decode's frame is never stored, so it goes back at once and the second packet gets the
// same frame. The second image must then hold only the second spot's pixels.
TEST_P(PrecisionVariantTest, AReusedFrameShowsOnlyItsOwnRuns) {
  sRig rig(GetParam());
  const auto first = Join({Spot(100, 100), Spot(500, 400)});
  ASSERT_TRUE(rig.Decode(first));  // released at once: the next packet reuses the frame
  const auto second = Spot(300, 200);
  auto frame = rig.Decode(second);
  ASSERT_TRUE(frame);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(640, 480, second));
  // Releases the frame so the next packet can reuse it after the window change.
  frame.reset();

  // After a window change the old runs describe another geometry.
  rig.camera->SetWindowTo(0, 0, 319, 239);
  frame = rig.Decode(Spot(50, 60));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Width(), 320);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(320, 240, Spot(50, 60)));
}

// 4100 one-pixel runs at distinct places: columns (i % 150) * 4 up to 596, and even rows up to 54.
// Each has value 20, which is below the threshold. Precision segments stop at 4000.
TEST_P(PrecisionVariantTest, MoreThan4000RunsThenReuseLeavesNoStalePixels) {
  sRig rig(GetParam());
  std::vector<Usb::sPrecisionRun> runs;
  for (int i = 0; i < 4100; ++i) {
    runs.push_back({(i % 150) * 4, i / 150 * 2, {20}});  // dim: no segments
  }
  auto frame = rig.Decode(runs);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->PrecisionSegmentCount(), 4000u);
  EXPECT_EQ(frame->SegmentCount(), 0);
  // The revision 7 family goes on writing the image past the 4000th run.
  const size_t written = rig.variant == eVariant::Revision7 ? runs.size() : 4000;
  const Usb::Bytes image = ImageOf(*frame);
  EXPECT_EQ(static_cast<size_t>(std::count(image.begin(), image.end(), 20)), written);
  frame.reset();

  // An empty packet on the reused frame must give an all-zero image. For revision 7 this includes
  // the 100 pixels written past the 4000th record.
  frame = rig.Decode(std::vector<Usb::sPrecisionRun>{});
  ASSERT_TRUE(frame);
  EXPECT_EQ(ImageOf(*frame), ExpectedImage(640, 480, {}));
}

// Each 600-pixel run alternates 200 and 10, giving 300 segments. 13 runs make 3900, and the 14th
// reaches 4000 after 100 segments, which is 200 pixels. So its precision length is 200, with no
// terminator, and the 15th run is not parsed.
TEST_P(PrecisionVariantTest, SegmentOverflowStopsTheParseAndIsReported) {
  sRig rig(GetParam());
  std::vector<Usb::sPrecisionRun> runs;
  // 13 runs of 300 segments each, then one that reaches 4000 after 100 of
  // its 300: the rest of that run is not read.
  for (int r = 0; r < 14; ++r) {
    Usb::sPrecisionRun run{0, 2 * r, {}};
    for (int k = 0; k < 300; ++k) {
      run.Pixels.push_back(200);
      run.Pixels.push_back(10);
    }
    runs.push_back(run);
  }
  runs.push_back({0, 100, {200}});
  const auto frame = rig.Decode(runs);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->SegmentCount(), 4000);
  ASSERT_EQ(frame->PrecisionSegmentCount(), 14u);
  EXPECT_EQ(frame->PrecisionSegment(13).Length, 200);
  EXPECT_EQ(rig.Reports(6), 1);
  EXPECT_EQ(rig.Text(6),
            rig.variant == eVariant::Revision7 ? "Segment Overflow" : "cSegment Overflow");
}

// Runs every TEST_P above once per variant and names each run with Name.
INSTANTIATE_TEST_SUITE_P(Variants, PrecisionVariantTest,
                         ::testing::Values(eVariant::Revision7, eVariant::Revision21,
                                           eVariant::Revision9),
                         [](const auto& info) { return Name(info.param); });

// ---------------------------------------------------------------- refinement

std::vector<Usb::sPrecisionRun> Block(int x, int y, int width, int height) {
  // One run per row, each holding width pixels of 200.
  std::vector<Usb::sPrecisionRun> runs;
  for (int row = y; row < y + height; ++row) {
    runs.push_back({x, row, Usb::Bytes(static_cast<size_t>(width), 200)});
  }
  return runs;
}

// A refined object reports WeightScale 255, as in the fixture tests above.
bool Refined(const Object& object) {
  return object.WeightScale() == 255;
}

// The 40 x 30 block comes first as object 0. The 101 single pixels sit on row 60, and the 101st
// wraps to (10, 64). Object 0 is too large to be refined and does not use up any of the 100.
TEST(UsbPrecisionRefinementTest, LongHeaderRefinesAtMost100SmallObjects) {
  sRig rig(eVariant::Revision7);
  // Object 0 is large (area 1200: skipped, not counted); then 101 single
  // pixels, of which the first 100 are refined.
  std::vector<Usb::sPrecisionRun> runs = Block(100, 10, 40, 30);
  for (int k = 0; k < 101; ++k) {
    runs.push_back({10 + 6 * (k % 100), 60 + 4 * (k / 100), {200}});
  }
  const auto frame = rig.Decode(runs);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->ObjectCount(), 102u);
  EXPECT_FALSE(Refined(frame->Object(0)));
  for (int k = 1; k <= 100; ++k) {
    EXPECT_TRUE(Refined(frame->Object(k))) << k;
  }
  EXPECT_FALSE(Refined(frame->Object(101)));
}

// Objects 0..2 are on row 5, the 25 x 20 block is object 3, and the row-40 pixels are objects
// 4..26. Unlike the long header, the large object still takes a place among the first 25, so only
// objects up to 24 are refined.
TEST(UsbPrecisionRefinementTest, CompactRefinesSmallObjectsAmongTheFirst25) {
  sRig rig(eVariant::Revision9);
  std::vector<Usb::sPrecisionRun> runs;
  for (int k = 0; k < 3; ++k) {
    runs.push_back({10 + 10 * k, 5, {200}});
  }
  const auto block = Block(100, 10, 25, 20);  // object 3, area 500
  runs.insert(runs.end(), block.begin(), block.end());
  for (int k = 0; k < 23; ++k) {
    runs.push_back({10 + 6 * k, 40, {200}});  // objects 4 to 26
  }
  const auto frame = rig.Decode(runs);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->ObjectCount(), 27u);
  for (int k = 0; k < 27; ++k) {
    const bool expected = k < 25 && k != 3;
    EXPECT_EQ(Refined(frame->Object(k)), expected) << k;
  }
}

// The run covers columns 0..3 of row 5. Only columns 2 and 3 weigh, equally, so X is 2.5.
TEST(UsbPrecisionRefinementTest, TheBoxIsClippedToTheImageLessTwoPixels) {
  sRig rig(eVariant::Revision7);
  const auto frame = rig.Decode({{0, 5, {200, 200, 200, 200}}});
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  // Columns 0 and 1 lie outside the box; 2 and 3 weigh alike.
  EXPECT_FLOAT_EQ(frame->Object(0).X(), 2.5f);
  EXPECT_FLOAT_EQ(frame->Object(0).Y(), 5.0f);
}

// The bright run covers columns 10..12 of row 10 and the neighbour sits at (8, 12).
// PixelWeight(neighbour) is counted in both cases. The 60 at (8, 13) is counted only when the
// neighbour equals the threshold.
TEST(UsbPrecisionRefinementTest, DimPixelsCountNextToAPixelAtTheThreshold) {
  for (uint8_t neighbour : {100, 99}) {
    sRig rig(eVariant::Revision7);
    // A bright run, a pixel at (or just under) the threshold two rows down,
    // and a dim pixel below that, three rows from the bright run.
    const auto frame =
        rig.Decode({{10, 10, {200, 200, 200}}, {8, 12, {neighbour}}, {8, 13, {60}}}, 100);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->ObjectCount(), 1u) << "the threshold pixel opens no segment";
    const int64_t bright = 3 * cUsbPrecisionDecoder::PixelWeight(200);
    const int64_t expected = bright + cUsbPrecisionDecoder::PixelWeight(neighbour) +
                             (neighbour == 100 ? cUsbPrecisionDecoder::PixelWeight(60) : 0);
    EXPECT_EQ(frame->Object(0).Weight(), expected) << int{neighbour};
  }
}

}  // namespace
}  // namespace CameraLibrary
