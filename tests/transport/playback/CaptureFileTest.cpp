// Capture files: what is written reads back the same, damaged files and
// malformed packets are refused or cut short without harm, and a replay of
// garbage datagrams through a real camera ends cleanly.
#include "cameralibrary/transport/playback/CaptureFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"
#include "cameralibrary/transport/playback/InputPlayback.h"
#include "support/Eventually.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kDevice = 0x0A0A0A0Au;  // 10.10.10.10
constexpr uint32_t kHost = 0x0100A8C0u;    // 192.168.0.1
// The host port the device datagrams are addressed to; it reappears in the camera location checked
// below.
constexpr uint16_t kHostPort = 13100;
// Sizes of the pcap global header and of each record header, used to work out where every record
// ends.
constexpr size_t kPcapFileHeaderBytes = 24;
constexpr size_t kPcapRecordHeaderBytes = 16;

// A revision 11 device's announcement, as the device sends it.
std::vector<uint8_t> Announcement(const std::string& serial) {
  // The datagram is zero-filled to the discovery size, then the type, response flag, announce
  // code, serial and revision are written at their offsets.
  std::vector<uint8_t> bytes(kDiscoveryDatagramBytes, 0);
  bytes[0] = kPacketTypeDiscovery;
  bytes[2] = kFlagResponse;
  bytes[4] = kDiscoveryCodeAnnounce;
  std::copy(serial.begin(), serial.end(), bytes.begin() + kSerialOffset);
  bytes[kAnnounceRevisionOffset] = 11;
  return bytes;
}

// Data points into the caller's vector, so that vector must live until the datagram has been
// written.
sObservedDatagram FromDevice(const std::vector<uint8_t>& data, int64_t time) {
  sObservedDatagram datagram;
  datagram.TimeMicroseconds = time;
  datagram.Source = {kDevice, kDevicePort};
  datagram.Destination = {kHost, kHostPort};
  datagram.Data = data.data();
  datagram.Length = static_cast<int32_t>(data.size());
  return datagram;
}

class CaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mDirectory.Made());
    mPath = mDirectory.File("capture.pcap");
  }

  // Writes the announcement and then the datagrams, 1 ms apart.
  void WriteCapture(const std::vector<std::vector<uint8_t>>& datagrams) {
    cCaptureWriter writer;
    std::string error;
    // An ASSERT in this helper leaves only the helper, not the test.
    ASSERT_TRUE(writer.Open(mPath, error)) << error;
    const std::vector<uint8_t> announcement = Announcement("M777");
    sObservedDatagram announce = FromDevice(announcement, 1'000'000);
    announce.Destination = {kLimitedBroadcast, kDevicePort};
    ASSERT_TRUE(writer.Write(announce));
    // The announcement is at 1,000,000 µs, and datagram k (counting from 1) is at 1,000,000 +
    // 1000·k µs.
    int64_t time = 1'000'000;
    for (const auto& data : datagrams) {
      time += 1000;
      ASSERT_TRUE(writer.Write(FromDevice(data, time)));
    }
  }

  Testing::cScratchDirectory mDirectory{"capture-file"};
  std::string mPath;
};

TEST_F(CaptureFileTest, WhatIsWrittenReadsBackTheSame) {
  cCaptureWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(mPath, error)) << error;
  const std::vector<uint8_t> empty;
  const std::vector<uint8_t> small = {1, 2, 3};
  // 65507 bytes is the largest UDP payload an IPv4 packet can carry (65535 minus 20 and 8 header
  // bytes); one byte more is refused.
  const std::vector<uint8_t> largest(65507, 0xA5);
  const std::vector<uint8_t> tooLarge(65508, 0);
  ASSERT_TRUE(writer.Write(FromDevice(empty, 1'700'000'000'123'456)));
  sObservedDatagram command = FromDevice(small, 1'700'000'000'999'999);
  command.Direction = sObservedDatagram::eDirection::HostToDevice;
  // A command goes from host to device, so its addresses are swapped as well as its direction set.
  std::swap(command.Source, command.Destination);
  ASSERT_TRUE(writer.Write(command));
  ASSERT_TRUE(writer.Write(FromDevice(largest, 1'700'000'001'000'000)));
  EXPECT_FALSE(writer.Write(FromDevice(tooLarge, 1'700'000'002'000'000)));
  writer.Close();
  EXPECT_FALSE(writer.Write(FromDevice(small, 0))) << "closed";

  std::vector<sCapturedDatagram> read;
  uint64_t skipped = 0;
  ASSERT_TRUE(ReadCapture(mPath, read, skipped, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(skipped, 0u);
  // Three records, because the refused datagram was never written.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].TimeMicroseconds, 1'700'000'000'123'456);
  EXPECT_TRUE(read[0].Data.empty());
  EXPECT_EQ(read[1].TimeMicroseconds, 1'700'000'000'999'999);
  EXPECT_EQ(read[1].Source, (sSocketAddress{kHost, kHostPort}));
  EXPECT_EQ(read[1].Destination, (sSocketAddress{kDevice, kDevicePort}));
  EXPECT_EQ(read[1].Data, small);
  EXPECT_EQ(read[2].Data, largest);
}

TEST(CaptureParseTest, OnlyWholeUnfragmentedIPv4UDPPacketsAreTaken) {
  // 20-byte IPv4 header, 8-byte UDP header, 4 payload bytes.
  const std::vector<uint8_t> good = {0x45, 0,    0, 32, 0, 0,  0, 0, 64, 17,   0,
                                     0,    10,   0, 0,  1, 10, 0, 0, 2,  0x32, 0xD5,
                                     0x33, 0x2C, 0, 12, 0, 0,  9, 8, 7,  6};
  struct sCase {
    const char* Name;
    size_t Offset;
    uint8_t Value;
    size_t Length;  // bytes stored
    bool Taken;
  };
  // Byte 0 holds the version and the header length in 32-bit words: 0x44 gives 16 bytes, and 0x4F
  // gives 60, more than the 32 stored. Byte 3 is the total length's low byte, byte 9 the protocol
  // (6 is TCP), bytes 6–7 the fragment flags and offset, and byte 25 the UDP length's low byte,
  // which is 12 here.
  const sCase cases[] = {
      {"whole", 0, 0x45, 32, true},
      {"link padding after the packet", 0, 0x45, 40, true},
      {"not version 4", 0, 0x65, 32, false},
      {"header shorter than 20 bytes", 0, 0x44, 32, false},
      {"header longer than the packet", 0, 0x4F, 32, false},
      {"total length beyond the stored bytes", 3, 33, 32, false},
      {"total length shorter than the headers", 3, 27, 32, false},
      {"cut short", 0, 0x45, 31, false},
      {"not UDP", 9, 6, 32, false},
      {"a fragment (more fragments)", 6, 0x20, 32, false},
      {"a fragment (offset)", 7, 0x01, 32, false},
      {"UDP length beyond the packet", 25, 13, 32, false},
      {"UDP length shorter than its header", 25, 7, 32, false},
      {"no bytes", 0, 0x45, 0, false},
  };
  for (const sCase& c : cases) {
    std::vector<uint8_t> packet = good;
    // A Length of 40 appends 8 zero bytes after the packet; a shorter Length keeps 32 bytes in the
    // vector but passes fewer to the parser.
    packet.resize(std::max<size_t>(c.Length, packet.size()), 0);
    packet[c.Offset] = c.Value;
    sCapturedDatagram datagram;
    EXPECT_EQ(ParseIPv4UDP(packet.data(), c.Length, 5, datagram), c.Taken) << c.Name;
    if (c.Taken) {
      EXPECT_EQ(datagram.Data, (std::vector<uint8_t>{9, 8, 7, 6})) << c.Name;
      // Ports come from the UDP header: 13013 is the source and 13100 the destination.
      EXPECT_EQ(datagram.Source.Port, 13013) << c.Name;
      EXPECT_EQ(datagram.Destination.Port, 13100) << c.Name;
    }
  }
}

// A file cut anywhere gives the records before the cut (and says it was cut)
// or, cut within its file header, no capture at all.
TEST_F(CaptureFileTest, ACutFileGivesTheRecordsBeforeTheCut) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (int i = 0; i < 5; ++i) {
    // Five datagrams of 100 to 104 bytes, each filled with its index.
    datagrams.emplace_back(100 + i, static_cast<uint8_t>(i));
  }
  WriteCapture(datagrams);
  const auto size = std::filesystem::file_size(mPath);
  std::ifstream in(mPath, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(whole.size(), size);
  // Record starts: after the file header, each record header plus packet.
  std::vector<size_t> recordEnds;
  size_t offset = kPcapFileHeaderBytes;
  // Each record is a 16-byte header, 28 bytes of IPv4 and UDP headers, and the payload; the first
  // is the announcement, and the 100-byte datagram's record adds 144 bytes.
  recordEnds.push_back(offset += kPcapRecordHeaderBytes + 28 + kDiscoveryDatagramBytes);
  for (const auto& data : datagrams) {
    recordEnds.push_back(offset += kPcapRecordHeaderBytes + 28 + data.size());
  }
  ASSERT_EQ(offset, size);

  const std::string cutPath = mDirectory.File("cut.pcap");
  // Every cut length is tried, from an empty file up to one byte short of the whole.
  for (size_t cut = 0; cut < size; ++cut) {
    {
      std::ofstream out(cutPath, std::ios::binary | std::ios::trunc);
      out.write(whole.data(), static_cast<std::streamsize>(cut));
    }
    std::vector<sCapturedDatagram> read;
    uint64_t skipped = 0;
    std::string error;
    const bool opened = ReadCapture(cutPath, read, skipped, error);
    if (cut < kPcapFileHeaderBytes) {
      EXPECT_FALSE(opened) << "cut at " << cut;
      continue;
    }
    ASSERT_TRUE(opened) << "cut at " << cut << ": " << error;
    // upper_bound counts the record ends at or before the cut, which is how many records survive
    // whole.
    const size_t whole_records = static_cast<size_t>(
        std::upper_bound(recordEnds.begin(), recordEnds.end(), cut) - recordEnds.begin());
    EXPECT_EQ(read.size(), whole_records) << "cut at " << cut;
    const bool atBoundary =
        cut == kPcapFileHeaderBytes ||
        std::find(recordEnds.begin(), recordEnds.end(), cut) != recordEnds.end();
    // A cut exactly at the end of the file header or of a record reads as a clean file; any other
    // cut must report an error along with the records.
    EXPECT_EQ(error.empty(), atBoundary) << "cut at " << cut << ": " << error;
  }
}

TEST_F(CaptureFileTest, FilesThatAreNoCaptureAreRefused) {
  std::string error;
  std::vector<sCapturedDatagram> read;
  uint64_t skipped = 0;
  EXPECT_FALSE(ReadCapture(mDirectory.File("missing.pcap"), read, skipped, error));
  EXPECT_NE(error, "");
  {
    std::ofstream out(mPath, std::ios::binary);
    // The text is longer than the 24-byte file header, so it is refused for its content rather
    // than its length.
    out << "this is not a capture, just some text that is long enough";
  }
  EXPECT_FALSE(ReadCapture(mPath, read, skipped, error));

  // A capture without an announcement holds no device to replay.
  cCaptureWriter writer;
  // Written directly rather than through WriteCapture, so no announcement precedes the datagram.
  ASSERT_TRUE(writer.Open(mPath, error)) << error;
  const std::vector<uint8_t> data(64, 1);
  ASSERT_TRUE(writer.Write(FromDevice(data, 1)));
  writer.Close();
  cInputManagerPlayback playback(true);
  std::string warning;
  EXPECT_FALSE(playback.Load(mPath, error, warning));
  EXPECT_NE(error.find("no device announcement"), std::string::npos) << error;
}

// Garbage in frame datagram types and lengths, and cut fragments, replayed
// through a real revision 11 camera: the replay ends and nothing breaks.
TEST_F(CaptureFileTest, AReplayOfGarbageDatagramsEndsCleanly) {
  // A fixed seed makes the garbage the same on every run, so any failure repeats.
  std::mt19937 random(20261213);
  std::vector<std::vector<uint8_t>> datagrams;
  const uint16_t types[] = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005,
                            0x1006, 0x1015, 0x0001, 0x0013, 0x00FF};
  for (int i = 0; i < 4000; ++i) {
    // Lengths run from 0 to 1499 bytes of random content.
    std::vector<uint8_t> data(random() % 1500);
    for (auto& byte : data) {
      byte = static_cast<uint8_t>(random());
    }
    // The first two bytes become a type from the list, in little-endian order; datagrams shorter
    // than that stay wholly random.
    if (data.size() >= 2) {
      const uint16_t type = types[random() % std::size(types)];
      data[0] = static_cast<uint8_t>(type);
      data[1] = static_cast<uint8_t>(type >> 8);
    }
    datagrams.push_back(std::move(data));
  }
  WriteCapture(datagrams);

  cInputManagerPlayback playback(true);
  std::string error;
  std::string warning;
  ASSERT_TRUE(playback.Load(mPath, error, warning)) << error;
  // The announcement gives the single input that is replayed.
  ASSERT_EQ(playback.InputCount(), 1);
  DeviceKind kind;
  playback.InputKind(0, kind);
  EXPECT_GT(kind.Kind, 0);
  CameraManager manager(cCameraLibraryStartupSettings(), {&playback}, BuiltInRevisionFactory());
  manager.Start();
  std::shared_ptr<Camera> camera;
  ASSERT_TRUE(Testing::Eventually(
      [&] {
        for (const auto& c : manager.Cameras()) {
          if (c->IsInitialized()) {
            camera = c;
          }
        }
        return camera != nullptr;
      },
      10s));
  EXPECT_EQ(camera->SerialText(), "M777");
  // The location combines the device address, the host port from the capture and the serial.
  EXPECT_EQ(camera->Location(), "Device://10.10.10.10:13100/M777");
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  // Playback begins only after the camera reports it has started.
  ASSERT_TRUE(Testing::Eventually([&] { return camera->IsStarted(); }, 5s));
  playback.Play();
  EXPECT_TRUE(Testing::Eventually(
      [&] {
        // Each poll takes and discards every frame waiting, then checks whether playback has
        // finished.
        while (camera->GetNextFrame()) {
        }
        return playback.Finished();
      },
      30s));
  // All 4000 datagrams written after the announcement must be delivered.
  EXPECT_EQ(playback.Delivered(), datagrams.size());
  // The test's reference to the camera is dropped before the manager shuts down.
  camera.reset();
  manager.Shutdown();
}

}  // namespace
}  // namespace CameraLibrary
