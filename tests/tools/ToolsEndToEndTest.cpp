// frame-dump and camera-list --stats run as programs against simulated USB
// cameras: what they write is read back (JSON lines parsed, PNG files
// decoded with libpng).
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cameralibrary/transport/playback/UsbCaptureFile.h"
#include "support/ScratchDirectory.h"
#include "transport/network/NetworkHarness.h"

namespace {

using CameraLibrary::Testing::RunProgram;

struct sBox {
  long Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Inside(const sBox& outer) const {
    return Left >= outer.Left && Top >= outer.Top && Right <= outer.Right &&
           Bottom <= outer.Bottom && Left <= Right && Top <= Bottom;
  }
};

// One JSON line of frames.jsonl, read with patterns: the writer's layout is
// fixed, and a line that does not match fails the test.
struct sFrameLine {
  unsigned long Frame = 0;
  int Mode = -1;
  sBox Window;
  std::vector<sBox> ObjectBounds;
  std::vector<sBox> Segments;  // row as top and bottom, start and end
  std::string Image;
};

sBox ReadBox(const std::smatch& m) {
  return {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])};
}

bool ParseFrameLine(const std::string& line, sFrameLine& out) {
  static const std::regex head(
      R"(^\{"frame": (\d+), "time": [-0-9.e+]+, "mode": (\d+), "window": \{"left": (-?\d+), "top": (-?\d+), "right": (-?\d+), "bottom": (-?\d+)\}, "objects": \[)");
  static const std::regex bounds(
      R"("bounds": \{"left": (-?\d+), "top": (-?\d+), "right": (-?\d+), "bottom": (-?\d+)\})");
  static const std::regex segment(R"(\{"row": (-?\d+), "start": (-?\d+), "end": (-?\d+)\})");
  static const std::regex image(R"re("image": "([^"]+)")re");
  std::smatch m;
  if (!std::regex_search(line, m, head) || line.back() != '}') {
    return false;
  }
  out.Frame = std::stoul(m[1]);
  out.Mode = std::stoi(m[2]);
  out.Window = {std::stol(m[3]), std::stol(m[4]), std::stol(m[5]), std::stol(m[6])};
  for (auto it = std::sregex_iterator(line.begin(), line.end(), bounds);
       it != std::sregex_iterator(); ++it) {
    out.ObjectBounds.push_back(ReadBox(*it));
  }
  for (auto it = std::sregex_iterator(line.begin(), line.end(), segment);
       it != std::sregex_iterator(); ++it) {
    const long row = std::stol((*it)[1]);
    out.Segments.push_back({std::stol((*it)[2]), row, std::stol((*it)[3]), row});
  }
  if (std::regex_search(line, m, image)) {
    out.Image = m[1];
  }
  return true;
}

// Every line of frame-dump's frames.jsonl in directory, each of which must
// parse.
void ReadFrameLines(const std::string& directory, std::vector<sFrameLine>& frames) {
  std::ifstream json(directory + "/frames.jsonl");
  for (std::string line; std::getline(json, line);) {
    sFrameLine frame;
    ASSERT_TRUE(ParseFrameLine(line, frame)) << line;
    frames.push_back(frame);
  }
}

struct sPicture {
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  std::vector<uint8_t> Pixels;
};

// Decodes a PNG with libpng in the format it was written in.
bool ReadPng(const std::string& path, sPicture& picture) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    return false;
  }
  picture.Width = static_cast<int>(image.width);
  picture.Height = static_cast<int>(image.height);
  picture.Channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
  picture.Pixels.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.Pixels.data(), 0, nullptr) != 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

constexpr int kCount = 6;

struct sDumpCase {
  const char* Kind;  // simulated device kind
  const char* Mode;
  int ModeNumber;
  bool Objects;   // objects expected in some frame
  bool Segments;  // segments expected in some frame
  bool Pictures;  // a grayscale picture per frame
};

class FrameDumpTest : public ::testing::TestWithParam<sDumpCase> {};

// Revision 7 family cameras (kind 4 revision 7, kind 9 revision 12 with
// MJPEG) stream their scene of discs: the frames come in order, in the asked mode, with what the
// mode carries inside the window, and pictures the window's size that show something.
TEST_P(FrameDumpTest, WritesFramesOfASimulatedCamera) {
  const sDumpCase& c = GetParam();
  const CameraLibrary::Testing::cScratchDirectory directory("tools-test");
  ASSERT_FALSE(directory.Path().empty());
  const std::string output = directory.Path() + "/out";
  std::string log;
  const int status =
      RunProgram({FRAME_DUMP_PROGRAM, "--simulate", c.Kind, "--mode", c.Mode, "--count",
                  std::to_string(kCount), "--output", output, "--wait", "20"},
                 &log);
  ASSERT_EQ(status, 0) << log;

  std::vector<sFrameLine> frames;
  ReadFrameLines(output, frames);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(frames.size(), static_cast<size_t>(kCount)) << log;

  bool anyObjects = false;
  bool anySegments = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const sFrameLine& frame = frames[i];
    SCOPED_TRACE("frame line " + std::to_string(i));
    EXPECT_EQ(frame.Mode, c.ModeNumber);
    if (i > 0) {
      EXPECT_GT(frame.Frame, frames[i - 1].Frame);
    }
    anyObjects = anyObjects || !frame.ObjectBounds.empty();
    anySegments = anySegments || !frame.Segments.empty();
    for (const sBox& box : frame.ObjectBounds) {
      EXPECT_TRUE(box.Inside(frame.Window))
          << box.Left << "," << box.Top << " " << box.Right << "," << box.Bottom;
    }
    for (const sBox& run : frame.Segments) {
      EXPECT_TRUE(run.Inside(frame.Window))
          << "row " << run.Top << ": " << run.Left << ".." << run.Right;
    }
    if (!c.Pictures) {
      EXPECT_TRUE(frame.Image.empty());
      continue;
    }
    char expected[32];
    std::snprintf(expected, sizeof(expected), "frame-%06zu.png", i + 1);
    ASSERT_EQ(frame.Image, expected);
    sPicture picture;
    ASSERT_TRUE(ReadPng(output + "/" + frame.Image, picture)) << frame.Image;
    EXPECT_EQ(picture.Channels, 1);
    EXPECT_EQ(picture.Width, frame.Window.Right - frame.Window.Left + 1);
    EXPECT_EQ(picture.Height, frame.Window.Bottom - frame.Window.Top + 1);
    const auto [darkest, brightest] =
        std::minmax_element(picture.Pixels.begin(), picture.Pixels.end());
    EXPECT_GT(*brightest - *darkest, 64) << "a picture of the discs, not a flat one";
  }
  EXPECT_EQ(anyObjects, c.Objects);
  EXPECT_EQ(anySegments, c.Segments);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameDumpTest,
                         // Segment frames carry the objects the library joins
                         // from their segments.
                         ::testing::Values(sDumpCase{"4", "objects", 2, true, false, false},
                                           sDumpCase{"4", "segments", 0, true, true, false},
                                           sDumpCase{"4", "grayscale", 1, false, false, true},
                                           sDumpCase{"9", "mjpeg", 6, false, false, true}),
                         [](const auto& info) { return std::string(info.param.Mode); });

// Failures end with status 1 and a line that names what went wrong.
TEST(FrameDumpFailureTest, FailsNamingTheFault) {
  const CameraLibrary::Testing::cScratchDirectory directory("tools-test");
  const std::string file = directory.Path() + "/plain-file";
  std::ofstream(file) << "not a directory";
  struct {
    std::vector<std::string> Arguments;
    const char* Named;
  } const cases[] = {
      {{"--mode", "video"}, "does not support video mode video"},
      {{"--serial", "NOSUCH", "--wait", "2"}, "no camera with serial NOSUCH found within 2 s"},
      {{"--output", file + "/sub"}, "cannot make the output directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {
        FRAME_DUMP_PROGRAM,       "--simulate", "4", "--count", "2", "--output",
        directory.Path() + "/out"};
    argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
    std::string log;
    EXPECT_EQ(RunProgram(argv, &log), 1) << log;
    EXPECT_NE(log.find(c.Named), std::string::npos) << log;
  }
}

// A revision 37 colour camera played by the network emulator: frame-dump
// takes its H.264 video through the camera's own decoder and writes RGB
// pictures of the whole sensor that show the scene's blue background.
TEST(FrameDumpNetworkTest, WritesAColourCamerasVideoAsRGBPictures) {
  if (!CameraLibrary::Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  CameraLibrary::Testing::cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  CameraLibrary::Testing::cEmulatorProcess emulator(network,
                                                    {"--device", "revision=37,serial=C3701"});
  ASSERT_TRUE(emulator.Ready());
  const CameraLibrary::Testing::cScratchDirectory directory("tools-test");
  ASSERT_FALSE(directory.Path().empty());
  const std::string output = directory.Path() + "/out";
  std::string log;
  const int status =
      RunProgram({"ip", "netns", "exec", network.HostNamespace(), FRAME_DUMP_PROGRAM, "--serial",
                  "C3701", "--mode", "video", "--count", "3", "--output", output, "--wait", "20"},
                 &log);
  ASSERT_EQ(status, 0) << log;

  std::vector<sFrameLine> frames;
  ReadFrameLines(output, frames);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(frames.empty()) << log;
  size_t pictures = 0;
  for (const sFrameLine& frame : frames) {
    EXPECT_EQ(frame.Mode, 9);
    if (frame.Image.empty()) {
      continue;  // no picture decoded from this frame
    }
    ++pictures;
    sPicture picture;
    ASSERT_TRUE(ReadPng(output + "/" + frame.Image, picture)) << frame.Image;
    ASSERT_EQ(picture.Channels, 3);
    EXPECT_EQ(picture.Width, 1920);
    EXPECT_EQ(picture.Height, 1080);
    // Most of the scene is its background (40, 90, 160): blue above red.
    double red = 0;
    double blue = 0;
    for (size_t i = 0; i + 2 < picture.Pixels.size(); i += 3) {
      red += picture.Pixels[i];
      blue += picture.Pixels[i + 2];
    }
    EXPECT_GT(blue, red * 2) << frame.Image;
  }
  EXPECT_GT(pictures, 0u) << log;
}

// camera-capture records a revision 11 camera of the network emulator in
// grayscale; frame-dump --replay then writes, without the device, the same
// frame lines and the same pictures as frame-dump writes from that capture
// again (a replay is repeatable), and its frames are the camera's grayscale
// frames.
TEST(CameraCaptureTest, ACaptureReplaysIntoTheSameFramesEveryTime) {
  if (!CameraLibrary::Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  const CameraLibrary::Testing::cScratchDirectory directory("tools-test");
  ASSERT_FALSE(directory.Path().empty());
  const std::string capture = directory.Path() + "/session.pcap";
  {
    CameraLibrary::Testing::cTestNetwork network;
    ASSERT_TRUE(network.Ready()) << network.Error();
    CameraLibrary::Testing::cEmulatorProcess emulator(network,
                                                      {"--device", "revision=11,serial=M1001"});
    ASSERT_TRUE(emulator.Ready());
    std::string log;
    const int status = RunProgram(
        {"ip", "netns", "exec", network.HostNamespace(), CAMERA_CAPTURE_PROGRAM, "--serial",
         "M1001", "--mode", "grayscale", "--frames", "20", "--output", capture, "--wait", "20"},
        &log);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find("written to " + capture), std::string::npos) << log;
  }

  std::vector<std::vector<std::string>> runs;
  for (const char* pace : {"paced", "--as-fast-as-possible"}) {
    const std::string output = directory.Path() + "/" + pace;
    std::vector<std::string> argv = {FRAME_DUMP_PROGRAM, "--replay", capture, "--count", "1000",
                                     "--output",         output};
    if (std::string(pace) != "paced") {
      argv.push_back(pace);
    }
    std::string log;
    ASSERT_EQ(RunProgram(argv, &log), 0) << log;
    std::ifstream json(output + "/frames.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(json, line);) {
      sFrameLine frame;
      ASSERT_TRUE(ParseFrameLine(line, frame)) << line;
      if (frame.Mode != 1) {
        continue;  // frames of the start-up mode before grayscale
      }
      ASSERT_FALSE(frame.Image.empty()) << line;
      sPicture picture;
      ASSERT_TRUE(ReadPng(output + "/" + frame.Image, picture)) << frame.Image;
      // The line and the picture's bytes, without the arrival time (the
      // replay's own clock) and the picture's number.
      const std::string fields = std::regex_replace(line.substr(0, line.find("\"image\"")),
                                                    std::regex("\"time\": [^,]*, "), "");
      lines.push_back(fields + std::string(picture.Pixels.begin(), picture.Pixels.end()));
    }
    EXPECT_GE(lines.size(), 20u) << log;
    runs.push_back(std::move(lines));
  }
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_TRUE(runs[0][i] == runs[1][i])
        << "frame line " << i << " differs between the paced and "
        << "the fast replay: " << runs[0][i].substr(0, 80) << " / " << runs[1][i].substr(0, 80);
  }

  std::string log;
  EXPECT_EQ(RunProgram({FRAME_DUMP_PROGRAM, "--replay", directory.Path() + "/missing.pcap"}, &log),
            1);
  EXPECT_NE(log.find("missing.pcap"), std::string::npos) << log;
}

// camera-list --stats --once starts the cameras and shows each streaming:
// frames sent and taken every second, nothing dropped on a clean link. The
// base camera (kind 0) has no object mode and starts in segment mode.
TEST(CameraListStatsTest, ShowsStreamingCamerasOnce) {
  std::string log;
  const int status = RunProgram(
      {CAMERA_LIST_PROGRAM, "--simulate", "4,0", "--wait", "3", "--stats", "--once"}, &log);
  ASSERT_EQ(status, 0) << log;
  static const std::regex stats(
      R"(^stats\t([^\t]+)\t([^\t]+)\tsent_fps=([0-9.]+)\tdelivered_fps=([0-9.]+)\tdropped_packets=(\d+)\tresends=(\d+)\tqueue_overflows=(\d+)\tconditions=(.*)$)");
  int rows = 0;
  for (const std::string& line : Lines(log)) {
    std::smatch m;
    if (!std::regex_match(line, m, stats)) {
      EXPECT_NE(line.rfind("stats", 0), 0u) << "malformed: " << line;
      continue;
    }
    ++rows;
    SCOPED_TRACE(line);
    EXPECT_GT(std::stod(m[3]), 0.0);
    EXPECT_GT(std::stod(m[4]), 0.0);
    EXPECT_EQ(m[5], "0");
    EXPECT_EQ(m[6], "0");
    EXPECT_EQ(m[8].str().find("Not Receiving"), std::string::npos);
  }
  EXPECT_EQ(rows, 2) << log;
}

// camera-capture records a simulated USB camera's session: the device named
// by its descriptor, the host's commands from its bring-up on, and a
// grayscale frame on a data pipe for every frame the camera delivered, in
// time order, each with the whole length of its transfer.
TEST(CameraCaptureTest, RecordsASimulatedUsbCamerasTransfers) {
  const CameraLibrary::Testing::cScratchDirectory directory("tools-test");
  ASSERT_TRUE(directory.Made());
  const std::string capture = directory.File("usb.pcap");
  std::string log;
  ASSERT_EQ(RunProgram({CAMERA_CAPTURE_PROGRAM, "--simulate", "4", "--mode", "grayscale",
                        "--frames", "20", "--output", capture, "--wait", "20"},
                       &log),
            0)
      << log;
  EXPECT_NE(log.find("transfers written to " + capture), std::string::npos) << log;

  std::vector<CameraLibrary::sCapturedTransfer> transfers;
  uint64_t skipped = 0;
  std::string error;
  ASSERT_TRUE(CameraLibrary::ReadUsbCapture(capture, transfers, skipped, error)) << error;
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(skipped, 0u);
  ASSERT_GE(transfers.size(), 2u);
  ASSERT_EQ(transfers[1].Data.size(), 18u);
  EXPECT_EQ(transfers[1].Data[8] | (transfers[1].Data[9] << 8), 0x3a7c);
  EXPECT_EQ(transfers[1].Data[10] | (transfers[1].Data[11] << 8), 0x0127);
  size_t commands = 0;
  size_t pictures = 0;
  for (size_t i = 2; i < transfers.size(); ++i) {
    const CameraLibrary::sCapturedTransfer& transfer = transfers[i];
    EXPECT_GE(transfer.TimeMicroseconds, transfers[i - 1].TimeMicroseconds) << i;
    EXPECT_EQ(transfer.Device, 1);
    if (transfer.Event == 'S' && (transfer.Endpoint & 0x80) == 0) {
      ++commands;
    }
    // A grayscale frame: the whole 640 x 480 picture in one transfer.
    if (transfer.Event == 'C' && (transfer.Endpoint & 0x80) != 0 &&
        transfer.Length >= 640u * 480u) {
      ++pictures;
    }
  }
  EXPECT_GT(commands, 0u);
  EXPECT_GE(pictures, 20u);
}

}  // namespace
