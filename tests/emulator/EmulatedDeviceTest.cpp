// One emulated revision 11 device in-process, driven by datagrams as a host
// sends them and by the clock the test moves: the bring-up dialogue, status
// replies, settings, the paced stream in every mode, ground truth and the
// fragment faults.
#include "network/EmulatedDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceRig.h"
#include "network/FramePayloads.h"
#include "network/Scene.h"
#include "network/Sha256.h"
#include "support/ScratchDirectory.h"

namespace DeviceEmulator {
namespace {

using Bytes = std::vector<uint8_t>;
using CameraLibrary::Testing::cScratchDirectory;
using EmulatorTesting::cDeviceRig;
using EmulatorTesting::cHostReassembly;
using EmulatorTesting::FloatAt;
using EmulatorTesting::FloatCode;
using EmulatorTesting::HostUpload;
using EmulatorTesting::Image;
using EmulatorTesting::kHostPort;
using EmulatorTesting::kSerial;
using EmulatorTesting::LE16;
using EmulatorTesting::LE32;
using EmulatorTesting::ReadFragmentWord;

// Two images are written to the rig's image directory under the revision 11 names, so each upload
// below is compared byte by byte with the file of its kind.
TEST(EmulatedDeviceTest, UploadsAreAcknowledgedCheckedAndPrinted) {
  cScratchDirectory images("emulator-images");
  const Bytes firmware = Image(3000, 1);
  const Bytes fpga = Image(5000, 2);
  images.Write("F11.img", firmware);
  images.Write("R11.img", fpga);
  sStreamOptions stream;
  stream.ImageDirectory = images.Path();
  cDeviceRig rig({}, stream);
  rig.Assign(1.0);

  rig.Upload(1.0, eUploadKind::Firmware, firmware);
  Bytes wrong = fpga;
  // Flipping the top bit of byte 17 makes the first difference from the FPGA file sit at offset
  // 17, which is the number the upload-differs line reports; the image is still taken, as the last
  // expected line shows.
  wrong[17] ^= 0x80;
  rig.Upload(1.0, eUploadKind::FPGA, wrong);
  // Five datagrams each (begin, chunks, end), every one acknowledged alone.
  for (uint8_t sequence = 2; sequence < 2 + 5 + 6; ++sequence) {
    // Each upload datagram gets exactly one answer, and it carries the acknowledgement flags.
    const auto answers = rig.Answers(sequence);
    ASSERT_EQ(answers.size(), 1u) << int(sequence);
    EXPECT_EQ(answers[0][2], kAckFlags);
  }
  // The firmware matches its file and logs only its hash; the changed FPGA image logs the offset
  // of its first difference first, then its size and hash.
  const std::vector<std::string> lines = rig.EventsStartingWith("upload");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "upload EMU-11 firmware 3000 " + cSha256::HexOf(firmware.data(), 3000),
                       "upload-differs EMU-11 fpga 5000 17",
                       "upload EMU-11 fpga 5000 " + cSha256::HexOf(wrong.data(), 5000)}));
}

TEST(EmulatedDeviceTest, StatusRepliesComeBeforeTheAcknowledgementAndTellTheState) {
  cDeviceRig rig;
  rig.Assign(1.0);
  // A 32-byte status command gets two answers: the status reply first, then the acknowledgement.
  uint8_t sequence = rig.Send(1.0, EmulatorTesting::Datagram(kCommandStatus, 0, 32));
  auto answers = rig.Answers(sequence);
  ASSERT_EQ(answers.size(), 2u);
  // Before any upload or stream the reply is all zero apart from the echoed command code and
  // sequence, the flags, revision 11 at byte 25 and a 16-bit word at bytes 26 to 27.
  Bytes expected(32, 0);
  expected[0] = 28;
  expected[2] = 0xA0;
  expected[3] = sequence;
  expected[25] = 11;
  PutLE16(expected.data() + 26, 0x1005);
  EXPECT_EQ(answers[0], expected);
  // The acknowledgement is 8 bytes: the same command code and sequence with the acknowledgement
  // flags.
  EXPECT_EQ(answers[1], (Bytes{28, 0, 0x28, sequence, 0, 0, 0, 0}));

  const Bytes firmware = Image(100, 3);
  const Bytes fpga = Image(2000, 4);
  rig.Upload(1.0, eUploadKind::Firmware, firmware);
  rig.Upload(1.0, eUploadKind::FPGA, fpga);
  rig.Command(1.0, kCommandVideoType, kFrameGrayscale);
  rig.Command(1.0, kCommandFrameRate, FloatCode(100));
  rig.Command(1.0, kCommandStart, 1);
  // At 100 frames per second frames are 10 ms apart, so running to 1.025 gives the three frames
  // the status count below must report.
  rig.Run(1.0, 1.025);  // frames at 1.00, 1.01, 1.02
  sequence = rig.Send(1.03, EmulatorTesting::Datagram(kCommandStatus, 0, 32));
  answers = rig.Answers(sequence);
  ASSERT_EQ(answers.size(), 2u);
  const Bytes& reply = answers[0];
  // After the uploads, bytes 8 to 15 of the reply hold the first 8 bytes of the firmware image and
  // bytes 16 to 23 the first 8 of the FPGA image.
  EXPECT_TRUE(std::equal(reply.begin() + 8, reply.begin() + 16, firmware.begin()));
  EXPECT_TRUE(std::equal(reply.begin() + 16, reply.begin() + 24, fpga.begin()));
  EXPECT_EQ(reply[24], 0x07);
  // The word at 26 now reads 0x1001, the same word grayscale frames open with below, and the
  // 32-bit count at 28 is the three frames sent.
  EXPECT_EQ(LE16(reply.data() + 26), 0x1001);
  EXPECT_EQ(LE32(reply.data() + 28), 3u);
}

// Frames of one mode in the reassembled stream, as the builders make them
// for the scene's picture of each frame.
TEST(EmulatedDeviceTest, SettingsShapeTheStreamAndModeChangesAreAnnounced) {
  cDeviceRig rig;
  rig.Assign(1.0);
  rig.Command(1.0, kCommandThreshold, 220);
  rig.Command(1.0, kCommandVideoType, kFrameSegments);
  rig.Command(1.0, kCommandFrameRate, FloatCode(50));
  // The settings are given at 1.0 but the stream starts at 2.0, so the first frame is due at
  // exactly 2 s.
  rig.Command(2.0, kCommandStart, 1);
  rig.Run(2.0, 2.101);  // frames at 2.00, 2.02, ... 2.10
  EXPECT_EQ(rig.EventsStartingWith("streaming"),
            std::vector<std::string>{"streaming EMU-11 segments"});

  std::vector<Bytes> frames = rig.Frames();
  // At 50 frames per second, from 2.00 to 2.10 inclusive there are six frames, 20 ms apart.
  ASSERT_EQ(frames.size(), 6u);
  const cScene scene(832, 832);
  uint64_t lastTime = 0;
  for (uint32_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& frame = frames[i];
    // The frame counter at byte 20 starts at 0 with the stream.
    EXPECT_EQ(LE32(frame.data() + 20), i);
    // The 64-bit send time is read from two little-endian halves at 24 and 28; frame i is due at
    // 2e6 + i * 20000 microseconds, and the 1000.5 tolerance allows it one 1 ms tick late.
    const uint64_t time = LE32(frame.data() + 24) | (uint64_t{LE32(frame.data() + 28)} << 32);
    // Sent at the tick it is due, or the next one.
    EXPECT_NEAR(static_cast<double>(time), 2e6 + i * 20000.0, 1000.5);
    EXPECT_GT(time, lastTime);
    lastTime = time;
    sPicture picture;
    scene.Render(i, picture);
    sFrameHeader header;
    // The emulated sensor is 832 by 832, so the whole sensor is the window the builder is given.
    header.Window = sBox{0, 0, 831, 831};
    const Bytes built = BuildSegmentFrame(header, picture, 220);
    // Only the window bytes 8 to 15 and the body from byte 36 are compared; the counter and time
    // fields differ from the builder's header.
    EXPECT_EQ(Bytes(frame.begin() + 8, frame.begin() + 16),
              Bytes(built.begin() + 8, built.begin() + 16));
    EXPECT_EQ(Bytes(frame.begin() + 36, frame.end()), Bytes(built.begin() + 36, built.end()));
  }

  // Grayscale from the next frame on.
  rig.Command(2.105, kCommandVideoType, kFrameGrayscale);
  rig.Run(2.106, 2.13);
  EXPECT_EQ(rig.EventsStartingWith("streaming").back(), "streaming EMU-11 grayscale");
  frames = rig.Frames();
  ASSERT_EQ(frames.size(), 7u);
  // A grayscale frame is a 22-byte header followed by one byte per pixel: 22 + 832 * 832 bytes.
  ASSERT_EQ(frames.back().size(), 22u + 832u * 832u);
  EXPECT_EQ(LE16(frames.back().data()), 0x1001);
  sPicture picture;
  // The counter keeps running across the mode change, so the seventh frame is rendered from scene
  // frame 6.
  scene.Render(6, picture);
  EXPECT_TRUE(std::equal(frames.back().begin() + 22, frames.back().end(), picture.Pixels.begin()));

  // Stopped: no more frames.
  rig.Command(2.14, kCommandStart, 0);
  // Counting datagrams rather than reassembled frames also catches a stray fragment sent after the
  // stop.
  const size_t before = rig.FrameDatagrams().size();
  rig.Run(2.14, 2.5);
  EXPECT_EQ(rig.FrameDatagrams().size(), before);
  EXPECT_EQ(rig.EventsStartingWith("stopped"), std::vector<std::string>{"stopped EMU-11"});
}

struct sPaceCase {
  const char* Name;
  sStreamOptions Stream;
  size_t Least;
  size_t Most;
};

// Each case gives stream options and the inclusive range of frames expected in one second at a
// programmed rate of 50.
class EmulatedDevicePaceTest : public ::testing::TestWithParam<sPaceCase> {};

TEST_P(EmulatedDevicePaceTest, FramesFollowTheRateForOneSecond) {
  cDeviceRig rig({}, GetParam().Stream);
  rig.Assign(0.5);
  rig.Command(0.5, kCommandFrameRate, FloatCode(50));
  rig.Command(1.0, kCommandStart, 1);
  // Running from 1.0 to 1.999 covers one second of ticks; at 50 per second that is the frames at
  // 1.00, 1.02 and so on up to 1.98: 50.
  rig.Run(1.0, 1.999);
  const size_t frames = rig.Frames().size();
  EXPECT_GE(frames, GetParam().Least);
  EXPECT_LE(frames, GetParam().Most);
}

INSTANTIATE_TEST_SUITE_P(Rates, EmulatedDevicePaceTest,
                         ::testing::Values(sPaceCase{"AsProgrammed", {}, 50, 50},
                                           sPaceCase{"Overridden", {"", false, 200, 1}, 200, 200},
                                           // One frame per tick, whatever the rate.
                                           sPaceCase{"MaxRate", {"", true, 0, 1}, 1000, 1000}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(EmulatedDeviceTest, TruthLinesHoldExactlyTheValuesOfTheObjectRecords) {
  // The third rig argument makes the device write one ground-truth line per frame.
  cDeviceRig rig({}, {}, true);
  rig.Assign(1.0);
  rig.Command(1.0, kCommandStart, 1);
  rig.Run(1.0, 1.055);  // 100 frames per second by default: 6 frames
  const std::vector<Bytes> frames = rig.Frames();
  ASSERT_EQ(frames.size(), 6u);
  ASSERT_EQ(rig.Truth().size(), frames.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    const Bytes& frame = frames[f];
    std::istringstream line(rig.Truth()[f]);
    std::string serial, mode;
    uint32_t counter = 0;
    size_t count = 0;
    // A truth line reads: serial, frame counter, mode name, object count, then four values per
    // object.
    line >> serial >> counter >> mode >> count;
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(counter, LE32(frame.data() + 20));
    EXPECT_EQ(mode, "objects");
    // An object frame is a 36-byte header plus one 20-byte record per object; the scene has five
    // markers.
    ASSERT_EQ(frame.size(), 36 + 20 * count);
    ASSERT_EQ(count, 5u);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* record = frame.data() + 36 + 20 * i;
      std::string x, y, roundness;
      int64_t brightness = 0;
      line >> x >> y >> roundness >> brightness;
      // Parsing the printed text with strtof must give exactly the float in the record, so the
      // line has to carry enough digits to round-trip; x, y and roundness sit at record offsets 0,
      // 4 and 8.
      EXPECT_EQ(std::strtof(x.c_str(), nullptr), FloatAt(record));
      EXPECT_EQ(std::strtof(y.c_str(), nullptr), FloatAt(record + 4));
      EXPECT_EQ(std::strtof(roundness.c_str(), nullptr), FloatAt(record + 8));
      // Brightness is the signed 32-bit word at offset 12.
      EXPECT_EQ(brightness, static_cast<int32_t>(LE32(record + 12)));
      EXPECT_GT(brightness, 254);
    }
  }
}

struct sFaultCase {
  const char* Name;
  sFragmentFaults Faults;
  uint16_t FrameType;
  // Checks the datagrams of the first two frames.
  void (*Check)(const std::vector<Bytes>& datagrams, const std::vector<sOutgoing*>& sent);
};

class EmulatedDeviceFaultTest : public ::testing::TestWithParam<sFaultCase> {};

// Each case sets one fragment fault to a share of 1, so it hits every fragment, and checks what
// the first two frames became.
TEST_P(EmulatedDeviceFaultTest, EveryFragmentOrFrameIsHit) {
  sFaults faults;
  faults.Fragments = GetParam().Faults;
  cDeviceRig rig(faults);
  rig.Assign(1.0);
  rig.Command(1.0, kCommandVideoType, GetParam().FrameType);
  rig.Command(1.0, kCommandFrameRate, FloatCode(100));
  rig.Command(1.0, kCommandStart, 1);
  rig.Run(1.0, 1.015);  // two frames
  std::vector<sOutgoing*> sent;
  for (sOutgoing& d : rig.Sent()) {
    // Device datagrams to the host port whose first word is at least 0x1000 are taken to be frame
    // datagrams; the Delay case checks their send times.
    if (d.DestinationPort == kHostPort && LE16(d.Payload.data()) >= 0x1000) {
      sent.push_back(&d);
    }
  }
  GetParam().Check(rig.FrameDatagrams(), sent);
}

// The number of fragments one 832 by 832 grayscale frame is split into.
constexpr size_t kGrayscaleFragments = 478;

INSTANTIATE_TEST_SUITE_P(
    Faults, EmulatedDeviceFaultTest,
    ::testing::Values(
        sFaultCase{"Drop",
                   {.Drop = 1},
                   kFrameObjects,
                   [](const auto& datagrams, const auto&) { EXPECT_TRUE(datagrams.empty()); }},
        sFaultCase{"Duplicate",
                   {.Duplicate = 1},
                   kFrameGrayscale,
                   [](const auto& datagrams, const auto&) {
                     // Two grayscale frames sent twice over: 4 * 478 datagrams, with each copy
                     // directly behind its original and the fragment index counting up per pair.
                     ASSERT_EQ(datagrams.size(), 4 * kGrayscaleFragments);
                     for (size_t i = 0; i < datagrams.size(); i += 2) {
                       ASSERT_EQ(datagrams[i], datagrams[i + 1]);
                       ASSERT_EQ(ReadFragmentWord(datagrams[i]).Index,
                                 (i / 2) % kGrayscaleFragments);
                     }
                   }},
        sFaultCase{"Reorder",
                   {.Reorder = 1},
                   kFrameGrayscale,
                   [](const auto& datagrams, const auto&) {
                     // 478 is even, so every fragment has a partner and the count is unchanged:
                     // index 0 goes out as 1, 1 as 0, and so on.
                     ASSERT_EQ(datagrams.size(), 2 * kGrayscaleFragments);
                     // Each pair goes out swapped.
                     for (size_t i = 0; i < datagrams.size(); ++i) {
                       const size_t index = i % kGrayscaleFragments;
                       ASSERT_EQ(ReadFragmentWord(datagrams[i]).Index, index ^ 1) << i;
                     }
                   }},
        sFaultCase{"Delay",
                   {.Delay = 1, .DelaySeconds = 0.25},
                   kFrameObjects,
                   [](const auto&, const auto& sent) {
                     // An object frame here is one datagram, so the frames due at 1.00 and 1.01
                     // become two datagrams held back by 0.25 s each.
                     ASSERT_EQ(sent.size(), 2u);
                     EXPECT_NEAR(sent[0]->SendAt, 1.25, 1e-9);
                     EXPECT_NEAR(sent[1]->SendAt, 1.26, 1e-9);
                   }},
        sFaultCase{"Truncate",
                   {.Truncate = 1},
                   kFrameSegments,
                   [](const auto& datagrams, const auto&) {
                     ASSERT_FALSE(datagrams.empty());
                     cHostReassembly host;
                     for (const Bytes& d : datagrams) {
                       // Every fragment is cut to between 4 and 35 bytes, shorter than the 36-byte
                       // frame header, so the host reassembles nothing.
                       EXPECT_GE(d.size(), 4u);
                       EXPECT_LT(d.size(), 36u);
                       host.Add(d);
                     }
                     EXPECT_TRUE(host.Frames().empty());
                   }},
        sFaultCase{"CorruptWindow",
                   {.CorruptWindow = 1},
                   kFrameObjects,
                   [](const auto& datagrams, const auto&) {
                     ASSERT_EQ(datagrams.size(), 2u);
                     // Left past right, then bottom below the sensor.
                     EXPECT_EQ(Bytes(datagrams[0].begin() + 8, datagrams[0].begin() + 16),
                               (Bytes{0x40, 3, 0, 0, 0x3F, 3, 0x3F, 3}));
                     EXPECT_EQ(Bytes(datagrams[1].begin() + 8, datagrams[1].begin() + 16),
                               (Bytes{0, 0, 0, 0, 0x3F, 3, 0x40, 3}));
                   }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(EmulatedDeviceTest, APartialShareHitsAboutThatShareOfFragments) {
  sFaults faults;
  faults.Fragments.Drop = 0.05;
  sStreamOptions stream;
  // At maximum rate a frame goes out on every 1 ms tick.
  stream.MaxRate = true;
  cDeviceRig rig(faults, stream);
  rig.Assign(1.0);
  rig.Command(1.0, kCommandStart, 1);
  // Five seconds of 1 ms ticks with one-fragment object frames: 5000 chances for the drop, each
  // taken with probability 0.05.
  rig.Run(1.0, 5.999);  // 5000 one-fragment object frames
  const double delivered = static_cast<double>(rig.Frames().size());
  // Delivered frames should be about 95% of 5000; the 0.015 tolerance is 75 frames either way.
  EXPECT_NEAR(delivered / 5000, 0.95, 0.015);
}

TEST(EmulatedDeviceTest, ARestartStopsTheStreamAndForgetsTheUploads) {
  cDeviceRig rig;
  rig.Assign(1.0);
  rig.Upload(1.0, eUploadKind::Firmware, Image(10, 1));
  rig.Command(1.0, kCommandStart, 1);
  // A 24-byte reset datagram that names this device's serial from byte 8, copied without its
  // terminator.
  Bytes reset = EmulatorTesting::Datagram(kTypeReset, kCodeDeviceReset, 24);
  std::memcpy(reset.data() + 8, kSerial, sizeof(kSerial) - 1);
  rig.Send(1.5, reset);
  const size_t frames = rig.FrameDatagrams().size();
  rig.Run(1.5, 2.0);
  // No frame datagram is sent after the reset, even though the stream had been started.
  EXPECT_EQ(rig.FrameDatagrams().size(), frames);
  EXPECT_FALSE(rig.Device().Streaming());
  rig.Assign(2.0);
  const uint8_t sequence = rig.Send(2.0, EmulatorTesting::Datagram(kCommandStatus, 0, 32));
  // Byte 24 of the status reply, 0x07 after uploads and streaming in the status test, reads 0 once
  // the uploads are forgotten.
  EXPECT_EQ(rig.Answers(sequence).at(0)[24], 0);
}

TEST(EmulatedDeviceTest, LateCopiesOfCommandsAreAcknowledgedButCarriedOutOnce) {
  cDeviceRig rig;
  rig.Assign(0.5);
  // The second threshold command carries a later sequence number, so when the first one's sequence
  // arrives again it counts as a late copy.
  const uint8_t first = rig.Command(1.0, kCommandThreshold, 220);
  rig.Command(1.0, kCommandThreshold, 230);
  const size_t answersBefore = rig.ToHost(false).size();
  rig.Repeat(1.0, kCommandThreshold, 220, first);  // overtaken on the way

  // The late copy is not carried out, so the later value 230 stays.
  EXPECT_EQ(rig.Device().Threshold(), 230);
  EXPECT_EQ(rig.EventsStartingWith("command ").size(), 2u);
  EXPECT_EQ(rig.EventsStartingWith("repeat ").size(), 1u);
  const std::vector<const sOutgoing*> answers = rig.ToHost(false);
  // The copy still gets one acknowledgement, which echoes the first command's sequence.
  ASSERT_EQ(answers.size(), answersBefore + 1);
  EXPECT_EQ(answers.back()->Payload[2], kAckFlags);
  EXPECT_EQ(answers.back()->Payload[3], first);

  // After a power cycle the host starts its numbering again.
  rig.Device().Restart(1.5, "test");
  rig.Assign(2.0);
  rig.Repeat(2.0, kCommandThreshold, 220, first);
  // After the restart and a new assignment the same sequence number is new again, so the command
  // is carried out this time.
  EXPECT_EQ(rig.Device().Threshold(), 220);
}

// The link's faults at full share, one datagram after another.
TEST(EmulatedDeviceTest, LinkFaultsDropDuplicateAndReorder) {
  // Sends the items through a link with the given faults at time 0, then releases everything still
  // held at time 1.0.
  auto pass = [](const sLinkFaults& faults, std::vector<int> items) {
    cLinkFaults<int> link(faults, 1);
    std::vector<int> out;
    for (int item : items) {
      link.Pass(0, item, out);
    }
    link.Release(1.0, out);
    return out;
  };
  // The three fields are the drop, duplicate and reorder shares, in that order, as the cases show.
  EXPECT_EQ(pass(sLinkFaults{1, 0, 0}, {1, 2}), (std::vector<int>{}));
  EXPECT_EQ(pass(sLinkFaults{0, 1, 0}, {1, 2}), (std::vector<int>{1, 1, 2, 2}));
  // Each held datagram goes right behind the next; the last waits its hold.
  EXPECT_EQ(pass(sLinkFaults{0, 0, 1}, {1, 2, 3}), (std::vector<int>{2, 1, 3}));
  // With no faults the items pass unchanged and in order.
  EXPECT_EQ(pass(sLinkFaults{}, {1, 2}), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace DeviceEmulator
