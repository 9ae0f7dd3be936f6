// Cutting frames into datagrams: a host that follows the fragment rules gets
// every frame back byte for byte, from datagrams that fit a normal Ethernet
// MTU, with fragment words numbered in order and the last one marked.
#include "network/Fragmenter.h"

#include <gtest/gtest.h>

#include <vector>

#include "HostReassembly.h"

namespace DeviceEmulator {
namespace {

using EmulatorTesting::cHostReassembly;
using EmulatorTesting::LE16;
using EmulatorTesting::ReadFragmentWord;

// A frame of the given type and total length with recognisable bytes; the
// fragment word of the common header has the device-time flag set.
std::vector<uint8_t> MakeFrame(uint16_t type, size_t length) {
  std::vector<uint8_t> frame(length);
  for (size_t i = 0; i < length; ++i) {
    frame[i] = static_cast<uint8_t>(i * 13 + i / 251);
  }
  frame[0] = static_cast<uint8_t>(type);
  frame[1] = static_cast<uint8_t>(type >> 8);
  if (type != 0x1001) {
    frame[18] = 0x00;
    frame[19] = 0x40;
  }
  return frame;
}

struct sCase {
  const char* Name;
  uint16_t Type;
  size_t Length;
  size_t Fragments;
  size_t LastDatagramBytes;
};

class FragmenterCaseTest : public ::testing::TestWithParam<sCase> {};

TEST_P(FragmenterCaseTest, AHostGetsTheFrameBackFromDatagramsWithinTheMTU) {
  const sCase& c = GetParam();
  const std::vector<uint8_t> frame = MakeFrame(c.Type, c.Length);
  const auto datagrams = FragmentFrame(frame);
  ASSERT_EQ(datagrams.size(), c.Fragments);
  EXPECT_EQ(datagrams.back().size(), c.LastDatagramBytes);

  const bool grayscale = c.Type == 0x1001;
  const size_t repeated = grayscale ? 22 : 24;
  const size_t wordOffset = grayscale ? 2 : 18;
  cHostReassembly host;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const std::vector<uint8_t>& d = datagrams[i];
    SCOPED_TRACE(i);
    EXPECT_LE(d.size(), 1472u);
    const auto word = ReadFragmentWord(d);
    EXPECT_EQ(word.Index, i);
    EXPECT_EQ(word.Last, i + 1 == datagrams.size());
    if (!grayscale) {
      EXPECT_EQ(LE16(d.data() + 18) & 0x4000, 0x4000) << "the device-time flag is kept";
    }
    // Every header byte but the fragment word is the frame's.
    for (size_t b = 0; b < repeated; ++b) {
      if (b != wordOffset && b != wordOffset + 1) {
        ASSERT_EQ(d[b], frame[b]) << "byte " << b;
      }
    }
    host.Add(d);
  }
  ASSERT_EQ(host.Frames().size(), 1u);
  std::vector<uint8_t> expected = frame;
  // The frame's own fragment word is fragment 0's.
  expected[wordOffset] = datagrams[0][wordOffset];
  expected[wordOffset + 1] = datagrams[0][wordOffset + 1];
  EXPECT_EQ(host.Frames()[0], expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FragmenterCaseTest,
    ::testing::Values(
        sCase{"HeaderOnly", 0x1005, 36, 1, 36}, sCase{"FillsOneDatagram", 0x1005, 1472, 1, 1472},
        sCase{"OneByteMore", 0x1005, 1473, 2, 25},
        sCase{"TwoFullDatagrams", 0x1000, 1472 + 1448, 2, 1472},
        sCase{"Large", 0x1002, 100000, 1 + (100000 - 1472 + 1447) / 1448,
              24 + (100000 - 1472) % 1448},
        sCase{"SmallGrayscale", 0x1001, 22 + 64 * 48, 3, 22 + (3072 + 22 - 1472 - 1450)},
        sCase{"SensorGrayscale", 0x1001, 22 + 832 * 832, 478, 22 + (832 * 832 + 22 - 1472) % 1450}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FragmenterTest, RefusesFramesItCannotCutAsTheWordAllows) {
  // Shorter than the header.
  EXPECT_TRUE(FragmentFrame(MakeFrame(0x1005, 35)).empty());
  EXPECT_TRUE(FragmentFrame(MakeFrame(0x1001, 21)).empty());
  // Datagrams of 37 bytes carry 13 payload bytes after fragment 0: 8191
  // later fragments fit the 13-bit index, 8192 do not.
  EXPECT_EQ(FragmentFrame(MakeFrame(0x1005, 37 + 8191 * 13), 37).size(), 8192u);
  EXPECT_TRUE(FragmentFrame(MakeFrame(0x1005, 37 + 8191 * 13 + 1), 37).empty());
  // Grayscale has 14 bits: 16383 later fragments of 1 byte fit.
  EXPECT_EQ(FragmentFrame(MakeFrame(0x1001, 23 + 16383), 23).size(), 16384u);
  EXPECT_TRUE(FragmentFrame(MakeFrame(0x1001, 23 + 16384), 23).empty());
}

}  // namespace
}  // namespace DeviceEmulator
