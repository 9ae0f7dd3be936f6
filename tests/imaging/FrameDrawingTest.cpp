// Frame drawing: each case draws a small frame and compares the picture
// byte for byte with a committed PNG in tests/fixtures/drawing/. With
// UPDATE_GOLDEN=1 in the environment the pictures are written there instead
// (look at them before committing).
#include "cameralibrary/imaging/FrameDrawing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/imaging/Bitmap.h"
#include "support/FakeClock.h"
#include "support/Png.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using Testing::cFakeClock;
using Testing::cTestCamera;
using Testing::sRgbImage;

// A camera whose compressed pictures decode into a recognisable pattern, so
// that the drawing shows whether and when it asked for them.
class cDrawingCamera : public cTestCamera {
 public:
  explicit cDrawingCamera(const cClock* clock) : cTestCamera(clock) {}
  // Fills the image with a horizontal gradient from the column index: byte i gets (i % Width) *
  // 255 / Width, so for a 320-wide frame column 0 is 0 and column 160 is 127. DecompressCalls lets
  // the on-demand test see whether and how often decoding ran.
  void DecompressMJPEG(Frame& frame) override {
    ++DecompressCalls;
    for (int i = 0; i < frame.ImageSize(); ++i) {
      frame.Image()[i] = static_cast<uint8_t>((i % frame.Width()) * 255 / frame.Width());
    }
  }
  // Records the width it was given and derives the row length from length / height. For example,
  // 20480 bytes over 40 rows gives a stride of 512. It then writes 4 bytes per pixel into only the
  // first width columns of each row, so the padding past the picture keeps its fill.
  bool DecompressVideo(Frame&, uint8_t* pixels, int32_t width, int32_t height,
                       int32_t length) override {
    ++DecompressCalls;
    VideoWidth = width;
    // Guards against dividing by zero when height is 0; no rows are written then.
    VideoStride = height > 0 ? length / height : 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = pixels + static_cast<size_t>(y) * VideoStride + 4 * x;
        p[0] = static_cast<uint8_t>(x * 2);  // blue rises to the right
        p[1] = 0x40;
        p[2] = static_cast<uint8_t>(y * 5);  // red rises downwards
        p[3] = 255;
      }
    }
    return true;
  }
  // Stores both the flag and the ratio; the wide-layout case uses a ratio of 0.125.
  void SetCustomBitstream(double ratio) {
    mCustomBitstream.store(true);
    mCustomBitstreamRatio.store(ratio);
  }
  // Sets the three atomics directly. The fixture passes 55, 200 and 15 so that the overlay text is
  // the same in every golden.
  void SetExposureTo(int exposure, int threshold, int intensity) {
    mExposure.store(exposure);
    mThreshold.store(threshold);
    mIntensity.store(intensity);
  }
  // Counts calls from both decode paths.
  int DecompressCalls = 0;
  int VideoWidth = 0;
  int VideoStride = 0;
};

class FrameDrawingTest : public ::testing::Test {
 protected:
  // The camera is built on the fake clock fixed at 12.34. Its name, a 320x240 window (inclusive
  // corners 0,0 and 319,239) and the fixed exposure all feed the drawing, which keeps the goldens
  // stable.
  FrameDrawingTest() : camera(&clock) {
    camera.SetName("Bench Camera");
    camera.SetWindowTo(0, 0, 319, 239);
    camera.SetExposureTo(55, 200, 15);
  }

  // Every frame carries ID 42, so any text that shows it does not vary between runs.
  std::unique_ptr<Frame> NewFrame(int mode) {
    auto frame = std::make_unique<Frame>(camera);
    frame->Reset(camera, false);
    frame->SetVideoMode(mode);
    frame->SetFrameID(42);
    return frame;
  }

  // Draws into a fresh 32-bit bitmap of the given size (filled with a mark
  // colour so that untouched pixels show) and compares with the golden.
  void DrawAndCompare(Frame& frame, const std::string& name, int width = 320, int height = 240) {
    // The 0x30 fill marks every byte the drawing leaves untouched.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0x30);
    // Passes 0 as the third argument, where the video case passes an explicit row length of 128 *
    // 4 bytes.
    Bitmap bitmap(width, height, 0, 32, pixels.data());
    DrawFrame(frame, camera, bitmap);
    Compare(bitmap, name);
  }

  static void Compare(const Bitmap& bitmap, const std::string& name) {
    const std::string path = std::string(GOLDEN_DIR) + "/" + name + ".png";
    const sRgbImage drawn = Testing::FromBitmap(bitmap);
    // Only the first character is checked, so any value starting with '1' writes the golden and
    // skips the comparison.
    if (const char* update = std::getenv("UPDATE_GOLDEN"); update != nullptr && *update == '1') {
      ASSERT_TRUE(Testing::WritePng(drawn, path)) << path;
      return;
    }
    sRgbImage golden;
    ASSERT_TRUE(Testing::ReadPng(path, golden)) << "missing golden " << path;
    // A size mismatch stops the test before the pixel contents are compared.
    ASSERT_EQ(drawn.Width, golden.Width);
    ASSERT_EQ(drawn.Height, golden.Height);
    if (!(drawn == golden)) {
      // On a mismatch the drawing is written to FAILED_DIR for inspection, and then the test
      // fails.
      const std::string failed = std::string(FAILED_DIR) + "/" + name + ".png";
      Testing::WritePng(drawn, failed);
      FAIL() << name << " differs from its golden; the drawing is in " << failed;
    }
  }

  // Members are initialised in declaration order, so the clock must come before the camera, whose
  // constructor takes &clock.
  cFakeClock clock{12.34};
  cDrawingCamera camera;
};

TEST_F(FrameDrawingTest, SegmentsWithStatusOverlay) {
  camera.SetTextOverlay(true);
  auto frame = NewFrame(0);
  frame->SetWindow(10, 20, 329, 259, 1.0f);  // segments are drawn from the window origin
  // The last row's third value, 400, exceeds the 320-pixel width of the bitmap.
  const int rows[][3] = {
      {150, 40, 80}, {151, 38, 82}, {152, 40, 80}, {200, 100, 250}, {201, 0, 400}};
  for (int i = 0; i < 5; ++i) {
    frame->Segment(i).Init(rows[i][0], rows[i][1], rows[i][2]);
  }
  frame->SetSegmentCount(5);
  DrawAndCompare(*frame, "segments_overlay");
}

TEST_F(FrameDrawingTest, ObjectsWithLabels) {
  camera.SetObjectLabels(true);
  auto frame = NewFrame(2);
  const float places[][3] = {{40, 40, 30}, {160, 80, 600}, {260, 180, 12}, {5, 230, 3}};
  for (int i = 0; i < 4; ++i) {
    frame->Object(i).Init();
    frame->Object(i).SetPosition(places[i][0], places[i][1], places[i][2], 4);
  }
  // Twelve labels read 0 to 11.
  for (int i = 4; i < 12; ++i) {
    frame->Object(i).Init();
    // Places objects 4 to 11 in a row at x = 96, 120, ... 264, all at y = 130.
    frame->Object(i).SetPosition(24.0f * static_cast<float>(i), 130, 2, 4);
  }
  frame->SetObjectCount(12);
  DrawAndCompare(*frame, "objects_labels");
}

TEST_F(FrameDrawingTest, ObjectsOnABitmapOfAnotherSizeStayRound) {
  auto frame = NewFrame(2);
  frame->Object(0).Init();
  // The bitmap is 160x120, half the camera window in each direction.
  frame->Object(0).SetPosition(160, 120, 800, 4);
  frame->Object(1).Init();
  frame->Object(1).SetPosition(40, 40, 1, 4);  // tiny: still visible at half size
  frame->SetObjectCount(2);
  DrawAndCompare(*frame, "objects_scaled", 160, 120);
}

TEST_F(FrameDrawingTest, GrayscaleCorruptFrame) {
  camera.SetTextOverlay(true);
  auto frame = NewFrame(1);
  // Fills a full 320x240 image with a diagonal gradient, (x + y) / 2, under the corrupt flag.
  frame->AllocateImage(320 * 240, false);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      frame->Image()[y * 320 + x] = static_cast<uint8_t>((x + y) / 2);
    }
  }
  frame->SetCorrupt(true);
  DrawAndCompare(*frame, "grayscale_corrupt");
}

TEST_F(FrameDrawingTest, GrayscaleOfTheWrongSizeDrawsBlack) {
  auto frame = NewFrame(1);
  // Allocates only 100 bytes instead of 320 * 240. The golden expects black, so the 200 fill must
  // not appear in the drawing.
  frame->AllocateImage(100, false);
  std::memset(frame->Image(), 200, 100);
  frame->Segment(0).Init(5, 5, 50);
  frame->SetSegmentCount(1);
  DrawAndCompare(*frame, "grayscale_wrong_size");
}

TEST_F(FrameDrawingTest, MJPEGIsDecodedOnDemandOnce) {
  camera.SetDecompressOnDemand(true);
  auto frame = NewFrame(6);
  // Only the first draw may trigger decoding; the second DrawFrame, into another bitmap, must
  // reuse the decoded image.
  frame->AllocateImage(320 * 240, true);
  DrawAndCompare(*frame, "mjpeg_on_demand");
  EXPECT_EQ(camera.DecompressCalls, 1);
  std::vector<uint8_t> pixels(320 * 240 * 4);
  Bitmap again(320, 240, 0, 32, pixels.data());
  DrawFrame(*frame, camera, again);
  EXPECT_EQ(camera.DecompressCalls, 1) << "a frame is decompressed once";
}

TEST_F(FrameDrawingTest, WideWindowLayoutWithCameraIDAndCustomBitstream) {
  camera.SetTextOverlay(true);
  // A 640x60 window drawn on a 640x120 bitmap, with camera ID 7 and a custom bitstream ratio.
  camera.SetWindowTo(0, 0, 639, 59);
  camera.SetCameraIDTo(7);
  camera.SetCustomBitstream(0.125);
  auto frame = NewFrame(2);
  DrawAndCompare(*frame, "overlay_wide", 640, 120);
}

TEST_F(FrameDrawingTest, NarrowWindowLayoutAndUnknownMode) {
  camera.SetTextOverlay(true);
  camera.SetCameraIDTo(12);
  // Mode 7 has no name in the VideoModeName table.
  auto frame = NewFrame(7);
  DrawAndCompare(*frame, "overlay_narrow_unknown_mode");
}

TEST_F(FrameDrawingTest, VideoDecodesIntoTheVisibleWidthOfAWiderBuffer) {
  camera.SetDecompressOnDemand(true);
  auto frame = NewFrame(9);
  // A 100-pixel-wide picture in rows of 128 texels, as on a power-of-two
  // surface.
  std::vector<uint8_t> pixels(128 * 4 * 40, 0x30);
  Bitmap bitmap(100, 40, 128 * 4, 32, pixels.data());
  DrawFrame(*frame, camera, bitmap);
  // DecompressVideo must receive the visible width of 100, not 128, and a row length of 512 bytes.
  EXPECT_EQ(camera.VideoWidth, 100);
  EXPECT_EQ(camera.VideoStride, 128 * 4);
  Compare(bitmap, "video_visible_width");
  // Byte 400 is the first byte of column 100 in row 0, just past the picture.
  EXPECT_EQ(pixels[100 * 4], 0x30) << "columns beyond the picture are left alone";

  // Without on-demand decoding the previous picture stays.
  camera.SetDecompressOnDemand(false);
  // With on-demand decoding off, the new frame triggers no decode: the count stays at 1 and the
  // bitmap still matches the same golden.
  auto next = NewFrame(9);
  DrawFrame(*next, camera, bitmap);
  EXPECT_EQ(camera.DecompressCalls, 1);
  Compare(bitmap, "video_visible_width");
}

class cOverlayModule : public cCameraModule {
 public:
  // Draws a green line across the top row. Stored as 4 bytes per pixel, byte 0 (blue) is 0x00 and
  // byte 1 (green) is 0xFF.
  void DrawOverlay(Camera&, const Frame&, Bitmap& bitmap) override {
    bitmap.DrawHLine(0, 0, bitmap.Width() - 1, 0x00FF00);
  }
};

TEST_F(FrameDrawingTest, ModulesDrawLastWithoutTheTextOverlay) {
  cOverlayModule module;
  camera.AddModule(&module);
  auto frame = NewFrame(0);
  std::vector<uint8_t> pixels(320 * 240 * 4, 0x30);
  Bitmap bitmap(320, 240, 0, 32, pixels.data());
  DrawFrame(*frame, camera, bitmap);
  EXPECT_EQ(pixels[0], 0x00);
  EXPECT_EQ(pixels[1], 0xFF);
  // Byte 4 * 319 + 1 is the green byte of the last pixel in row 0, so the line spans the full
  // width.
  EXPECT_EQ(pixels[4 * 319 + 1], 0xFF);
  // The module is a local that is destroyed before the fixture's camera, so it must be removed
  // here.
  camera.RemoveModule(&module);
}

TEST(VideoModeNameTest, Names) {
  char buffer[64];
  const std::pair<int, const char*> names[] = {
      {0, "cSegment Mode"},       {1, "Grayscale Mode"}, {2, "Object Mode"},
      {4, "Precision Mode"},      {6, "MJPEG Mode"},     {9, "Video Mode"},
      {10, "SoftwareObjectMode"}, {100, "Unknown Mode"}, {3, "Unknown Mode (3)"}};
  for (const auto& [mode, name] : names) {
    // Mode 100 gives plain "Unknown Mode", but mode 3 gives its number in parentheses.
    EXPECT_STREQ(VideoModeName(mode, buffer, sizeof(buffer)), name);
  }
}

}  // namespace
}  // namespace CameraLibrary
