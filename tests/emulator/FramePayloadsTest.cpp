// Every frame builder against bytes written out by hand from the payload
// tables, on small pictures, so that a misreading of a table shows as a
// wrong byte here rather than being shared with a host's decoder.
#include "network/FramePayloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace DeviceEmulator {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCounter = 0x01020304;
constexpr uint64_t kDeviceTime = 0x1122334455667788ULL;

sFrameHeader Header(sBox window) {
  sFrameHeader header;
  header.Window = window;
  header.Counter = kCounter;
  header.DeviceTime = kDeviceTime;
  header.TimeValid = true;
  return header;
}

// The 36-byte header the builders should write for a 12 x 6 window.
Bytes CommonHeader(uint8_t typeLow, std::array<uint8_t, 8> window = {0, 0, 0, 0, 11, 0, 5, 0}) {
  Bytes header(36, 0);
  header[0] = typeLow;
  header[1] = 0x10;
  std::copy(window.begin(), window.end(), header.begin() + 8);
  header[19] = 0x40;                                         // fragment word: device time valid
  const uint8_t counterAndTime[] = {0x04, 0x03, 0x02, 0x01,  // frame counter
                                    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  std::copy(std::begin(counterAndTime), std::end(counterAndTime), header.begin() + 20);
  return header;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 12 x 6, all dark except what the cases set.
sPicture Picture(std::initializer_list<std::tuple<int, int, uint8_t>> pixels) {
  sPicture picture = BlankPicture(12, 6);
  for (const auto& [x, y, v] : pixels) {
    picture.Pixels[static_cast<size_t>(y * 12 + x)] = v;
  }
  return picture;
}

TEST(FramePayloadsTest, SegmentsAreRowWordsAndStartEndPairsAboveTheThreshold) {
  const sPicture picture = Picture({{2, 1, 210},
                                    {3, 1, 210},
                                    {4, 1, 210},
                                    {7, 1, 201},
                                    {3, 2, 200},  // equal to the threshold: not part of a run
                                    {11, 2, 255},
                                    {0, 4, 250},
                                    {1, 4, 250}});
  EXPECT_EQ(BuildSegmentFrame(Header(picture.Whole()), picture, 200),
            Concat(CommonHeader(0x00), {0x01, 0x80, 2,  0, 4,  0, 7, 0, 7, 0,  //
                                        0x02, 0x80, 11, 0, 11, 0,              //
                                        0x04, 0x80, 0,  0, 1,  0}));
  // A window cuts runs and leaves rows out.
  EXPECT_EQ(BuildSegmentFrame(Header(sBox{1, 1, 10, 4}), picture, 200),
            Concat(CommonHeader(0x00, {1, 0, 1, 0, 10, 0, 4, 0}),
                   {0x01, 0x80, 2, 0, 4, 0, 7, 0, 7, 0, 0x04, 0x80, 1, 0, 1, 0}));
}

TEST(FramePayloadsTest, ObjectsAreTwentyByteRecords) {
  const std::vector<sBlob> blobs = {{1.5, 2.25, 1.0, 510, 2}, {100.75, 0.5, 0.5, 300, 2}};
  EXPECT_EQ(BuildObjectFrame(Header(sBox{0, 0, 11, 5}), blobs),
            Concat(CommonHeader(0x05), {0x00, 0x00, 0xC0, 0x3F,  // x 1.5
                                        0x00, 0x00, 0x10, 0x40,  // y 2.25
                                        0x00, 0x00, 0x80, 0x3F,  // roundness 1
                                        0xFE, 0x01, 0x00, 0x00,  // brightness 510
                                        0x00, 0x00, 0x00, 0x00,  // unused in 0x1005
                                        0x00, 0x80, 0xC9, 0x42,  // x 100.75
                                        0x00, 0x00, 0x00, 0x3F,  // y 0.5
                                        0x00, 0x00, 0x00, 0x3F,  // roundness 0.5
                                        0x2C, 0x01, 0x00, 0x00,  // brightness 300
                                        0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(BuildObjectFrame(Header(sBox{0, 0, 11, 5}), {}), CommonHeader(0x05));
}

TEST(FramePayloadsTest, PrecisionIsTheThresholdThenRunsOfNonZeroPixels) {
  const sPicture picture =
      Picture({{2, 1, 40}, {3, 1, 210}, {4, 1, 220}, {5, 1, 30}, {9, 1, 7}, {0, 3, 255}});
  EXPECT_EQ(BuildPrecisionFrame(Header(picture.Whole()), picture, 200),
            Concat(CommonHeader(0x02), {0xC8,                                 //
                                        2,    0, 1, 0, 40,  210, 220, 30, 0,  //
                                        9,    0, 1, 0, 7,   0,                //
                                        0,    0, 3, 0, 255, 0}));
  // The threshold byte saturates.
  EXPECT_EQ(BuildPrecisionFrame(Header(picture.Whole()), picture, 999)[36], 0xFF);
}

TEST(FramePayloadsTest, GrayscaleIsTheWindowAfterAShortHeader) {
  sPicture picture = BlankPicture(4, 3);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    picture.Pixels[i] = static_cast<uint8_t>(i + 1);
  }
  EXPECT_EQ(BuildGrayscaleFrame(Header(sBox{1, 0, 3, 2}), picture),
            (Bytes{0x01, 0x10, 0,    0,    0, 0, 0,  0,  // type, fragment word
                   1,    0,    0,    0,    3, 0, 2,  0,  // window
                   0x04, 0x03, 0x02, 0x01, 0, 0,         // the counter where hosts do not look
                   2,    3,    4,    6,    7, 8, 10, 11, 12}));
}

TEST(FramePayloadsTest, MJPEGIsTheQualityCodeThenTheScanData) {
  EXPECT_EQ(BuildMJPEGFrame(Header(sBox{0, 0, 11, 5}), 2, {0xAA, 0xFF, 0x00}),
            Concat(CommonHeader(0x03), {0x02, 0xAA, 0xFF, 0x00}));
}

TEST(FramePayloadsTest, AWindowCanBeOverwrittenWithImpossibleValues) {
  Bytes frame = BuildObjectFrame(Header(sBox{0, 0, 11, 5}), {});
  OverwriteWindow(frame, 832, 0, 831, 831);
  EXPECT_EQ(Bytes(frame.begin() + 8, frame.begin() + 16), (Bytes{0x40, 3, 0, 0, 0x3F, 3, 0x3F, 3}));
}

}  // namespace
}  // namespace DeviceEmulator
