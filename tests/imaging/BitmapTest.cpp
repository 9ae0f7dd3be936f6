/*
 * Checks the Bitmap raster class from outside, by reading raw bytes back through Data, Stride and
 * BytesPerPixel with the helpers below. It covers how the bitmap lays pixels over a caller's
 * buffer or its own, how each pixel size stores a colour, and how spans, gray rows, discs and text
 * clip at the edges. It also checks that extreme int arguments are handled. Each disc case is
 * drawn twice, once with FillCircle and once with a step-by-step midpoint reference built only
 * from SetPixel and DrawHLine. The two results go into the fixture's pair of 40x30 one-byte
 * bitmaps and are compared row by row.
 */
#include "cameralibrary/imaging/Bitmap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace CameraLibrary {
namespace {

// The int extremes probe the coordinate arithmetic of the clipping code for overflow.
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// Copies the bytes of pixel (x, y), which start at y * Stride + x * BytesPerPixel. There is no
// bounds check, so callers pass pixels inside the bitmap. In a packed 4x3 bitmap of 32 bits, pixel
// (1, 2) starts at byte 2 * 16 + 4 = 36.
std::vector<uint8_t> PixelBytes(const Bitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.Data() + y * bitmap.Stride() + x * bitmap.BytesPerPixel();
  return {p, p + bitmap.BytesPerPixel()};
}

// Row y of a one-byte bitmap as text: '#' where the byte is set, '.' where
// it is zero.
std::string RowPattern(const Bitmap& bitmap, int y) {
  std::string row;
  for (int x = 0; x < bitmap.Width(); ++x) {
    row += bitmap.Data()[y * bitmap.Stride() + x] != 0 ? '#' : '.';
  }
  return row;
}

// Copies all Size bytes, row padding included, so a comparison also catches stray writes past the
// last pixel of a row.
std::vector<uint8_t> Bytes(const Bitmap& bitmap) {
  return {bitmap.Data(), bitmap.Data() + bitmap.Size()};
}

// ------------------------------------------------------------ construction

TEST(BitmapConstructionTest, DrawsIntoTheCallersBufferWithoutTakingIt) {
  // Sized exactly height * stride, for 800 pixels of 4 bytes per row with no padding.
  std::vector<uint8_t> buffer(480 * 3200, 0);
  {
    // A non-null buffer is drawn into in place and not owned, so it must outlive the bitmap; the
    // inner scope ends the bitmap first.
    Bitmap bitmap(800, 480, 3200, 32, buffer.data());
    EXPECT_EQ(bitmap.Data(), buffer.data());
    EXPECT_FALSE(bitmap.OwnsData());
    EXPECT_EQ(bitmap.Width(), 800);
    EXPECT_EQ(bitmap.Height(), 480);
    EXPECT_EQ(bitmap.Stride(), 3200);
    EXPECT_EQ(bitmap.BitsPerPixel(), 32);
    EXPECT_EQ(bitmap.BytesPerPixel(), 4);
    EXPECT_EQ(bitmap.Size(), 480 * 3200);
    // The bottom-right pixel. A 32-bit pixel holds blue, green, red and then 0xFF, so 0x102030
    // becomes 30 20 10 FF.
    bitmap.SetPixel(799, 479, 0x102030);
  }
  // The buffer outlives the bitmap and holds what was drawn.
  const size_t last = 479 * 3200 + 799 * 4;
  // The offset 479 * 3200 + 799 * 4 = 1535996 picks the last four of the 1536000 bytes, so a wrong
  // stride or pixel size would land elsewhere.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + last, buffer.begin() + last + 4),
            (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF}));
}

TEST(BitmapConstructionTest, StrideZeroMeansPackedRowsAndNullBufferIsOwned) {
  struct Case {
    int width, height, stride, bits;
    int expectedStride, expectedBytesPerPixel;
  };
  // A stride of 0 becomes width * bytes per pixel, so 10 pixels of 24 bits give 30. A given stride
  // such as 48 is kept even when it is wider than the pixels need.
  const Case cases[] = {
      {10, 4, 0, 8, 10, 1},  {10, 4, 0, 16, 20, 2},  {10, 4, 0, 24, 30, 3},
      {10, 4, 0, 32, 40, 4}, {10, 4, 48, 24, 48, 3}, {800, 480, 0, 32, 3200, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " stride " << c.stride << " bits " << c.bits);
    // A null buffer makes the bitmap allocate its bytes itself and own them.
    Bitmap bitmap(c.width, c.height, c.stride, c.bits, nullptr);
    EXPECT_TRUE(bitmap.OwnsData());
    ASSERT_NE(bitmap.Data(), nullptr);
    EXPECT_EQ(bitmap.Stride(), c.expectedStride);
    EXPECT_EQ(bitmap.BytesPerPixel(), c.expectedBytesPerPixel);
    EXPECT_EQ(bitmap.Size(), c.height * c.expectedStride);
    // The whole buffer is writable (AddressSanitizer checks the extent).
    bitmap.Clear(0xAB);
    EXPECT_EQ(bitmap.Data()[bitmap.Size() - 1], 0xAB);
  }
}

TEST(BitmapConstructionTest, RowsStartAtMultiplesOfTheStrideAndPaddingIsLeftAlone) {
  // Ten 3-byte pixels fill 30 bytes of each 48-byte row, leaving 18 bytes of padding.
  Bitmap bitmap(10, 3, 48, 24, nullptr);
  bitmap.Clear(0x11);
  for (int y = 0; y < 3; ++y) {
    // The span from -5 to 50 is clipped to columns 0 to 9, so only bytes 0 to 29 of each row turn
    // black and the 0x11 padding must survive.
    bitmap.DrawHLine(-5, y, 50, 0x000000);
  }
  for (int y = 0; y < 3; ++y) {
    for (int i = 0; i < 48; ++i) {
      EXPECT_EQ(bitmap.Data()[y * 48 + i], i < 30 ? 0x00 : 0x11) << "row " << y << " byte " << i;
    }
  }
}

// A negative width, and 70000 x 70000 pixels of 4 bytes (more bytes than an int can count), both
// leave a 0 x 0 bitmap. Every draw call below must then return without touching memory.
TEST(BitmapConstructionTest, UnrepresentableSizesGiveAnEmptyBitmapThatIgnoresDrawing) {
  Bitmap negative(-1, 5, 0, 32, nullptr);
  Bitmap huge(70000, 70000, 0, 32, nullptr);
  for (Bitmap* bitmap : {&negative, &huge}) {
    EXPECT_EQ(bitmap->Width(), 0);
    EXPECT_EQ(bitmap->Height(), 0);
    EXPECT_EQ(bitmap->Size(), 0);
    bitmap->Clear(1);
    bitmap->SetPixel(0, 0, 0xFFFFFF);
    bitmap->DrawHLine(0, 0, 10, 0xFFFFFF);
    bitmap->FillCircle(0, 0, 10, 0xFFFFFF);
    bitmap->DrawText8(0, 0, "A", 0xFFFFFF);
  }
}

// ------------------------------------------------------------ pixel storage

TEST(BitmapPixelTest, ColoursAreStoredInTheLayoutOfEachPixelSize) {
  struct Case {
    int bits;
    int colour;
    std::vector<uint8_t> bytes;
  };
  // Eight bits keep only the low byte of the colour. 24 and 32 bits store blue, green and red,
  // with 32 adding 0xFF. 16 bits pack red into bits 0-4, green into 5-10 and blue into 11-15. For
  // 0x123456, 0x12 >> 3 = 2, 0x34 >> 2 = 13 and 0x56 >> 3 = 10, giving 2 + (13 << 5) + (10 << 11)
  // = 0x51A2, stored little-endian as A2 51.
  const std::vector<Case> cases = {
      {8, 0x123456, {0x56}},
      {16, 0xFF0000, {0x1F, 0x00}},  // red in the low five bits
      {16, 0x00FF00, {0xE0, 0x07}},
      {16, 0x0000FF, {0x00, 0xF8}},  // blue in the high five bits
      {16, 0x123456, {0xA2, 0x51}},
      {24, 0x123456, {0x56, 0x34, 0x12}},
      {32, 0x123456, {0x56, 0x34, 0x12, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, colour " << std::hex << c.colour);
    Bitmap bitmap(4, 3, 0, c.bits, nullptr);
    bitmap.Clear(0x77);
    bitmap.SetPixel(1, 2, c.colour);
    EXPECT_EQ(PixelBytes(bitmap, 1, 2), c.bytes);
    // A span with equal ends and a disc of radius 0 each paint exactly one pixel, and must store
    // it in the same layout as SetPixel.
    bitmap.DrawHLine(0, 0, 0, c.colour);
    EXPECT_EQ(PixelBytes(bitmap, 0, 0), c.bytes);
    bitmap.FillCircle(3, 1, 0, c.colour);
    EXPECT_EQ(PixelBytes(bitmap, 3, 1), c.bytes);
    // The neighbour of the radius-0 disc keeps the 0x77 fill, which shows that the disc did not
    // spill.
    EXPECT_EQ(PixelBytes(bitmap, 2, 1), std::vector<uint8_t>(c.bytes.size(), 0x77));
  }
}

TEST(BitmapPixelTest, SetPixelOutsideTheBitmapChangesNothing) {
  Bitmap bitmap(4, 3, 0, 32, nullptr);
  bitmap.Clear(0);
  const std::vector<uint8_t> before = Bytes(bitmap);
  // One step past each edge, plus int extremes where offset arithmetic done before the bounds
  // check would overflow.
  const int points[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {kIntMin, kIntMin}, {kIntMax, 1}};
  for (const auto& p : points) {
    bitmap.SetPixel(p[0], p[1], 0xFFFFFF);
  }
  EXPECT_EQ(Bytes(bitmap), before);
}

TEST(BitmapPixelTest, GrayRowsAreConvertedToEachPixelSize) {
  struct Case {
    int bits;
    std::vector<uint8_t> first;   // gray 200
    std::vector<uint8_t> second;  // gray 7
  };
  // 16 bits: (g >> 3) + ((g >> 2) << 5) + ((g >> 3) << 11), little-endian.
  const std::vector<Case> cases = {
      {8, {200}, {7}},
      {16, {0x59, 0xCE}, {0x20, 0x00}},
      {24, {200, 200, 200}, {7, 7, 7}},
      {32, {200, 200, 200, 0xFF}, {7, 7, 7, 0xFF}},
  };
  // For gray 200, 200 >> 3 = 25 and 200 >> 2 = 50, so 25 + (50 << 5) + (25 << 11) = 0xCE59, stored
  // as 59 CE. Gray 7 leaves only (7 >> 2) << 5 = 0x20.
  const uint8_t gray[] = {200, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits");
    Bitmap bitmap(3, 2, 0, c.bits, nullptr);
    bitmap.Clear(0x55);
    // Paints columns 1 and 2 of row 1 from gray[0] and gray[1]. Column 0 must keep the 0x55 fill.
    bitmap.DrawGrayRow(1, 1, 2, gray);
    EXPECT_EQ(PixelBytes(bitmap, 1, 1), c.first);
    EXPECT_EQ(PixelBytes(bitmap, 2, 1), c.second);
    EXPECT_EQ(PixelBytes(bitmap, 0, 1), std::vector<uint8_t>(c.first.size(), 0x55));
  }
}

// ------------------------------------------------------------ spans

TEST(BitmapSpanTest, HorizontalLinesCoverBothEndsInEitherOrderAndClip) {
  struct Case {
    int x1, x2;
    const char* row;
  };
  // Ends are inclusive and may come in either order, and a span wholly outside paints nothing.
  // kIntMin..kIntMax must fill the row even though its width does not fit in an int.
  const Case cases[] = {
      {5, 2, "..####.."},
      {2, 5, "..####.."},
      {3, 3, "...#...."},
      {-10, -5, "........"},
      {-3, 3, "####...."},
      {6, 12, "......##"},
      {8, 20, "........"},
      {-1, -1, "........"},
      {kIntMin, kIntMax, "########"},
      {kIntMax, 7, ".......#"},
      {kIntMin, kIntMin, "........"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DrawHLine(" << c.x1 << ", 1, " << c.x2 << ")");
    Bitmap bitmap(8, 3, 0, 8, nullptr);
    bitmap.Clear(0);
    bitmap.DrawHLine(c.x1, 1, c.x2, 0xFF);
    EXPECT_EQ(RowPattern(bitmap, 0), "........");
    EXPECT_EQ(RowPattern(bitmap, 1), c.row);
    EXPECT_EQ(RowPattern(bitmap, 2), "........");
  }
}

TEST(BitmapSpanTest, LinesOnRowsOutsideTheBitmapChangeNothing) {
  Bitmap bitmap(8, 3, 0, 8, nullptr);
  bitmap.Clear(0);
  // Rows just outside the bitmap and at the int extremes, where neither spans nor gray rows may
  // write anything.
  for (int y : {-1, 3, kIntMin, kIntMax}) {
    bitmap.DrawHLine(0, y, 7, 0xFF);
    // The eight letters serve only as a source row; none of them may reach the bitmap.
    bitmap.DrawGrayRow(0, y, 7, reinterpret_cast<const uint8_t*>("abcdefgh"));
  }
  EXPECT_EQ(Bytes(bitmap), std::vector<uint8_t>(24, 0));
}

TEST(BitmapSpanTest, GrayRowSourceIndexIsMeasuredFromTheLeftEndOfTheSpan) {
  // Source value i + 10 at index i, so each painted byte names its index.
  std::vector<uint8_t> source(64);
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<uint8_t>(i + 10);
  }
  struct Case {
    int x1, x2;
    std::vector<uint8_t> row;  // 0 where untouched
  };
  // The source index counts from the smaller end even when that end is clipped. For -3..3, column
  // 0 is index 3 and gets 13; for -2..20, column 0 is index 2 and gets 12.
  const std::vector<Case> cases = {
      {2, 5, {0, 0, 10, 11, 12, 13, 0, 0}},  {5, 2, {0, 0, 10, 11, 12, 13, 0, 0}},
      {-3, 3, {13, 14, 15, 16, 0, 0, 0, 0}}, {3, -3, {13, 14, 15, 16, 0, 0, 0, 0}},
      {6, 12, {0, 0, 0, 0, 0, 0, 10, 11}},   {-10, -1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {8, 9, {0, 0, 0, 0, 0, 0, 0, 0}},      {-2, 20, {12, 13, 14, 15, 16, 17, 18, 19}},
      {0, 0, {10, 0, 0, 0, 0, 0, 0, 0}},
  };
  // At 32 bits the first byte of each pixel is blue, which carries the gray value just as the
  // single byte does at 8 bits.
  for (int bits : {8, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << bits << " bits, DrawGrayRow(" << c.x1 << ", 0, " << c.x2 << ")");
      Bitmap bitmap(8, 1, 0, bits, nullptr);
      bitmap.Clear(0);
      bitmap.DrawGrayRow(c.x1, 0, c.x2, source.data());
      std::vector<uint8_t> row;
      for (int x = 0; x < 8; ++x) {
        row.push_back(bitmap.Data()[x * bitmap.BytesPerPixel()]);
      }
      EXPECT_EQ(row, c.row);
    }
  }
}

// ------------------------------------------------------------ discs

// The integer midpoint method with horizontal spans, step by step: the
// reference the closed-form implementation must match pixel for pixel.
void MidpointFillCircle(Bitmap& bitmap, int cx, int cy, int r, int colour) {
  // The four axis points and the full centre row come first. For r <= 0 they are all that gets
  // drawn, and for a negative r the swapped row ends still cover cx - |r| to cx + |r|.
  bitmap.SetPixel(cx, cy + r, colour);
  bitmap.SetPixel(cx, cy - r, colour);
  bitmap.DrawHLine(cx - r, cy, cx + r, colour);
  bitmap.SetPixel(cx + r, cy, colour);
  bitmap.SetPixel(cx - r, cy, colour);
  if (r <= 0) {
    return;
  }
  // x walks right from the top of the rim, y is the rim's current row offset and e the midpoint
  // decision value.
  int x = 0;
  int y = r;
  // Integer division truncates toward zero: r = 1 and r = 2 give 0, and r = 3 gives -7 / 4 = -1.
  int e = (5 - 4 * r) / 4;
  while (x < y) {
    // A negative e keeps the rim on row y; otherwise it drops one row as x steps right.
    if (e < 0) {
      ++x;
      e += 2 * x + 1;
    } else {
      ++x;
      --y;
      e += 2 * (x - y) + 1;
    }
    // At the 45-degree point the two pairs of spans coincide, so only one pair is drawn before
    // stopping.
    if (x == y) {
      bitmap.DrawHLine(cx - x, cy - y, cx + x, colour);
      bitmap.DrawHLine(cx - x, cy + y, cx + x, colour);
      return;
    }
    // For r = 1: x = 0, y = 1 and e = 0 take the else branch to x = 1, y = 0, and x > y ends the
    // loop. That leaves only the plus drawn by the start plots.
    if (x > y) {
      return;
    }
    // Rows cy ± y get half-width x and rows cy ± x get half-width y, mirroring one octant into all
    // eight.
    bitmap.DrawHLine(cx - x, cy + y, cx + x, colour);
    bitmap.DrawHLine(cx - x, cy - y, cx + x, colour);
    bitmap.DrawHLine(cx - y, cy + x, cx + y, colour);
    bitmap.DrawHLine(cx - y, cy - x, cx + y, colour);
  }
}

// Both bitmaps use one byte per pixel so RowPattern can compare them. Each check clears both
// before drawing.
class FillCircleTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 40;
  static constexpr int kHeight = 30;

  // Draws the disc both ways and reports the first pixel that differs.
  void ExpectMatchesMidpoint(int cx, int cy, int r) {
    reference.Clear(0);
    actual.Clear(0);
    MidpointFillCircle(reference, cx, cy, r, 0xFF);
    actual.FillCircle(cx, cy, r, 0xFF);
    // Only the first differing row is reported before the check returns, so one bad disc yields
    // one failure message.
    for (int y = 0; y < kHeight; ++y) {
      if (RowPattern(actual, y) != RowPattern(reference, y)) {
        ADD_FAILURE() << "FillCircle(" << cx << ", " << cy << ", " << r << ") row " << y
                      << "\n  expected " << RowPattern(reference, y) << "\n  actual   "
                      << RowPattern(actual, y);
        return;
      }
    }
  }

  Bitmap reference{kWidth, kHeight, 0, 8, nullptr};
  Bitmap actual{kWidth, kHeight, 0, 8, nullptr};
};

TEST_F(FillCircleTest, RadiusZeroPaintsTheCentreAndRadiusOneAPlus) {
  actual.Clear(0);
  actual.FillCircle(3, 2, 0, 0xFF);
  EXPECT_EQ(RowPattern(actual, 1).substr(0, 6), "......");
  EXPECT_EQ(RowPattern(actual, 2).substr(0, 6), "...#..");
  EXPECT_EQ(RowPattern(actual, 3).substr(0, 6), "......");

  actual.Clear(0);
  actual.FillCircle(3, 2, 1, 0xFF);
  EXPECT_EQ(RowPattern(actual, 0).substr(0, 6), "......");
  EXPECT_EQ(RowPattern(actual, 1).substr(0, 6), "...#..");
  EXPECT_EQ(RowPattern(actual, 2).substr(0, 6), "..###.");
  EXPECT_EQ(RowPattern(actual, 3).substr(0, 6), "...#..");
  EXPECT_EQ(RowPattern(actual, 4).substr(0, 6), "......");
}

TEST_F(FillCircleTest, MatchesTheMidpointMethodForEveryRadiusUpTo300) {
  // Centres inside, on the corners and well outside the bitmap, so that for
  // growing radii the rim sweeps across it at many angles.
  const int centres[][2] = {{20, 15},  {0, 0},      {39, 29},   {-7, 12},     {46, -9},
                            {20, -40}, {-150, 170}, {200, 10},  {-100, -100}, {150, 120},
                            {20, 250}, {-260, 15},  {180, -170}};
  // Starting at -3 covers negative and zero radii as well as every small disc.
  for (int r = -3; r <= 300; ++r) {
    for (const auto& c : centres) {
      ExpectMatchesMidpoint(c[0], c[1], r);
    }
  }
}

TEST_F(FillCircleTest, MatchesTheMidpointMethodNearTheRimOfLargeDiscs) {
  // 46341 is the smallest radius whose square exceeds the int range, and 65536 squared is 2^32, so
  // any r * r taken in int would overflow. The reference never squares r.
  for (int r : {46341, 65536, 70001, 99999, 1000003}) {
    // Offset of the 45-degree point of the rim from the centre.
    const int d = static_cast<int>(r / 1.41421356);
    // Horizontal offset of the rim r / 3 rows away from the centre.
    const int third = static_cast<int>(r * 0.94280904);
    // Each centre puts the named part of the rim inside the 40 x 30 bitmap; the first, for
    // example, puts the left end at 20 + r - 5 - r = 15. The last uses r * sqrt(1 - 1/9) ≈ 0.9428
    // r, the rim's horizontal offset r / 3 rows from the centre.
    const int placements[][2] = {
        {20 + r - 5, 15},         // left end of the disc inside the bitmap
        {20 - r + 5, 15},         // right end
        {20, 10 + r},             // top
        {20, 25 - r},             // bottom
        {20 - d, 15 - d},         // lower right rim, on the diagonal
        {20 + d, 15 + d},         // upper left rim
        {20 - third, 15 + r / 3}  // upper right rim, r / 3 above the centre
    };
    for (const auto& p : placements) {
      ExpectMatchesMidpoint(p[0], p[1], r);
    }
  }
}

TEST_F(FillCircleTest, HugeRadiusFinishesQuicklyAndClipsToTheBitmap) {
  // Close to INT_MAX, yet every centre ± kHuge below stays inside int; for example, 33 + kHuge =
  // 2000000033.
  constexpr int kHuge = 2000000000;
  const auto start = std::chrono::steady_clock::now();

  actual.Clear(0);
  // Centred inside the bitmap, the disc covers all 1200 pixels.
  actual.FillCircle(10, 7, kHuge, 0xFF);
  EXPECT_EQ(Bytes(actual), std::vector<uint8_t>(kWidth * kHeight, 0xFF));

  // The left and right ends and the top of the disc pass through the bitmap.
  actual.Clear(0);
  // The right end of the disc falls on column 5, so columns 0 to 5 of every row lie inside it.
  actual.FillCircle(5 - kHuge, 15, kHuge, 0xFF);
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_EQ(RowPattern(actual, y), "######" + std::string(kWidth - 6, '.')) << "row " << y;
  }
  actual.Clear(0);
  // The left end falls on column 33, so columns 33 to 39 fill.
  actual.FillCircle(33 + kHuge, 15, kHuge, 0xFF);
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_EQ(RowPattern(actual, y), std::string(33, '.') + std::string(kWidth - 33, '#'))
        << "row " << y;
  }
  actual.Clear(0);
  // The top of the disc is row 10, so rows 10 to 29 fill and rows 0 to 9 stay clear.
  actual.FillCircle(20, 10 + kHuge, kHuge, 0xFF);
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_EQ(RowPattern(actual, y), std::string(kWidth, y < 10 ? '.' : '#')) << "row " << y;
  }

  // A walk over billions of rows could not finish within the one-second limit checked here.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(1)) << "the disc is not walked pixel by pixel";
}

TEST_F(FillCircleTest, ExtremeRadiiAndCentresDoNotOverflow) {
  // A negative radius mirrors the start plots: the whole of row cy here.
  actual.Clear(0);
  actual.FillCircle(0, 3, kIntMin, 0xFF);
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_EQ(RowPattern(actual, y), std::string(kWidth, y == 3 ? '#' : '.')) << "row " << y;
  }
  // The right end of the largest disc just reaches column 0.
  actual.Clear(0);
  // The centre kIntMin + 1 plus the radius kIntMax is exactly 0.
  actual.FillCircle(kIntMin + 1, 15, kIntMax, 0xFF);
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_EQ(RowPattern(actual, y), "#" + std::string(kWidth - 1, '.')) << "row " << y;
  }
  // Discs ending just above or left of the bitmap.
  actual.Clear(0);
  // The bottom of this disc lands at kIntMin + kIntMax = -1, and the right end of the next one
  // also lands at -1, one step outside the bitmap.
  actual.FillCircle(20, kIntMin, kIntMax, 0xFF);
  actual.FillCircle(kIntMin, 15, kIntMax, 0xFF);
  EXPECT_EQ(Bytes(actual), std::vector<uint8_t>(kWidth * kHeight, 0));
}

}  // namespace
}  // namespace CameraLibrary
