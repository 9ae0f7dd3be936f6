#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Fonts.h"

// Renders every character of each built-in font, plus some running text, on
// a mid-gray sheet at four times the size into FONT_SHEET_DIR/font<N>.png,
// for people to check that the glyphs read well.

namespace CameraLibrary {
namespace {

constexpr int kScale = 4;
constexpr int kMargin = 4;
constexpr int kCharactersPerLine = 16;

void AppendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

void AppendChunk(std::string& out, const char* type, const std::string& data) {
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  AppendBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size()))));
}

// Writes a 24-bit bitmap as an RGB PNG, each pixel a kScale x kScale block.
bool WritePng(const Bitmap& bitmap, const std::string& path) {
  const int width = bitmap.Width() * kScale;
  const int height = bitmap.Height() * kScale;
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * width));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    const uint8_t* row = bitmap.Data() + (y / kScale) * bitmap.Stride();
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + (x / kScale) * 3;
      raw.insert(raw.end(), {p[2], p[1], p[0]});
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(),
                static_cast<uLong>(raw.size()), 9) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);

  std::string header;
  AppendBigEndian(header, static_cast<uint32_t>(width));
  AppendBigEndian(header, static_cast<uint32_t>(height));
  header += std::string{8, 2, 0, 0, 0};  // 8-bit RGB, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", "");
  std::ofstream file(path, std::ios::binary);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file);
}

struct Sheet {
  const char* file;
  const sFont* font;
  void (Bitmap::*draw)(int, int, const char*, int);
};

void PrintTo(const Sheet& sheet, std::ostream* os) {
  *os << sheet.file;
}

class FontSheetTest : public ::testing::TestWithParam<Sheet> {};

TEST_P(FontSheetTest, RendersEveryCharacterToPng) {
  const sFont& font = *GetParam().font;
  std::vector<std::string> lines;
  for (int code = font.FirstDrawn; code <= font.LastDrawn; code += kCharactersPerLine) {
    std::string line;
    for (int c = code; c < code + kCharactersPerLine && c <= font.LastDrawn; ++c) {
      line += static_cast<char>(c);
    }
    lines.push_back(line);
  }
  lines.insert(lines.end(), {"THE QUICK BROWN FOX JUMPS", "OVER THE LAZY DOG 0123456789",
                             "CAM 12: 640x480 @ 120.5 FPS", "(A+B)*C-D/E=F; G<H>I? 75%"});
  if (!font.FoldCase) {
    lines.insert(lines.end(), {"The quick brown fox jumps", "over the lazy dog.",
                               "Sync: [ok] {x|y} ~5%; a-b_c"});
  }
  size_t longest = 0;
  for (const std::string& line : lines) {
    longest = std::max(longest, line.size());
  }
  const int lineHeight = font.CellHeight + 3;
  Bitmap sheet(2 * kMargin + font.Advance * static_cast<int>(longest) + font.CellWidth,
               2 * kMargin + lineHeight * static_cast<int>(lines.size()), 0, 24, nullptr);
  sheet.Clear(0x80);
  for (size_t i = 0; i < lines.size(); ++i) {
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
                           return "F" + file.substr(1, file.find('.') - 1);
                         });

}  // namespace
}  // namespace CameraLibrary
