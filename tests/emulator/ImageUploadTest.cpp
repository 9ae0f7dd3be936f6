// Upload checking: the bytes of an upload in the chunk layout, compared with
// the expected image, with every protocol slip named.
#include "network/ImageUpload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "HostUpload.h"
#include "network/Sha256.h"

namespace DeviceEmulator {
namespace {

using Bytes = std::vector<uint8_t>;
using EmulatorTesting::HostUpload;
using Problems = std::vector<std::string>;

// Byte values that vary along the image, so a changed or missing chunk shows up at its own offset
// rather than matching by chance.
Bytes Image(size_t size, uint8_t seed) {
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) {
    image[i] = static_cast<uint8_t>(seed + i * 31 + i / 97);
  }
  return image;
}

// Feeds datagrams; the result of the last one, and every problem named.
std::optional<sUploadResult> Feed(cImageUpload& upload, const std::vector<Bytes>& datagrams,
                                  Problems& problems) {
  // Stays empty when no datagrams are given; each Handle result replaces the one before, so only
  // the last datagram's result is returned, while problems keeps piling up across calls.
  std::optional<sUploadResult> result;
  for (const Bytes& d : datagrams) {
    result = upload.Handle(d.data(), d.size(), problems);
  }
  return result;
}

class ImageUploadKindTest : public ::testing::TestWithParam<eUploadKind> {};

TEST_P(ImageUploadKindTest, TheExpectedBytesMatchAndOthersAreFlagged) {
  const Bytes expected = Image(3000, 7);
  // The same upload object takes three uploads in turn below; each new begin after an end starts
  // over without naming a problem, since problems must stay empty.
  cImageUpload upload(GetParam(), expected);
  Problems problems;
  auto result = Feed(upload, HostUpload(GetParam(), expected), problems);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(result->Bytes, 3000u);
  EXPECT_EQ(result->Sha256, cSha256::HexOf(expected.data(), expected.size()));
  EXPECT_TRUE(result->Checked);
  EXPECT_TRUE(result->Matches);
  EXPECT_TRUE(std::equal(result->Stamp.begin(), result->Stamp.end(), expected.begin()));

  // One byte changed in the second chunk: accepted, but flagged where.
  Bytes changed = expected;
  // With 1448-byte chunks, offset 2000 lies in the second chunk (1448 to 2895).
  changed[2000] ^= 0x01;
  result = Feed(upload, HostUpload(GetParam(), changed), problems);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(problems.empty());
  EXPECT_FALSE(result->Matches);
  EXPECT_EQ(result->FirstDifference, 2000u);
  EXPECT_EQ(result->Sha256, cSha256::HexOf(changed.data(), changed.size()));

  // A shorter image differs where it ends.
  const Bytes shorter(expected.begin(), expected.begin() + 2896);
  result = Feed(upload, HostUpload(GetParam(), shorter), problems);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->Matches);
  EXPECT_EQ(result->FirstDifference, 2896u);
  EXPECT_EQ(result->ExpectedBytes, 3000u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageUploadKindTest,
                         ::testing::Values(eUploadKind::Firmware, eUploadKind::FPGA,
                                           eUploadKind::File));

TEST(ImageUploadTest, WithoutAnExpectedImageAnythingIsTakenUnchecked) {
  cImageUpload upload(eUploadKind::FPGA, std::nullopt);
  Problems problems;
  // Past the small-image limit the begin carries no mark.
  const Bytes big = Image(1464321, 3);
  auto result = Feed(upload, HostUpload(eUploadKind::FPGA, big), problems);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(problems.empty());
  EXPECT_FALSE(result->Checked);
  EXPECT_EQ(result->Bytes, big.size());
  // Nothing at all: begin and end only.
  result = Feed(upload, HostUpload(eUploadKind::FPGA, {}), problems);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Bytes, 0u);
  EXPECT_EQ(result->Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

struct sSlip {
  const char* Name;
  // Changes a correct firmware or FPGA upload of 3000 bytes.
  void (*Change)(std::vector<Bytes>& datagrams);
  eUploadKind Kind;
  // Problems in the order they are raised, one entry per offending datagram.
  Problems Expected;
};

class ImageUploadSlipTest : public ::testing::TestWithParam<sSlip> {};

TEST_P(ImageUploadSlipTest, IsNamed) {
  const sSlip& slip = GetParam();
  // 3000 bytes give five datagrams: the begin, chunks of 1448, 1448 and 104 bytes, and the end.
  std::vector<Bytes> datagrams = HostUpload(slip.Kind, Image(3000, 1));
  slip.Change(datagrams);
  cImageUpload upload(slip.Kind, std::nullopt);
  Problems problems;
  Feed(upload, datagrams, problems);
  EXPECT_EQ(problems, slip.Expected);
}

// DataBeforeBegin leaves three chunks and the end, each named; BeginTwice repeats the begin after
// the first chunk, so the end's total and chunk count miss that chunk; LostChunk drops the second
// chunk; ChunkLengthWrong makes the first chunk claim 1447 bytes while carrying 1448; ShortEnd
// cuts the 20-byte FPGA end before its total at 12; UnknownCode gives the first chunk code 9,
// which also drops it from the counts.
INSTANTIATE_TEST_SUITE_P(
    Slips, ImageUploadSlipTest,
    ::testing::Values(
        sSlip{"DataBeforeBegin",
              [](auto& d) { d.erase(d.begin()); },
              eUploadKind::Firmware,
              {"no-begin", "no-begin", "no-begin", "no-begin"}},
        sSlip{"BeginTwice",
              [](auto& d) { d.insert(d.begin() + 2, d.front()); },
              eUploadKind::Firmware,
              {"restarted", "total", "chunks"}},
        sSlip{"LostChunk",
              [](auto& d) { d.erase(d.begin() + 2); },
              eUploadKind::FPGA,
              {"total", "chunks"}},
        sSlip{"ChunkLengthWrong",
              [](auto& d) { PutLE32(d[1].data() + 12, 1447); },
              eUploadKind::Firmware,
              {"chunk-length", "total"}},
        sSlip{"MarkMissing",
              [](auto& d) { PutLE32(d[0].data() + 8, 0); },
              eUploadKind::FPGA,
              {"mark"}},
        sSlip{"ShortEnd", [](auto& d) { d.back().resize(12); }, eUploadKind::FPGA, {"short"}},
        sSlip{"UnknownCode",
              [](auto& d) { PutLE32(d[1].data() + 4, 9); },
              eUploadKind::Firmware,
              {"bad-code", "total", "chunks"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Only revision 11 names images here, and only for firmware and FPGA; the names are looked up as
// files in CAMLIB_IMAGE_DIR.
TEST(ImageUploadTest, Revision11ExpectsTheBuildsImagesBySize) {
  EXPECT_EQ(ExpectedImageName(11, eUploadKind::Firmware), "F11");
  EXPECT_EQ(ExpectedImageName(11, eUploadKind::FPGA), "R11");
  EXPECT_EQ(ExpectedImageName(11, eUploadKind::File), "");
  EXPECT_EQ(ExpectedImageName(26, eUploadKind::FPGA), "");
  const auto firmware = LoadImageFile(CAMLIB_IMAGE_DIR, "F11");
  const auto fpga = LoadImageFile(CAMLIB_IMAGE_DIR, "R11");
  // The size checks need the images on disk, so the test stops here without them.
  ASSERT_TRUE(firmware.has_value() && fpga.has_value()) << "no images in " << CAMLIB_IMAGE_DIR;
  EXPECT_EQ(firmware->size(), 71528u);
  EXPECT_EQ(fpga->size(), 994312u);
  // A name with no file behind it yields no value rather than empty bytes.
  EXPECT_FALSE(LoadImageFile(CAMLIB_IMAGE_DIR, "NoSuchImage").has_value());
}

}  // namespace
}  // namespace DeviceEmulator
