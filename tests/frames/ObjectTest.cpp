// Object records: derived values, direct moment setters, compact records and
// roundness.
#include "cameralibrary/frames/Object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cameralibrary/frames/Frame.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using Testing::cTestCamera;

// Init runs after SetMoments, so this shows earlier moments are cleared. The bounds read as valid
// over the full 0..0x7FFF range. The position comes from sums over a zero weight, so it is NaN.
TEST(ObjectTest, InitGivesAnEmptyUnboundedObject) {
  Object o;
  o.SetMoments(5, 5, 5);
  o.Init();
  EXPECT_EQ(o.WeightScale(), 1);
  EXPECT_EQ(o.Weight(), 0);
  EXPECT_EQ(o.FirstSegment(), nullptr);
  EXPECT_TRUE(o.BoundsValid());
  EXPECT_EQ(o.Left(), 0);
  EXPECT_EQ(o.Right(), 0x7FFF);
  EXPECT_EQ(o.Top(), 0);
  EXPECT_EQ(o.Bottom(), 0x7FFF);
  EXPECT_FALSE(o.RoundnessValid());
  EXPECT_TRUE(std::isnan(o.X())) << "no weight, no position";
}

// SetMoments(20, 10, 4) is expected to give SumX 20, SumY 20 and weight 8 at scale 4. That makes X
// = Y = 20/8 = 2.5, area 8/4 = 2 and radius sqrt(2/pi), about 0.798.
TEST(ObjectTest, HardwareMomentsAreInHalfPixelsAndBoundsComeFromTheRadius) {
  Object o;
  o.Init();
  o.SetMoments(20, 10, 4);
  EXPECT_EQ(o.SumX(), 20);
  EXPECT_EQ(o.SumY(), 20);
  EXPECT_EQ(o.Weight(), 8);
  EXPECT_EQ(o.WeightScale(), 4);
  EXPECT_FLOAT_EQ(o.X(), 2.5f);
  EXPECT_FLOAT_EQ(o.Y(), 2.5f);
  EXPECT_FLOAT_EQ(o.Area(), 2.0f);
  EXPECT_FLOAT_EQ(o.Radius(), std::sqrt(2.0f / 3.1415927f));
  // Bounds are computed lazily: they are flagged invalid until the first read of Left, and valid
  // after it.
  EXPECT_FALSE(o.BoundsValid());
  EXPECT_EQ(o.Left(), 1);  // int(2.5 - 0.798)
  // Right is int(2.5 + 0.798) = 3; Top and Bottom follow the same way from Y.
  EXPECT_EQ(o.Right(), 3);
  EXPECT_EQ(o.Top(), 1);
  EXPECT_EQ(o.Bottom(), 3);
  EXPECT_TRUE(o.BoundsValid());
}

TEST(ObjectTest, AreaDividesInFloatingPoint) {
  Object o;
  o.Init();
  o.SetMoments(0, 0, 9);  // weight 18 at scale 4
  // 18/4 is 4.5; integer division would give 4.
  EXPECT_FLOAT_EQ(o.Area(), 4.5f);
}

TEST(ObjectTest, BoundsOfAnObjectWithoutPositionAreDefined) {
  Object o;
  o.Init();
  // A nonzero sum over zero weight puts X at infinity, which Left is expected to clamp to 0x7FFF;
  // the NaN case below gives 0.
  o.SetMoments(7, 7, 0);  // infinite position
  EXPECT_EQ(o.Left(), 0x7FFF);
  o.SetMoments(0, 0, 0);  // NaN position
  EXPECT_EQ(o.Left(), 0);
}

TEST(ObjectTest, GrayscaleMomentsAreStoredAsGiven) {
  Object o;
  o.Init();
  // The scale is the last argument as given, so area is 255/255 = 1, X = 2550/255 = 10 and Y =
  // 5100/255 = 20.
  o.SetWeightedMoments(2550, 5100, 255);
  EXPECT_EQ(o.WeightScale(), 255);
  EXPECT_FLOAT_EQ(o.X(), 10.0f);
  EXPECT_FLOAT_EQ(o.Y(), 20.0f);
  EXPECT_FLOAT_EQ(o.Area(), 1.0f);
}

TEST(ObjectTest, SetPositionKeepsCentreAndArea) {
  Object o;
  o.Init();
  // The centre reads back exactly while the weight is 16 times the truncated area. So the sums
  // must be kept as centre times that weight, not derived from the untruncated 7.9.
  o.SetPosition(12.5f, -3.25f, 7.9f, 16);
  EXPECT_EQ(o.Weight(), 16 * 7);  // area truncated
  EXPECT_FLOAT_EQ(o.X(), 12.5f);
  EXPECT_FLOAT_EQ(o.Y(), -3.25f);
  EXPECT_FLOAT_EQ(o.Area(), 7.0f);
  EXPECT_EQ(o.Spare(), 0);
}

TEST(ObjectTest, CompactRecordGivesPositionSizeAndRoundness) {
  // x = 100/16 + 128/4096, y = 40/16 + 0, radius 32/16 = 2, roundness 51/255.
  const uint8_t record[10] = {100, 0, 128, 0xEE, 40, 0, 0, 51, 32, 0xEE};
  Object o;
  o.Init();
  o.SetFromCompact(record);
  EXPECT_NEAR(o.X(), 6.28125f, 2e-4f);
  EXPECT_NEAR(o.Y(), 2.5f, 2e-4f);
  const float area = 4.0f * 3.1415927f;
  // The area is pi times 2 squared, about 12.566, so the scale is int(8192/12.566) = 651.
  EXPECT_EQ(o.WeightScale(), static_cast<int>(8192.0f / area));
  // The weight is 651 * int(12.566) = 651 * 12, so Area reads back 12, not 12.566.
  EXPECT_NEAR(o.Area(), 12.0f, 1e-6f) << "weight = scale * truncated area";
  EXPECT_TRUE(o.RoundnessValid());
  EXPECT_FLOAT_EQ(o.Roundness(), 0.2f);

  // A zero size still makes an object of area 1.
  const uint8_t tiny[10] = {16, 0, 0, 0, 16, 0, 0, 255, 0, 0};
  o.SetFromCompact(tiny);
  // A scale of 8192 is 8192/1, so the minimum area of 1 is applied before the scale is derived. X
  // is 16/16 = 1.
  EXPECT_EQ(o.WeightScale(), 8192);
  EXPECT_FLOAT_EQ(o.Area(), 1.0f);
  EXPECT_FLOAT_EQ(o.X(), 1.0f);
}

// ---- roundness

class RoundnessTest : public ::testing::Test {
 protected:
  // The window covers 0..99 in both axes, matching the 100 by 100 image that BuildObject fills.
  RoundnessTest() {
    camera.SetWindowTo(0, 0, 99, 99);
    frame = std::make_unique<Frame>(camera);
    frame->Reset(camera, false);
  }

  // Builds one object from the runs of the pixels inside shape, the way the
  // decoders do; in precision mode the image holds value inside the shape.
  template <typename Shape>
  const Object& BuildObject(int mode, Shape inside, uint8_t value = 0) {
    // Resetting on each build drops the previous shape's segments and objects; the single-object
    // check below relies on it.
    frame->Reset(camera, false);
    frame->SetVideoMode(mode);
    frame->AllocateImage(100 * 100, true);
    int count = 0;
    for (int y = 0; y < 100; ++y) {
      int x = 0;
      // Each maximal horizontal run of inside pixels in a row becomes one segment, with an
      // inclusive last column of x - 1.
      while (x < 100) {
        if (!inside(x, y)) {
          ++x;
          continue;
        }
        const int first = x;
        while (x < 100 && inside(x, y)) {
          frame->Image()[y * 100 + x] = value;
          ++x;
        }
        frame->Segment(count++).Init(y, first, x - 1);
      }
    }
    // The count must be set before aggregation so that only the segments written above are joined.
    frame->SetSegmentCount(count);
    frame->AggregateSegments(nullptr);
    frame->ResolveMerges(eMomentRule::Plain);
    // Every shape here is one connected region, so exactly one object must come out of the merge.
    EXPECT_EQ(frame->ObjectCount(), 1u);
    Object& o = frame->Object(0);
    // Roundness is computed from the finished object and the frame's mode and image.
    o.ComputeRoundness(camera, *frame);
    return o;
  }

  cTestCamera camera;
  std::unique_ptr<Frame> frame;
};

// A radius-6 disc centred at (50, 50), a horizontal bar 20 pixels long and 2 high, and a diagonal
// whose two-pixel runs overlap the next row by one column, so it stays one object.
auto Disc = [](int x, int y) { return (x - 50) * (x - 50) + (y - 50) * (y - 50) <= 36; };
auto Bar = [](int x, int y) { return x >= 40 && x < 60 && y >= 49 && y <= 50; };
auto Diagonal = [](int x, int y) { return x >= 40 && x < 60 && (x - y == 0 || x - y == 1); };

TEST_F(RoundnessTest, SegmentModeTellsADiscFromElongatedBlobs) {
  const float disc = BuildObject(0, Disc).Roundness();
  EXPECT_GT(disc, 0.9f);
  EXPECT_LE(disc, 1.0f);
  EXPECT_LT(BuildObject(0, Bar).Roundness(), 0.3f);
  // A diagonal bar, in software object mode, which weighs pixels the same way.
  EXPECT_LT(BuildObject(10, Diagonal).Roundness(), 0.3f);
}

TEST_F(RoundnessTest, PrecisionModeWeighsImagePixelsWithThePixelWeight) {
  const float disc = BuildObject(4, Disc, 200).Roundness();
  EXPECT_GT(disc, 0.9f);
  EXPECT_LT(BuildObject(4, Bar, 200).Roundness(), 0.3f);

  // Pixels whose weight is zero do not count: nothing left to measure.
  camera.SetPixelWeight([](int v) { return v < 32 ? 0 : v; });
  // With pixel weights mapping values under 32 to zero, every disc pixel (value 20) weighs
  // nothing, and roundness comes out as 0.
  EXPECT_FLOAT_EQ(BuildObject(4, Disc, 20).Roundness(), 0.0f);
}

TEST_F(RoundnessTest, LargePrecisionObjectsUseTheirBoundsRatio) {
  Object& o = frame->Object(0);
  frame->SetVideoMode(4);
  o.Init();
  // The area is 2000 at scale 1, so the radius is sqrt(2000/pi), about 25.2. The bounds are
  // square, so their ratio gives a roundness of exactly 1.
  o.SetPosition(50, 50, 2000, 1);  // radius 25.2: bounds 25..75 square
  o.ComputeRoundness(camera, *frame);
  EXPECT_FLOAT_EQ(o.Roundness(), 1.0f);
}

TEST_F(RoundnessTest, OtherModesAreRoundAndAValidRoundnessIsKept) {
  Object& o = frame->Object(0);
  frame->SetVideoMode(2);
  o.Init();
  o.SetPosition(10, 10, 4, 4);
  o.ComputeRoundness(camera, *frame);
  // In mode 2 roundness is 1 without measuring the shape.
  EXPECT_FLOAT_EQ(o.Roundness(), 1.0f);

  o.SetRoundness(0.25f);
  frame->SetVideoMode(0);
  // SetRoundness marks the value valid, so a later ComputeRoundness in mode 0 leaves 0.25
  // untouched.
  o.ComputeRoundness(camera, *frame);
  EXPECT_FLOAT_EQ(o.Roundness(), 0.25f);
}

TEST_F(RoundnessTest, PrecisionObjectNearTheEdgeReadsOnlyInsideTheWindow) {
  // The object sits in the corner; its widened bounds reach beyond the image,
  // which the window border must clip.
  frame->Reset(camera, false);
  frame->SetVideoMode(4);
  frame->AllocateImage(100 * 100, true);
  // Every pixel is 255, so any pixel read inside the window counts. The checks only require a
  // valid roundness within 0..1.
  std::fill(frame->Image(), frame->Image() + 100 * 100, 255);
  Object& o = frame->Object(0);
  o.Init();
  o.SetPosition(1, 1, 50, 1);
  o.ComputeRoundness(camera, *frame);
  EXPECT_TRUE(o.RoundnessValid());
  EXPECT_GE(o.Roundness(), 0.0f);
  EXPECT_LE(o.Roundness(), 1.0f);
}

}  // namespace
}  // namespace CameraLibrary
