// The scene and the device's marker finding: what the device reports as
// ground truth equals an independent computation from the rendered picture,
// and the markers are where the scene put them.
#include "network/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "network/Blobs.h"

namespace DeviceEmulator {
namespace {

constexpr int kThreshold = 200;

struct sReference {
  double X;
  double Y;
  long long Sum;
};

// Flood fill over the whole picture, pixel by pixel, 8-connected, weights
// summed in floating point.
std::vector<sReference> ReferenceBlobs(const sPicture& picture, int threshold) {
  std::vector<sReference> blobs;
  std::vector<bool> seen(picture.Pixels.size(), false);
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      const size_t start = static_cast<size_t>(y * picture.Width + x);
      if (seen[start] || picture.At(x, y) <= threshold) {
        continue;
      }
      double sx = 0, sy = 0, sw = 0;
      std::deque<std::pair<int, int>> queue{{x, y}};
      seen[start] = true;
      while (!queue.empty()) {
        const auto [px, py] = queue.front();
        queue.pop_front();
        const double v = picture.At(px, py);
        sx += v * px;
        sy += v * py;
        sw += v;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= picture.Width || ny >= picture.Height) {
              continue;
            }
            const size_t n = static_cast<size_t>(ny * picture.Width + nx);
            if (!seen[n] && picture.At(nx, ny) > threshold) {
              seen[n] = true;
              queue.emplace_back(nx, ny);
            }
          }
        }
      }
      blobs.push_back(sReference{sx / sw, sy / sw, static_cast<long long>(sw)});
    }
  }
  return blobs;
}

class SceneFrameTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SceneFrameTest, DeviceBlobsEqualAnIndependentComputation) {
  const uint32_t frame = GetParam();
  const cScene scene(832, 832);
  sPicture picture;
  scene.Render(frame, picture);
  const std::vector<sBlob> blobs = FindBlobs(picture, picture.Whole(), kThreshold);
  const std::vector<sReference> reference = ReferenceBlobs(picture, kThreshold);
  ASSERT_EQ(blobs.size(), reference.size());
  for (size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(blobs[i].X, reference[i].X, 1e-9);
    EXPECT_NEAR(blobs[i].Y, reference[i].Y, 1e-9);
    EXPECT_EQ(blobs[i].BrightnessSum, reference[i].Sum);
  }
}

const sBlob& Nearest(const std::vector<sBlob>& blobs, const sMarker& marker) {
  return *std::min_element(blobs.begin(), blobs.end(), [&](const sBlob& a, const sBlob& b) {
    return std::hypot(a.X - marker.X, a.Y - marker.Y) < std::hypot(b.X - marker.X, b.Y - marker.Y);
  });
}

TEST_P(SceneFrameTest, EveryMarkerIsOneRoundBlobAtItsPlace) {
  const uint32_t frame = GetParam();
  const cScene scene(832, 832);
  sPicture picture;
  scene.Render(frame, picture);
  const std::vector<sMarker> markers = scene.Markers(frame);
  // All its pixels: the soft disc is drawn symmetrically about the centre.
  const std::vector<sBlob> whole = FindBlobs(picture, picture.Whole(), 0);
  // Above the threshold: pixelation moves the centroid a little.
  const std::vector<sBlob> cores = FindBlobs(picture, picture.Whole(), kThreshold);
  ASSERT_EQ(whole.size(), markers.size()) << "markers touch or fall apart";
  ASSERT_EQ(cores.size(), markers.size());
  for (const sMarker& marker : markers) {
    const sBlob& disc = Nearest(whole, marker);
    EXPECT_NEAR(disc.X, marker.X, 0.02);
    EXPECT_NEAR(disc.Y, marker.Y, 0.02);
    const sBlob& core = Nearest(cores, marker);
    EXPECT_NEAR(core.X, marker.X, 0.25);
    EXPECT_NEAR(core.Y, marker.Y, 0.25);
    EXPECT_GT(core.Roundness, 0.9);
    // The core reaches out to where the rim falls to the threshold; its
    // brightness in full-brightness pixels is about its area.
    const double reach = marker.Radius + 1 - 2.0 * kThreshold / marker.Peak;
    EXPECT_NEAR(static_cast<double>(core.BrightnessSum) / marker.Peak, 3.14159 * reach * reach,
                0.5 * 2 * 3.14159 * reach);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, SceneFrameTest,
                         ::testing::Values(0u, 1u, 17u, 123u, 1000u, 54321u, 4000000000u));

TEST(SceneTest, DrawingOverAnEarlierFrameGivesTheSamePictureAsDrawingAfresh) {
  const cScene scene(832, 832);
  sPicture reused;
  for (uint32_t frame : {3u, 250u, 251u}) {
    scene.Render(frame, reused);
    sPicture fresh;
    scene.Render(frame, fresh);
    ASSERT_EQ(reused.Pixels, fresh.Pixels) << "frame " << frame;
  }
}

TEST(SceneTest, MarkersMoveSmoothlyAndStayInside) {
  const cScene scene(832, 832);
  std::vector<sMarker> previous = scene.Markers(0);
  for (uint32_t frame = 1; frame < 3000; ++frame) {
    const std::vector<sMarker> markers = scene.Markers(frame);
    for (size_t i = 0; i < markers.size(); ++i) {
      const sMarker& m = markers[i];
      ASSERT_GT(m.X - m.Radius - 1, 0);
      ASSERT_GT(m.Y - m.Radius - 1, 0);
      ASSERT_LT(m.X + m.Radius + 1, 831);
      ASSERT_LT(m.Y + m.Radius + 1, 831);
      const double step = std::hypot(m.X - previous[i].X, m.Y - previous[i].Y);
      ASSERT_GT(step, 0.01);
      ASSERT_LT(step, 3.0);
    }
    previous = markers;
  }
}

TEST(BlobsTest, FindsBlobsInsideTheWindowWithDiagonalNeighboursJoined) {
  sPicture picture = BlankPicture(10, 6);
  auto set = [&](int x, int y, uint8_t v) { picture.Pixels[static_cast<size_t>(y * 10 + x)] = v; };
  // A diagonal chain is one blob; a pixel two columns away is another.
  set(1, 1, 255);
  set(2, 2, 255);
  set(3, 3, 255);
  set(6, 1, 220);
  // Below the threshold: joins nothing.
  set(4, 4, 200);
  const auto blobs = FindBlobs(picture, picture.Whole(), 200);
  ASSERT_EQ(blobs.size(), 2u);
  EXPECT_DOUBLE_EQ(blobs[0].X, 2.0);
  EXPECT_DOUBLE_EQ(blobs[0].Y, 2.0);
  EXPECT_EQ(blobs[0].BrightnessSum, 765);
  EXPECT_NEAR(blobs[0].Roundness, 0.0, 1e-6);  // a line
  EXPECT_DOUBLE_EQ(blobs[1].X, 6.0);
  EXPECT_EQ(blobs[1].BrightnessSum, 220);
  EXPECT_DOUBLE_EQ(blobs[1].Roundness, 1.0);
  // The window cuts the chain and leaves the other blob out.
  const auto windowed = FindBlobs(picture, sBox{2, 0, 5, 5}, 200);
  ASSERT_EQ(windowed.size(), 1u);
  EXPECT_DOUBLE_EQ(windowed[0].X, 2.5);
}

}  // namespace
}  // namespace DeviceEmulator
