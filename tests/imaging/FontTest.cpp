/*
 * Checks the built-in font tables and the DrawText methods that paint them. Glyph slices one
 * character's cells out of a font's Cells string, and Compose pastes such cells into a picture of
 * '0', '1' and '2' characters. Picture reads a drawn one-byte bitmap back into the same codes.
 * Each drawing test therefore compares what a DrawText method painted with a picture built
 * straight from the table. FontTest runs once per entry of kFontCases, reaching the font through a
 * pointer and its draw method through a member pointer; the remaining tests name their fonts
 * directly.
 */
#include "cameralibrary/imaging/Fonts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cameralibrary/imaging/Bitmap.h"

namespace CameraLibrary {
namespace {

// Neither 0 (outline) nor 255 (foreground), so Picture can tell untouched pixels from painted
// ones.
constexpr uint8_t kBackground = 0x80;

// How a font marks the edge of its strokes with outline cells.
enum class Outline {
  kNone,    // no outline cells at all
  kRing,    // every foreground cell is surrounded by outline or foreground
  kShadow,  // outline falls one cell right and down of the foreground
};

struct FontCase {
  const char* name;
  const sFont* font;
  void (Bitmap::*draw)(int, int, const char*, int);
  sFont expected;  // the metrics, Cells unused
  Outline outline;
};

// Each case pairs a font with its draw method, the metrics it must declare and the outline style
// its cells must follow.
const FontCase kFontCases[] = {
    {"Font6",
     &kFont6,
     &Bitmap::DrawText6,
     {7, 8, 6, 33, 64, 33, 96, true, nullptr},
     Outline::kRing},
    {"Font8",
     &kFont8,
     &Bitmap::DrawText8,
     {8, 12, 8, 32, 97, 33, 127, false, nullptr},
     Outline::kNone},
    {"Font10",
     &kFont10,
     &Bitmap::DrawText10,
     {10, 15, 10, 32, 64, 33, 95, true, nullptr},
     Outline::kShadow},
};

void PrintTo(const FontCase& c, std::ostream* os) {
  *os << c.name;
}

// A glyph's cells as rows of '0', '1' and '2'.
std::vector<std::string> Glyph(const sFont& font, int code) {
  std::vector<std::string> rows;
  // Glyphs lie back to back in Cells, each CellWidth * CellHeight characters in row order. A
  // code's cells therefore begin at (code - FirstStored) times that size, and the code must be one
  // that is stored.
  const char* cells =
      font.Cells + static_cast<size_t>(code - font.FirstStored) * font.CellWidth * font.CellHeight;
  for (int row = 0; row < font.CellHeight; ++row) {
    rows.emplace_back(cells + row * font.CellWidth, font.CellWidth);
  }
  return rows;
}

bool IsBlank(const std::vector<std::string>& glyph) {
  for (const std::string& row : glyph) {
    if (row.find_first_not_of('0') != std::string::npos) {
      return false;
    }
  }
  return true;
}

// A one-byte bitmap read back in cell codes: '0' untouched background, '1'
// black, '2' white, '?' anything else.
std::vector<std::string> Picture(const Bitmap& bitmap) {
  std::vector<std::string> rows;
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::string row;
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint8_t value = bitmap.Data()[y * bitmap.Stride() + x];
      // '?' flags any value a DrawText method should not write on an 8-bit bitmap, such as a byte
      // taken from the text colour.
      row += value == kBackground ? '0' : value == 0 ? '1' : value == 255 ? '2' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

// The picture of glyphs pasted one after another at the given cell corners,
// where a later glyph's '0' cells leave the earlier picture alone.
struct Placement {
  int code;
  int left;
  int top;
};
std::vector<std::string> Compose(const sFont& font, int width, int height,
                                 const std::vector<Placement>& placements) {
  // Starts all background. Placements apply in order, so a later glyph wins wherever both have
  // non-'0' cells.
  std::vector<std::string> rows(height, std::string(width, '0'));
  for (const Placement& p : placements) {
    const std::vector<std::string> glyph = Glyph(font, p.code);
    for (int row = 0; row < font.CellHeight; ++row) {
      for (int column = 0; column < font.CellWidth; ++column) {
        // 64-bit coordinates keep left + column from overflowing when a case places text near
        // INT_MAX.
        const int64_t x = static_cast<int64_t>(p.left) + column;
        const int64_t y = static_cast<int64_t>(p.top) + row;
        // Cells outside the picture are dropped, not shifted, matching what the edge tests expect
        // of drawing.
        if (glyph[row][column] != '0' && x >= 0 && x < width && y >= 0 && y < height) {
          rows[y][x] = glyph[row][column];
        }
      }
    }
  }
  return rows;
}

class FontTest : public ::testing::TestWithParam<FontCase> {
 protected:
  const sFont& font() const { return *GetParam().font; }

  // A one-byte bitmap on the background with the text drawn at (x, y).
  std::vector<std::string> Draw(int width, int height, int x, int y, const std::string& text) {
    Bitmap bitmap(width, height, 0, 8, nullptr);
    bitmap.Clear(kBackground);
    (bitmap.*GetParam().draw)(x, y, text.c_str(), 0x123456);
    return Picture(bitmap);
  }

  // The glyph a character code is drawn with, or -1 for none.
  int DrawnCode(int code) const {
    // With folding, 'a' (97) is drawn as 'A' (65).
    if (font().FoldCase && code >= 'a' && code <= 'z') {
      code -= 'a' - 'A';
    }
    // Any code outside FirstDrawn..LastDrawn after folding draws no glyph.
    return code >= font().FirstDrawn && code <= font().LastDrawn ? code : -1;
  }

  // One past the last stored code.
  int FirstStoredAfterLast() const { return font().FirstStored + font().StoredCount; }
};

// ------------------------------------------------------------ the tables

TEST_P(FontTest, HasItsDeclaredMetrics) {
  const sFont& expected = GetParam().expected;
  EXPECT_EQ(font().CellWidth, expected.CellWidth);
  EXPECT_EQ(font().CellHeight, expected.CellHeight);
  EXPECT_EQ(font().Advance, expected.Advance);
  EXPECT_EQ(font().FirstStored, expected.FirstStored);
  EXPECT_EQ(font().StoredCount, expected.StoredCount);
  EXPECT_EQ(font().FirstDrawn, expected.FirstDrawn);
  EXPECT_EQ(font().LastDrawn, expected.LastDrawn);
  EXPECT_EQ(font().FoldCase, expected.FoldCase);
  ASSERT_NE(font().Cells, nullptr);
  // The cells form one NUL-terminated string, so its length must equal width x height x stored
  // count with no early NUL.
  EXPECT_EQ(std::strlen(font().Cells),
            static_cast<size_t>(font().CellWidth * font().CellHeight * font().StoredCount));
  EXPECT_GE(font().LastDrawn, font().FirstDrawn);
  // Every drawn code must have stored cells.
  EXPECT_LT(font().LastDrawn, FirstStoredAfterLast());
}

TEST_P(FontTest, CellsUseOnlyTheCodesOfTheFontsStyle) {
  // Fonts without an outline may use only background '0' and foreground '2'.
  const std::string allowed = GetParam().outline == Outline::kNone ? "02" : "012";
  bool sawOutline = false;
  for (int code = font().FirstStored; code < FirstStoredAfterLast(); ++code) {
    for (const std::string& row : Glyph(font(), code)) {
      EXPECT_EQ(row.find_first_not_of(allowed), std::string::npos)
          << "glyph " << code << " row " << row;
      sawOutline = sawOutline || row.find('1') != std::string::npos;
    }
  }
  // A font declared with an outline must use '1' somewhere, and one declared without must not.
  EXPECT_EQ(sawOutline, GetParam().outline != Outline::kNone);
}

TEST_P(FontTest, EveryDrawnCharacterHasItsOwnVisibleGlyph) {
  std::map<std::vector<std::string>, int> seen;
  for (int code = font().FirstStored; code < FirstStoredAfterLast(); ++code) {
    const std::vector<std::string> glyph = Glyph(font(), code);
    // Space and codes from 127 up are stored but must be blank. Every other stored glyph must show
    // something.
    if (code == ' ' || code >= 127) {
      EXPECT_TRUE(IsBlank(glyph)) << "glyph " << code << " should be blank";
      continue;
    }
    EXPECT_FALSE(IsBlank(glyph)) << "glyph " << code << " '" << static_cast<char>(code)
                                 << "' is blank";
    // Keying the map by the rows catches two codes that share a glyph and names the earlier one.
    const auto [it, inserted] = seen.emplace(glyph, code);
    EXPECT_TRUE(inserted) << "'" << static_cast<char>(code) << "' looks exactly like '"
                          << static_cast<char>(it->second) << "'";
  }
}

TEST_P(FontTest, OutlineFollowsTheFontsStyle) {
  const int width = font().CellWidth;
  const int height = font().CellHeight;
  for (int code = font().FirstDrawn; code <= font().LastDrawn; ++code) {
    const std::vector<std::string> g = Glyph(font(), code);
    auto at = [&](int row, int column) {
      // 'X' stands for outside the cell. Because it is neither '1' nor '2', a ring font's
      // foreground may not touch the cell border.
      return row < 0 || row >= height || column < 0 || column >= width ? 'X' : g[row][column];
    };
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const char cell = g[row][column];
        SCOPED_TRACE(::testing::Message() << "glyph " << code << " '" << static_cast<char>(code)
                                          << "' row " << row << " column " << column);
        // Ring style requires all eight neighbours of each foreground cell to be outline or
        // foreground, and each outline cell to touch foreground.
        if (GetParam().outline == Outline::kRing) {
          bool nearForeground = false;
          for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
              const char neighbour = at(row + dr, column + dc);
              if (cell == '2') {
                EXPECT_TRUE(neighbour == '1' || neighbour == '2') << "foreground not enclosed";
              }
              nearForeground = nearForeground || neighbour == '2';
            }
          }
          if (cell == '1') {
            EXPECT_TRUE(nearForeground) << "outline away from the foreground";
          }
        } else if (GetParam().outline == Outline::kShadow) {
          // Shadow style requires foreground up-left of each outline cell. Each foreground cell
          // off the last row and column must also have something non-blank down-right.
          if (cell == '1') {
            EXPECT_EQ(at(row - 1, column - 1), '2') << "shadow without its foreground";
          }
          if (cell == '2' && row + 1 < height && column + 1 < width) {
            EXPECT_NE(at(row + 1, column + 1), '0') << "foreground without its shadow";
          }
        }
      }
    }
  }
}

TEST(FontSampleTest, SampleGlyphsAreKept) {
  struct Sample {
    const sFont* font;
    char code;
    std::vector<std::string> rows;
  };
  const std::vector<Sample> samples = {
      {&kFont6,
       '!',
       {"0011100", "0012100", "0012100", "0012100", "0011100", "0012100", "0011100", "0000000"}},
      {&kFont6,
       'A',
       {"0111110", "1122211", "1211121", "1211121", "1222221", "1211121", "1110111", "0000000"}},
      {&kFont8,
       'A',
       {"00000000", "00022000", "00002000", "00020200", "00020200", "00020200", "00022200",
        "00200020", "02220222", "00000000", "00000000", "00000000"}},
      {&kFont10,
       'A',
       {"0000200000", "0002220000", "0002221000", "0002221000", "0022122000", "0022122100",
        "0022122100", "0221102200", "0221002210", "0222222210", "2211111220", "2210000221",
        "2210000221", "0110000011", "0000000000"}},
  };
  for (const Sample& s : samples) {
    EXPECT_EQ(Glyph(*s.font, s.code), s.rows)
        << "'" << s.code << "' of the " << s.font->CellWidth << "-wide cells";
  }
}

// ------------------------------------------------------------ drawing

TEST_P(FontTest, EachCharacterCodeDrawsItsGlyphOrNothing) {
  const int width = font().CellWidth + 5;
  const int height = font().CellHeight + 4;
  // Code 0 would end the C string, so the loop starts at 1. Each code is drawn alone at (3, 2)
  // with a margin around the cell.
  for (int code = 1; code < 256; ++code) {
    const std::string text(1, static_cast<char>(code));
    const int glyph = DrawnCode(code);
    std::vector<Placement> placements;
    if (glyph >= 0) {
      placements.push_back({glyph, 3, 2});
    }
    EXPECT_EQ(Draw(width, height, 3, 2, text), Compose(font(), width, height, placements))
        << "character " << code;
  }
}

TEST_P(FontTest, CharacterKStartsKAdvancesRight) {
  const int advance = font().Advance;
  const int width = 3 * advance + font().CellWidth + 4;
  const int height = font().CellHeight + 3;
  // The pen moves Advance pixels per character, so glyph k starts k * Advance to the right of the
  // first.
  EXPECT_EQ(Draw(width, height, 2, 1, "A1?B"), Compose(font(), width, height,
                                                       {{'A', 2, 1},
                                                        {'1', 2 + advance, 1},
                                                        {'?', 2 + 2 * advance, 1},
                                                        {'B', 2 + 3 * advance, 1}}));
}

TEST_P(FontTest, UndrawnCharactersOnlyAdvanceThePen) {
  const int advance = font().Advance;
  const int width = 2 * advance + font().CellWidth;
  const int height = font().CellHeight;
  // The expected picture when the leading character paints nothing: only an 'A', one advance in.
  const auto secondA = Compose(font(), width, height, {{'A', advance, 0}});
  for (int code = 1; code < 256; ++code) {
    // Codes with no glyph, and space and 127 with their blank glyphs, must only move the pen by
    // one advance.
    if (DrawnCode(code) < 0 || code == ' ' || code == 127) {
      EXPECT_EQ(Draw(width, height, 0, 0, std::string{static_cast<char>(code), 'A'}), secondA)
          << "character " << code;
    }
  }
}

TEST_P(FontTest, LowerCaseIsFoldedOnlyInFontsWithoutLowerCaseGlyphs) {
  const int width = 3 * font().Advance + font().CellWidth;
  const int height = font().CellHeight;
  const auto lower = Draw(width, height, 0, 0, "abc");
  const auto upper = Draw(width, height, 0, 0, "ABC");
  // Folding fonts draw "abc" exactly as "ABC". The others must use their own lower-case glyphs.
  if (font().FoldCase) {
    EXPECT_EQ(lower, upper);
  } else {
    EXPECT_NE(lower, upper);
    EXPECT_EQ(lower,
              Compose(font(), width, height,
                      {{'a', 0, 0}, {'b', font().Advance, 0}, {'c', 2 * font().Advance, 0}}));
  }
}

TEST_P(FontTest, CellsCrossingTheEdgesAreCutNotShifted) {
  const int width = 2 * font().Advance;
  const int height = font().CellHeight;
  const int advance = font().Advance;
  struct Case {
    int x, y;
  };
  const Case cases[] = {
      {-3, 0},                  // left columns cut
      {-3, -4},                 // top-left corner cut
      {width - 4, 2},           // right and bottom cut
      {-advance - 2, 0},        // first cell entirely outside, second cut
      {0, -font().CellHeight},  // just above
      {width, 0},               // just right
      {std::numeric_limits<int>::min(), 0},
      {std::numeric_limits<int>::max() - 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text at (" << c.x << ", " << c.y << ")");
    std::vector<Placement> placements;
    // Computed in 64 bits because INT_MAX - 3 plus an advance does not fit in an int.
    const int64_t second = static_cast<int64_t>(c.x) + advance;
    placements.push_back({'A', c.x, c.y});
    // The 'B' is expected only when its start is a valid int. Otherwise the expected picture holds
    // only the 'A'.
    if (second <= std::numeric_limits<int>::max()) {
      placements.push_back({'B', static_cast<int>(second), c.y});
    }
    EXPECT_EQ(Draw(width, height, c.x, c.y, "AB"), Compose(font(), width, height, placements));
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontTest, ::testing::ValuesIn(kFontCases),
                         [](const ::testing::TestParamInfo<FontCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FontDrawingTest, OutlineOfOneCharacterOverlapsTheNextCell) {
  // The 6-pixel cells are one column wider than the advance: the outline
  // column of the 'A' is the first column of the '!', whose blank cells
  // leave it standing.
  Bitmap bitmap(14, 9, 0, 8, nullptr);
  bitmap.Clear(kBackground);
  bitmap.DrawText6(1, 1, "A!", 0xFFFFFF);
  // The Font6 'A' sample drawn at (1, 1), followed by the '!' sample at column 7 = 1 + 6. The '!'
  // sample's leading '0' columns leave the 'A' outline in column 7 in place.
  const std::vector<std::string> expected = {
      "00000000000000",  //
      "00111110011100",  //
      "01122211012100",  //
      "01211121012100",  //
      "01211121012100",  //
      "01222221011100",  //
      "01211121012100",  //
      "01110111011100",  //
      "00000000000000",  //
  };
  EXPECT_EQ(Picture(bitmap), expected);
}

TEST(FontDrawingTest, TextPaintsOutlineBlackAndForegroundByPixelSize) {
  struct Case {
    int bits;
    std::vector<uint8_t> outline;
    std::vector<uint8_t> foreground;
  };
  // One- and two-byte pixels ignore the text colour and paint white.
  const std::vector<Case> cases = {
      {8, {0x00}, {0xFF}},
      {16, {0x00, 0x00}, {0xFF, 0xFF}},
      {24, {0x00, 0x00, 0x00}, {0x56, 0x34, 0x12}},
      {32, {0x00, 0x00, 0x00, 0xFF}, {0x56, 0x34, 0x12, 0xFF}},
  };
  // At 24 and 32 bits, the text colour 0x123456 is stored as 56 34 12. Row 1 of the '!' glyph
  // reads 0012100, so column 2 is outline, column 3 foreground and column 1 untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits");
    Bitmap bitmap(7, 8, 0, c.bits, nullptr);
    bitmap.Clear(0x77);
    bitmap.DrawText6(0, 0, "!", 0x123456);
    auto pixel = [&](int x, int y) {
      const uint8_t* p = bitmap.Data() + y * bitmap.Stride() + x * bitmap.BytesPerPixel();
      return std::vector<uint8_t>(p, p + bitmap.BytesPerPixel());
    };
    EXPECT_EQ(pixel(2, 1), c.outline);
    EXPECT_EQ(pixel(3, 1), c.foreground);
    EXPECT_EQ(pixel(1, 1), std::vector<uint8_t>(c.outline.size(), 0x77));
  }
}

TEST(FontDrawingTest, NullTextDrawsNothing) {
  Bitmap bitmap(8, 8, 0, 8, nullptr);
  bitmap.Clear(kBackground);
  // A null string is accepted by all three draw methods, and none of them paints anything.
  bitmap.DrawText6(0, 0, nullptr, 0xFFFFFF);
  bitmap.DrawText8(0, 0, nullptr, 0xFFFFFF);
  bitmap.DrawText10(0, 0, nullptr, 0xFFFFFF);
  EXPECT_EQ(Picture(bitmap), std::vector<std::string>(8, "00000000"));
}

}  // namespace
}  // namespace CameraLibrary
