// Object building: segments joined into objects by 8-connectivity, merges
// resolved, moments computed under each rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "cameralibrary/camera/HealthMonitor.h"
#include "cameralibrary/frames/Frame.h"
#include "support/FakeClock.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using Testing::cFakeClock;
using Testing::cTestCamera;

// One horizontal run of lit pixels on a row, from column first to column last inclusive, loaded
// into a frame segment.
struct sRun {
  int row;
  int first;
  int last;
};

// Fixture: a 1280x1024 window leaves room for every test image. Build loads the runs as segments,
// then aggregates them, which may report overflows to the monitor, and then resolves merges under
// a moment rule.
class ObjectBuildingTest : public ::testing::Test {
 protected:
  ObjectBuildingTest() {
    camera.SetWindowTo(0, 0, 1279, 1023);
    frame = std::make_unique<Frame>(camera);
    frame->Reset(camera, false);
    clock.Set(100);  // past the monitor's quiet period
  }

  void Load(const std::vector<sRun>& runs) {
    for (size_t i = 0; i < runs.size(); ++i) {
      frame->Segment(static_cast<int>(i)).Init(runs[i].row, runs[i].first, runs[i].last);
    }
    // The count is set after loading so that aggregation reads exactly the runs just written.
    frame->SetSegmentCount(static_cast<int32_t>(runs.size()));
  }

  void Build(const std::vector<sRun>& runs, eMomentRule rule = eMomentRule::Plain) {
    Load(runs);
    frame->AggregateSegments(&monitor);
    frame->ResolveMerges(rule);
  }

  cFakeClock clock;
  // The monitor takes the same fake clock twice, so clock.Set in the constructor also moves the
  // monitor's time.
  HealthMonitor monitor{&clock, &clock};
  cTestCamera camera;
  std::unique_ptr<Frame> frame;
};

TEST_F(ObjectBuildingTest, UShapeBecomesOneObject) {
  // Area is 2+2+2+2+7 = 15 pixels. The column sums are 12 for each of the first two rows and 21
  // for the third, so X = 45/15 = 3. Row 2 joins the first arm and records one merge pair for the
  // second.
  Build({{0, 0, 1}, {0, 5, 6}, {1, 0, 1}, {1, 5, 6}, {2, 0, 6}});
  ASSERT_EQ(frame->ObjectCount(), 1u);
  EXPECT_EQ(frame->MergePairCount(), 1u);
  const Object& u = frame->Object(0);
  EXPECT_FLOAT_EQ(u.Area(), 15.0f);
  EXPECT_EQ(u.Left(), 0);
  EXPECT_EQ(u.Right(), 6);
  EXPECT_EQ(u.Top(), 0);
  EXPECT_EQ(u.Bottom(), 2);
  EXPECT_FLOAT_EQ(u.X(), 3.0f);
  int segments = 0;
  for (const Segment* s = u.FirstSegment(); s != nullptr; s = s->Next) {
    ++segments;
  }
  EXPECT_EQ(segments, 5);
}

TEST_F(ObjectBuildingTest, ContactIsEightConnected) {
  struct Case {
    std::vector<sRun> runs;
    uint32_t objects;
  };
  const Case cases[] = {
      {{{0, 0, 1}, {1, 2, 3}}, 1},  // diagonal to the right
      {{{0, 4, 5}, {1, 2, 3}}, 1},  // diagonal to the left
      {{{0, 0, 1}, {1, 3, 4}}, 2},  // one column apart
      {{{0, 0, 1}, {2, 0, 1}}, 2},  // one row apart
      {{{0, 0, 9}, {1, 4, 4}}, 1},  // contained
  };
  for (const Case& c : cases) {
    frame->Reset(camera, false);
    Build(c.runs);
    EXPECT_EQ(frame->ObjectCount(), c.objects)
        << "second run " << c.runs[1].row << ":" << c.runs[1].first << ".." << c.runs[1].last;
  }
}

TEST_F(ObjectBuildingTest, EveryLaterTouchingRunRecordsAPairEvenForTheSameObject) {
  // Row 2 touches two runs of row 1 that both belong to the object of row 0.
  Build({{0, 0, 5}, {1, 0, 1}, {1, 4, 5}, {2, 0, 5}});
  EXPECT_EQ(frame->ObjectCount(), 1u);
  // Row 2 joins through the first row-1 run it touches and records a pair for the second, although
  // both already belong to one object.
  EXPECT_EQ(frame->MergePairCount(), 1u);
}

TEST_F(ObjectBuildingTest, PlainRuleMoments) {
  // Pixels (3,2), (4,2), (5,2) and (4,3): SumY = 2*3 + 3 = 9, SumX = 3+4+5+4 = 16, so X = 16/4 = 4
  // and Y = 9/4 = 2.25.
  Build({{2, 3, 5}, {3, 4, 4}});
  ASSERT_EQ(frame->ObjectCount(), 1u);
  const Object& o = frame->Object(0);
  EXPECT_EQ(o.SumY(), 9);
  EXPECT_EQ(o.SumX(), 16);
  EXPECT_EQ(o.Weight(), 4);
  EXPECT_EQ(o.WeightScale(), 1);
  EXPECT_FLOAT_EQ(o.X(), 4.0f);
  EXPECT_FLOAT_EQ(o.Y(), 2.25f);
  EXPECT_EQ(o.Left(), 3);
  EXPECT_EQ(o.Right(), 5);
  EXPECT_EQ(o.Top(), 2);
  EXPECT_EQ(o.Bottom(), 3);
}

TEST_F(ObjectBuildingTest, HalfPixelRuleMoments) {
  // Half-pixel runs 6..11 on row 2 and 8..9 on row 3.
  Load({{2, 3, 5}, {3, 4, 4}});
  // The expected values trace as follows. SumX 68 is half of 102+34, Weight 16 is twice the
  // segment weights 6+2, X = 68/16 = 4.25, Y = 36/16 = 2.25 and Area = 16/4 = 4.
  frame->Segment(0).CenterSum = (6 + 11) * 6;
  frame->Segment(0).Weight = 6;
  frame->Segment(1).CenterSum = (8 + 9) * 2;
  frame->Segment(1).Weight = 2;
  frame->AggregateSegments(&monitor);
  frame->ResolveMerges(eMomentRule::HalfPixel);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  const Object& o = frame->Object(0);
  EXPECT_EQ(o.SumX(), 68);
  EXPECT_EQ(o.SumY(), 36);
  EXPECT_EQ(o.Weight(), 16);
  EXPECT_EQ(o.WeightScale(), 4);
  EXPECT_FLOAT_EQ(o.X(), 4.25f);
  EXPECT_FLOAT_EQ(o.Y(), 2.25f);
  EXPECT_FLOAT_EQ(o.Area(), 4.0f);
}

TEST_F(ObjectBuildingTest, HalfPixelRunAtTheLeftEdgeGivesASmallNegativePosition) {
  Load({{0, 0, 0}});
  // A CenterSum of -2 over weight 2 places the centre at -0.5 half-pixels, so X = -0.25 pixels.
  frame->Segment(0).CenterSum = (-1 + 0) * 2;
  frame->Segment(0).Weight = 2;
  frame->AggregateSegments(&monitor);
  frame->ResolveMerges(eMomentRule::HalfPixel);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  EXPECT_FLOAT_EQ(frame->Object(0).X(), -0.25f);
}

TEST_F(ObjectBuildingTest, WeightedRuleMoments) {
  Load({{2, 3, 5}, {3, 4, 4}});
  // The expected sums match 2*100 + 3*200 = 800 for SumY and 3*100+50 + 4*200+0 = 1150 for SumX.
  // Area is the weight over its scale, 300/256.
  frame->Segment(0).Weight = 100;
  frame->Segment(0).CenterSum = 50;
  frame->Segment(1).Weight = 200;
  frame->Segment(1).CenterSum = 0;
  frame->AggregateSegments(&monitor);
  frame->ResolveMerges(eMomentRule::Weighted);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  const Object& o = frame->Object(0);
  EXPECT_EQ(o.SumY(), 800);
  EXPECT_EQ(o.SumX(), 1150);
  EXPECT_EQ(o.Weight(), 300);
  EXPECT_EQ(o.WeightScale(), 256);
  EXPECT_FLOAT_EQ(o.Area(), 300.0f / 256.0f);
}

TEST_F(ObjectBuildingTest, MergePairsStopAt500AndReportAggregationOverflowOnce) {
  // 502 single pixels on row 0, all touched by one long run on row 1: the
  // long run joins the first and records a pair for each of the other 501.
  std::vector<sRun> runs;
  // Pixels at even columns 0..1002 on row 0 never touch each other, so each starts its own object
  // before row 1 arrives.
  for (int k = 0; k < 502; ++k) {
    runs.push_back({0, 2 * k, 2 * k});
  }
  runs.push_back({1, 0, 2 * 501});
  Build(runs);
  // 501 pairs would be needed but the limit is 500, so the last one is dropped and one overflow is
  // reported under condition 8.
  EXPECT_EQ(frame->MergePairCount(), 500u);
  // The pixel whose pair was dropped stays an object of its own.
  EXPECT_EQ(frame->ObjectCount(), 2u);
  const HealthCondition condition = monitor.Condition(8);
  EXPECT_EQ(condition.Count, 1);
  EXPECT_STREQ(condition.Text, "Aggregation Overflow");
  EXPECT_EQ(monitor.Condition(7).Count, 0);
}

TEST_F(ObjectBuildingTest, ObjectsStopAt2000AndReportObjectOverflow) {
  std::vector<sRun> runs;
  // 21 even rows times 100 even columns give 2100 isolated pixels, 100 more than the object limit.
  for (int row = 0; row < 42; row += 2) {
    for (int column = 0; column < 200; column += 2) {
      runs.push_back({row, column, column});
    }
  }
  ASSERT_EQ(runs.size(), 2100u);
  Build(runs);
  EXPECT_EQ(frame->ObjectCount(), 2000u);
  // Segments past the limit get no owning object, and condition 7 counts the overflow once.
  EXPECT_EQ(frame->Segment(2099).Owner, nullptr);
  const HealthCondition condition = monitor.Condition(7);
  EXPECT_EQ(condition.Count, 1);
  EXPECT_STREQ(condition.Text, "Object Overflow");
}

TEST_F(ObjectBuildingTest, OverflowReportsAreIgnoredInTheQuietPeriod) {
  // This monitor starts at the current clock time, so the overflow falls inside its quiet period
  // and its count stays 0.
  HealthMonitor quiet(&clock, &clock);  // constructed now: quiet for 5 seconds
  std::vector<sRun> runs;
  for (int k = 0; k < 502; ++k) {
    runs.push_back({0, 2 * k, 2 * k});
  }
  runs.push_back({1, 0, 2 * 501});
  Load(runs);
  frame->AggregateSegments(&quiet);
  EXPECT_EQ(quiet.Condition(8).Count, 0);
}

TEST_F(ObjectBuildingTest, NoSegmentsGiveNoObjects) {
  // The stale count must be replaced. A second ResolveMerges with nothing to merge must keep it at
  // 0.
  frame->SetObjectCount(5);  // left over from an earlier decoder
  Build({});
  EXPECT_EQ(frame->ObjectCount(), 0u);
  frame->ResolveMerges(eMomentRule::Plain);
  EXPECT_EQ(frame->ObjectCount(), 0u);
}

TEST_F(ObjectBuildingTest, CompactionKeepsEveryLiveObject) {
  // Objects 0..3 start on row 0; a run on row 1 merges 0 and 2 (object 2 is
  // merged into 0), leaving a hole at index 2 that the last object fills.
  Build({{0, 0, 0}, {0, 4, 4}, {0, 2, 2}, {0, 8, 8}, {1, 0, 2}});
  ASSERT_EQ(frame->ObjectCount(), 3u);
  std::vector<float> areas;
  for (uint32_t i = 0; i < frame->ObjectCount(); ++i) {
    areas.push_back(frame->Object(static_cast<int>(i)).Area());
    EXPECT_FALSE(frame->Object(static_cast<int>(i)).Merged());
  }
  std::sort(areas.begin(), areas.end());
  // The row-1 run (3 pixels) joins the pixels at columns 0 and 2 into an area of 5. Columns 4 and
  // 8 stay single pixels.
  EXPECT_EQ(areas, (std::vector<float>{1, 1, 5}));
}

// ---- oracle: objects built from the runs of random binary images match an
// independent flood-fill labelling.

struct Blob {
  // Area and coordinate sums of one 8-connected component. The < operator lets both lists be
  // sorted into the same order before comparing.
  int64_t area;
  int64_t sumX;
  int64_t sumY;
  bool operator<(const Blob& o) const {
    return std::tie(area, sumX, sumY) < std::tie(o.area, o.sumX, o.sumY);
  }
  bool operator==(const Blob&) const = default;
};

// Labels components by depth-first search with an explicit stack, checking all 8 neighbours.
// Components come out sorted, so the order in which objects are built does not matter.
std::vector<Blob> FloodFill(const std::vector<uint8_t>& image, int width, int height) {
  std::vector<int> label(image.size(), -1);
  std::vector<Blob> blobs;
  std::vector<int> stack;
  for (int start = 0; start < width * height; ++start) {
    if (!image[start] || label[start] >= 0) {
      continue;
    }
    Blob blob{0, 0, 0};
    // Only the sign of label is used: -1 is unvisited and 0 is visited, marked when a pixel is
    // pushed so that no pixel is counted twice.
    label[start] = 0;
    stack.push_back(start);
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % width;
      const int y = at / width;
      ++blob.area;
      blob.sumX += x;
      blob.sumY += y;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
            continue;
          }
          const int n = ny * width + nx;
          if (image[n] && label[n] < 0) {
            label[n] = 0;
            stack.push_back(n);
          }
        }
      }
    }
    blobs.push_back(blob);
  }
  std::sort(blobs.begin(), blobs.end());
  return blobs;
}

// Draws 1 to 25 shapes (filled ellipses, random walks, one-pixel-wide rings) and adds
// width*height/100 random pixels, 61 for 96x64. Pixels outside the image are skipped.
std::vector<uint8_t> RandomBlobImage(std::mt19937& random, int width, int height) {
  std::vector<uint8_t> image(static_cast<size_t>(width) * height, 0);
  std::uniform_int_distribution<int> count(1, 25);
  std::uniform_int_distribution<int> shape(0, 2);
  std::uniform_int_distribution<int> px(0, width - 1);
  std::uniform_int_distribution<int> py(0, height - 1);
  std::uniform_int_distribution<int> size(1, 8);
  std::uniform_int_distribution<int> step(-1, 1);
  auto set = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height) {
      image[static_cast<size_t>(y) * width + x] = 1;
    }
  };
  for (int b = count(random); b > 0; --b) {
    const int cx = px(random);
    const int cy = py(random);
    switch (shape(random)) {
      case 0: {  // ellipse
        const int rx = size(random);
        const int ry = size(random);
        for (int y = -ry; y <= ry; ++y) {
          for (int x = -rx; x <= rx; ++x) {
            // x²/rx² + y²/ry² <= 1, multiplied through by rx²*ry² to stay in integers.
            if (x * x * ry * ry + y * y * rx * rx <= rx * rx * ry * ry) {
              set(cx + x, cy + y);
            }
          }
        }
        break;
      }
      case 1: {  // random walk: thin, branching, diagonal-only contacts
        int x = cx;
        int y = cy;
        // 8 to 64 steps. Each step may move diagonally, so pixels of a walk can touch only at a
        // corner.
        for (int n = size(random) * 8; n > 0; --n) {
          set(x, y);
          x += step(random);
          y += step(random);
        }
        break;
      }
      default: {  // ring, which makes U shapes and holes
        const int r = size(random) + 2;
        for (int y = -r; y <= r; ++y) {
          for (int x = -r; x <= r; ++x) {
            const int d = x * x + y * y;
            // Keeps pixels whose squared distance lies between (r-1)² and r², a band one pixel
            // wide with radius 3 to 10.
            if (d <= r * r && d >= (r - 1) * (r - 1)) {
              set(cx + x, cy + y);
            }
          }
        }
        break;
      }
    }
  }
  // Salt: isolated and near-isolated pixels.
  for (int n = 0; n < width * height / 100; ++n) {
    set(px(random), py(random));
  }
  return image;
}

TEST_F(ObjectBuildingTest, MatchesFloodFillOnRandomImages) {
  constexpr int kWidth = 96;
  constexpr int kHeight = 64;
  // A fixed seed makes every trial's image reproducible, so a failing trial number can be rerun.
  std::mt19937 random(20261212);
  for (int trial = 0; trial < 300; ++trial) {
    const std::vector<uint8_t> image = RandomBlobImage(random, kWidth, kHeight);
    std::vector<sRun> runs;
    for (int y = 0; y < kHeight; ++y) {
      const size_t rowStart = runs.size();
      // Splits each row into maximal runs of lit pixels, the form the frame takes as segments.
      for (int x = 0; x < kWidth;) {
        if (!image[static_cast<size_t>(y) * kWidth + x]) {
          ++x;
          continue;
        }
        const int first = x;
        while (x < kWidth && image[static_cast<size_t>(y) * kWidth + x]) {
          ++x;
        }
        runs.push_back({y, first, x - 1});
      }
      // Devices may list a row's runs in any order; every other trial does.
      if (trial % 2 == 1) {
        std::shuffle(runs.begin() + static_cast<long>(rowStart), runs.end(), random);
      }
    }
    // More runs than kMaxSegments would be clamped away, and the built objects would then differ
    // from the flood fill.
    ASSERT_LE(runs.size(), static_cast<size_t>(Frame::kMaxSegments));

    frame->Reset(camera, false);
    Build(runs);
    // At 500 pairs a dropped merge could leave a component split, so the comparison holds only
    // below the limit.
    ASSERT_LT(frame->MergePairCount(), 500u) << "trial " << trial << " exceeds the pair limit";

    std::vector<Blob> built;
    for (uint32_t i = 0; i < frame->ObjectCount(); ++i) {
      const Object& o = frame->Object(static_cast<int>(i));
      // Plain rule: SumX is the sum of column centres, i.e. of x over pixels.
      built.push_back({o.Weight(), o.SumX(), o.SumY()});
    }
    std::sort(built.begin(), built.end());
    ASSERT_EQ(built, FloodFill(image, kWidth, kHeight)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace CameraLibrary
