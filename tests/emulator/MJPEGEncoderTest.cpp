// The MJPEG scan data as a host uses it: the fixed 328-byte header, built
// here from the standard's tables, with the quantization table of the
// frame's quality code and the picture's size, then the scan, then an end
// marker, decodes with libjpeg to the picture the emulator rendered.
#include "network/MJPEGEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "network/Scene.h"

namespace DeviceEmulator {
namespace {

using Bytes = std::vector<uint8_t>;

// T.81 Table K.1, row by row.
constexpr int kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Tables K.3 and K.5: code counts per length, then the symbols.
constexpr uint8_t kDCCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kACCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr uint8_t kACSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// The natural position of each zigzag step: walk the anti-diagonals,
// upwards on even ones, downwards on odd ones.
std::vector<int> ZigzagOrder() {
  std::vector<int> order;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      const int row = d % 2 == 0 ? d - i : i;
      const int column = d - row;
      if (row < 8 && column < 8) {
        order.push_back(row * 8 + column);
      }
    }
  }
  return order;
}

// The table a host picks for a quality code (row by row): quality 100 the
// finest (35 %), 75 the template's (halved, rounded down), 50 at 65 %,
// 25 at 75 %.
std::vector<int> HostTable(int qualityCode) {
  std::vector<int> table(64);
  for (int i = 0; i < 64; ++i) {
    switch (qualityCode) {
      case 3:
        table[i] = (kK1[i] * 35 + 50) / 100;
        break;
      case 2:
        table[i] = kK1[i] / 2;
        break;
      case 1:
        table[i] = (kK1[i] * 65 + 50) / 100;
        break;
      default:
        table[i] = (kK1[i] * 75 + 50) / 100;
        break;
    }
  }
  return table;
}

void Put(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) {
    out.push_back(static_cast<uint8_t>(b));
  }
}

// The 328-byte header with the given table (row by row) and size.
Bytes HostHeader(const std::vector<int>& table, int width, int height) {
  Bytes h;
  Put(h, {0xFF, 0xD8});
  Put(h, {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  Put(h, {0xFF, 0xDB, 0, 67, 0});
  for (int position : ZigzagOrder()) {
    h.push_back(static_cast<uint8_t>(table[static_cast<size_t>(position)]));
  }
  Put(h,
      {0xFF, 0xC0, 0, 11, 8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 1, 1, 0x11, 0});
  Put(h, {0xFF, 0xC4, 0, 31, 0x00});
  h.insert(h.end(), kDCCounts, kDCCounts + 16);
  for (int s = 0; s < 12; ++s) {
    h.push_back(static_cast<uint8_t>(s));
  }
  Put(h, {0xFF, 0xC4, 0, 181, 0x10});
  h.insert(h.end(), kACCounts, kACCounts + 16);
  h.insert(h.end(), kACSymbols, kACSymbols + 162);
  Put(h, {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
  return h;
}

struct sDecodeErrors {
  jpeg_error_mgr Base;
  std::jmp_buf Return;
};

void OnDecodeError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<sDecodeErrors*>(info->err)->Return, 1);
}

// Plain data only between setjmp and longjmp.
bool DecodeRows(jpeg_decompress_struct& info, sDecodeErrors& errors, const Bytes& jpeg,
                uint8_t* out, int width, int height) {
  if (setjmp(errors.Return) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  if (static_cast<int>(info.output_width) != width ||
      static_cast<int>(info.output_height) != height || info.output_components != 1) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(width);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Decodes header + scan + end marker; empty when libjpeg refuses it or
// warns about it.
Bytes Decode(const Bytes& header, const Bytes& scan, int width, int height) {
  Bytes jpeg = header;
  jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  Put(jpeg, {0xFF, 0xD9});
  Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  jpeg_decompress_struct info{};
  sDecodeErrors errors{};
  info.err = jpeg_std_error(&errors.Base);
  errors.Base.error_exit = OnDecodeError;
  // A warning (corrupt data) counts as failure too.
  errors.Base.emit_message = [](j_common_ptr common, int level) {
    if (level < 0) {
      OnDecodeError(common);
    }
  };
  if (!DecodeRows(info, errors, jpeg, pixels.data(), width, height)) {
    return {};
  }
  return pixels;
}

struct sDifference {
  double Mean = 0;
  int Largest = 0;
};

// Over the whole picture for the largest error; the mean over the pixels
// within reach of the markers (in the picture's coordinates), as most of
// the picture is plain black.
sDifference Compare(const Bytes& decoded, const sPicture& picture, const sBox& window) {
  sDifference d;
  double sum = 0;
  size_t counted = 0;
  for (int y = window.Top; y <= window.Bottom; ++y) {
    for (int x = window.Left; x <= window.Right; ++x) {
      const size_t i = static_cast<size_t>((y - window.Top) * window.Width() + (x - window.Left));
      const int e = std::abs(decoded[i] - picture.At(x, y));
      d.Largest = std::max(d.Largest, e);
      for (const sBox& region : picture.Regions) {
        if (x >= region.Left - 4 && x <= region.Right + 4 && y >= region.Top - 4 &&
            y <= region.Bottom + 4) {
          sum += e;
          ++counted;
          break;
        }
      }
    }
  }
  d.Mean = counted > 0 ? sum / static_cast<double>(counted) : 0;
  return d;
}

struct sQualityCase {
  int Code;
  // How close the decoded picture comes with the right table.
  double MeanError;
  int LargestError;
};

class MJPEGQualityTest : public ::testing::TestWithParam<sQualityCase> {};

TEST_P(MJPEGQualityTest, DecodesBehindTheHostHeaderToTheRenderedPicture) {
  const sQualityCase& c = GetParam();
  sPicture picture;
  cScene(832, 832).Render(77, picture);
  Bytes scan;
  ASSERT_TRUE(cMJPEGEncoder::Encode(picture, picture.Whole(), static_cast<uint8_t>(c.Code), scan));

  // Only entropy-coded data: every 0xFF is a stuffed one, so no restart or
  // end marker hides in it.
  for (size_t i = 0; i < scan.size(); ++i) {
    if (scan[i] == 0xFF) {
      ASSERT_TRUE(i + 1 < scan.size() && scan[i + 1] == 0x00) << "marker in the scan at " << i;
    }
  }

  const Bytes header = HostHeader(HostTable(c.Code), 832, 832);
  ASSERT_EQ(header.size(), 328u);
  const Bytes decoded = Decode(header, scan, 832, 832);
  ASSERT_EQ(decoded.size(), picture.Pixels.size()) << "libjpeg refused the stream";
  const sDifference right = Compare(decoded, picture, picture.Whole());
  std::printf("quality code %d: %zu bytes of scan, mean error %.3f, largest %d\n", c.Code,
              scan.size(), right.Mean, right.Largest);
  EXPECT_LE(right.Mean, c.MeanError);
  EXPECT_LE(right.Largest, c.LargestError);

  // Behind the header of another quality the picture comes out visibly
  // wrong: the table pairing matters.
  const Bytes other = Decode(HostHeader(HostTable((c.Code + 1) % 4), 832, 832), scan, 832, 832);
  ASSERT_FALSE(other.empty());
  EXPECT_GT(Compare(other, picture, picture.Whole()).Mean, 4 * right.Mean + 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, MJPEGQualityTest,
                         ::testing::Values(sQualityCase{0, 3.0, 36}, sQualityCase{1, 3.0, 36},
                                           sQualityCase{2, 2.2, 32}, sQualityCase{3, 2.0, 26}));

TEST(MJPEGEncoderTest, TablesAreTheStandardOneScaledAsTheHostScalesIt) {
  for (int code = 0; code < 4; ++code) {
    const auto table = cMJPEGEncoder::QuantTable(static_cast<uint8_t>(code));
    const std::vector<int> expected = HostTable(code);
    for (size_t i = 0; i < 64; ++i) {
      ASSERT_EQ(table[i], expected[i]) << "code " << code << " entry " << i;
    }
  }
}

TEST(MJPEGEncoderTest, EncodesAWindowOfThePicture) {
  sPicture picture;
  cScene(832, 832).Render(5, picture);
  const sBox window{100, 40, 419, 279};
  Bytes scan;
  ASSERT_TRUE(cMJPEGEncoder::Encode(picture, window, 3, scan));
  const Bytes decoded = Decode(HostHeader(HostTable(3), 320, 240), scan, 320, 240);
  ASSERT_EQ(decoded.size(), 320u * 240u);
  EXPECT_LE(Compare(decoded, picture, window).Largest, 26);
  // A window outside the picture is refused.
  EXPECT_FALSE(cMJPEGEncoder::Encode(picture, sBox{800, 0, 832, 10}, 1, scan));
}

}  // namespace
}  // namespace DeviceEmulator
