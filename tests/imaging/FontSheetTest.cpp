/*
 * Each parameter pairs a PNG name, a font table and the matching Bitmap draw method. The test
 * sizes a 24-bit sheet from the font's metrics, draws every line through the member pointer and
 * writes the scaled PNG. It fails only if the file cannot be written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cameralibrary/imaging/Bitmap.h"
#include "cameralibrary/imaging/Fonts.h"
#include "support/Png.h"

// Renders every character of each built-in font, plus some running text, on
// a mid-gray sheet at four times the size into FONT_SHEET_DIR/font<N>.png,
// for people to check that the glyphs read well.

namespace CameraLibrary {
namespace {

constexpr int kScale = 4;
constexpr int kMargin = 4;
constexpr int kCharactersPerLine = 16;

// Writes a 24-bit bitmap as a PNG, each pixel a kScale x kScale block.
bool WritePng(const Bitmap& bitmap, const std::string& path) {
  Testing::sRgbImage image;
  image.Width = bitmap.Width() * kScale;
  image.Height = bitmap.Height() * kScale;
  image.Rgb.reserve(static_cast<size_t>(image.Width) * image.Height * 3);
  for (int y = 0; y < image.Height; ++y) {
    // Integer division repeats each source row and column kScale times.
    const uint8_t* row = bitmap.Data() + (y / kScale) * bitmap.Stride();
    for (int x = 0; x < image.Width; ++x) {
      // Three bytes per pixel, so the bitmap passed in must be 24-bit. Its bytes run blue, green,
      // red and are reversed into RGB order.
      const uint8_t* p = row + (x / kScale) * 3;
      image.Rgb.insert(image.Rgb.end(), {p[2], p[1], p[0]});
    }
  }
  return Testing::WritePng(image, path);
}

struct Sheet {
  const char* file;
  const sFont* font;
  // Member pointer to the DrawText method matching the font, called on the sheet for every line.
  void (Bitmap::*draw)(int, int, const char*, int);
};

void PrintTo(const Sheet& sheet, std::ostream* os) {
  *os << sheet.file;
}

class FontSheetTest : public ::testing::TestWithParam<Sheet> {};

TEST_P(FontSheetTest, RendersEveryCharacterToPng) {
  const sFont& font = *GetParam().font;
  std::vector<std::string> lines;
  // Groups of kCharactersPerLine codes from FirstDrawn to LastDrawn; the last group may be
  // shorter.
  for (int code = font.FirstDrawn; code <= font.LastDrawn; code += kCharactersPerLine) {
    std::string line;
    for (int c = code; c < code + kCharactersPerLine && c <= font.LastDrawn; ++c) {
      line += static_cast<char>(c);
    }
    lines.push_back(line);
  }
  lines.insert(lines.end(), {"THE QUICK BROWN FOX JUMPS", "OVER THE LAZY DOG 0123456789",
                             "CAM 12: 640x480 @ 120.5 FPS", "(A+B)*C-D/E=F; G<H>I? 75%"});
  // Lower-case samples are added only for fonts that do not fold case; folding fonts would draw
  // them as capitals.
  if (!font.FoldCase) {
    lines.insert(lines.end(), {"The quick brown fox jumps", "over the lazy dog.",
                               "Sync: [ok] {x|y} ~5%; a-b_c"});
  }
  size_t longest = 0;
  for (const std::string& line : lines) {
    longest = std::max(longest, line.size());
  }
  // Three blank rows separate consecutive lines of cells.
  const int lineHeight = font.CellHeight + 3;
  // The extra CellWidth leaves room for the last glyph, whose cell can reach past its advance.
  Bitmap sheet(2 * kMargin + font.Advance * static_cast<int>(longest) + font.CellWidth,
               2 * kMargin + lineHeight * static_cast<int>(lines.size()), 0, 24, nullptr);
  sheet.Clear(0x80);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Alternating colours make neighbouring lines easy to tell apart.
    const int colour = i % 2 == 0 ? 0xFFFFFF : 0xFFDC00;
    (sheet.*GetParam().draw)(kMargin, kMargin + lineHeight * static_cast<int>(i), lines[i].c_str(),
                             colour);
  }
  const std::string path = std::string(FONT_SHEET_DIR) + "/" + GetParam().file;
  ASSERT_TRUE(WritePng(sheet, path)) << path;
  std::cout << "font sheet: " << path << "\n";
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontSheetTest,
                         ::testing::Values(Sheet{"font6.png", &kFont6, &Bitmap::DrawText6},
                                           Sheet{"font8.png", &kFont8, &Bitmap::DrawText8},
                                           Sheet{"font10.png", &kFont10, &Bitmap::DrawText10}),
                         [](const ::testing::TestParamInfo<Sheet>& info) {
                           const std::string file = info.param.file;
                           // Derives the test name from the file. For "font6.png", find('.') is 5,
                           // substr(1, 4) gives "ont6" and the result is "Font6".
                           return "F" + file.substr(1, file.find('.') - 1);
                         });

}  // namespace
}  // namespace CameraLibrary
