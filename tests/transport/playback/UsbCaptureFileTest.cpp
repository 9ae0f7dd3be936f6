// USB captures: transfers written through the capture writer come back from
// the file as written (devices told apart and named by their descriptors,
// long transfers cut to the record's limit with their whole length kept),
// and damaged files give what they hold without reading past any record.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cameralibrary/transport/playback/CaptureFile.h"
#include "cameralibrary/transport/playback/UsbCaptureFile.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

constexpr char kFirstDevice[] = "sim:1/vid_3a7c&pid_0127";
constexpr char kSecondDevice[] = "usb:1-2@7/VID_10C4&PID_1234";
constexpr int64_t kStart = 1700000000123456;

sObservedTransfer Transfer(sObservedTransfer::eDirection direction, uint8_t endpoint,
                           const std::vector<uint8_t>& data, int64_t time) {
  sObservedTransfer transfer;
  transfer.Direction = direction;
  transfer.TimeMicroseconds = time;
  transfer.Endpoint = endpoint;
  transfer.Data = data.data();
  transfer.Length = static_cast<int32_t>(data.size());
  return transfer;
}

uint16_t LE16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

class UsbCaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mDirectory.Made()); }

  // Writes a session of two devices: a command, its reply, a long frame.
  void WriteSession(const std::string& path) {
    cUsbCaptureWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, error)) << error;
    using eDirection = sObservedTransfer::eDirection;
    ASSERT_TRUE(
        writer.Write(kFirstDevice, Transfer(eDirection::HostToDevice, 0x01, mCommand, kStart)));
    ASSERT_TRUE(
        writer.Write(kFirstDevice, Transfer(eDirection::DeviceToHost, 0x81, mReply, kStart + 10)));
    ASSERT_TRUE(writer.Write(kSecondDevice,
                             Transfer(eDirection::DeviceToHost, 0x82, mFrame, kStart + 2000000)));
    ASSERT_TRUE(writer.Write(kFirstDevice,
                             Transfer(eDirection::HostToDevice, 0x01, mCommand, kStart + 3000000)));
    // A reply stamped by its reader just before the command above, which
    // reached the writer first.
    ASSERT_TRUE(writer.Write(kFirstDevice,
                             Transfer(eDirection::DeviceToHost, 0x81, mReply, kStart + 2999990)));
    EXPECT_EQ(writer.Transfers(), 5u);
    writer.Close();
    EXPECT_FALSE(
        writer.Write(kFirstDevice, Transfer(eDirection::HostToDevice, 0x01, mCommand, kStart)))
        << "written after the file was closed";
  }

  CameraLibrary::Testing::cScratchDirectory mDirectory{"usb-capture"};
  const std::vector<uint8_t> mCommand = {0x19, 0x21, 0x10, 0x34, 0x12};
  const std::vector<uint8_t> mReply = {0x20, 0x01, 0x02};
  std::vector<uint8_t> mFrame = std::vector<uint8_t>(kUsbCaptureDataBytes + 1000);
};

TEST_F(UsbCaptureFileTest, TransfersComeBackWithTheirDevicesNamed) {
  for (size_t i = 0; i < mFrame.size(); ++i) {
    mFrame[i] = static_cast<uint8_t>(i * 7);
  }
  const std::string path = mDirectory.File("session.pcap");
  WriteSession(path);

  std::vector<sCapturedTransfer> read;
  uint64_t skipped = 0;
  std::string error;
  ASSERT_TRUE(ReadUsbCapture(path, read, skipped, error)) << error;
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(skipped, 0u);
  // Each device's first transfer is preceded by its descriptor's exchange.
  ASSERT_EQ(read.size(), 9u);
  const struct {
    char Event;
    uint8_t Type;
    uint8_t Endpoint;
    uint8_t Device;
    uint32_t Length;
    size_t Stored;
  } expected[] = {
      {'S', 2, 0x80, 1, 18, 0},
      {'C', 2, 0x80, 1, 18, 18},
      {'S', 3, 0x01, 1, 5, 5},
      {'C', 3, 0x81, 1, 3, 3},
      {'S', 2, 0x80, 2, 18, 0},
      {'C', 2, 0x80, 2, 18, 18},
      {'C', 3, 0x82, 2, static_cast<uint32_t>(kUsbCaptureDataBytes + 1000), kUsbCaptureDataBytes},
      {'S', 3, 0x01, 1, 5, 5},
      {'C', 3, 0x81, 1, 3, 3},
  };
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].Event, expected[i].Event);
    EXPECT_EQ(read[i].TransferType, expected[i].Type);
    EXPECT_EQ(read[i].Endpoint, expected[i].Endpoint);
    EXPECT_EQ(read[i].Device, expected[i].Device);
    EXPECT_EQ(read[i].Bus, 1);
    EXPECT_EQ(read[i].Length, expected[i].Length);
    EXPECT_EQ(read[i].Data.size(), expected[i].Stored);
  }
  // The descriptors name vendor and product; the path's letter case does
  // not matter.
  EXPECT_EQ(LE16(read[1].Data, 8), 0x3a7c);
  EXPECT_EQ(LE16(read[1].Data, 10), 0x0127);
  EXPECT_EQ(LE16(read[5].Data, 8), 0x10c4);
  EXPECT_EQ(LE16(read[5].Data, 10), 0x1234);
  // Bytes and times as written; the long frame keeps its first bytes.
  EXPECT_EQ(read[2].Data, mCommand);
  EXPECT_EQ(read[3].Data, mReply);
  EXPECT_EQ(read[2].TimeMicroseconds, kStart);
  EXPECT_EQ(read[6].TimeMicroseconds, kStart + 2000000);
  EXPECT_TRUE(std::equal(read[6].Data.begin(), read[6].Data.end(), mFrame.begin()));
  // Records stay in time order: the reply that lost the race to the writer
  // takes the time of the record before it.
  EXPECT_EQ(read[8].TimeMicroseconds, kStart + 3000000);
}

TEST_F(UsbCaptureFileTest, DamagedFilesGiveWhatTheyHold) {
  const std::string path = mDirectory.File("session.pcap");
  WriteSession(path);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 24u + 16u + 64u);

  // Cut in the middle of the long frame: the records before it, and a
  // message.
  const std::string cut = mDirectory.File("cut.pcap");
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size() - kUsbCaptureDataBytes / 2));
  std::vector<sCapturedTransfer> read;
  uint64_t skipped = 0;
  std::string error;
  ASSERT_TRUE(ReadUsbCapture(cut, read, skipped, error));
  EXPECT_EQ(read.size(), 6u);
  EXPECT_FALSE(error.empty());

  // A first record whose header claims more stored bytes than it holds is
  // skipped; the rest still read.
  std::vector<uint8_t> lying = bytes;
  const size_t storedField = 24 + 16 + 36;
  lying[storedField] = 0xFF;
  lying[storedField + 1] = 0xFF;
  const std::string lyingPath = mDirectory.File("lying.pcap");
  std::ofstream(lyingPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(lying.data()),
             static_cast<std::streamsize>(lying.size()));
  ASSERT_TRUE(ReadUsbCapture(lyingPath, read, skipped, error)) << error;
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(read.size(), 8u);

  // Not a capture, and a capture of another link type.
  const std::string text = mDirectory.File("text.pcap");
  std::ofstream(text) << "not a capture";
  EXPECT_FALSE(ReadUsbCapture(text, read, skipped, error));
  EXPECT_FALSE(error.empty());
  const std::string network = mDirectory.File("network.pcap");
  {
    cCaptureWriter writer;
    ASSERT_TRUE(writer.Open(network, error)) << error;
  }
  EXPECT_FALSE(ReadUsbCapture(network, read, skipped, error));
  EXPECT_NE(error.find("link type"), std::string::npos) << error;
  EXPECT_FALSE(ReadUsbCapture(mDirectory.File("missing.pcap"), read, skipped, error));
}

}  // namespace
}  // namespace CameraLibrary
