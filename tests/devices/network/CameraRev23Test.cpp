// The network sync devices: the sync settings command byte for byte, the
// outputs and text parameters, the status-driven bring-up, and timing
// datagrams (good, short, lying about their length) decoded into frames.
#include "cameralibrary/devices/network/CameraRev23.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/frames/Frame.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using Testing::Bytes;
using Testing::cScriptedInput;

// Reads a little-endian 32-bit word and needs four readable bytes at b; for example, the bytes
// 0xEF 0xCD 0xAB 0x89 give 0x89ABCDEF.
uint32_t Get32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24));
}
// Grows the buffer when the word would run past its end, so Put32(d, d.size(), w) appends a word;
// Timing relies on this to add record words.
void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) {
    b.resize(at + 4);
  }
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
// Unlike Put32 this never grows the buffer, so at + 1 must already lie inside it.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Gives the raw bit pattern of a float, so float fields in commands and frames are compared bit
// for bit rather than as values.
uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// A sync device on a scripted input, without the command thread.
template <typename Base>
class cDriven : public Base {
 public:
  using Base::AdoptInput;
  // Marks the device started without running the command thread; every frame test calls this
  // before delivering data.
  void StartNow() { this->SetStarted(true); }
  // Sets the flag that lets damaged datagrams come out as frames marked corrupt; without it they
  // yield no frame, as DamagedDatagramsGiveCorruptFrames checks.
  void DeliverCorrupt(bool on) { this->mDeliverCorruptFrames.store(on); }
};

// Binds a fresh device to a scripted Ethernet input for the life of the rig; the destructor
// detaches the input before either member is destroyed, so the camera never keeps a pointer to a
// dead input.
template <typename Base>
struct sRig {
  sRig() : input(kTransportEthernet, "Device://10.1.2.4:13100/S2301") {
    input.Serial = "S2301";
    camera.AdoptInput(&input);
  }
  ~sRig() { camera.DetachInput(); }
  // Picks out the commands the device wrote whose first two bytes, read little-endian, equal type;
  // commands shorter than two bytes are skipped, and the copies keep their send order.
  std::vector<Bytes> Sent(uint16_t type) const {
    std::vector<Bytes> found;
    for (const Bytes& c : input.Commands()) {
      if (c.size() >= 2 && (c[0] | (c[1] << 8)) == type) {
        found.push_back(c);
      }
    }
    return found;
  }
  cScriptedInput input;
  cDriven<Base> camera;
};

// ------------------------------------------------------------------ sync settings

// The command's words 1 to 9 and its eight output bytes.
struct sCommandCase {
  const char* Name;
  int Revision;
  SyncSettings Settings;
  int32_t Words[8];  // bytes 4-35
  float Rate;        // bytes 36-39
  // Compared with bytes 40 to 47; a shorter brace list zero-fills the rest, so {0x60, 0x22}
  // expects six trailing zero bytes.
  uint8_t Outputs[8];
};

// Every field gets its own value so each byte of the command can be traced back to one field; the
// cases vary only InputSelect.
SyncSettings External(int input) {
  SyncSettings s;
  s.Mode = 1;
  s.InputSelect = input;
  s.InputLevel = 4;
  s.Divider = 3;
  s.InternalOffset = 12.9f;
  s.AuxInputSelect = 10;
  s.AuxInputLevel = 5;
  s.InputParameter = 7;
  s.InternalRate = 240.0f;
  s.SyncOptionLow = 7;
  s.SyncOptionHigh = 1;
  s.Output2Source = 9;
  s.Output2Invert = 0;
  s.Output3Source = 16;
  s.Output3Invert = 1;
  s.Output4Source = 2;
  s.Output5Source = 19;
  return s;
}

// The delay 250.75 shows up truncated as 250 in the fifth word of the command.
SyncSettings VideoLock(int input) {
  SyncSettings s;
  s.Mode = 2;
  s.InputSelect = input;
  s.VideoDelay = 250.75;
  s.SyncOptionLow = 7;  // outputs follow the video lock whatever the record says
  return s;
}

TEST(CameraRev23SyncSettings, CommandBytesFollowTheRecord) {
  // From the table, the default record gives all-zero words with rate 1000 on both revisions; on
  // revision 23 input 12 becomes 5 and the unmapped input 3 becomes 2, while revision 34 turns
  // input 19 into 16; mode 2 writes one code into all eight output bytes, 0x27 on revision 23 and
  // 0x29 on revision 34.
  const sCommandCase cases[] = {
      {"default record", 23, SyncSettings(), {0, 0, 0, 0, 0, 0, 0, 0}, 1000.0f, {}},
      {"default record", 34, SyncSettings(), {0, 0, 0, 0, 0, 0, 0, 0}, 1000.0f, {}},
      // Without an input revision 23 stays on its clock but keeps the rest.
      {"mode 1 without input",
       23,
       External(0),
       {0, 0, 1, 3, 12, 3, 2, 7},
       240.0f,
       {0x60, 0x22, 0, 0, 0, 0, 0, 0}},
      {"mode 1 input 12", 23, External(12), {1, 5, 1, 3, 12, 3, 2, 7}, 240.0f, {0x60, 0x22}},
      {"mode 1 unmapped input", 23, External(3), {1, 2, 1, 3, 12, 3, 2, 7}, 240.0f, {0x60, 0x22}},
      {"mode 1 input 19",
       34,
       External(19),
       {1, 16, 1, 3, 12, 0, 2, 7},
       240.0f,
       {0x60, 0x00, 0x64, 0x2D, 0x23, 0, 0, 0}},
      {"mode 2",
       23,
       VideoLock(10),
       {2, 3, 2, 1, 250, 0, 0, 1},
       1000.0f,
       {0x27, 0x27, 0x27, 0x27, 0x27, 0x27, 0x27, 0x27}},
      {"mode 2 unmapped input",
       34,
       VideoLock(1),
       {2, 3, 2, 1, 250, 0, 0, 1},
       1000.0f,
       {0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29}},
  };
  for (const sCommandCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " on revision " + std::to_string(c.Revision));
    // A CameraRev34 is held through a CameraRev23 pointer, so it derives from CameraRev23 and the
    // object chooses the per-revision mapping.
    std::unique_ptr<CameraRev23> device =
        c.Revision == 23 ? std::make_unique<CameraRev23>() : std::make_unique<CameraRev34>();
    // Bytes 0 to 3 carry the command type 51 as a little-endian word, followed by eight signed
    // words, the rate float and eight output codes, 48 bytes in all.
    const std::array<uint8_t, 48> command = device->SyncSettingsCommand(c.Settings);
    EXPECT_EQ(command[0], 51);
    EXPECT_EQ(command[1], 0);
    EXPECT_EQ(command[2], 0);
    EXPECT_EQ(command[3], 0);
    // Casting back to int32_t lets the table hold signed expectations.
    for (int w = 0; w < 8; ++w) {
      EXPECT_EQ(static_cast<int32_t>(Get32(command.data() + 4 + 4 * w)), c.Words[w])
          << "bytes " << 4 + 4 * w;
    }
    EXPECT_EQ(Get32(command.data() + 36), Bits(c.Rate));
    for (int o = 0; o < 8; ++o) {
      EXPECT_EQ(command[40 + o], c.Outputs[o]) << "output byte " << 40 + o;
    }
  }
}

// For example, source 9 inverted gives 0x62 on revision 23 but 0 on revision 34, and an invert
// value of 2 on source 7 gives 32 rather than the inverted 0x60.
TEST(CameraRev23SyncSettings, OutputCodesPerRevision) {
  struct sCase {
    int Source, Invert, Rev23, Rev34;
  };
  const sCase cases[] = {
      {7, 1, 0x60, 0x60}, {9, 1, 0x62, 0x00},  {9, 0, 34, 0}, {2, 0, 43, 45},
      {19, 0, 0, 35},     {15, 1, 0x65, 0x68}, {0, 1, 0, 0},  {7, 2, 32, 32},
  };
  CameraRev23 rev23;
  CameraRev34 rev34;
  for (const sCase& c : cases) {
    EXPECT_EQ(rev23.OutputCode(c.Source, c.Invert), c.Rev23) << c.Source << "/" << c.Invert;
    EXPECT_EQ(rev34.OutputCode(c.Source, c.Invert), c.Rev34) << c.Source << "/" << c.Invert;
  }
}

// Mode 2 counts as external whatever the input; mode 1 counts only for an accepted input (8 yes, 0
// and 14 no); modes 0 and 3 never do in these cases.
TEST(CameraRev23SyncSettings, ExternallySynchronizedByModeAndInput) {
  struct sCase {
    int Mode, Input;
    bool External;
  };
  const sCase cases[] = {{0, 5, false}, {1, 0, false}, {1, 14, false},
                         {1, 8, true},  {2, 0, true},  {3, 8, false}};
  for (const sCase& c : cases) {
    SyncSettings s;
    s.Mode = c.Mode;
    s.InputSelect = c.Input;
    EXPECT_EQ(CameraRev23::IsExternallySynchronized(s), c.External) << c.Mode << "/" << c.Input;
  }
}

TEST(CameraRev23SyncSettings, InternalClockGetsRateAndExposureEveryTime) {
  sRig<CameraRev23> rig;
  rig.camera.SetFrameRate(250);  // stored; the command thread is not running
  rig.camera.ApplyExposure(5000);
  // Counting beforehand leaves out any rate commands sent by the earlier calls.
  const size_t before = rig.Sent(10).size();
  rig.camera.ApplySyncSettings(SyncSettings(), SyncSettings());
  rig.camera.ApplySyncSettings(SyncSettings(), SyncSettings());
  // Each apply sends its own sync command (type 51), even when the record is unchanged.
  EXPECT_EQ(rig.Sent(51).size(), 2u);
  ASSERT_EQ(rig.Sent(10).size(), before + 2);  // nothing cached
  // The stored rate travels as a float word at bytes 4 to 7 of the type 10 command.
  EXPECT_EQ(Get32(rig.Sent(10).back().data() + 4), Bits(250.0f));
  // The exposure fits the 4 ms period: 1,000,000 / 250 - 200.
  EXPECT_EQ(Get32(rig.Sent(11).back().data() + 4), 3800u);

  // Once the clock is external, only the sync command goes out, no rate command follows, and the
  // frame rate reports as locked.
  const size_t rates = rig.Sent(10).size();
  rig.camera.ApplySyncSettings(External(8), SyncSettings());
  EXPECT_EQ(rig.Sent(51).size(), 3u);
  EXPECT_EQ(rig.Sent(10).size(), rates) << "an external clock sets the rate";
  EXPECT_TRUE(rig.camera.FrameRateLocked());
}

// Names and values match without regard to case; syncout1 and syncout2 map to registers 109 and
// 110, and high, low and exposure to sources 13, 12 and 9; syncout3, an unknown value or a bare
// name are refused and write nothing.
TEST(CameraRev23TextParameters, OutputsTakeHighLowOrExposure) {
  struct sCase {
    const char* Name;
    const char* Value;
    bool Taken;
    uint32_t Register, Source;
  };
  const sCase cases[] = {
      {"syncout2", "exposure", true, 110, 9}, {"SyncOut1", "HIGH", true, 109, 13},
      {"syncout1", "low", true, 109, 12},     {"syncout3", "high", false, 0, 0},
      {"syncout1", "medium", false, 0, 0},    {"syncout", "low", false, 0, 0},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
    // A fresh rig per case keeps the write count to that case alone.
    sRig<CameraRev34> rig;
    EXPECT_EQ(rig.camera.SetTextParameter(c.Name, c.Value), c.Taken);
    const std::vector<Bytes> writes = rig.Sent(18);
    ASSERT_EQ(writes.size(), c.Taken ? 1u : 0u);
    if (c.Taken) {
      // A taken parameter is one 12-byte type 18 command holding the register and then the source.
      ASSERT_EQ(writes[0].size(), 12u);
      EXPECT_EQ(Get32(writes[0].data() + 4), c.Register);
      EXPECT_EQ(Get32(writes[0].data() + 8), c.Source);
    }
  }
}

TEST(CameraRev23Commands, ClockOutput) {
  sRig<CameraRev23> rig;
  // The type 96 command carries the enable flag as 1 and the offset as a signed word, so -5
  // survives in two's complement.
  rig.camera.ApplyClockOutput(true, -5);
  const std::vector<Bytes> sent = rig.Sent(96);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 12u);
  EXPECT_EQ(Get32(sent[0].data() + 4), 1u);
  EXPECT_EQ(static_cast<int32_t>(Get32(sent[0].data() + 8)), -5);
}

// ------------------------------------------------------------------ bring-up

TEST(CameraRev23BringUp, ImageChecksum) {
  CameraRev23 device;
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Whatever the length, the checksum fits in sixteen bits, and an empty range gives 0.
  EXPECT_EQ(device.ImageChecksum(abc, 3), 0x0766u);
  EXPECT_EQ(device.ImageChecksum(abc, 0), 0u);
  // Sixteen bits, however long the image.
  const std::vector<uint8_t> ones(100000, 0xFF);
  EXPECT_LE(device.ImageChecksum(ones.data(), static_cast<int32_t>(ones.size())), 0xFFFFu);
}

// Builds a 32-byte status reply with fixed values in bytes 0 and 2, the firmware checksum in bytes
// 4 and 5, and the FPGA checksum in bytes 6 and 7, each little-endian.
Bytes StatusReply(uint16_t firmware, uint16_t fpga) {
  Bytes reply(32, 0);
  reply[0] = 28;
  reply[2] = 0xA0;
  Put16(reply, 4, firmware);
  Put16(reply, 6, fpga);
  return reply;
}

// Works out the checksum the device computes for its own built-in image: the FPGA image comes from
// the lookup (23, 0) and the firmware by its name; the result is cut to the reply's 16-bit field.
uint16_t BuiltInChecksum(const CameraRev23& device, bool fpga) {
  const ImageRef image = fpga ? ResourceManager::Instance().Find(23, 0)
                              : ResourceManager::Named(NetworkImages(23, false).Firmware);
  return static_cast<uint16_t>(device.ImageChecksum(image.Data, image.Length));
}

TEST(CameraRev23BringUp, StatusDecidesTheUploads) {
  {
    // A firmware checksum of zero matches no built-in image, so both images are marked for upload.
    sRig<CameraRev23> rig;
    rig.camera.OnStatusReply(StatusReply(0, 0x1234).data(), 32);
    EXPECT_TRUE(rig.camera.UploadsFirmware());
    EXPECT_TRUE(rig.camera.UploadsFPGA());
  }
  {
    sRig<CameraRev23> rig;
    // Without built-in images a matching reply cannot be built, so the block stops here with a
    // message.
    ASSERT_GT(ResourceManager::Instance().Find(23, 0).Length, 0) << "no built-in images";
    const Bytes reply =
        StatusReply(BuiltInChecksum(rig.camera, false), BuiltInChecksum(rig.camera, true));
    rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
    EXPECT_FALSE(rig.camera.UploadsFirmware());
    EXPECT_FALSE(rig.camera.UploadsFPGA());
    EXPECT_TRUE(rig.Sent(23).empty());
    EXPECT_FALSE(rig.camera.IsDisconnected());
  }
  {
    // Other images in the device: a restart request, and the camera goes.
    sRig<CameraRev23> rig;
    // Flipping the lowest bit makes the FPGA checksum differ from the built-in one by one bit,
    // which leads to a 24-byte restart command (type 23) with word 1, and the device counts as
    // disconnected.
    const Bytes reply = StatusReply(BuiltInChecksum(rig.camera, false),
                                    static_cast<uint16_t>(BuiltInChecksum(rig.camera, true) ^ 1));
    rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
    const std::vector<Bytes> restart = rig.Sent(23);
    ASSERT_EQ(restart.size(), 1u);
    EXPECT_EQ(restart[0].size(), 24u);
    EXPECT_EQ(Get32(restart[0].data() + 4), 1u);
    EXPECT_TRUE(rig.camera.IsDisconnected());
  }
}

// ------------------------------------------------------------------ timing datagrams

// A timing datagram with levels 100 + i and, on request, tagged records.
Bytes Timing(uint32_t counter, uint32_t flags, int levels,
             const std::vector<uint32_t>& records = {}) {
  // A 36-byte header followed by one word per level, so seven levels give 64 bytes and nine give
  // 72.
  Bytes d(36 + 4 * static_cast<size_t>(levels), 0);
  Put16(d, 0, 0x3000);
  Put32(d, 4, counter);
  Put32(d, 8, 0x89ABCDEF);
  Put32(d, 12, 0x01234567);
  Put32(d, 16, 555);
  Put32(d, 20, 77);
  // The top bit of this word reads as SyncInputNegative and the low byte 0x42 as SyncInputIndex.
  Put32(d, 24, 0x80000042);
  Put32(d, 28, 29);
  Put32(d, 32, flags);
  for (int i = 0; i < levels; ++i) {
    Put32(d, 36 + 4 * static_cast<size_t>(i), 100 + static_cast<uint32_t>(i));
  }
  if (!records.empty()) {
    // Records always start at byte 72; with fewer than nine levels the gap is padded with zeros.
    d.resize(72, 0);
    for (uint32_t word : records) {
      Put32(d, d.size(), word);
    }
  }
  // The length is written last so that it covers any appended records; the lying case overwrites
  // it afterwards.
  Put16(d, 2, static_cast<uint16_t>(d.size()));
  return d;
}

std::shared_ptr<Frame> Decode(sRig<CameraRev23>& rig, const Bytes& datagram) {
  rig.camera.StartNow();
  rig.camera.DeliverCorrupt(true);
  // Exactly the received bytes: a read past them is a fault the sanitizer sees.
  std::vector<uint8_t> exact(datagram);
  exact.shrink_to_fit();
  rig.input.DeliverData(exact);
  return rig.camera.GetNextFrame();
}

TEST(CameraRev23Timing, FieldsOfARevision23Datagram) {
  sRig<CameraRev23> rig;
  // Bits 8 (time valid), 9, 11, 12 (time code flag), 16-19 = 5, time code 3.
  const uint32_t flags = (1u << 8) | (1u << 9) | (1u << 11) | (1u << 12) | (5u << 16) | 3u;
  std::shared_ptr<Frame> frame = Decode(rig, Timing(41, flags, 7));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->IsCorrupt());
  EXPECT_EQ(frame->FrameID(), 41u);
  // The word at byte 8 is the low half of the timestamp and the word at byte 12 the high half.
  EXPECT_EQ(frame->HardwareTimeStamp(), 0x0123456789ABCDEFull);
  EXPECT_EQ(frame->HardwareTimeInfo(), 555);
  EXPECT_TRUE(frame->HardwareTimeValid());
  EXPECT_EQ(frame->SyncInputValue(), 77);
  EXPECT_EQ(frame->SyncInputIndex(), 0x42);
  EXPECT_TRUE(frame->SyncInputNegative());
  EXPECT_EQ(frame->TimeCodeSubFrame(), 29);
  EXPECT_EQ(frame->TimeCodeValue(), 3);
  EXPECT_TRUE(frame->TimeCodeFlag());
  // For these flags, SyncFlags comes out as 0x5B.
  EXPECT_EQ(frame->SyncFlags(), 3 | 8 | (5 << 4));
  ASSERT_EQ(frame->SyncPairCount(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(frame->SyncLevel(i), 100u + static_cast<uint32_t>(i));
    // On revision 23 pair i carries code i + 1.
    EXPECT_EQ(frame->SyncCode(i), i + 1);
  }
  // Pair 7 exists but was not filled from the datagram, so it keeps a default level whose bits are
  // those of 2.0f.
  EXPECT_EQ(frame->SyncLevel(7), Bits(2.0f)) << "unfilled pairs keep their defaults";
  EXPECT_TRUE(frame->IsSyncDevice());
}

TEST(CameraRev23Timing, TimeCodeAllOnesIsNone) {
  sRig<CameraRev23> rig;
  // Low bits 0xF stand for no time code, giving -1, and with bit 8 clear the hardware time reads
  // as not valid.
  std::shared_ptr<Frame> frame = Decode(rig, Timing(1, 0xF | (1u << 10), 7));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->TimeCodeValue(), -1);
  EXPECT_EQ(frame->SyncFlags(), 1 | 4);
  EXPECT_FALSE(frame->HardwareTimeValid());
}

// Revision 34 always reports ten pairs, and pair 9, code 12, takes its level from records after
// byte 72; tag 0 skips, and tag 1 takes four words, read as word A, unused, word B and the level,
// with the last record winning; an unknown tag ends the scan with nothing taken, and a cut-short
// record is ignored without making the frame corrupt.
TEST(CameraRev34Timing, TenthPairFromTaggedRecords) {
  struct sCase {
    const char* Name;
    uint32_t Flags;
    int Levels;
    std::vector<uint32_t> Records;
    uint32_t TaggedLevel;
    bool Tagged;  // 0x100 in SyncFlags
    int32_t WordA, WordB, WordIndex;
  };
  const sCase cases[] = {
      {"72 bytes, no records", 1u << 4, 9, {}, 0, false, 0, 0, 0},
      {"seven levels, 64 bytes", 0, 7, {}, 0, false, 0, 0, 0},
      {"bit 13", (1u << 4) | (1u << 13), 9, {}, 0, true, 0, 0, 0},
      {"skip, then a level record", 1u << 4, 9, {0, 1, 5, 6, 7, 900}, 900, true, 5, 7, 2},
      {"record of zeros", 1u << 4, 9, {1, 0, 0, 0, 901}, 901, false, 0, 0, 2},
      {"the last record wins", 1u << 4, 9, {1, 0, 0, 0, 1, 1, 2, 0, 3, 2}, 2, true, 2, 3, 2},
      {"unknown tag stops", 1u << 4, 9, {7, 1, 1, 1, 1, 9}, 0, false, 0, 0, 0},
      {"record cut short", 1u << 4, 9, {1, 4, 4, 4}, 0, false, 0, 0, 0},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    sRig<CameraRev34> rig;
    rig.camera.StartNow();
    Bytes datagram = Timing(3, c.Flags, c.Levels, c.Records);
    datagram.shrink_to_fit();
    rig.input.DeliverData(datagram);
    std::shared_ptr<Frame> frame = rig.camera.GetNextFrame();
    ASSERT_TRUE(frame);
    ASSERT_FALSE(frame->IsCorrupt());
    EXPECT_EQ(frame->SyncPairCount(), 10u);
    EXPECT_EQ(frame->SyncLevel(9), c.TaggedLevel);
    EXPECT_EQ(frame->SyncCode(9), 12);
    // Revision 34 orders the codes of its first nine pairs differently from revision 23's 1 to 7.
    const int32_t codes[] = {1, 2, 5, 8, 9, 10, 11, 7, 6};
    for (int i = 0; i < c.Levels; ++i) {
      EXPECT_EQ(frame->SyncCode(i), codes[i]);
    }
    // The tagged bit is set by bit 13 or by a record with nonzero words, but not by a record of
    // zeros.
    EXPECT_EQ((frame->SyncFlags() & 0x100) != 0, c.Tagged);
    EXPECT_EQ(frame->SyncWordA(), c.WordA);
    EXPECT_EQ(frame->SyncWordB(), c.WordB);
    EXPECT_EQ(frame->SyncWordIndex(), c.WordIndex);
  }
}

// When corrupt frames are asked for, each damaged form gives one marked corrupt, with frame ID 0
// and no pairs; otherwise no frame at all.
TEST(CameraRev23Timing, DamagedDatagramsGiveCorruptFrames) {
  struct sCase {
    const char* Name;
    Bytes Datagram;
  };
  Bytes lying = Timing(1, 0, 7);
  // The declared length is four bytes more than the bytes actually sent.
  Put16(lying, 2, static_cast<uint16_t>(lying.size() + 4));
  Bytes nineDeclaredSevenSent = Timing(1, 1u << 4, 7);  // 64 bytes for nine levels
  Bytes headerOnly = Timing(1, 0, 0);                   // 36 bytes, no levels
  // Type 0x3000 with a declared length of 6, shorter than the 36-byte header.
  Bytes tiny = {0x00, 0x30, 6, 0, 1, 0};
  const sCase cases[] = {{"declared longer than received", lying},
                         {"nine levels announced, seven sent", nineDeclaredSevenSent},
                         {"no room for the levels", headerOnly},
                         {"shorter than the header", tiny}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    sRig<CameraRev23> rig;
    std::shared_ptr<Frame> frame = Decode(rig, c.Datagram);
    ASSERT_TRUE(frame) << "corrupt frames are delivered when asked for";
    EXPECT_TRUE(frame->IsCorrupt());
    EXPECT_EQ(frame->FrameID(), 0u);
    EXPECT_EQ(frame->SyncPairCount(), 0u);

    // By default they are not delivered.
    sRig<CameraRev23> quiet;
    quiet.camera.StartNow();
    quiet.input.DeliverData(c.Datagram);
    EXPECT_FALSE(quiet.camera.GetNextFrame());
  }
}

// Another datagram type with a consistent length makes no frame; only 0x3000 datagrams turn into
// frames in these tests.
TEST(CameraRev23Timing, OtherDatagramTypesMakeNoFrames) {
  sRig<CameraRev23> rig;
  rig.camera.StartNow();
  Bytes sample(48, 0);
  Put16(sample, 0, 0x4001);
  Put16(sample, 2, 48);
  rig.input.DeliverData(sample);
  EXPECT_FALSE(rig.camera.GetNextFrame());
}

}  // namespace
}  // namespace CameraLibrary
