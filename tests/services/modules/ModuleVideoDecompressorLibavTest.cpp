/*
 * Checks cModuleVideoDecompressorLibav against reference pictures. A raw H.264 clip is cut into
 * access units by SplitNals and SplitAccessUnits. Each unit goes through DecompressToBuffer,
 * DecompressToRGBA or Decompress, and SamePicture compares the written bytes exactly with the
 * matching reference picture. Every destination is an sDestination whose usable part is followed
 * by guard bytes, all filled with kUntouched, so both overruns and unwanted writes show up. Each
 * test gets its own fixture with one module, camera and frame, so decoder state carries from one
 * call to the next within a test, and the order in which a test sends units matters.
 */
#include "cameralibrary/services/modules/ModuleVideoDecompressorLibav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ModuleFixtures.h"
#include "cameralibrary/frames/Frame.h"
#include "support/TestCamera.h"

// The stream is a 320 x 240 baseline H.264 clip of ten pictures made by
// libx264 through the ffmpeg command, with an access unit delimiter before
// every picture; the references are the ffmpeg command's own decodes of it
// to raw gray, rgb24, bgr24 and rgba with the same (bilinear) scaler, which
// the module's pictures must match exactly.

namespace CameraLibrary {
namespace {

namespace Fixtures = Testing::ModuleFixtures;
using Testing::cTestCamera;

// Every reference picture is stored at this size: a gray picture is 320 x 240 = 76800 bytes and an
// RGBA one is 307200 bytes.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPictures = 10;
// Fill value for fresh destinations and guard bytes; any byte that differs from it afterwards was
// written by the module.
constexpr uint8_t kUntouched = 0xA5;
// Bytes after the destination that must never be written.
constexpr size_t kGuardBytes = 256;

// NAL unit types as SplitNals reads them from the low five bits of each unit's header byte.
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalAud = 9;

// One NAL unit as byte offsets into the stream it was split from; end is the begin of the next
// unit, or the stream's size for the last one.
struct sNal {
  size_t begin;  // first byte of its start code
  size_t end;
  int type;
};

// The NAL units of an Annex B stream, start codes included.
std::vector<sNal> SplitNals(const std::vector<uint8_t>& stream) {
  std::vector<sNal> nals;
  // i + 3 must stay inside the stream so the header byte after a three-byte start code can be
  // read, so a start code in the last three bytes is never reported.
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
      continue;
    }
    // A zero just before 00 00 01 makes a four-byte start code, and that zero is counted into this
    // unit: for 00 00 00 01 09 the match is at i = 1 and begin becomes 0.
    const size_t begin = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
    if (!nals.empty()) {
      // The previous unit ends where this one's start code begins, so the units together cover the
      // stream from the first start code on.
      nals.back().end = begin;
    }
    // end is provisional until the next start code is found; the type keeps the header byte's low
    // five bits, so a header byte of 0x09 gives 9, kNalAud.
    nals.push_back({begin, stream.size(), stream[i + 3] & 0x1F});
    // Jumping to the header byte, which the loop's ++i then passes, avoids matching inside the
    // start code just found.
    i += 3;
  }
  return nals;
}

// Copies [begin, end) of stream; callers must keep begin <= end <= stream.size().
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& stream, size_t begin, size_t end) {
  return {stream.begin() + static_cast<std::ptrdiff_t>(begin),
          stream.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Access units, each starting at its delimiter.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream) {
  // Bytes before the first delimiter belong to no unit and are dropped.
  std::vector<size_t> starts;
  for (const sNal& nal : SplitNals(stream)) {
    if (nal.type == kNalAud) {
      starts.push_back(nal.begin);
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Each unit runs up to the next delimiter's start code, and the last one runs to the end of
    // the stream.
    units.push_back(
        Bytes(stream, starts[i], i + 1 < starts.size() ? starts[i + 1] : stream.size()));
  }
  return units;
}

// Exact match of one reference picture; the PSNR tells how far off a
// mismatch is.
::testing::AssertionResult SamePicture(const uint8_t* actual, const std::vector<uint8_t>& reference,
                                       size_t size, int picture) {
  // Pictures are packed back to back in the reference, so picture n starts at n * size bytes.
  const uint8_t* expected = reference.data() + size * static_cast<size_t>(picture);
  double squares = 0;
  size_t differing = 0;
  for (size_t i = 0; i < size; ++i) {
    const int difference = int{actual[i]} - int{expected[i]};
    differing += difference != 0 ? 1 : 0;
    // squares is the sum of squared errors, so squares / size is the mean squared error used by
    // the PSNR below.
    squares += static_cast<double>(difference * difference);
  }
  if (differing == 0) {
    return ::testing::AssertionSuccess();
  }
  // squares is positive here because at least one byte differs; one byte off by 1 in a 76800-byte
  // gray picture gives 10 * log10(65025 * 76800), about 97 dB.
  const double psnr = 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(size) / squares);
  return ::testing::AssertionFailure() << "picture " << picture << ": " << differing << " of "
                                       << size << " bytes differ, PSNR " << psnr << " dB";
}

// A destination of `size` bytes followed by guard bytes, all kUntouched.
struct sDestination {
  // The vector holds size usable bytes plus kGuardBytes of guard, all set to kUntouched.
  explicit sDestination(size_t size) : size(size), bytes(size + kGuardBytes, kUntouched) {}

  void Reset() { std::fill(bytes.begin(), bytes.end(), kUntouched); }
  uint8_t* data() { return bytes.data(); }
  int32_t length() const { return static_cast<int32_t>(size); }
  // Covers the guard as well, so a true result proves nothing at all was written.
  bool Untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kUntouched; });
  }
  // Looks only at the bytes past size, because the usable part may legitimately hold a picture.
  bool GuardIntact() const {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(),
                       [](uint8_t b) { return b == kUntouched; });
  }
  // Looks only at the usable part; the guard is checked separately by GuardIntact.
  bool AllZero() const {
    return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size),
                       [](uint8_t b) { return b == 0; });
  }

  size_t size;
  std::vector<uint8_t> bytes;
};

class VideoDecompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body runs, so no test works on a missing clip.
    ASSERT_TRUE(Fixtures::Ready()) << "the fixture script failed";
    stream = Fixtures::ReadFile("clip.h264");
    units = SplitAccessUnits(stream);
    // Each unit must hold exactly one picture, because tests index units 0 to 9 by picture number.
    ASSERT_EQ(units.size(), static_cast<size_t>(kPictures));
    frame = std::make_unique<Frame>(camera);
  }

  // The reference pictures of a raw fixture, each `pictureSize` bytes.
  static std::vector<uint8_t> LoadReference(const std::string& name, size_t pictureSize) {
    std::vector<uint8_t> reference = Fixtures::ReadFile(name);
    // Each reference file must hold kPictures pictures of pictureSize bytes each.
    EXPECT_EQ(reference.size(), pictureSize * kPictures) << name;
    return reference;
  }

  // The width is always kWidth; the module's output size follows from the destination length,
  // pixel format and height, as the scaled-width test shows.
  bool Send(const std::vector<uint8_t>& unit, sDestination& destination, int32_t pixelFormat,
            int32_t height = kHeight) {
    return module.DecompressToBuffer(camera, unit.data(), static_cast<int32_t>(unit.size()), *frame,
                                     kWidth, height, destination.data(), destination.length(),
                                     pixelFormat);
  }

  ::testing::AssertionResult MatchesPicture(const sDestination& destination,
                                            const std::vector<uint8_t>& reference, int picture) {
    // The guard is checked first so that an overrun is reported as such and not as a picture
    // mismatch.
    if (!destination.GuardIntact()) {
      return ::testing::AssertionFailure() << "picture " << picture << ": written past the end";
    }
    return SamePicture(destination.bytes.data(), reference, destination.size, picture);
  }

  cTestCamera camera;
  std::unique_ptr<Frame> frame;
  cModuleVideoDecompressorLibav module;
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> units;
};

// One output format: the pixel format passed to DecompressToBuffer, the bytes per pixel that size
// the destination, and the reference file to match.
struct sFormatCase {
  const char* name;
  int32_t pixelFormat;
  int bytesPerPixel;
  const char* reference;
  bool throughRGBA;  // DecompressToRGBA instead of DecompressToBuffer
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const sFormatCase& c, std::ostream* out) {
  *out << c.name;
}

class VideoDecompressorFormatTest : public VideoDecompressorTest,
                                    public ::testing::WithParamInterface<sFormatCase> {};

TEST_P(VideoDecompressorFormatTest, EveryAccessUnitGivesItsPicture) {
  const sFormatCase& c = GetParam();
  // 320 x 240 x bytesPerPixel, for example 230400 bytes for RGB; LoadReference checks that the
  // file holds ten such pictures.
  sDestination destination(static_cast<size_t>(kWidth * kHeight * c.bytesPerPixel));
  const std::vector<uint8_t> reference = LoadReference(c.reference, destination.size);
  for (int i = 0; i < kPictures; ++i) {
    // Refilling before each picture makes sure a match comes from this call and not from the
    // previous picture's bytes.
    destination.Reset();
    const std::vector<uint8_t>& unit = units[static_cast<size_t>(i)];
    // pixelFormat is not passed on the DecompressToRGBA path, so that case's 0 is never read.
    const bool result =
        c.throughRGBA ? module.DecompressToRGBA(camera, unit.data(),
                                                static_cast<int32_t>(unit.size()), *frame, kWidth,
                                                kHeight, destination.data(), destination.length())
                      : Send(unit, destination, c.pixelFormat);
    EXPECT_TRUE(result) << "picture " << i;
    EXPECT_TRUE(MatchesPicture(destination, reference, i));
  }
}

// The OtherNumberIsRGBA case passes format number 5 and expects the RGBA reference, so this number
// is checked to give RGBA output.
INSTANTIATE_TEST_SUITE_P(
    Formats, VideoDecompressorFormatTest,
    ::testing::Values(sFormatCase{"Gray", kPixelFormatGray8, 1, "clip_gray.raw", false},
                      sFormatCase{"RGB", kPixelFormatRGB24, 3, "clip_rgb24.raw", false},
                      sFormatCase{"BGR", kPixelFormatBGR24, 3, "clip_bgr24.raw", false},
                      sFormatCase{"RGBA", kPixelFormatRGBA, 4, "clip_rgba.raw", false},
                      sFormatCase{"OtherNumberIsRGBA", 5, 4, "clip_rgba.raw", false},
                      sFormatCase{"DecompressToRGBA", 0, 4, "clip_rgba.raw", true}),
    [](const ::testing::TestParamInfo<sFormatCase>& info) { return info.param.name; });

TEST_F(VideoDecompressorTest, BufferWidthSetsTheScaledWidth) {
  // 160 bytes a row of gray: the picture is scaled to 160 x 240.
  sDestination destination(160 * kHeight);
  // Send still passes kWidth of 320, so the 160-pixel width can only come from 38400 bytes / 240
  // rows / 1 byte per pixel.
  const std::vector<uint8_t> reference = LoadReference("clip_gray_160.raw", destination.size);
  for (int i = 0; i < kPictures; ++i) {
    destination.Reset();
    EXPECT_TRUE(Send(units[static_cast<size_t>(i)], destination, kPixelFormatGray8));
    EXPECT_TRUE(MatchesPicture(destination, reference, i));
  }
}

TEST_F(VideoDecompressorTest, PacketsWithoutAPictureLeaveTheBufferAlone) {
  // The first access unit sent in three packets: its delimiter, then its
  // parameter sets, then the rest (SEI and slices). Only the last completes the
  // picture; the decoder must keep what the first two gave it.
  const std::vector<uint8_t>& first = units[0];
  // Splitting the unit alone gives offsets relative to first, which Bytes then uses.
  const std::vector<sNal> nals = SplitNals(first);
  ASSERT_GE(nals.size(), 4u);
  ASSERT_EQ(nals[0].type, kNalAud);
  ASSERT_EQ(nals[1].type, kNalSps);
  ASSERT_EQ(nals[2].type, kNalPps);
  const std::vector<uint8_t> delimiter = Bytes(first, nals[0].begin, nals[0].end);
  // Runs from the SPS start code to the end of the PPS, so both parameter sets travel in one
  // packet.
  const std::vector<uint8_t> parameterSets = Bytes(first, nals[1].begin, nals[2].end);
  const std::vector<uint8_t> picture = Bytes(first, nals[3].begin, first.size());

  sDestination destination(kWidth * kHeight);
  const std::vector<uint8_t> reference = LoadReference("clip_gray.raw", destination.size);
  // These sends must return true even though no picture comes out, and must leave the buffer
  // untouched.
  EXPECT_TRUE(Send(delimiter, destination, kPixelFormatGray8));
  EXPECT_TRUE(destination.Untouched());
  EXPECT_TRUE(Send(parameterSets, destination, kPixelFormatGray8));
  EXPECT_TRUE(destination.Untouched());
  EXPECT_TRUE(Send(picture, destination, kPixelFormatGray8));
  EXPECT_TRUE(MatchesPicture(destination, reference, 0));
  // Units 1 and 2 must decode against the state built from the split first unit, which shows the
  // three packets added up to a full picture.
  for (int i = 1; i < 3; ++i) {
    destination.Reset();
    EXPECT_TRUE(Send(units[static_cast<size_t>(i)], destination, kPixelFormatGray8));
    EXPECT_TRUE(MatchesPicture(destination, reference, i));
  }
}

TEST_F(VideoDecompressorTest, NoDataZeroesTheBufferAndFails) {
  sDestination destination(kWidth * kHeight);
  // Before the decoder was ever used, and after it decoded a picture.
  EXPECT_FALSE(Send({}, destination, kPixelFormatGray8));
  // The usable part is zeroed on failure while the guard keeps its fill, so the zeroing stays
  // within length().
  EXPECT_TRUE(destination.AllZero());
  EXPECT_TRUE(destination.GuardIntact());
  // Decoding one picture first shows that the zeroing also happens once the decoder holds state.
  EXPECT_TRUE(Send(units[0], destination, kPixelFormatGray8));
  destination.Reset();
  // A null pointer with length 0 is the other form of no data; Send({}) passes an empty vector's
  // data().
  EXPECT_FALSE(module.DecompressToBuffer(camera, nullptr, 0, *frame, kWidth, kHeight,
                                         destination.data(), destination.length(),
                                         kPixelFormatGray8));
  EXPECT_TRUE(destination.AllZero());
  EXPECT_TRUE(destination.GuardIntact());
}

TEST_F(VideoDecompressorTest, DestinationWithoutRoomFailsButKeepsDecoding) {
  sDestination destination(kWidth * kHeight);
  const std::vector<uint8_t> reference = LoadReference("clip_gray.raw", destination.size);
  // No rows, and rows too short for one RGBA pixel: nothing written.
  EXPECT_FALSE(Send(units[0], destination, kPixelFormatGray8, 0));
  EXPECT_TRUE(destination.Untouched());
  // 720 bytes over 240 rows is 3 bytes per row, less than one 4-byte RGBA pixel.
  sDestination narrow(3 * kHeight);
  EXPECT_FALSE(Send(units[1], narrow, kPixelFormatRGBA));
  EXPECT_TRUE(narrow.Untouched());
  // Both pictures still went through the decoder: the next refers to them.
  EXPECT_TRUE(Send(units[2], destination, kPixelFormatGray8));
  EXPECT_TRUE(MatchesPicture(destination, reference, 2));
}

TEST_F(VideoDecompressorTest, DamagedPacketDoesNotStopTheStream) {
  sDestination destination(kWidth * kHeight);
  const std::vector<uint8_t> reference = LoadReference("clip_gray.raw", destination.size);
  // The first three pictures build up decoder state before the damaged packet arrives.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Send(units[static_cast<size_t>(i)], destination, kPixelFormatGray8));
  }
  // A slice header naming a parameter set that does not exist, then noise.
  std::vector<uint8_t> damaged = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x9F, 0xFF, 0x13};
  // Filler bytes after the header so the packet has a body to parse.
  for (int i = 0; i < 64; ++i) {
    damaged.push_back(static_cast<uint8_t>(i * 37 + 11));
  }
  // The damaged packet is still expected to report success.
  EXPECT_TRUE(Send(damaged, destination, kPixelFormatGray8));
  // The stream picks up again at its IDR picture.
  for (int i = 0; i < 3; ++i) {
    destination.Reset();
    // Pictures 0 to 2, sent again from the start of the clip, must match exactly, so the damaged
    // packet leaves no trace in later output.
    EXPECT_TRUE(Send(units[static_cast<size_t>(i)], destination, kPixelFormatGray8));
    EXPECT_TRUE(MatchesPicture(destination, reference, i));
  }
}

// Bytes per pixel of the frame's image, with the reference that size implies.
struct sImageSizeCase {
  int bytesPerPixel;
  const char* reference;
};

void PrintTo(const sImageSizeCase& c, std::ostream* out) {
  *out << c.bytesPerPixel << " bytes per pixel";
}

class VideoDecompressorImageSizeTest : public VideoDecompressorTest,
                                       public ::testing::WithParamInterface<sImageSizeCase> {};

TEST_P(VideoDecompressorImageSizeTest, DecompressPicksTheFormatFromTheFrameImage) {
  const sImageSizeCase& c = GetParam();
  // Only a byte count reaches the frame, no format: 320 x 240 x 3 = 230400 bytes must lead
  // Decompress to produce RGB24 output.
  const size_t size = static_cast<size_t>(kWidth * kHeight * c.bytesPerPixel);
  frame->AllocateImage(static_cast<int32_t>(size), true);
  const std::vector<uint8_t> reference = LoadReference(c.reference, size);
  for (int i = 0; i < kPictures; ++i) {
    const std::vector<uint8_t>& unit = units[static_cast<size_t>(i)];
    EXPECT_TRUE(module.Decompress(camera, unit.data(), static_cast<int32_t>(unit.size()), *frame,
                                  kWidth, kHeight));
    // The frame's own image is compared directly, so no guard check applies here.
    EXPECT_TRUE(SamePicture(frame->Image(), reference, size, i));
  }
}

INSTANTIATE_TEST_SUITE_P(ImageSizes, VideoDecompressorImageSizeTest,
                         ::testing::Values(sImageSizeCase{1, "clip_gray.raw"},
                                           sImageSizeCase{3, "clip_rgb24.raw"},
                                           sImageSizeCase{4, "clip_rgba.raw"}),
                         [](const ::testing::TestParamInfo<sImageSizeCase>& info) {
                           // Gives test names such as 3BytesPerPixel; gtest accepts only letters,
                           // digits and underscores in parameter names, so the name has no spaces.
                           return std::to_string(info.param.bytesPerPixel) + "BytesPerPixel";
                         });

}  // namespace
}  // namespace CameraLibrary
