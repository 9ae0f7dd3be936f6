// The network camera: datagram routing, fragment reassembly, frame decoding
// and its commands, against hand-made datagrams through a scripted input.
#include "cameralibrary/devices/network/CameraRev11.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::Bytes;
using Testing::cScriptedInput;

void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) {
    b.resize(at + 2);
  }
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) {
    b.resize(at + 4);
  }
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

void PutFloat(Bytes& b, size_t at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  Put32(b, at, bits);
}

// A frame datagram of the common header: type, window, fragment word,
// counter; payload appended by the caller.
Bytes FrameHeader(uint16_t type, int left, int top, int right, int bottom, uint32_t counter,
                  uint16_t fragmentWord = 0x8000) {
  Bytes b(36, 0);
  Put16(b, 0, type);
  Put16(b, 8, static_cast<uint16_t>(left));
  Put16(b, 10, static_cast<uint16_t>(top));
  Put16(b, 12, static_cast<uint16_t>(right));
  Put16(b, 14, static_cast<uint16_t>(bottom));
  Put16(b, 18, fragmentWord);
  Put32(b, 20, counter);
  return b;
}

// A later fragment of a default-assembled frame: the header again, the
// payload from byte 24.
Bytes LaterFragment(uint16_t type, int index, bool last, const Bytes& payload) {
  Bytes b(24, 0);
  Put16(b, 0, type);
  Put16(b, 18, static_cast<uint16_t>(index | (last ? 0x8000 : 0)));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes ObjectRecord(float x, float y, float roundness, int32_t brightness, uint32_t extra = 0) {
  Bytes b(20, 0);
  PutFloat(b, 0, x);
  PutFloat(b, 4, y);
  PutFloat(b, 8, roundness);
  Put32(b, 12, static_cast<uint32_t>(brightness));
  Put32(b, 16, extra);
  return b;
}

// A revision 11 camera on a scripted network input, started, without the
// bring-up dialogue.
class cTestCamera11 : public CameraRev11 {
 public:
  using CameraRev11::AdoptInput;
  using CameraRev11::CommandQueue;
  using CameraRev11::SetCurrentWindow;
  void StartNow() { SetStarted(true); }
};

class CameraRev11Test : public ::testing::Test {
 protected:
  CameraRev11Test() : input(kTransportEthernet, "Device://10.1.2.4:13100/M12345") {
    camera.AdoptInput(&input);
    Window full;
    full.Set(0, 0, 831, 831);
    camera.SetCurrentWindow(full);
    camera.StartNow();
    camera.Health().Quiet(0);  // health reports count from the start
  }
  ~CameraRev11Test() override { camera.DetachInput(); }

  std::shared_ptr<Frame> Receive(const Bytes& datagram) {
    input.DeliverData(datagram);
    return camera.GetLatestFrame();
  }

  cScriptedInput input;
  cTestCamera11 camera;
};

// ------------------------------------------------------------------ reassembly

TEST_F(CameraRev11Test, FragmentsInOrderMakeOneFrame) {
  Bytes first = FrameHeader(0x1005, 0, 0, 831, 831, 7, 0x0000);
  Bytes r1 = ObjectRecord(10, 20, 1, 255);
  first.insert(first.end(), r1.begin(), r1.end());
  input.DeliverData(first);
  input.DeliverData(LaterFragment(0x1005, 1, false, ObjectRecord(30, 40, 1, 510)));
  auto frame = Receive(LaterFragment(0x1005, 2, true, ObjectRecord(50, 60, 1, 765)));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->FrameID(), 7u);
  ASSERT_EQ(frame->ObjectCount(), 3u);
  EXPECT_FLOAT_EQ(frame->Object(2).X(), 50.0f);
  EXPECT_FLOAT_EQ(frame->Object(1).Area(), 2.0f);
}

TEST_F(CameraRev11Test, AGapBreaksTheFrameAndTheNextOneArrives) {
  const Bytes first = FrameHeader(0x1005, 0, 0, 831, 831, 1, 0x0000);
  input.DeliverData(first);
  EXPECT_FALSE(Receive(LaterFragment(0x1005, 2, true, ObjectRecord(1, 1, 1, 255))));
  EXPECT_EQ(camera.Health().Condition(25).Count, 1);
  EXPECT_STREQ(camera.Health().Condition(25).Text, "Dropped Network Packet");

  Bytes whole = FrameHeader(0x1005, 0, 0, 831, 831, 2);
  const Bytes r = ObjectRecord(5, 5, 1, 255);
  whole.insert(whole.end(), r.begin(), r.end());
  auto frame = Receive(whole);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->FrameID(), 2u);
}

TEST_F(CameraRev11Test, ALostLastFragmentCostsTwoFrames) {
  input.DeliverData(FrameHeader(0x1005, 0, 0, 831, 831, 1, 0x0000));
  input.DeliverData(LaterFragment(0x1005, 1, false, ObjectRecord(1, 1, 1, 255)));
  // The next frame's fragment 0 is refused (index 2 expected) ...
  input.DeliverData(FrameHeader(0x1005, 0, 0, 831, 831, 2, 0x0000));
  EXPECT_FALSE(Receive(LaterFragment(0x1005, 1, true, ObjectRecord(1, 1, 1, 255))));
  // ... and the third frame arrives.
  Bytes whole = FrameHeader(0x1005, 0, 0, 831, 831, 3);
  auto frame = Receive(whole);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->FrameID(), 3u);
}

TEST_F(CameraRev11Test, ShortFragmentsBreakTheirFrameAndAreNotRead) {
  input.DeliverData(FrameHeader(0x1005, 0, 0, 831, 831, 1, 0x0000));
  Bytes shortFragment(10, 0);
  Put16(shortFragment, 0, 0x1005);
  input.DeliverData(shortFragment);
  EXPECT_FALSE(Receive(LaterFragment(0x1005, 1, true, {})));
  // A first fragment without its whole header is refused too.
  Bytes truncated = FrameHeader(0x1005, 0, 0, 831, 831, 5);
  truncated.resize(30);
  EXPECT_FALSE(Receive(truncated));
  // A 2-byte datagram is ignored.
  EXPECT_FALSE(Receive({0x00, 0x10}));
}

// A last fragment too short for its payload start but long enough for its
// fragment word ends its (broken) frame, so the next frame arrives whole.
TEST_F(CameraRev11Test, AShortLastFragmentWithItsWordEndsItsFrame) {
  struct sCase {
    const char* Name;
    uint16_t Type;
    size_t WordOffset;
    size_t Length;
  };
  const sCase cases[] = {
      {"objects, word and nothing more", 0x1005, 18, 20},
      {"objects, one byte short of the payload", 0x1005, 18, 23},
      {"grayscale, word and nothing more", 0x1001, 2, 4},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes first;
    Bytes next;
    if (c.Type == 0x1005) {
      first = FrameHeader(0x1005, 0, 0, 831, 831, 1, 0x0000);
      next = FrameHeader(0x1005, 0, 0, 831, 831, 2);
      const Bytes r = ObjectRecord(5, 5, 1, 255);
      next.insert(next.end(), r.begin(), r.end());
    } else {
      first = Bytes(22, 0);
      Put16(first, 0, 0x1001);
      Put16(first, 12, 3);
      Put16(first, 14, 1);
      first.insert(first.end(), 4, 1);
      next = first;
      Put16(next, 2, 0x8000);
      next.insert(next.end(), 4, 2);
    }
    input.DeliverData(first);
    Bytes shortLast(c.Length, 0);
    Put16(shortLast, 0, c.Type);
    Put16(shortLast, c.WordOffset, 0x8001);
    EXPECT_FALSE(Receive(shortLast));
    auto frame = Receive(next);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->VideoMode(), c.Type == 0x1005 ? 2 : 1);
  }
}

TEST_F(CameraRev11Test, GrayscaleFramesUseTheirOwnAssembler) {
  // Window 0,0,63,47: 3072 pixels in two fragments (offset 2 word, 22-byte
  // payload start).
  Bytes first(22, 0);
  Put16(first, 0, 0x1001);
  Put16(first, 2, 0x0000);
  Put16(first, 8, 0);
  Put16(first, 10, 0);
  Put16(first, 12, 63);
  Put16(first, 14, 47);
  first.insert(first.end(), 2000, 7);
  Bytes second(22, 0);
  Put16(second, 0, 0x1001);
  Put16(second, 2, 0x8001);
  second.insert(second.end(), 1072, 9);
  input.DeliverData(first);
  auto frame = Receive(second);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->VideoMode(), 1);
  EXPECT_EQ(frame->FrameID(), 0u);
  ASSERT_EQ(frame->ImageSize(), 3072);
  EXPECT_EQ(frame->Image()[1999], 7);
  EXPECT_EQ(frame->Image()[2000], 9);

  // One pixel short: corrupt, and corrupt frames are not delivered.
  second.pop_back();
  input.DeliverData(first);
  EXPECT_FALSE(Receive(second));
}

// ------------------------------------------------------------------ decoding

TEST_F(CameraRev11Test, SegmentWordsMakeSegmentsOnTheirRows) {
  Bytes b = FrameHeader(0x1000, 0, 0, 831, 831, 9);
  for (uint16_t word :
       {uint16_t(0x8005), uint16_t(10), uint16_t(12), uint16_t(0x8006), uint16_t(3), uint16_t(4),
        uint16_t(20), uint16_t(832), uint16_t(9), uint16_t(5), uint16_t(30)}) {
    Put16(b, b.size(), word);
  }
  auto frame = Receive(b);
  ASSERT_TRUE(frame);
  // (5, 10-12) and (6, 3-4); 20-832 ends past the window's right edge, 9-5 ends
  // before it starts; the trailing start word 30 ends the walk.
  ASSERT_EQ(frame->SegmentCount(), 2);
  EXPECT_EQ(frame->Segment(0).Row, 5);
  EXPECT_EQ(frame->Segment(0).Start, 10);
  EXPECT_EQ(frame->Segment(0).End(), 12);
  EXPECT_EQ(frame->Segment(1).Row, 6);
  EXPECT_EQ(frame->Segment(1).Start, 3);
  EXPECT_EQ(frame->ObjectCount(), 2u);
}

// Segment columns are sensor columns: under a window that does not start at
// column 0, runs are kept up to the window's right edge, not its width.
TEST_F(CameraRev11Test, SegmentsUnderAWindowAreKeptByItsRightEdge) {
  Window right;
  right.Set(400, 0, 831, 831);
  camera.SetCurrentWindow(right);
  Bytes b = FrameHeader(0x1000, 400, 0, 831, 831, 9);
  for (uint16_t word :
       {uint16_t(0x8005), uint16_t(500), uint16_t(510), uint16_t(0x8009), uint16_t(820),
        uint16_t(831), uint16_t(0x800A), uint16_t(830), uint16_t(832)}) {
    Put16(b, b.size(), word);
  }
  auto frame = Receive(b);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->SegmentCount(), 2) << "500-510 and 820-831 kept, 830-832 dropped";
  EXPECT_EQ(frame->Segment(0).Start, 500);
  EXPECT_EQ(frame->Segment(1).End(), 831);
}

TEST_F(CameraRev11Test, ObjectRecordsNeedBrightnessAndAFinitePosition) {
  Bytes b = FrameHeader(0x1005, 100, 200, 300, 400, 3);
  for (const Bytes& r : {ObjectRecord(1, 2, 0.5f, 255), ObjectRecord(3, 4, 1, 254),
                         ObjectRecord(std::nanf(""), 4, 1, 999), ObjectRecord(INFINITY, 4, 1, 999),
                         ObjectRecord(7, 8, 9.0f, 2550)}) {
    b.insert(b.end(), r.begin(), r.end());
  }
  b.insert(b.end(), 19, 0);  // a partial record is not read
  auto frame = Receive(b);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Left(), 100);
  EXPECT_EQ(frame->Width(), 201);
  ASSERT_EQ(frame->ObjectCount(), 2u);
  EXPECT_FLOAT_EQ(frame->Object(0).Area(), 1.0f);
  EXPECT_EQ(frame->Object(0).WeightScale(), 512);
  EXPECT_FLOAT_EQ(frame->Object(0).Roundness(), 0.5f);
  EXPECT_FLOAT_EQ(frame->Object(1).Area(), 10.0f);
  EXPECT_FLOAT_EQ(frame->Object(1).Roundness(), 1.0f) << "roundness is at most 1";
}

TEST_F(CameraRev11Test, LabelledObjectsTakeAreaAndLabelFromTheirLastWord) {
  Bytes b = FrameHeader(0x1015, 0, 0, 831, 831, 3);
  const Bytes r = ObjectRecord(10, 10, 1, 300, (42u << 24) | (255 * 7));
  b.insert(b.end(), r.begin(), r.end());
  auto frame = Receive(b);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->ObjectCount(), 1u);
  EXPECT_EQ(frame->Object(0).Label(), 42);
  EXPECT_FLOAT_EQ(frame->Object(0).Area(), 7.0f);
}

TEST_F(CameraRev11Test, WindowsOffTheSensorMakeCorruptFrames) {
  camera.SetDeliverEmptyFrames(true);
  const int windows[][4] = {{10, 0, 9, 10},
                            {0, 10, 10, 9},
                            {0, 0, 832, 10},
                            {0, 0, 10, 832},
                            {65535, 65535, 65535, 65535}};
  for (const auto& w : windows) {
    Bytes b = FrameHeader(0x1005, w[0], w[1], w[2], w[3], 1);
    EXPECT_FALSE(Receive(b)) << w[0] << "," << w[1] << "," << w[2] << "," << w[3];
    Bytes gray(22 + 4, 0);
    Put16(gray, 0, 0x1001);
    Put16(gray, 2, 0x8000);
    Put16(gray, 8, static_cast<uint16_t>(w[0]));
    Put16(gray, 10, static_cast<uint16_t>(w[1]));
    Put16(gray, 12, static_cast<uint16_t>(w[2]));
    Put16(gray, 14, static_cast<uint16_t>(w[3]));
    EXPECT_FALSE(Receive(gray));
  }
}

TEST_F(CameraRev11Test, PrecisionRunsFillTheImageAndRefineCentroids) {
  // Threshold 100; a 3-pixel-wide blob over three rows at columns 10-12,
  // rows 20-22, and a run starting at Right storing one pixel.
  Bytes b = FrameHeader(0x1002, 0, 0, 63, 47, 11);
  b.push_back(100);
  auto run = [&](int column, int row, std::vector<uint8_t> pixels) {
    Put16(b, b.size(), static_cast<uint16_t>(column));
    Put16(b, b.size(), static_cast<uint16_t>(row));
    b.insert(b.end(), pixels.begin(), pixels.end());
    b.push_back(0);
  };
  run(10, 20, {150, 200, 150});
  run(10, 21, {200, 250, 200});
  run(10, 22, {150, 200, 150});
  run(63, 30, {180, 180, 180});  // one pixel stored, the rest consumed
  run(64, 31, {255});            // past Right: ends the parse
  run(1, 1, {255});
  auto frame = Receive(b);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->VideoMode(), 4);
  ASSERT_EQ(frame->ImageSize(), 64 * 48);
  EXPECT_EQ(frame->Image()[21 * 64 + 11], 250);
  EXPECT_EQ(frame->Image()[30 * 64 + 63], 180);
  EXPECT_EQ(frame->Image()[1 * 64 + 1], 0) << "the parse ended before this run";
  EXPECT_EQ(frame->PrecisionSegmentCount(), 4u);
  ASSERT_EQ(frame->ObjectCount(), 2u);
  const Object& blob = frame->Object(0);
  EXPECT_EQ(blob.WeightScale(), 255) << "refined by intensity";
  EXPECT_NEAR(blob.X(), 11.0f, 1e-4f);
  EXPECT_NEAR(blob.Y(), 21.0f, 1e-4f);

  // The next precision frame clears the old runs: no stale pixel remains.
  frame.reset();
  Bytes next = FrameHeader(0x1002, 0, 0, 63, 47, 12);
  next.push_back(100);
  auto second = Receive(next);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Image()[21 * 64 + 11], 0);
  EXPECT_EQ(second->Image()[30 * 64 + 63], 0);
}

TEST_F(CameraRev11Test, RunsBeyondTheRecordAreClearedFromTheNextFrame) {
  // 4100 one-pixel runs under the threshold: the frame records only the
  // first 4000, so the fast clear cannot vouch for the image and the next
  // frame in the same pooled frame must come out clean all the same.
  constexpr int kWidth = 128;
  constexpr int kRuns = Frame::kMaxPrecisionSegments + 100;
  Bytes b = FrameHeader(0x1002, 0, 0, kWidth - 1, 63, 21);
  b.push_back(100);
  for (int i = 0; i < kRuns; ++i) {
    Put16(b, b.size(), static_cast<uint16_t>(i % kWidth));
    Put16(b, b.size(), static_cast<uint16_t>(i / kWidth));
    b.push_back(50);
    b.push_back(0);
  }
  auto frame = Receive(b);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->ImageSize(), kWidth * 64);
  EXPECT_EQ(frame->Image()[kRuns - 1], 50) << "the last run was stored";
  EXPECT_EQ(frame->PrecisionSegmentCount(), static_cast<uint32_t>(Frame::kMaxPrecisionSegments));
  const Frame* first = frame.get();

  frame.reset();
  Bytes next = FrameHeader(0x1002, 0, 0, kWidth - 1, 63, 22);
  next.push_back(100);
  auto second = Receive(next);
  ASSERT_TRUE(second);
  ASSERT_EQ(second.get(), first) << "the pool hands out the frame it got back";
  const uint8_t* image = second->Image();
  EXPECT_EQ(std::count(image, image + second->ImageSize(), 0), second->ImageSize())
      << "pixels of the unrecorded runs remain";
}

TEST_F(CameraRev11Test, UnknownTypesAndStoppedCamerasDeliverNothing) {
  Bytes b = FrameHeader(0x1009, 0, 0, 10, 10, 1);
  EXPECT_FALSE(Receive(b));
  camera.Stop(false);
  EXPECT_FALSE(Receive(FrameHeader(0x1005, 0, 0, 831, 831, 1)));
}

// ------------------------------------------------------------------ other datagrams

TEST_F(CameraRev11Test, StatusReportsAreStoredAndAcknowledged) {
  Bytes status(32, 0);
  Put16(status, 0, 7);
  status[2] = 0x20;
  status[11] = 1;
  PutFloat(status, 12, 2.5f);
  status[17] = 3;
  input.DeliverData(status);
  EXPECT_TRUE(camera.StatusFlag());
  EXPECT_FLOAT_EQ(camera.LinkValue(), 2.5f);
  EXPECT_EQ(camera.StatusLevel(), 3);
  ASSERT_FALSE(input.Datagrams().empty());
  EXPECT_EQ(input.Datagrams().back(), (Bytes{0x07, 0x00, 0x90, 0x00}));
}

// A command awaiting a reply that records how it was answered.
class cRecordingRead : public cDeferredCameraCommand {
 public:
  int ReplyCode() const override { return 0x20; }
  void Execute() override {}
  void OnReply(const uint8_t* /*data*/, int32_t length) override {
    ReplyLength = length;
    Complete();
  }
  int32_t ReplyLength = -1;
};

// Replies are known by type and flags: 3 bytes suffice. Status reports are
// acknowledged only when they hold their fields (18 bytes); anything else
// needs 4.
TEST_F(CameraRev11Test, ShortDatagramsAreRecognisedByTypeAndFlags) {
  struct sCase {
    const char* Name;
    Bytes Datagram;
    bool Reply;
    bool Acknowledged;
  };
  const sCase cases[] = {
      {"3-byte reply", {0x05, 0x00, 0xA0}, true, false},
      {"3-byte reply with done flag", {0x05, 0x00, 0xA8}, true, false},
      // A status report needs its 18 bytes to be read and acknowledged.
      {"3-byte status report", {0x07, 0x00, 0x20}, false, false},
      {"17-byte status report", Bytes{0x07, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false, false},
      {"18-byte status report",
       Bytes{0x07, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true},
      {"3-byte type 7 with reply flags is a reply", {0x07, 0x00, 0xA0}, true, false},
      {"3-byte frame fragment", {0x05, 0x10, 0xA0}, false, false},
      {"2-byte datagram", {0x05, 0x00}, false, false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto read = std::make_shared<cRecordingRead>();
    read->SetCamera(&camera);
    camera.CommandQueue().AwaitReply(read);
    const size_t sentBefore = input.Datagrams().size();
    input.DeliverData(c.Datagram);
    EXPECT_EQ(read->ReplyLength, c.Reply ? static_cast<int32_t>(c.Datagram.size()) : -1);
    const auto sent = input.Datagrams();
    EXPECT_EQ(sent.size() > sentBefore, c.Acknowledged);
    if (c.Acknowledged && !sent.empty()) {
      EXPECT_EQ(sent.back(), (Bytes{0x07, 0x00, 0x90, 0x00}));
    }
    camera.CommandQueue().Cancel(read.get());
  }
}

// ------------------------------------------------------------------ commands
// ------------------------------------------------------------------ commands

TEST(CameraRev11CommandTest, IntensityIsLimitedByPowerAndExposure) {
  CameraRev11 camera;
  // 120 Hz, 500 us, n = int(15 x 6.733333) = 100: the power term
  // 0.0005 x 120 x P(n) is 1932 at n = 100 and first at most 1700 at
  // n = 88 (1696); the empirical term (about 107) is above that.
  EXPECT_EQ(camera.LimitIntensity(120, 500, 100), 88);
  // Ten times the exposure: the power term forces n down.
  EXPECT_LT(camera.LimitIntensity(120, 5000, 100), 100);
  EXPECT_EQ(camera.LimitIntensity(120, 500, 0), 0);
}

TEST(CameraRev11CommandTest, BringUpUploadsImagesAndInitialises) {
  cScriptedInput input(kTransportEthernet, "Device://10.1.2.4:13100/L12345");
  input.Revision = 11;
  input.Serial = "L12345";
  CameraRev11 camera;
  camera.AttachInput(&input);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!camera.IsInitialized() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(camera.IsInitialized());
  EXPECT_EQ(camera.Serial(), (12345u | 0x50000000u) & 0xCFFFFFFFu);
  EXPECT_EQ(camera.Name(), "Rev 11 Tracking Camera L12345");

  // Firmware (type 22): begin, 50 chunks of at most 1448, end with the total;
  // FPGA (type 2): begin marked as a small image, 687 chunks, end.
  int firmwareChunks = 0;
  int fpgaChunks = 0;
  int64_t fpgaBytes = 0;
  Bytes fpgaBegin;
  Bytes fpgaEnd;
  for (const Bytes& c : input.Commands()) {
    const int type = c[0] | (c[1] << 8);
    const int code = c[4];
    if (type == 22 && code == 2) {
      ++firmwareChunks;
    }
    if (type == 2 && code == 1) {
      fpgaBegin = c;
    }
    if (type == 2 && code == 2) {
      ++fpgaChunks;
      fpgaBytes += static_cast<int64_t>(c.size()) - 16;
      EXPECT_LE(c.size(), 16u + 1448u);
    }
    if (type == 2 && code == 3) {
      fpgaEnd = c;
    }
  }
  EXPECT_EQ(firmwareChunks, (71528 + 1447) / 1448);
  EXPECT_EQ(fpgaChunks, (994312 + 1447) / 1448);
  EXPECT_EQ(fpgaBytes, 994312);
  ASSERT_EQ(fpgaBegin.size(), 20u);
  EXPECT_EQ(fpgaBegin[8] | (fpgaBegin[9] << 8) | (fpgaBegin[10] << 16) | (fpgaBegin[11] << 24),
            0x12345678);
  ASSERT_EQ(fpgaEnd.size(), 20u);
  EXPECT_EQ(fpgaEnd[16] | (fpgaEnd[17] << 8), (994312 + 1447) / 1448);

  // The settings went out: threshold 200, object mode (type 17, 0x1005),
  // illumination code 0 for 25 %.
  auto sent = [&](int type, uint32_t value) {
    for (const Bytes& c : input.Commands()) {
      if (c.size() == 8 && (c[0] | (c[1] << 8)) == type &&
          static_cast<uint32_t>(c[4] | (c[5] << 8) | (c[6] << 16) | (c[7] << 24)) == value) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(sent(13, 200));
  EXPECT_TRUE(sent(17, 0x1005));
  EXPECT_TRUE(sent(31, 0));
  EXPECT_TRUE(sent(11, 500));
  camera.Shutdown();
}

TEST(CameraRev11CommandTest, SerialTexts) {
  struct Case {
    const char* text;
    uint32_t serial;
  };
  for (const Case& c : {Case{"M12345", 12345}, Case{"L12345", 0x40000000u | 12345},
                        Case{"AB123", 123}, Case{"X9", 0}}) {
    cScriptedInput input(kTransportEthernet, "x");
    input.Serial = c.text;
    input.Revision = 30;  // asks for its status: nothing is uploaded here
    CameraRev11 camera;
    camera.AttachInput(&input);
    EXPECT_EQ(camera.Serial(), c.serial) << c.text;
    EXPECT_EQ(camera.SerialText(), c.text);
    camera.Shutdown();
  }
}

TEST(CameraRev11CommandTest, MJPEGModeCapsTheFrameRate) {
  cScriptedInput input(kTransportEthernet, "x");
  class cCamera : public CameraRev11 {
   public:
    using CameraRev11::AdoptInput;
    using CameraRev11::CommandQueue;
  } camera;
  camera.AdoptInput(&input);
  camera.StoreVideoMode(6);
  camera.ApplyFrameRate(200);
  EXPECT_EQ(camera.FrameRate(), 125);
  camera.SetIlluminationLevel(26);
  camera.SetIlluminationLevel(51);
  camera.SetIlluminationLevel(76);
  camera.ApplyActivePatternBitDepth(1);
  camera.ApplyActivePatternBitDepth(40);
  std::vector<std::pair<int, int>> sent;
  for (const Bytes& c : input.Commands()) {
    sent.push_back({c[0] | (c[1] << 8), c[4]});
  }
  auto has = [&](int type, int value) {
    return std::find(sent.begin(), sent.end(), std::make_pair(type, value)) != sent.end();
  };
  EXPECT_TRUE(has(31, 1));
  EXPECT_TRUE(has(31, 2));
  EXPECT_TRUE(has(31, 3));
  EXPECT_TRUE(has(68, 1));
  EXPECT_TRUE(has(68, 31));
  camera.DetachInput();
}

TEST(CameraRev11CommandTest, SendsNoUsbOnlyRequest) {
  cScriptedInput input(kTransportEthernet, "x");
  cTestCamera11 camera;
  camera.AdoptInput(&input);

  // Every slot through which a USB camera sends its dialogue and register
  // writes: a network camera sends network commands or nothing.
  camera.VideoOn();
  camera.ApplyTurnVideoOff(1);
  camera.StartReadout();
  camera.RequestConfigData();
  camera.RequestRegister(7);
  camera.WriteRegister(3, 15, 1);
  camera.Start();
  camera.Stop(true);
  camera.IlluminationOff();
  camera.ApplyNumeric(true, 5);
  camera.ApplyThreshold(9);
  camera.ApplyIntensity(3);
  camera.ApplyVideoType(2);
  camera.ApplyFrameRate(100);
  camera.ApplyFrameDecimation(2);
  camera.ApplyGrayscaleDecimation(2);
  camera.ApplyWindow(0, 0, 100, 100);
  const uint8_t usbRecord[21] = {0x40, 6, 0, 0, 1, 2, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  camera.OnConfigReply(usbRecord, sizeof(usbRecord));
  camera.OnStatusReply(usbRecord, sizeof(usbRecord));
  camera.OnFPGAValidateResult(usbRecord, sizeof(usbRecord));
  camera.OnImagerValidateResult(usbRecord, sizeof(usbRecord));
  for (auto command : std::vector<std::shared_ptr<cCameraCommand>>{
           std::make_shared<cCommand_CameraID>(), std::make_shared<cCommand_ReadConfigData>(),
           std::make_shared<cCommand_TurnVideoOff>(), std::make_shared<cCommand_RegRead>(5)}) {
    command->SetCamera(&camera);
    command->Execute();
  }

  const std::vector<Bytes> sent = input.Commands();
  EXPECT_FALSE(sent.empty());
  for (const Bytes& command : sent) {
    // Network commands carry at least a type, flags and a 32-bit value; the
    // USB requests are one to five bytes.
    ASSERT_GE(command.size(), 8u) << "a USB request went out: first byte "
                                  << static_cast<int>(command.empty() ? -1 : command[0]);
  }
  EXPECT_EQ(camera.QueuedCommandCount(), 0) << "no USB dialogue step was queued";
  camera.DetachInput();
}

}  // namespace
}  // namespace CameraLibrary
