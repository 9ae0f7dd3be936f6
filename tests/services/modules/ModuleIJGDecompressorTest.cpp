#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ModuleFixtures.h"
#include "cameralibrary/frames/Frame.h"
#include "support/TestCamera.h"

// The payloads here are the scans of JPEG files made by cjpeg (baseline,
// grayscale, standard Huffman tables, a given quantization table); each
// decode is compared pixel for pixel with djpeg's decode of the whole file.

namespace CameraLibrary {
namespace {

namespace Fixtures = Testing::ModuleFixtures;
using Testing::cTestCamera;

constexpr uint8_t kUntouched = 0xA5;

struct sJpegParts {
  std::vector<uint8_t> header;  // SOI up to and including the SOS segment
  std::vector<uint8_t> scan;    // the entropy-coded data before the final EOI
};

sJpegParts SplitAtScan(const std::vector<uint8_t>& file) {
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const uint8_t marker = file[at + 1];
    at += 2 + ((static_cast<size_t>(file[at + 2]) << 8) | file[at + 3]);
    if (marker == 0xDA) {
      const size_t size = file.size();
      if (at + 2 > size || file[size - 2] != 0xFF || file[size - 1] != 0xD9) {
        return {};
      }
      return {{file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at)},
              {file.begin() + static_cast<std::ptrdiff_t>(at), file.end() - 2}};
    }
  }
  return {};
}

struct sFixtureJpeg {
  sJpegParts parts;
  Fixtures::sGrayPicture reference;  // djpeg's decode
};

sFixtureJpeg LoadJpeg(const std::string& base) {
  return {SplitAtScan(Fixtures::ReadFile(base + ".jpg")), Fixtures::ReadPgm(base + ".pgm")};
}

::testing::AssertionResult SamePixels(const uint8_t* actual, const std::vector<uint8_t>& expected) {
  size_t differing = 0;
  size_t first = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i] && differing++ == 0) {
      first = i;
    }
  }
  if (differing == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << differing << " of " << expected.size() << " pixels differ, first at byte " << first
         << " (" << int{actual[first]} << " instead of " << int{expected[first]} << ")";
}

class IJGDecompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Fixtures::Ready()) << "the fixture script failed";
    frame = std::make_unique<Frame>(camera);
  }

  sFixtureJpeg Load(const std::string& base) {
    sFixtureJpeg jpeg = LoadJpeg(base);
    EXPECT_FALSE(jpeg.parts.scan.empty()) << base << ".jpg is not a single-scan JPEG";
    EXPECT_FALSE(jpeg.reference.pixels.empty()) << base << ".pgm is not a PGM";
    return jpeg;
  }

  // Gives the frame a picture-sized image filled with kUntouched.
  void PrepareImage(const Fixtures::sGrayPicture& picture) {
    frame->AllocateImage(picture.width * picture.height, false);
    std::memset(frame->Image(), kUntouched, static_cast<size_t>(frame->ImageSize()));
  }

  bool Decode(const std::vector<uint8_t>& payload, const Fixtures::sGrayPicture& picture,
              int revision, int quality) {
    camera.SetHardwareRevision(static_cast<uint8_t>(revision));
    frame->SetMJPEGQuality(quality);
    return module.Decompress(camera, payload.data(), static_cast<int32_t>(payload.size()), *frame,
                             picture.width, picture.height);
  }

  cTestCamera camera;
  std::unique_ptr<Frame> frame;
  cModuleIJGDecompressor module;
};

TEST_F(IJGDecompressorTest, HeaderTemplateMatchesAnIndependentEncodersHeader) {
  // cjpeg writes the same segments for a 640 x 480 grayscale picture with
  // the halved standard table, so its header must be the template byte for
  // byte (JFIF fields, table order, size at 94..97, Huffman tables, SOS).
  const sJpegParts parts = SplitAtScan(Fixtures::ReadFile("vga_T.jpg"));
  const auto header = cModuleIJGDecompressor::MJPEGHeaderTemplate();
  ASSERT_EQ(parts.header.size(), header.size());
  for (size_t i = 0; i < header.size(); ++i) {
    EXPECT_EQ(header[i], parts.header[i]) << "header byte " << i;
  }
}

TEST_F(IJGDecompressorTest, DecodesIntoAFrameWithoutImage) {
  // 640 = 02 80 and 480 = 01 E0 go into the header big-endian; the frame's
  // image is made to hold the picture.
  const sFixtureJpeg vga = Load("vga_T");
  ASSERT_EQ(frame->ImageSize(), 0);
  EXPECT_TRUE(Decode(vga.parts.scan, vga.reference, 7, 50));
  ASSERT_EQ(frame->ImageSize(), 640 * 480);
  EXPECT_TRUE(SamePixels(frame->Image(), vga.reference.pixels));
}

struct sTableCase {
  int revision;
  int quality;
  const char* table;  // the fixture table the pair must select
};

void PrintTo(const sTableCase& c, std::ostream* out) {
  *out << "revision " << c.revision << ", quality " << c.quality << ", table " << c.table;
}

class IJGDecompressorTableTest : public IJGDecompressorTest,
                                 public ::testing::WithParamInterface<sTableCase> {};

TEST_P(IJGDecompressorTableTest, SelectsTheEncodersQuantizationTable) {
  const sTableCase& c = GetParam();
  const sFixtureJpeg small = Load(std::string("small_") + c.table);
  PrepareImage(small.reference);
  EXPECT_TRUE(Decode(small.parts.scan, small.reference, c.revision, c.quality));
  EXPECT_TRUE(SamePixels(frame->Image(), small.reference.pixels));
}

// T is the header's own table (Table K.1 halved); A, B and C are Table K.1
// scaled by 35, 65 and 75 percent.
INSTANTIATE_TEST_SUITE_P(
    QualityBands, IJGDecompressorTableTest,
    ::testing::Values(
        // Two bands: above 50 the fine table, else the header's.
        sTableCase{7, 100, "A"}, sTableCase{7, 51, "A"}, sTableCase{7, 50, "T"},
        sTableCase{25, 60, "A"}, sTableCase{12, 30, "T"},
        // Revisions 11, 21 and 26 onwards: four bands.
        sTableCase{26, 76, "A"}, sTableCase{26, 75, "T"}, sTableCase{26, 51, "T"},
        sTableCase{26, 50, "B"}, sTableCase{26, 26, "B"}, sTableCase{26, 25, "C"},
        sTableCase{11, 60, "T"}, sTableCase{21, 30, "B"}, sTableCase{200, 0, "C"}),
    [](const ::testing::TestParamInfo<sTableCase>& info) {
      return "revision" + std::to_string(info.param.revision) + "_quality" +
             std::to_string(info.param.quality) + "_table" + info.param.table;
    });

TEST_F(IJGDecompressorTest, BufferGrowsInStepsAndRefusesOversizedPayloads) {
  // Zero bytes after the scan are trailing data for libjpeg, so a padded
  // scan still decodes completely.
  const sFixtureJpeg small = Load("small_T");
  struct sCase {
    int32_t length;
    int32_t capacity;
    bool decoded;
  };
  const sCase cases[] = {
      {65536 - 330, 65536, true},     {65536 - 329, 131072, true},     {131072 - 329, 196608, true},
      {2097152 - 330, 2097152, true}, {2097152 - 329, 2097152, false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.length);
    cModuleIJGDecompressor fresh;
    EXPECT_EQ(fresh.BufferCapacity(), 65536);
    std::vector<uint8_t> payload = small.parts.scan;
    payload.resize(static_cast<size_t>(c.length), 0);
    PrepareImage(small.reference);
    frame->SetMJPEGQuality(50);
    EXPECT_EQ(fresh.Decompress(camera, payload.data(), c.length, *frame, small.reference.width,
                               small.reference.height),
              c.decoded);
    EXPECT_EQ(fresh.BufferCapacity(), c.capacity);
    if (c.decoded) {
      EXPECT_TRUE(SamePixels(frame->Image(), small.reference.pixels));
    } else {
      EXPECT_TRUE(SamePixels(frame->Image(),
                             std::vector<uint8_t>(small.reference.pixels.size(), kUntouched)));
    }
  }
}

TEST_F(IJGDecompressorTest, TrailingBytesBeforeTheEndMarkerKeepThePicture) {
  const sFixtureJpeg small = Load("small_T");
  const std::vector<std::vector<uint8_t>> trailers = {
      {0x0B, 0x2C, 0x00, 0x00},  // a length trailer
      {0xFF, 0x00, 0x12, 0x34},  // one that starts like stuffed data
      {0xFF, 0xFF, 0xFF, 0xFF},  // fill bytes
  };
  for (const auto& trailer : trailers) {
    SCOPED_TRACE(::testing::PrintToString(trailer));
    std::vector<uint8_t> payload = small.parts.scan;
    payload.insert(payload.end(), trailer.begin(), trailer.end());
    PrepareImage(small.reference);
    EXPECT_TRUE(Decode(payload, small.reference, 7, 50));
    EXPECT_TRUE(SamePixels(frame->Image(), small.reference.pixels));
  }
}

TEST_F(IJGDecompressorTest, DamagedScanStopsAtOnceAndKeepsTheRowsDecoded) {
  // A scan cut in half runs into the end marker mid-picture. libjpeg would
  // warn and fill the rest with gray; the module stops at that warning, so
  // whole 8-row bands up to the damage are djpeg's and the rest untouched.
  const sFixtureJpeg small = Load("small_T");
  const int width = small.reference.width;
  const int height = small.reference.height;
  std::vector<uint8_t> payload(
      small.parts.scan.begin(),
      small.parts.scan.begin() + static_cast<std::ptrdiff_t>(small.parts.scan.size() / 2));
  PrepareImage(small.reference);
  EXPECT_TRUE(Decode(payload, small.reference, 7, 50));

  const uint8_t* image = frame->Image();
  int decodedRows = 0;
  while (decodedRows < height &&
         std::equal(image + decodedRows * width, image + (decodedRows + 1) * width,
                    small.reference.pixels.begin() + decodedRows * width)) {
    ++decodedRows;
  }
  EXPECT_GE(decodedRows, 8);
  EXPECT_LT(decodedRows, height);
  EXPECT_EQ(decodedRows % 8, 0) << "only whole bands are written";
  EXPECT_TRUE(std::all_of(image + decodedRows * width, image + width * height, [](uint8_t pixel) {
    return pixel == kUntouched;
  })) << "rows after the damage must stay untouched";
}

TEST_F(IJGDecompressorTest, PictureLargerThanTheImageIsRefusedWithAMessage) {
  // 40000 x 60000 bytes cannot be given to the frame; the decoder must not
  // write into the smaller image it has.
  const sFixtureJpeg small = Load("small_T");
  PrepareImage(small.reference);
  camera.SetHardwareRevision(7);
  ::testing::internal::CaptureStdout();
  const bool result =
      module.Decompress(camera, small.parts.scan.data(),
                        static_cast<int32_t>(small.parts.scan.size()), *frame, 40000, 60000);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out of memory\n");
  EXPECT_TRUE(result);
  EXPECT_TRUE(
      SamePixels(frame->Image(), std::vector<uint8_t>(small.reference.pixels.size(), kUntouched)));
}

}  // namespace
}  // namespace CameraLibrary
