// The emulated imaging family (revisions 29 to 33) in-process, one table row
// per revision: the announcement, status stamps against the build's images,
// uploads, the family's commands built here byte by byte from their
// layouts, frames in every mode at the sensor size, windows and decimation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "DeviceRig.h"
#include "network/FramePayloads.h"
#include "network/MJPEGEncoder.h"
#include "network/Scene.h"
#include "network/Sha256.h"

namespace EmulatorTesting {
namespace {

// One row per revision: sensor width and height, the MJPEG decimation, the FPGA image name,
// whether precision mode is offered, and the number of LEDs on the light ring.
struct sRevision {
  uint8_t Revision;
  int Width;
  int Height;
  int Decimation;
  const char* FPGA;  // the image the host carries for it
  bool Precision;
  size_t LEDs;
};

// Revisions 29 and 30 share one FPGA image and 31 to 33 another, and only 31 to 33 offer precision
// mode.
const sRevision kRevisions[] = {
    {29, 2048, 2048, 4, "R30", false, 16}, {30, 1664, 1088, 2, "R30", false, 16},
    {31, 1280, 1024, 2, "R31", true, 12},  {32, 1280, 1024, 2, "R31", true, 12},
    {33, 1280, 1024, 2, "R31", true, 1},
};

// The FPGA begin of the family marks images up to this size as small.
constexpr size_t kFamilySmallImage = 3328000;

// For example, revision 29 gives "EMU-29", the serial the log lines are expected to carry.
std::string SerialOf(const sRevision& r) {
  return "EMU-" + std::to_string(r.Revision);
}

// The last MAC byte is the revision, so each row has its own address; stampsMatch chooses whether
// the status reply reports the stamps of the build's images.
sDeviceConfig Config(const sRevision& r, bool stampsMatch) {
  sDeviceConfig config;
  config.Revision = r.Revision;
  config.Serial = SerialOf(r);
  config.Address = MAC{0x02, 0, 0, 0, 0, r.Revision};
  config.StampsMatch = stampsMatch;
  return config;
}

// Stream options that point the device at the image directory the build passes in
// CAMLIB_IMAGE_DIR.
sStreamOptions BuildImages() {
  sStreamOptions stream;
  stream.ImageDirectory = CAMLIB_IMAGE_DIR;
  return stream;
}

// A missing image fails the test at this point and yields empty bytes.
Bytes LoadImage(const char* name) {
  auto image = LoadImageFile(CAMLIB_IMAGE_DIR, name);
  EXPECT_TRUE(image.has_value()) << name << " not in " << CAMLIB_IMAGE_DIR;
  return image.value_or(Bytes{});
}

// An image's stamp is its bytes 8 to 15, the part compared with the status reply's stamp fields.
Bytes Stamp(const Bytes& image) {
  return Bytes(image.begin() + 8, image.begin() + 16);
}

// The reply to a status command (the rig's sequence numbers wrap during
// uploads, so only what the device sent after the command counts).
Bytes StatusReply(cDeviceRig& rig, double now) {
  // Only answers sent after this point are collected, so earlier answers with the same wrapped
  // sequence number are not picked up.
  const size_t before = rig.Sent().size();
  rig.Send(now, Datagram(kCommandStatus, 0, 32));
  std::vector<Bytes> answers;
  for (size_t i = before; i < rig.Sent().size(); ++i) {
    answers.push_back(rig.Sent()[i].Payload);
  }
  // A status command is answered twice, reply then acknowledgement; the reply is returned.
  EXPECT_EQ(answers.size(), 2u);
  return answers.empty() ? Bytes{} : answers.front();
}

class EmulatedFamilyTest : public ::testing::TestWithParam<sRevision> {};

TEST_P(EmulatedFamilyTest, AnnouncesItsRevisionAndReportsTheStampsOfWhatItRuns) {
  const sRevision& r = GetParam();
  const Bytes firmware = LoadImage("F29");
  const Bytes fpga = LoadImage(r.FPGA);
  for (const bool match : {true, false}) {
    SCOPED_TRACE(match ? "match" : "differ");
    // Each pass builds a new device, with reported stamps set to match the images first and to
    // differ second.
    cDeviceRig rig({}, BuildImages(), false, Config(r, match));
    // Running the clock at 0 lets the device send its announcement before anything else.
    rig.Run(0, 0);
    ASSERT_FALSE(rig.Sent().empty());
    const Bytes& announcement = rig.Sent().front().Payload;
    // The announcement is 44 bytes and carries the revision at byte 28.
    ASSERT_EQ(announcement.size(), 44u);
    EXPECT_EQ(announcement[28], r.Revision);

    rig.Assign(1.0);
    const Bytes reply = StatusReply(rig, 1.0);
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(LE16(reply.data()), kCommandStatus);
    EXPECT_EQ(reply[2], kReplyFlags);
    const Bytes firmwareStamp(reply.begin() + 8, reply.begin() + 16);
    const Bytes fpgaStamp(reply.begin() + 16, reply.begin() + 24);
    // With match set, each stamp equals the image's bytes 8 to 15; otherwise neither does.
    EXPECT_EQ(firmwareStamp == Stamp(firmware), match);
    EXPECT_EQ(fpgaStamp == Stamp(fpga), match);
  }
}

TEST_P(EmulatedFamilyTest, UploadsAreCheckedByteForByteAndCurrentImagesStay) {
  const sRevision& r = GetParam();
  const std::string serial = SerialOf(r);
  const Bytes firmware = LoadImage("F29");
  const Bytes fpga = LoadImage(r.FPGA);
  cDeviceRig rig({}, BuildImages(), false, Config(r, false));
  rig.Assign(1.0);
  // The host's upload split, with the family's small-image limit given to the upload's begin
  // datagram.
  for (const Bytes& d : HostUpload(eUploadKind::Firmware, firmware, kFamilySmallImage)) {
    rig.Send(1.0, d);
  }
  Bytes corrupt = fpga;
  // Flipping the low bit at byte 1000 makes 1000 the offset the upload-differs line must report;
  // the changed image is still taken.
  corrupt[1000] ^= 0x01;
  for (const Bytes& d : HostUpload(eUploadKind::FPGA, corrupt, kFamilySmallImage)) {
    rig.Send(1.0, d);
  }
  EXPECT_EQ(rig.EventsStartingWith("upload"),
            (std::vector<std::string>{
                "upload " + serial + " firmware " + std::to_string(firmware.size()) + " " +
                    cSha256::HexOf(firmware.data(), firmware.size()),
                "upload-differs " + serial + " fpga " + std::to_string(fpga.size()) + " 1000",
                "upload " + serial + " fpga " + std::to_string(fpga.size()) + " " +
                    cSha256::HexOf(corrupt.data(), corrupt.size())}));
  // The device now runs what it received.
  Bytes reply = StatusReply(rig, 1.1);
  ASSERT_EQ(reply.size(), 32u);
  EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 16), Stamp(firmware));
  EXPECT_EQ(Bytes(reply.begin() + 16, reply.begin() + 24), Stamp(corrupt));

  // A begin and an end without data: the device keeps its image.
  for (const Bytes& d : HostUpload(eUploadKind::FPGA, fpga, kFamilySmallImage, false)) {
    rig.Send(1.2, d);
  }
  EXPECT_EQ(rig.EventsStartingWith("upload").back(),
            "upload-skipped " + serial + " fpga " + std::to_string(fpga.size()));
  // A skipped upload is not logged as an upload error.
  EXPECT_TRUE(rig.EventsStartingWith("upload-error").empty());
  reply = StatusReply(rig, 1.3);
  EXPECT_EQ(Bytes(reply.begin() + 16, reply.begin() + 24), Stamp(corrupt));
}

// The family's commands, each laid out here from its byte layout.
Bytes LightRing(const std::vector<int32_t>& levels) {
  // A 92-byte ring command: six 32-bit levels at bytes 8 to 31, then three channel bytes for each
  // of 20 LEDs at 32 to 91.
  Bytes d = Datagram(kCommandLightRing, 1, 92);
  for (size_t i = 0; i < levels.size(); ++i) {
    PutLE32(d.data() + 8 + 4 * i, static_cast<uint32_t>(levels[i]));
  }
  for (size_t led = 0; led < 20; ++led) {
    for (size_t channel = 0; channel < 3; ++channel) {
      // Channel codes cycle 0 to 3: LED 0 gets 0 1 2, LED 1 gets 1 2 3, and so on.
      d[32 + 3 * led + channel] = static_cast<uint8_t>((led + channel) % 4);
    }
  }
  return d;
}

// Shortens a datagram to length bytes, to build commands that are cut short.
Bytes Cut(Bytes datagram, size_t length) {
  datagram.resize(length);
  return datagram;
}

// A 16-byte window command with left, top, right and bottom as 16-bit little-endian words at bytes
// 8 to 15.
Bytes Window(int32_t code, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
  Bytes d = Datagram(kCommandWindow, code, 16);
  PutLE16(d.data() + 8, left);
  PutLE16(d.data() + 10, top);
  PutLE16(d.data() + 12, right);
  PutLE16(d.data() + 14, bottom);
  return d;
}

// A 12-byte frame-lock command with its 32-bit value at byte 8.
Bytes FrameLock(int32_t code, int32_t value) {
  Bytes d = Datagram(kCommandFrameLock, code, 12);
  PutLE32(d.data() + 8, static_cast<uint32_t>(value));
  return d;
}

// A 40-byte query whose bytes 20 to 35 carry a pattern of index times 3, so the reply's echo of
// them can be checked, with the 32-bit value at 36.
Bytes HardwareTimeQuery(int32_t code, uint32_t value) {
  Bytes d = Datagram(kCommandHardwareTime, code, 40);
  for (size_t i = 20; i < 36; ++i) {
    d[i] = static_cast<uint8_t>(i * 3);
  }
  PutLE32(d.data() + 36, value);
  return d;
}

TEST_P(EmulatedFamilyTest, FamilyCommandsAreCarriedOutAndLoggedOneLineEach) {
  const sRevision& r = GetParam();
  const std::string s = SerialOf(r);
  cDeviceRig rig({}, {}, false, Config(r, true));
  rig.Assign(1.0);
  // The expected ring line lists the six levels, then three code digits for each of the revision's
  // LEDs only, not all 20 sent.
  std::string ring = "lightring " + s + " 204 0 178 0 9 250";
  for (size_t led = 0; led < r.LEDs; ++led) {
    ring += ' ';
    for (size_t channel = 0; channel < 3; ++channel) {
      ring += static_cast<char>('0' + (led + channel) % 4);
    }
  }
  // The last column is one less than the width; a window that reaches the width itself is refused
  // below.
  const uint16_t right = static_cast<uint16_t>(r.Width - 1);
  const std::vector<Bytes> commands = {
      LightRing({204, 0, 178, 0, 9, 250}),
      Window(1, 100, 200, right, 455),
      Datagram(kCommandShutterDelay, 120, 8),
      Datagram(kCommandStrobeOffset, -5, 8),
      Datagram(kCommandRingWhileStopped, 1, 8),
      Datagram(kCommandRevisionValueA, 5, 8),
      FrameLock(1, 7),
      FrameLock(0, 0),
      HardwareTimeQuery(0, 4242),
      // Faults: a ring cut short, a level out of range, a window past the
      // sensor, a window with left beyond right, a frame-lock without its
      // value.
      Cut(LightRing({1, 2, 3, 4, 5, 6}), 40),
      LightRing({256, 0, 0, 0, 0, 0}),
      Window(1, 0, 0, static_cast<uint16_t>(r.Width), 10),
      Window(1, 50, 0, 49, 10),
      Datagram(kCommandFrameLock, 1, 8),
  };
  for (const Bytes& command : commands) {
    const uint8_t sequence = rig.Send(1.0, command);
    // Every command is acknowledged, carried out or not.
    const std::vector<Bytes> answers = rig.Answers(sequence);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back()[2], kAckFlags);
  }
  std::vector<std::string> lines;
  // Bookkeeping lines are dropped, so each command should leave exactly one line, in the order
  // sent.
  for (const std::string& e : rig.Events()) {
    if (e.rfind("command ", 0) != 0 && e.rfind("assigned ", 0) != 0 &&
        e.rfind("announce ", 0) != 0) {
      lines.push_back(e);
    }
  }
  const std::string fullRight = std::to_string(r.Width);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       ring,
                       "window " + s + " 100 200 " + std::to_string(right) + " 455",
                       "shutter " + s + " delay 120",
                       "shutter " + s + " strobe -5",
                       "ringwhilestopped " + s + " 1",
                       "revisionvaluea " + s + " 5",
                       "framelock " + s + " 1 7",
                       "framelock " + s + " 0 0",
                       "hardwaretime " + s + " 0 4242",
                       "lightring-error " + s + " short 40",
                       "lightring-error " + s + " level 256",
                       "window-error " + s + " 1 0 0 " + fullRight + " 10",
                       "window-error " + s + " 1 50 0 49 10",
                       "framelock-error " + s + " short 8",
                   }));
  // Refused commands changed nothing.
  const sFamilySettings& family = rig.Device().Family();
  // The out-of-range level 256 changed no level.
  EXPECT_EQ(family.RingLevels, (std::array<int32_t, 6>{204, 0, 178, 0, 9, 250}));
  ASSERT_EQ(family.RingCodes.size(), r.LEDs);
  // The ring holds one code triple per LED of the revision; the first is 0 1 2, as LightRing
  // builds it.
  EXPECT_EQ(family.RingCodes[0], (std::array<uint8_t, 3>{0, 1, 2}));
  // The refused windows leave the accepted one at left 100.
  EXPECT_EQ(rig.Device().Window().Left, 100);
  // FrameLock(0, 0) cleared the lock, and the short frame-lock command after it did not set it
  // again.
  EXPECT_FALSE(family.FrameLocked);
  EXPECT_TRUE(family.RingWhileStopped);
}

TEST_P(EmulatedFamilyTest, HardwareTimeIsAnsweredInTheReplyLayout) {
  cDeviceRig rig({}, {}, false, Config(GetParam(), true));
  rig.Assign(1.0);
  const Bytes query = HardwareTimeQuery(3, 0xA1B2C3D4);
  // Past 2^32 microseconds, so that the high half counts.
  const double now = 5000.25;
  const uint8_t sequence = rig.Send(now, query);
  const std::vector<Bytes> answers = rig.Answers(sequence);
  ASSERT_EQ(answers.size(), 2u);
  const Bytes& reply = answers[0];
  ASSERT_EQ(reply.size(), 40u);
  // The reply is 40 bytes, echoes the code 3 as a 32-bit word at byte 4, and carries a 64-bit tick
  // count at 8 to 15 and a 32-bit rate at 16.
  EXPECT_EQ(LE16(reply.data()), 67);
  EXPECT_EQ(reply[2], kReplyFlags);
  EXPECT_EQ(reply[3], sequence);
  EXPECT_EQ(LE32(reply.data() + 4), 3u);
  const uint64_t ticks = (uint64_t{LE32(reply.data() + 12)} << 32) | LE32(reply.data() + 8);
  const uint32_t rate = LE32(reply.data() + 16);
  ASSERT_NE(rate, 0u);
  EXPECT_GT(LE32(reply.data() + 12), 0u);
  // Ticks divided by the rate must give the send time exactly.
  EXPECT_DOUBLE_EQ(static_cast<double>(ticks) / rate, now);
  // Bytes 20 to 39 of the query come back unchanged, the pattern and the value included.
  EXPECT_EQ(Bytes(reply.begin() + 20, reply.end()), Bytes(query.begin() + 20, query.end()));
  EXPECT_EQ(answers[1][2], kAckFlags);
}

// One frame in a mode, from a stream started and stopped around it.
Bytes OneFrame(cDeviceRig& rig, double& now, uint16_t mode) {
  // The mode is set while stopped, so the one frame is in that mode.
  rig.Command(now, kCommandVideoType, mode);
  const size_t before = rig.Frames().size();
  rig.Command(now, kCommandStart, 1);
  // A run from now to now is a single tick, at which exactly one frame is due.
  rig.Run(now, now);
  rig.Command(now, kCommandStart, 0);
  // Moving the clock on by 0.1 s puts the next frame's commands clearly after this one.
  now += 0.1;
  const std::vector<Bytes> frames = rig.Frames();
  EXPECT_EQ(frames.size(), before + 1) << std::hex << mode;
  // With no new frame the count check has already failed, and empty bytes are returned.
  return frames.size() > before ? frames.back() : Bytes{};
}

// The window of picture shrunk by d: each pixel the rounded mean of a d x d
// block from the window's corner.
sPicture Shrink(const sPicture& picture, const sBox& window, int d) {
  // The output size is rounded down, so with d = 2 a window 5 pixels wide gives 2 columns and its
  // last column is not used.
  sPicture out = BlankPicture(window.Width() / d, window.Height() / d);
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) {
      int sum = 0;
      // Pixel i of the block lies at column i % d and row i / d from the block's corner.
      for (int i = 0; i < d * d; ++i) {
        sum += picture.At(window.Left + x * d + i % d, window.Top + y * d + i / d);
      }
      out.Pixels[static_cast<size_t>(y * out.Width + x)] =
          static_cast<uint8_t>((sum + d * d / 2) / (d * d));
    }
  }
  return out;
}

sBox HeaderWindow(const Bytes& frame) {
  // The frame header holds left, top, right and bottom as 16-bit little-endian words at bytes 8 to
  // 15.
  return sBox{LE16(frame.data() + 8), LE16(frame.data() + 10), LE16(frame.data() + 12),
              LE16(frame.data() + 14)};
}

void ExpectWindow(const Bytes& frame, const sBox& window) {
  ASSERT_GE(frame.size(), 16u);
  const sBox got = HeaderWindow(frame);
  EXPECT_EQ(got.Left, window.Left);
  EXPECT_EQ(got.Top, window.Top);
  EXPECT_EQ(got.Right, window.Right);
  EXPECT_EQ(got.Bottom, window.Bottom);
}

TEST_P(EmulatedFamilyTest, EveryModeStreamsAtTheSensorSizeAndFollowsTheWindow) {
  const sRevision& r = GetParam();
  // Truth lines are on, so each frame's line can be checked for its marker count.
  cDeviceRig rig({}, {}, true, Config(r, true));
  rig.Assign(1.0);
  double now = 1.0;
  const cScene scene(r.Width, r.Height);
  const sBox sensor{0, 0, r.Width - 1, r.Height - 1};

  std::vector<uint16_t> modes = {kFrameSegments, kFrameGrayscale, kFrameObjects, kFrameMJPEG,
                                 kFrameLabelledObjects};
  if (r.Precision) {
    modes.push_back(kFramePrecision);
  }
  for (const uint16_t mode : modes) {
    SCOPED_TRACE(cEmulatedDevice::ModeName(mode));
    // The counter is read before the frame is sent, so the scene is rendered for the same frame.
    const uint32_t counter = rig.Device().NextFrameCounter();
    const Bytes frame = OneFrame(rig, now, mode);
    ASSERT_GE(frame.size(), 22u);
    EXPECT_EQ(LE16(frame.data()), mode);
    ExpectWindow(frame, sensor);
    sPicture picture;
    scene.Render(counter, picture);
    switch (mode) {
      case kFrameGrayscale:
        ASSERT_EQ(frame.size(), 22u + size_t(r.Width) * size_t(r.Height));
        EXPECT_TRUE(std::equal(frame.begin() + 22, frame.end(), picture.Pixels.begin()));
        break;
      case kFrameMJPEG: {
        std::vector<uint8_t> scan;
        const sPicture shrunk = Shrink(picture, sensor, r.Decimation);
        // The expected scan is the MJPEG encoding of the sensor shrunk by the revision's
        // decimation, and it must equal the frame from byte 37 on.
        ASSERT_TRUE(cMJPEGEncoder::Encode(shrunk, shrunk.Whole(), 1, scan));
        EXPECT_EQ(Bytes(frame.begin() + 37, frame.end()), scan);
        break;
      }
      case kFrameObjects:
      case kFrameLabelledObjects:
        // Every marker of the scene, inside the sensor and apart.
        ASSERT_EQ(frame.size(), 36u + 5 * 20u);
        for (uint32_t i = 0; i < 5; ++i) {
          const uint8_t* record = frame.data() + 36 + 20 * i;
          const uint32_t areaWord = LE32(record + 16);
          if (mode == kFrameObjects) {
            EXPECT_EQ(areaWord, 0u);
          } else {
            // In labelled frames the top byte of the word at 16 is the label, counting from 1, and
            // its low 24 bits repeat the brightness word at 12; plain object frames leave it 0.
            EXPECT_EQ(areaWord >> 24, i + 1);
            EXPECT_EQ(areaWord & 0xFFFFFF, LE32(record + 12));
          }
        }
        break;
      default:
        EXPECT_GT(frame.size(), 37u);
        break;
    }
    // The truth of the frame names every marker.
    ASSERT_FALSE(rig.Truth().empty());
    EXPECT_NE(rig.Truth().back().find(std::string(" ") + cEmulatedDevice::ModeName(mode) + " 5 "),
              std::string::npos)
        << rig.Truth().back();
  }
  if (!r.Precision) {
    rig.Command(now, kCommandVideoType, kFramePrecision);
    // A revision without precision logs the mode it refused as a number and keeps streaming the
    // last mode set, labelled objects.
    EXPECT_EQ(rig.EventsStartingWith("unsupported-mode").back(),
              "unsupported-mode " + SerialOf(r) + " 4098");
    EXPECT_EQ(rig.Device().FrameType(), modes.back());
  }

  // A window: frames carry it and hold its pixels only; MJPEG shrinks it.
  const sBox window{r.Width / 4 + 1, r.Height / 4, r.Width * 3 / 4 + 2, r.Height * 3 / 4 + 5};
  rig.Send(now, Window(1, static_cast<uint16_t>(window.Left), static_cast<uint16_t>(window.Top),
                       static_cast<uint16_t>(window.Right), static_cast<uint16_t>(window.Bottom)));
  uint32_t counter = rig.Device().NextFrameCounter();
  Bytes frame = OneFrame(rig, now, kFrameGrayscale);
  ExpectWindow(frame, window);
  ASSERT_EQ(frame.size(), 22u + size_t(window.Width()) * size_t(window.Height()));
  sPicture picture;
  scene.Render(counter, picture);
  // Every 37th row of the window is compared with the scene's row from the window's left column.
  for (int y = window.Top; y <= window.Bottom; y += 37) {
    const uint8_t* row = frame.data() + 22 + size_t(y - window.Top) * size_t(window.Width());
    EXPECT_TRUE(std::equal(row, row + window.Width(), picture.Row(y) + window.Left)) << y;
  }
  counter = rig.Device().NextFrameCounter();
  frame = OneFrame(rig, now, kFrameMJPEG);
  ExpectWindow(frame, window);
  scene.Render(counter, picture);
  std::vector<uint8_t> scan;
  // MJPEG shrinks only the window, from its own corner.
  const sPicture shrunk = Shrink(picture, window, r.Decimation);
  ASSERT_TRUE(cMJPEGEncoder::Encode(shrunk, shrunk.Whole(), 1, scan));
  EXPECT_EQ(Bytes(frame.begin() + 37, frame.end()), scan);

  // Segments name sensor columns inside the window.
  frame = OneFrame(rig, now, kFrameSegments);
  ExpectWindow(frame, window);
  for (size_t i = 36; i + 1 < frame.size(); i += 2) {
    const uint16_t word = LE16(frame.data() + i);
    // A segment word with the top bit set names a row, checked against top and bottom; any other
    // word names a column, checked against left and right.
    if ((word & 0x8000) != 0) {
      EXPECT_GE(word & 0x7FFF, window.Top);
      EXPECT_LE(word & 0x7FFF, window.Bottom);
    } else {
      EXPECT_GE(word, window.Left);
      EXPECT_LE(word, window.Right);
    }
  }
}

// A window narrower than the decimation leaves no MJPEG picture: the device
// sends nothing rather than a frame of width 0.
TEST(EmulatedFamilyEdgeTest, AnMJPEGWindowNarrowerThanTheDecimationSendsNoFrame) {
  cDeviceRig rig({}, {}, false, Config(kRevisions[0], true));
  rig.Assign(1.0);
  // A window from column 10 to 12 is 3 wide, below revision 29's decimation of 4, so the shrunk
  // picture would have width 3 / 4 = 0.
  rig.Send(1.0, Window(1, 10, 10, 12, 500));
  rig.Command(1.0, kCommandVideoType, kFrameMJPEG);
  rig.Command(1.0, kCommandStart, 1);
  rig.Run(1.0, 1.05);
  EXPECT_TRUE(rig.Frames().empty());
}

// The scene's markers stay inside every family sensor and far apart for a
// whole cycle of their paths.
TEST(EmulatedFamilyEdgeTest, TheSceneFitsEverySensor) {
  for (const sRevision& r : kRevisions) {
    SCOPED_TRACE(int(r.Revision));
    const cScene scene(r.Width, r.Height);
    // Every seventh frame up to 3000 is sampled.
    for (uint32_t frame = 0; frame < 3000; frame += 7) {
      const std::vector<sMarker> markers = scene.Markers(frame);
      for (size_t i = 0; i < markers.size(); ++i) {
        const sMarker& m = markers[i];
        // Each marker's disc must stay more than 2 pixels inside the top and left edges and 3
        // inside the right and bottom ones.
        ASSERT_GT(m.X - m.Radius, 2.0);
        ASSERT_GT(m.Y - m.Radius, 2.0);
        ASSERT_LT(m.X + m.Radius, r.Width - 3.0);
        ASSERT_LT(m.Y + m.Radius, r.Height - 3.0);
        for (size_t j = i + 1; j < markers.size(); ++j) {
          // Marker centres must stay more than 100 pixels apart.
          ASSERT_GT(std::hypot(m.X - markers[j].X, m.Y - markers[j].Y), 100.0);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Revisions, EmulatedFamilyTest, ::testing::ValuesIn(kRevisions),
                         [](const auto& info) {
                           // Cases are named by revision, for example Revision29.
                           return "Revision" + std::to_string(info.param.Revision);
                         });

}  // namespace
}  // namespace EmulatorTesting
