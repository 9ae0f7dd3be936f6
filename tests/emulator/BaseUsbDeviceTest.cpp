// The simulated base USB camera, driven through a port of the test's own:
// its replies (sequence byte, class byte, record), registers, FPGA upload,
// frame stream and fault switches. Packets are checked against the wire
// layouts written out here, not against the model's helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cameralibrary/transport/usb/UsbStatus.h"
#include "cameralibrary/transport/usb/UsbVendors.h"
#include "support/Eventually.h"
#include "usb/BaseUsbDevice.h"
#include "usb/SimulatedDevices.h"

namespace {

using CameraLibrary::Testing::Eventually;
using Emulator::Usb::cBaseUsbDevice;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Drives the simulated base USB camera through cTestPort, which records every transfer it is sent,
// per endpoint, under a lock. Commands go in with OnWrite on the command endpoint. Replies
// (sequence byte, class byte, record) come out on the control endpoint and frame packets on the
// data endpoint. Replies and frames arrive asynchronously, so tests wait for them with Eventually,
// and some sleep briefly to show that nothing more arrives. ChecksHold and Segments decode frames
// on their own terms. The fixture plugs the device in when built and unplugs it in its destructor.
// Further tests cover the fault switches, the factory of simulated models and the parsing of kind
// lists.
constexpr uint8_t kOut = cBaseUsbDevice::kCommandEndpoint;
constexpr uint8_t kControl = cBaseUsbDevice::kControlEndpoint;
constexpr uint8_t kData = cBaseUsbDevice::kDataEndpoint;

// The host side of one plugged-in device: keeps what the model sends.
class cTestPort : public CameraLibrary::cSimulatedUsbPort {
 public:
  // Stores a copy of each transfer and always reports success, so the model never sees a send
  // fail.
  bool Send(uint8_t endpoint, const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mLock);
    mSent[endpoint].emplace_back(data, data + length);
    return true;
  }
  // Only records the endpoint and status, so a test can check that the failure was passed on once.
  void FailNextRead(uint8_t endpoint, uint32_t status) override {
    std::lock_guard<std::mutex> lock(mLock);
    mFailures.emplace_back(endpoint, status);
  }
  // Ignores the endpoint. Tests set mPendingReads directly to start the removal hook.
  int PendingReads(uint8_t /*endpoint*/) const override { return mPendingReads.load(); }
  int QueuedTransfers(uint8_t endpoint) const override {
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mSent.find(endpoint);
    return found == mSent.end() ? 0 : static_cast<int>(found->second.size());
  }

  // Returns a copy, so a test can inspect it while the model goes on sending.
  std::vector<Bytes> Sent(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mSent.find(endpoint);
    return found == mSent.end() ? std::vector<Bytes>{} : found->second;
  }
  std::vector<std::pair<uint8_t, uint32_t>> Failures() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFailures;
  }
  // Clears only the sent transfers; recorded failures stay.
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mSent.clear();
  }

  std::atomic<int> mPendingReads{0};

 private:
  // Mutable so that the const accessors can lock it too.
  mutable std::mutex mLock;
  std::map<uint8_t, std::vector<Bytes>> mSent;
  std::vector<std::pair<uint8_t, uint32_t>> mFailures;
};

// The FPGA image checksum of the base dialogue.
uint16_t ImageChecksum(const Bytes& image) {
  // Adds each byte and then XORs in the byte shifted left by 4, keeping the low 16 bits at the
  // end. For the single byte 1: (0 + 1) ^ 16 = 17.
  uint32_t accumulator = 0;
  for (const uint8_t b : image) {
    accumulator = (accumulator + b) ^ (static_cast<uint32_t>(b) << 4);
  }
  return static_cast<uint16_t>(accumulator);
}

// Footer-checked layout: header check byte 2, footer check byte L-6.
bool ChecksHold(const Bytes& packet) {
  // Requires 12 bytes, so indices n - 8 to n - 5 are always valid. The footer check is skipped
  // when bit 7 of byte 1 is set.
  const size_t n = packet.size();
  return n >= 12 && packet[2] == (packet[0] ^ packet[1] ^ packet[3] ^ 0xAA) &&
         ((packet[1] & 0x80) != 0 ||
          packet[n - 6] == (packet[n - 5] ^ packet[n - 7] ^ packet[n - 8] ^ 0x0F));
}

struct sColumns {
  int Row;
  int First;
  int Last;
};

// Segment entries of the footer-checked layout: half-pixel start and end.
std::vector<sColumns> Segments(const Bytes& packet) {
  std::vector<sColumns> out;
  // Entries are 4 bytes each, between the 4-byte header and the last 8 bytes. Byte 3 holds the
  // high bits. For example, e = {10, 200, 210, 0x03} gives row 10, start 456 and end 466 in half
  // pixels, which is columns 228..233.
  for (size_t at = 4; at + 4 <= packet.size() - 8; at += 4) {
    const uint8_t* e = &packet[at];
    const auto bit = [&](int n) { return (e[3] >> n) & 1; };
    const int row = e[0] + 256 * bit(2) + 512 * bit(5);
    const int start = e[1] + 256 * bit(1) + 512 * bit(4) + 1024 * bit(7);
    const int end = e[2] + 256 * bit(0) + 512 * bit(3) + 1024 * bit(6);
    out.push_back({row, start >> 1, end >> 1});
  }
  return out;
}

class BaseUsbDeviceTest : public ::testing::Test {
 protected:
  // mPort is declared first, so it exists when Plugged receives it. The destructor body unplugs
  // the device before either member is destroyed.
  BaseUsbDeviceTest() : mDevice(Identity()) { mDevice.Plugged(mPort); }
  ~BaseUsbDeviceTest() override { mDevice.Unplugged(); }

  // The values are echoed back in replies. The serial 0x123456 appears as config bytes 4..6,
  // RunningChecksum 0xBEEF as status bytes 4..5 and ImagerState 2 as status byte 6.
  static cBaseUsbDevice::sIdentity Identity() {
    cBaseUsbDevice::sIdentity identity;
    identity.HardwareRevision = 0x21;
    identity.Variant = 3;
    identity.Serial = 0x123456;
    identity.Revision = 0x44;
    identity.IdentityByte7 = 0x55;
    identity.InterfaceByte = 0x66;
    identity.RunningChecksum = 0xBEEF;
    identity.ImagerState = 2;
    return identity;
  }

  uint32_t Write(const Bytes& command) {
    return mDevice.OnWrite(kOut, command.data(), static_cast<uint32_t>(command.size()));
  }
  // Sends register, bank, then the value high byte first, so 0x0ABC goes as 0x0A, 0xBC.
  void WriteRegister(int reg, int bank, int value) {
    Write({0x19, static_cast<uint8_t>(reg), static_cast<uint8_t>(bank),
           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  }
  // Waits for at least count replies and returns them all, so a test that needs an exact count has
  // to check the size again.
  std::vector<Bytes> Replies(size_t count) {
    EXPECT_TRUE(Eventually([&] { return mPort.Sent(kControl).size() >= count; }));
    return mPort.Sent(kControl);
  }
  // Frames sent once video has been on for a while.
  std::vector<Bytes> Frames(size_t count) {
    EXPECT_TRUE(Eventually([&] { return mPort.Sent(kData).size() >= count; }));
    return mPort.Sent(kData);
  }

  cTestPort mPort;
  cBaseUsbDevice mDevice;
};

TEST_F(BaseUsbDeviceTest, DescribesItselfAsThePrimaryVendorsBaseCamera) {
  EXPECT_EQ(mDevice.VendorId(), CameraLibrary::kPrimaryVendorId);
  EXPECT_EQ(mDevice.ProductId(), 0x0100);
  EXPECT_EQ(mDevice.Endpoints(), (Bytes{0x01, 0x81, 0x82}));
}

// Seven writes yield exactly three replies, numbered 0, 1 and 2. The sleep and recount show that
// no fourth reply comes late.
TEST_F(BaseUsbDeviceTest, AnswersTheIdentityRequestsOnceEachWithSequenceClassAndRecord) {
  Write({0x14, 0x01});  // video off, pre-start: no replies
  Write({0x12});
  Write({0x17, 0x01});
  Write({0x12});
  Write({0x13});
  Write({0x1D});
  Write({0x20});
  const std::vector<Bytes> replies = Replies(3);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(mPort.Sent(kControl).size(), 3u);
  EXPECT_EQ(mDevice.RepliesSent(), 3);

  // The 21-byte config record: sequence, class 0x40, hardware revision, variant, serial high byte
  // first, revision, identity byte 7, zeros, and the interface byte last.
  Bytes config(21, 0);
  config[0] = 0;     // sequence
  config[1] = 0x40;  // configuration class
  config[2] = 0x21;
  config[3] = 3;
  config[4] = 0x12;
  config[5] = 0x34;
  config[6] = 0x56;
  config[7] = 0x44;
  config[8] = 0x55;
  config[20] = 0x66;
  EXPECT_EQ(replies[0], config);
  EXPECT_EQ(replies[1], (Bytes{1, 0x20, 0, 0, 0xBE, 0xEF, 2}));
  EXPECT_EQ(replies[2], (Bytes{2, 0x20, 0, 0, 0xBE, 0xEF, 2}));
  EXPECT_EQ(mDevice.CommandsReceived(0x12), 2);
  EXPECT_EQ(mDevice.CommandsReceived(0x17), 1);
  EXPECT_TRUE(mPort.Sent(kData).empty());
}

// The read command carries no bank, yet it finds both the bank-15 and the bank-16 value.
// Register() does keep banks apart, so (32, 15) reads 0. An unwritten register reads back 0.
TEST_F(BaseUsbDeviceTest, KeepsRegistersAndReadsThemBack) {
  WriteRegister(32, 16, 50);
  WriteRegister(4, 15, 0x0ABC);
  Write({0x1F, 4});
  Write({0x1F, 32});
  Write({0x1F, 99});  // never written
  const std::vector<Bytes> replies = Replies(3);
  EXPECT_EQ(replies[0], (Bytes{0, 0x20, 4, 0, 0x0A, 0xBC}));
  EXPECT_EQ(replies[1], (Bytes{1, 0x20, 32, 0, 0, 50}));
  EXPECT_EQ(replies[2], (Bytes{2, 0x20, 99, 0, 0, 0}));
  EXPECT_EQ(mDevice.Register(32, 16), 50);
  EXPECT_EQ(mDevice.Register(32, 15), 0);
  EXPECT_EQ(mDevice.CommandsReceived(0x19), 2);
}

// Every malformed write is accepted with kUsbOk but counted, and changes nothing.
TEST_F(BaseUsbDeviceTest, IgnoresMalformedCommandsWithoutReplying) {
  const std::vector<Bytes> malformed = {
      {0x19, 4, 15, 0},  // register write one byte short
      {0x1C, 5, 1, 2},   // upload data shorter than its count
      {0x1F},            // register read without a register
      {0x17, 0x02},      // configuration read of another selector
      {0x7E, 1, 2},      // no such command
  };
  for (const Bytes& command : malformed) {
    EXPECT_EQ(Write(command), CameraLibrary::kUsbOk);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(mDevice.MalformedCommands(), 5);
  EXPECT_TRUE(mPort.Sent(kControl).empty());
  EXPECT_TRUE(mDevice.UploadedImage().empty());
  EXPECT_EQ(mDevice.Register(4, 15), 0);
}

// Writes of every length up to a few hundred bytes, led by each command
// byte and filled with noise: nothing is read beyond a write (run under
// AddressSanitizer to see it), and every write is either taken or counted
// as malformed.
TEST_F(BaseUsbDeviceTest, TakesArbitraryWritesWithinTheirLength) {
  // A linear congruential generator seeded 12345, of which only the top byte is used. First bytes
  // 0x10..0x24 (21) times lengths 1, 8, ..., 295 (43) make 903 writes.
  uint32_t state = 12345;
  int writes = 0;
  for (int first = 0x10; first <= 0x24; ++first) {
    for (uint32_t length = 1; length <= 300; length += 7) {
      std::vector<uint8_t> command(length);
      for (uint8_t& byte : command) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
      }
      command[0] = static_cast<uint8_t>(first);
      // The vector holds exactly the write, so a read past it is caught.
      EXPECT_EQ(mDevice.OnWrite(kOut, command.data(), length), CameraLibrary::kUsbOk);
      ++writes;
    }
  }
  int taken = 0;
  // Adds up the per-command counts over every byte value. Together with the malformed count, this
  // must account for each write exactly once.
  for (int command = 0; command < 256; ++command) {
    taken += mDevice.CommandsReceived(static_cast<uint8_t>(command));
  }
  EXPECT_EQ(taken + mDevice.MalformedCommands(), writes);
}

// An image of 600 bytes sent in chunks of 255 bytes.
void Upload(cBaseUsbDevice& device, const Bytes& image) {
  const auto write = [&](const Bytes& command) {
    device.OnWrite(kOut, command.data(), static_cast<uint32_t>(command.size()));
  };
  write({0x1B});
  for (size_t at = 0; at < image.size(); at += 255) {
    const size_t n = std::min<size_t>(255, image.size() - at);
    Bytes command = {0x1C, static_cast<uint8_t>(n)};
    command.insert(command.end(), image.begin() + at, image.begin() + at + n);
    write(command);
  }
}

Bytes TestImage() {
  Bytes image(600);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  return image;
}

// Status layout: sequence, class 0x20, two zero bytes, checksum high byte first, imager state.
Bytes StatusReply(uint8_t sequence, uint16_t checksum, uint8_t imager) {
  return {sequence, 0x20, 0, 0, static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum),
          imager};
}

TEST_F(BaseUsbDeviceTest, StatusReportsTheChecksumOfTheUploadedImage) {
  const Bytes image = TestImage();
  Upload(mDevice, image);
  Write({0x1D});
  EXPECT_EQ(Replies(1)[0], StatusReply(0, ImageChecksum(image), 2));
  EXPECT_EQ(mDevice.UploadedImage(), image);
  EXPECT_EQ(mDevice.CommandsReceived(0x1C), 3);
}

// Status records before and after uploads, by fault: the power-up
// checksum and imager state, then those the uploads leave.
TEST_F(BaseUsbDeviceTest, UploadFaultsShowInTheStatusRecords) {
  using eCorruption = cBaseUsbDevice::eUploadCorruption;
  // Flipping the first byte has to change the checksum, or the corrupted cases could not be told
  // apart from the clean one.
  const Bytes image = TestImage();
  Bytes corrupted = image;
  corrupted[0] ^= 0xFF;
  const uint16_t good = ImageChecksum(image);
  const uint16_t bad = ImageChecksum(corrupted);
  ASSERT_NE(good, bad);
  // ImagerAfterUpload -1 leaves the imager state at 2 after an upload in these cases; 1 holds it
  // at 1. NextUpload spoils only the first upload, and EveryUpload spoils both.
  const struct {
    const char* Name;
    eCorruption Corruption;
    int ImagerAfterUpload;
    uint8_t PowerUpImager;
    uint16_t FirstChecksum;
    uint16_t SecondChecksum;
    uint8_t ImagerAfter;
  } cases[] = {
      {"clean", eCorruption::None, -1, 1, good, good, 2},
      {"one corrupted upload", eCorruption::NextUpload, -1, 2, bad, good, 2},
      {"every upload corrupted", eCorruption::EveryUpload, -1, 2, bad, bad, 2},
      {"imager stuck after uploads", eCorruption::None, 1, 2, good, good, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    cBaseUsbDevice::sIdentity identity = Identity();
    identity.ImagerState = c.PowerUpImager;
    // A fresh port and device per case, so sequence numbers and faults start over.
    cTestPort port;
    cBaseUsbDevice device(identity);
    device.Plugged(port);
    cBaseUsbDevice::sFaults faults;
    faults.CorruptUploadByte = c.Corruption;
    faults.ImagerStateAfterUpload = c.ImagerAfterUpload;
    device.SetFaults(faults);
    // Only status commands reply here, so the count-th reply carries sequence count - 1.
    const auto status = [&](size_t count) {
      const Bytes command = {0x1D};
      device.OnWrite(kOut, command.data(), 1);
      EXPECT_TRUE(Eventually([&] { return port.Sent(kControl).size() >= count; }));
      return port.Sent(kControl).back();
    };
    EXPECT_EQ(status(1), StatusReply(0, 0xBEEF, c.PowerUpImager));
    Upload(device, image);
    EXPECT_EQ(status(2), StatusReply(1, c.FirstChecksum, c.ImagerAfter));
    EXPECT_EQ(device.UploadedImage(), c.FirstChecksum == good ? image : corrupted);
    Upload(device, image);
    EXPECT_EQ(status(3), StatusReply(2, c.SecondChecksum, c.ImagerAfter));
    device.Unplugged();
  }
}

// Register writes and replying commands are logged alike, in the order they were taken. The short
// register write is left out.
TEST_F(BaseUsbDeviceTest, LogsEveryCommandTakenInOrder) {
  const std::vector<Bytes> commands = {{0x14, 0x01}, {0x12}, {0x17, 0x01}, {0x19, 5, 16, 0x10, 0},
                                       {0x13},       {0x1D}, {0x20}};
  for (const Bytes& command : commands) {
    Write(command);
  }
  Write({0x19, 4});  // malformed: not taken
  EXPECT_EQ(mDevice.CommandLog(), commands);
  mDevice.ClearCommandLog();
  EXPECT_TRUE(mDevice.CommandLog().empty());
}

// The blocking plane of a 353 x 288 imager: 118 block columns in 7 words of
// 18 blocks per block row. Register 22 carries a word's low 16 bits, the
// write of register 21 its top two bits and its index.
TEST_F(BaseUsbDeviceTest, BlockingMaskRegistersSetThePlaneAsEncoded) {
  EXPECT_TRUE(mDevice.BlockingMaskEnabled());
  // Register 22 takes the low 16 bits. Register 21 takes 0x2000, bits 16..17 shifted to bits
  // 11..12, and the index. Index 15 with bits 17, 16 and 0 sets writes 0x380F.
  const auto storeWord = [&](int index, uint32_t bits) {
    WriteRegister(22, 16, static_cast<int>(bits & 0xFFFF));
    WriteRegister(21, 16, 0x2000 | static_cast<int>((bits >> 16) & 3) << 11 | index);
  };
  // Block row 2, word 1 (block columns 18 to 35): the first, second and
  // last of its blocks.
  storeWord(2 * 7 + 1, (1u << 17) | (1u << 16) | 1u);
  // Block row 95 (the last), word 6 (columns 108 to 125; 117 is the last).
  storeWord(95 * 7 + 6, 1u << (17 - 9));
  const struct {
    int Column;
    int Row;
    bool Blocked;
  } blocks[] = {
      {18, 2, true},   {19, 2, true},    {35, 2, true},    {20, 2, false},
      {17, 2, false},  {36, 2, false},   {18, 1, false},   {18, 3, false},
      {117, 95, true}, {116, 95, false}, {117, 94, false}, {0, 0, false},
  };
  for (const auto& block : blocks) {
    EXPECT_EQ(mDevice.BlockBlocked(block.Column, block.Row), block.Blocked)
        << block.Column << ", " << block.Row;
  }
  // 0 turns the mask off and 0x8000 turns it on. After 0x4000, both blocks stored earlier read as
  // unblocked.
  WriteRegister(21, 16, 0);
  EXPECT_FALSE(mDevice.BlockingMaskEnabled());
  WriteRegister(21, 16, 0x8000);
  EXPECT_TRUE(mDevice.BlockingMaskEnabled());
  WriteRegister(21, 16, 0x4000);
  EXPECT_FALSE(mDevice.BlockBlocked(18, 2));
  EXPECT_FALSE(mDevice.BlockBlocked(117, 95));
  // An index beyond the plane (7 x 96 words) changes nothing.
  storeWord(7 * 96, 0x3FFFF);
  EXPECT_FALSE(mDevice.BlockBlocked(0, 96));
}

TEST_F(BaseUsbDeviceTest, StreamsAtTheProgrammedRateOnlyWhileVideoIsOn) {
  // Register 32 of bank 16 sets the rate to 50 frames per second; 0x14 0x00 turns video on and
  // 0x14 0x01 turns it off.
  WriteRegister(32, 16, 50);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(mPort.Sent(kData).empty());  // video is off at power-up

  const auto start = std::chrono::steady_clock::now();
  Write({0x14, 0x00});
  std::this_thread::sleep_for(600ms);
  Write({0x14, 0x01});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(50ms);
  const size_t stopped = mPort.Sent(kData).size();
  // 50 frames per second; the bounds leave room for a loaded machine.
  EXPECT_GE(stopped, static_cast<size_t>(50 * seconds * 0.5));
  EXPECT_LE(stopped, static_cast<size_t>(50 * seconds * 1.2) + 2);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mPort.Sent(kData).size(), stopped);
  EXPECT_EQ(mDevice.FramesSent(), static_cast<int>(stopped));
  EXPECT_TRUE(mPort.Sent(kControl).empty());  // frames never go to the control pipe

  const std::vector<Bytes> frames = mPort.Sent(kData);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(ChecksHold(frames[i])) << "frame " << i;
    // The low 6 bits of byte 1 are the packet type, which is 0 here. Byte 3 is the frame counter,
    // which wraps after 255.
    EXPECT_EQ(frames[i][1] & 0x3F, 0);                      // segments
    EXPECT_EQ(frames[i][3], static_cast<uint8_t>(i)) << i;  // frame counter
  }
}

TEST_F(BaseUsbDeviceTest, SegmentsStayInsideTheProgrammedWindow) {
  // Window columns 100..199, rows 50..149: registers hold each edge + 1.
  WriteRegister(8, 15, 101);
  WriteRegister(9, 15, 200);
  WriteRegister(10, 15, 51);
  WriteRegister(11, 15, 150);
  Write({0x14, 0x00});
  const std::vector<Bytes> frames = Frames(5);
  for (const Bytes& frame : frames) {
    const std::vector<sColumns> segments = Segments(frame);
    EXPECT_GE(segments.size(), 3u * 10);  // three discs of a dozen rows
    for (const sColumns& s : segments) {
      EXPECT_GE(s.Row, 50);
      EXPECT_LE(s.Row, 149);
      EXPECT_GE(s.First, 100);
      EXPECT_LE(s.Last, 199);
      EXPECT_LE(s.First, s.Last);
    }
  }
}

// Mode goes to register 3 of bank 3 and decimation to register 24 of bank 15. Type is the expected
// low 6 bits of byte 1.
struct sModeCase {
  int Mode;
  int Decimation;
  int Type;
  size_t Length;  // packet length
};

class BaseUsbDeviceModeTest : public BaseUsbDeviceTest,
                              public ::testing::WithParamInterface<sModeCase> {};

TEST_P(BaseUsbDeviceModeTest, SendsThePacketOfTheProgrammedMode) {
  const sModeCase& c = GetParam();
  WriteRegister(8, 15, 1);  // a 64 x 32 window at the imager's corner
  WriteRegister(9, 15, 64);
  WriteRegister(10, 15, 1);
  WriteRegister(11, 15, 32);
  WriteRegister(3, 3, c.Mode);
  WriteRegister(24, 15, c.Decimation);
  Write({0x14, 0x00});
  const Bytes frame = Frames(1)[0];
  EXPECT_TRUE(ChecksHold(frame));
  EXPECT_EQ(frame[1] & 0x3F, c.Type);
  EXPECT_EQ(frame.size(), c.Length);
}

// The 12 bytes are the 4-byte header and the 8 bytes after the payload. A 64 x 32 grayscale window
// is 2048 + 12 = 2060 bytes, and 512 + 12 when decimated by 2.
INSTANTIATE_TEST_SUITE_P(
    Modes, BaseUsbDeviceModeTest,
    ::testing::Values(sModeCase{1, 0, 1, 64 * 32 + 12},    // grayscale: the window's pixels
                      sModeCase{1, 2, 1, 32 * 16 + 12},    // decimated by 2
                      sModeCase{1, 4, 1, 16 * 8 + 12},     // decimated by 4
                      sModeCase{2, 0, 2, 4 + 3 * 8 + 12},  // objects: counts and 3 records
                      sModeCase{4, 0, 4, 3 + 12}));        // precision: 24-bit counter only

// ------------------------------------------------------------------ faults

TEST_F(BaseUsbDeviceTest, DroppedReplyTakesItsSequenceNumber) {
  // The dropped first reply still takes sequence 0, so the one reply sent carries 1. The fault
  // counts itself down to 0.
  cBaseUsbDevice::sFaults faults;
  faults.DropReplies = 1;
  mDevice.SetFaults(faults);
  Write({0x1D});
  Write({0x1D});
  const std::vector<Bytes> replies = Replies(1);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(mPort.Sent(kControl).size(), 1u);
  EXPECT_EQ(replies[0][0], 1);
  EXPECT_EQ(mDevice.RepliesDropped(), 1);
  EXPECT_EQ(mDevice.Faults().DropReplies, 0);
}

TEST_F(BaseUsbDeviceTest, ShortRecords) {
  // The counts leave out the sequence byte: 19 gives a 20-byte config reply, 4 gives five status
  // bytes and 3 gives four register bytes.
  cBaseUsbDevice::sFaults faults;
  faults.ConfigRecordBytes = 19;  // without the interface byte
  faults.StatusRecordBytes = 4;   // half the checksum
  faults.RegisterReplyBytes = 3;  // no value
  mDevice.SetFaults(faults);
  Write({0x17, 0x01});
  Write({0x1D});
  Write({0x1F, 4});
  const std::vector<Bytes> replies = Replies(3);
  ASSERT_EQ(replies[0].size(), 20u);
  EXPECT_EQ(replies[0][1], 0x40);
  EXPECT_EQ(replies[0][6], 0x56);
  EXPECT_EQ(replies[1], (Bytes{1, 0x20, 0, 0, 0xBE}));
  EXPECT_EQ(replies[2], (Bytes{2, 0x20, 4, 0}));
}

TEST_F(BaseUsbDeviceTest, BadCheckByteInFramePackets) {
  cBaseUsbDevice::sFaults faults;
  faults.BadFrameCheck = true;
  mDevice.SetFaults(faults);
  Write({0x14, 0x00});
  for (const Bytes& frame : Frames(3)) {
    EXPECT_FALSE(ChecksHold(frame));
  }
  faults.BadFrameCheck = false;
  mDevice.SetFaults(faults);
  // Clearing drops the bad frames, so Frames(1) waits for one sent after the fault was turned off.
  mPort.Clear();
  EXPECT_TRUE(ChecksHold(Frames(1)[0]));
}

TEST_F(BaseUsbDeviceTest, StalledAndHungWritesAreNotTaken) {
  struct {
    bool Stall;
    bool Hang;
    uint32_t Status;
  } const cases[] = {{true, false, CameraLibrary::kUsbStatusStall},
                     {false, true, CameraLibrary::kUsbStatusTimeout}};
  // Stall and hang return their own statuses. Neither write is counted as received, and neither
  // takes a sequence number.
  for (const auto& c : cases) {
    cBaseUsbDevice::sFaults faults;
    faults.StallWrites = c.Stall;
    faults.HangWrites = c.Hang;
    mDevice.SetFaults(faults);
    EXPECT_EQ(Write({0x1D}), c.Status);
  }
  EXPECT_EQ(mDevice.WritesRefused(), 2);
  EXPECT_EQ(mDevice.CommandsReceived(0x1D), 0);
  mDevice.SetFaults({});
  EXPECT_EQ(Write({0x1D}), CameraLibrary::kUsbOk);
  EXPECT_EQ(Replies(1)[0][0], 0);  // refused writes took no sequence number
}

TEST_F(BaseUsbDeviceTest, FailingTransferIsPassedToThePortOnce) {
  // A one-shot fault: the port sees it once, on the data endpoint, and the switch goes back to 0.
  cBaseUsbDevice::sFaults faults;
  faults.FailNextReadStatus = CameraLibrary::kUsbStatusIoError;
  mDevice.SetFaults(faults);
  ASSERT_TRUE(Eventually([&] { return !mPort.Failures().empty(); }));
  std::this_thread::sleep_for(50ms);
  const auto failures = mPort.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, kData);
  EXPECT_EQ(failures[0].second, CameraLibrary::kUsbStatusIoError);
  EXPECT_EQ(mDevice.Faults().FailNextReadStatus, 0u);
}

TEST_F(BaseUsbDeviceTest, RemovalHookRunsWhileAReadIsPendingAndTheModelCanComeBack) {
  std::atomic<int> calls{0};
  cBaseUsbDevice::sFaults faults;
  faults.UnplugDuringTransfer = [&] {
    ++calls;
    mDevice.Unplugged();  // as the driver's unplug would, from the model's thread
  };
  mDevice.SetFaults(faults);
  // The hook fires only while a read is pending. Before mPendingReads is set, frames flow and the
  // hook is not called.
  Write({0x14, 0x00});
  std::this_thread::sleep_for(50ms);  // no read pending: frames go out
  const size_t before = mPort.Sent(kData).size();
  EXPECT_GT(before, 0u);
  EXPECT_EQ(calls.load(), 0);

  mPort.mPendingReads = 1;
  ASSERT_TRUE(Eventually([&] { return !mDevice.IsPlugged(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 1);
  // At most one frame may go out after the hook; after that, video is off.
  EXPECT_LE(mPort.Sent(kData).size(), before + 1);
  EXPECT_FALSE(mDevice.VideoOn());

  // Plugged in again, it answers as after power-up.
  cTestPort again;
  mDevice.Plugged(again);
  const uint8_t command[] = {0x1D};
  mDevice.OnWrite(kOut, command, 1);
  EXPECT_TRUE(Eventually([&] { return again.Sent(kControl).size() == 1; }));
  mDevice.Unplugged();
}

TEST(SimulatedDevicesTest, FactoryMakesTheKindsItHasModelsFor) {
  // Each model carries the product (and vendor) its kind is known by.
  const struct {
    int Kind;
    uint16_t Vendor;
    uint16_t Product;
  } models[] = {{0, 0x3A7C, 0x0100},  {4, 0x3A7C, 0x0127},  {5, 0x3A7C, 0x0106},
                {9, 0x3A7C, 0x0128},  {11, 0x3A7C, 0x0129}, {12, 0x3A7C, 0x0128},
                {20, 0x3A7D, 0x0001}, {6, 0x3A7C, 0x0157},  {15, 0x3A7C, 0x0158},
                {30, 0x3A7C, 0x0159}, {2, 0x3A7C, 0x0156},  {3, 0x3A7C, 0x0126},
                {10, 0x3A7C, 0x0116}, {19, 0x3A7D, 0x0002}};
  for (const auto& model : models) {
    const auto device = Emulator::Usb::MakeSimulatedUsbDevice(model.Kind, 77);
    ASSERT_NE(device, nullptr) << model.Kind;
    EXPECT_EQ(device->VendorId(), model.Vendor) << model.Kind;
    EXPECT_EQ(device->ProductId(), model.Product) << model.Kind;
  }
  // Kinds with no model, negative ones included, give null.
  for (const int kind : {-1, 1, 7, 58}) {
    EXPECT_EQ(Emulator::Usb::MakeSimulatedUsbDevice(kind), nullptr) << kind;
  }
}

TEST(SimulatedDevicesTest, ParsesKindLists) {
  struct {
    const char* Text;
    std::vector<int> Kinds;
    const char* ErrorNames;  // text the error must contain; null: no error
  } const cases[] = {
      {"0", {0}, nullptr},        {"0,0", {0, 0}, nullptr}, {"", {}, "no device kind"},
      {"0,,0", {}, "\"\""},       {"0,x", {}, "\"x\""},     {"0,7", {}, "7"},
      {"4,12", {4, 12}, nullptr}, {"9,12", {}, "9 and 12"}, {"1a", {}, "\"1a\""},
      {"0,", {}, "\"\""},         {"-0", {}, "-0"},
  };
  for (const auto& c : cases) {
    const auto parsed = Emulator::Usb::ParseSimulatedKinds(c.Text);
    EXPECT_EQ(parsed.Kinds, c.Kinds) << c.Text;
    if (c.ErrorNames == nullptr) {
      EXPECT_TRUE(parsed.Error.empty()) << c.Text << ": " << parsed.Error;
    } else {
      EXPECT_NE(parsed.Error.find(c.ErrorNames), std::string::npos)
          << c.Text << ": " << parsed.Error;
    }
  }
}

}  // namespace
