/*
 * Tests the block-control classes, which keep a mask of image blocks and send it to a camera in
 * three wire forms: 18-bit mask words, 16-bit run values and 32-bit big-endian run records. Each
 * control gets a cRecordingBridge that appends every camera request to a BridgeCall vector the
 * test owns, so a test edits the mask, calls UpdateMask and compares the recorded calls. The
 * serialized-mask tests build the expected bytes with Header and PutU32, then check the control's
 * digest against the sha1sum tool's output for the same bytes. Later tests cover loading saved and
 * malformed masks, the command-queue bridge to a test camera, and pixel checks running on a second
 * thread during edits.
 */
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cameralibrary/services/blockcontrol/BlockControlMask.h"
#include "cameralibrary/services/blockcontrol/BlockControlRLE.h"
#include "cameralibrary/services/blockcontrol/BlockControlUSBBurst.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/services/serializer/Serializer.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using Bytes = std::vector<uint8_t>;
using Core::cSerializer;

// One recorded camera request; only the fields its kind uses are filled and the rest stay zero or
// empty: index and bits for Chunk, and index, data and last for Update.
struct BridgeCall {
  enum Kind { Chunk, Clear, Enable, Disable, Update } kind;
  int32_t index = 0;
  int32_t bits = 0;
  Bytes data;
  int32_t last = 0;
};

// Records what a control asks of its camera.
class cRecordingBridge : public cCameraBridge {
 public:
  // calls is held by reference, so the vector must outlive the bridge and the control that owns
  // it; tests read it directly after each operation.
  cRecordingBridge(std::vector<BridgeCall>& calls, bool isVirtual)
      : mCalls(calls), mVirtual(isVirtual) {}
  void SetBlockingMaskChunk(int32_t index, int32_t bits) override {
    mCalls.push_back({BridgeCall::Chunk, index, bits, {}, 0});
  }
  void ClearBlockingMask() override { mCalls.push_back({BridgeCall::Clear, 0, 0, {}, 0}); }
  void EnableBlockingMask() override { mCalls.push_back({BridgeCall::Enable, 0, 0, {}, 0}); }
  void DisableBlockingMask() override { mCalls.push_back({BridgeCall::Disable, 0, 0, {}, 0}); }
  void SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                               int32_t last) override {
    // Copies the length bytes at once, so later checks do not depend on the caller's buffer.
    mCalls.push_back({BridgeCall::Update, chunk, 0, Bytes(data, data + length), last});
  }
  // A control built with isVirtual true models a camera without a device; the RLE test expects no
  // calls at all in that case.
  bool IsVirtual() const override { return mVirtual; }

 private:
  std::vector<BridgeCall>& mCalls;
  bool mVirtual;
};

// Gives the control ownership of a new recording bridge; width, height and block go to the
// control's constructor unchanged.
template <typename Control>
std::unique_ptr<Control> MakeControl(std::vector<BridgeCall>& calls, uint32_t width,
                                     uint32_t height, uint32_t block, bool isVirtual = false) {
  return std::make_unique<Control>(std::make_unique<cRecordingBridge>(calls, isVirtual), width,
                                   height, block);
}

// Rewinds before reading so the whole content is returned, trims the buffer to the bytes Read
// actually gave, and rewinds again so the serializer can be read once more.
Bytes Content(cSerializer& serializer) {
  serializer.Rewind();
  Bytes bytes(static_cast<size_t>(serializer.Size()));
  bytes.resize(static_cast<size_t>(serializer.Read(bytes.data(), bytes.size())));
  serializer.Rewind();
  return bytes;
}

// The control's current serialized form, written by SaveMask into a fresh serializer.
Bytes Saved(cBlockControlBase& control) {
  cSerializer target(16);
  control.SaveMask(target);
  return Content(target);
}

// One byte per block, rows times columns, in the layout GetMask fills; the first factor is widened
// to size_t before the product.
Bytes Blocks(const cBlockControlBase& control) {
  Bytes blocks(size_t{control.Rows()} * control.Columns());
  control.GetMask(blocks.data(), static_cast<int32_t>(blocks.size()));
  return blocks;
}

// Appends value little-endian; for example, 0x1388 gives 88 13 00 00, as in the malformed-input
// cases.
void PutU32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// The 17-byte serialized-mask header: a leading byte 1, then the column count, row count, block
// size and data size as little-endian 32-bit values.
Bytes Header(uint32_t columns, uint32_t rows, uint32_t block, uint32_t dataSize) {
  Bytes bytes = {1};
  PutU32(bytes, columns);
  PutU32(bytes, rows);
  PutU32(bytes, block);
  PutU32(bytes, dataSize);
  return bytes;
}

// The SHA-1 of bytes as the sha1sum command computes it, in hex.
std::string Sha1sum(const Bytes& bytes) {
  // A random file name keeps separate runs from sharing the temp file.
  std::random_device random;
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("block_control_test_" + std::to_string(random()) + ".bin");
  {
    cSerializer file(16);
    file.Write(bytes.data(), bytes.size());
    EXPECT_TRUE(file.SaveToFile(path));
  }
  std::string hex;
  // sha1sum prints 40 hex digits and then the name, and only the digits are kept; hex stays empty
  // if the pipe cannot be opened or yields no line, which makes the digest comparisons fail.
  if (FILE* pipe = popen(("sha1sum '" + path.string() + "'").c_str(), "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
      hex.assign(line, 40);
    }
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return hex;
}

// Lowercase two-digit hex for each byte, the same form sha1sum prints, so the two strings compare
// directly.
std::string Hex(const cBlockControlBase::tDigest& digest) {
  std::string hex;
  char pair[3];
  for (uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// Each size rounds up. For example, 640 / 3 gives 214 columns, 214 bits take 27 bytes per row, 480
// / 3 gives 160 rows, and the plane is 27 * 160 = 4320 bytes.
TEST(BlockControlTest, SizesFollowTheImagerAndBlockSize) {
  struct Case {
    uint32_t width, height, block, columns, bytesPerRow, rows, planeSize;
  };
  for (const Case& c : {
           Case{640, 480, 3, 214, 27, 160, 4320}, Case{353, 288, 3, 118, 15, 96, 1440},
           Case{832, 832, 1, 832, 104, 832, 86528}, Case{1280, 1024, 2, 640, 80, 512, 40960},
           Case{1664, 1088, 4, 416, 52, 272, 14144},
           Case{8, 8, 0, 8, 1, 8, 8},  // block size 0 taken as 1
       }) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Built with a null bridge; this test uses only the size queries and Enabled.
    cBlockControlBase control(nullptr, c.width, c.height, c.block);
    EXPECT_EQ(control.Columns(), c.columns);
    EXPECT_EQ(control.BytesPerRow(), c.bytesPerRow);
    EXPECT_EQ(control.Rows(), c.rows);
    EXPECT_EQ(control.PlaneSize(), c.planeSize);
    EXPECT_TRUE(control.Enabled());
  }
}

TEST(BlockControlTest, RectanglesMarkEveryBlockTheyTouchAndEditingStaysInThePlane) {
  cBlockControlBase control(nullptr, 640, 480, 3);
  // Block 2 holds pixels 6..8 and block 3 pixels 9..11, yet the test expects blocks 0 to 3 in both
  // directions to be set and block 4 clear.
  control.AddRectangle(0, 0, 8, 8);
  for (uint32_t row = 0; row <= 4; ++row) {
    for (uint32_t column = 0; column <= 4; ++column) {
      EXPECT_EQ(control.EditBlock(column, row), column <= 3 && row <= 3) << column << "," << row;
    }
  }
  control.RemoveRectangle(3, 3, 3, 3);  // block 1, 1 only
  EXPECT_FALSE(control.EditBlock(1, 1));
  EXPECT_TRUE(control.EditBlock(2, 1));
  EXPECT_TRUE(control.EditBlock(1, 2));

  // Beyond the plane: ignored, and a huge rectangle stops at the edge.
  control.SetBlock(214, 0, true);
  // Column 214 and row 160 are each one past the last block; the test expects both writes to have
  // no effect.
  control.SetBlock(0, 160, true);
  EXPECT_FALSE(control.EditBlock(214, 0));
  // The largest 32-bit corners test clipping: the expected blocks start at column 600 / 3 = 200
  // and row 470 / 3 = 156 and reach the last column 213 and row 159.
  control.AddRectangle(600, 470, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_TRUE(control.EditBlock(213, 159));
  EXPECT_TRUE(control.EditBlock(200, 156));
  EXPECT_FALSE(control.EditBlock(199, 159));
}

TEST(BlockControlTest, GetAndSetMaskUseOneBytePerBlockOfTheRightSizeOnly) {
  // 30 / 3 = 10 columns and 9 / 3 = 3 rows, so the mask is exactly 30 bytes, indexed row * 10 +
  // column.
  cBlockControlBase control(nullptr, 30, 9, 3);  // 10 x 3 blocks
  Bytes blocks(30, 0);
  blocks[0] = 1;
  // Any nonzero byte marks a block; the 7 reads back as 1.
  blocks[9] = 7;
  // Index 25 is column 5 of row 2.
  blocks[25] = 1;
  control.SetMask(blocks.data(), 30);
  EXPECT_TRUE(control.EditBlock(9, 0));
  EXPECT_TRUE(control.EditBlock(5, 2));
  // Filled with 9 so that any byte GetMask does not write would show.
  Bytes read(30, 9);
  control.GetMask(read.data(), 30);
  blocks[9] = 1;
  EXPECT_EQ(read, blocks);

  // A length of 29 is one byte short: GetMask then writes nothing, and SetMask given it leaves the
  // plane all zero instead of copying part of it.
  Bytes untouched(29, 9);
  control.GetMask(untouched.data(), 29);
  EXPECT_EQ(untouched, Bytes(29, 9));
  control.SetMask(blocks.data(), 29);
  EXPECT_EQ(Blocks(control), Bytes(30, 0));
}

// 214 columns need 12 words of 18 bits per row (216 bits), so the word index is row * 12 + column
// / 18. Within a word, the column at offset k is bit 17 - k: column 0 is bit 17, column 17 is bit
// 0, and column 18 is bit 17 of word 1.
TEST(BlockControlTest, MaskControlSendsOnlyChangedEighteenBitWords) {
  std::vector<BridgeCall> calls;
  auto control = MakeControl<cBlockControlMask>(calls, 640, 480, 3);
  control->SetBlock(0, 0, true);
  control->SetBlock(17, 0, true);
  control->SetBlock(18, 0, true);
  control->SetBlock(213, 1, true);  // the last column: word 11 of row 1, bit 17 - 15
  control->UpdateMask();
  // Three words changed and are sent in index order; words still at zero are not sent.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, BridgeCall::Chunk);
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_EQ(calls[0].bits, (1 << 17) | 1);
  EXPECT_EQ(calls[1].index, 1);
  EXPECT_EQ(calls[1].bits, 1 << 17);
  EXPECT_EQ(calls[2].index, 12 + 11);
  EXPECT_EQ(calls[2].bits, 1 << 2);

  calls.clear();
  // Nothing has changed since the last update, so no call is made.
  control->UpdateMask();
  EXPECT_TRUE(calls.empty());

  // Word 0 is resent whole, with only column 0's bit left.
  control->SetBlock(17, 0, false);
  control->UpdateMask();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_EQ(calls[0].bits, 1 << 17);
}

// Blocks on the plane's border stay single, while an interior block is grown to its 3 x 3
// neighbourhood in the effective plane; the sent plane keeps only the block that was set.
TEST(BlockControlTest, MaskControlGrowsInteriorBlocksInTheEffectivePlane) {
  struct Case {
    uint32_t column, row;
    std::vector<std::pair<uint32_t, uint32_t>> effective;
  };
  for (const Case& c : {
           Case{0, 0, {{0, 0}}},
           Case{5, 0, {{5, 0}}},
           Case{213, 7, {{213, 7}}},
           Case{1, 1, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
           Case{212,
                158,
                {{211, 157},
                 {212, 157},
                 {213, 157},
                 {211, 158},
                 {212, 158},
                 {213, 158},
                 {211, 159},
                 {212, 159},
                 {213, 159}}},
       }) {
    SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
    std::vector<BridgeCall> calls;
    auto control = MakeControl<cBlockControlMask>(calls, 640, 480, 3);
    control->SetBlock(c.column, c.row, true);
    // Before UpdateMask nothing is effective, so a pixel inside the edited block is still free.
    EXPECT_FALSE(control->IsPixelBlocked(c.column * 3, c.row * 3));
    control->UpdateMask();
    size_t set = 0;
    for (uint32_t row = 0; row < control->Rows(); ++row) {
      for (uint32_t column = 0; column < control->Columns(); ++column) {
        set += control->EffectiveBlock(column, row) ? 1 : 0;
      }
    }
    EXPECT_EQ(set, c.effective.size());
    for (auto [column, row] : c.effective) {
      EXPECT_TRUE(control->EffectiveBlock(column, row)) << column << "," << row;
      // column * 3 + 2, row * 3 + 1 lies inside that 3-pixel block, so pixel tests follow the
      // effective plane, growth included.
      EXPECT_TRUE(control->IsPixelBlocked(column * 3 + 2, row * 3 + 1));
    }
    EXPECT_TRUE(control->SentBlock(c.column, c.row));
    // Neighbours filled by growth are not in the sent plane.
    EXPECT_EQ(control->SentBlock(c.column + 1, c.row), false);

    // Disabling stops pixel blocking and enabling brings it back; each toggle records one bridge
    // call, Disable and then Enable.
    control->DisableMask();
    EXPECT_FALSE(control->IsPixelBlocked(c.column * 3, c.row * 3));
    control->EnableMask();
    EXPECT_TRUE(control->IsPixelBlocked(c.column * 3, c.row * 3));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].kind, BridgeCall::Disable);
    EXPECT_EQ(calls.back().kind, BridgeCall::Enable);
  }
}

// Blocks every other column from 0 on in as many rows as needed for count runs.
void AddRuns(cBlockControlBase& control, size_t count) {
  // Every other column is used, so no two set blocks touch and each forms its own run. 832 columns
  // give (832 + 1) / 2 = 416 runs per row and 640 columns give 320; run r lands in row r / perRow
  // at column (r % perRow) * 2.
  const uint32_t perRow = (control.Columns() + 1) / 2;
  for (size_t run = 0; run < count; ++run) {
    control.SetBlock(static_cast<uint32_t>(run % perRow) * 2, static_cast<uint32_t>(run / perRow),
                     true);
  }
}

// Each run becomes three little-endian 16-bit values: 0x8000 | row, then the first and last
// column. Row 2, columns 5..9, gives 02 80 05 00 09 00, and the single block in row 300 gives
// 0x812C, 0, 0.
TEST(BlockControlTest, RLEControlSendsRunsAsSixteenBitValues) {
  std::vector<BridgeCall> calls;
  auto control = MakeControl<cBlockControlRLE>(calls, 832, 832, 1);
  for (uint32_t column = 5; column <= 9; ++column) {
    control->SetBlock(column, 2, true);
  }
  control->SetBlock(0, 300, true);
  // Still free before the update, because RLE pixel tests use the plane that was sent.
  EXPECT_FALSE(control->IsPixelBlocked(7, 2));
  control->UpdateMask();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, BridgeCall::Update);
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_EQ(calls[0].last, 1);
  EXPECT_EQ(calls[0].data, (Bytes{0x02, 0x80, 5, 0, 9, 0, 0x2C, 0x81, 0, 0, 0, 0}));
  // Pixels are tested against the sent plane, without growth.
  EXPECT_TRUE(control->IsPixelBlocked(7, 2));
  EXPECT_FALSE(control->IsPixelBlocked(4, 2));
  EXPECT_FALSE(control->IsPixelBlocked(7, 3));
}

// A run is never split: after each whole run, a chunk holding at least 716 values is sent with
// last 0. For example, 238 runs make 714 values (1428 bytes) and stay in one last chunk, while 239
// runs reach 717 values (1434 bytes) and leave an empty final chunk with last 1.
TEST(BlockControlTest, RLEControlChunksAfterReaching716Values) {
  struct Case {
    size_t runs;
    std::vector<std::pair<size_t, int32_t>> chunks;  // bytes, last
  };
  for (const Case& c : {
           Case{238, {{1428, 1}}},
           Case{239, {{1434, 0}, {0, 1}}},
           Case{300, {{1434, 0}, {366, 1}}},
           Case{600, {{1434, 0}, {1434, 0}, {732, 1}}},
       }) {
    SCOPED_TRACE(c.runs);
    std::vector<BridgeCall> calls;
    auto control = MakeControl<cBlockControlRLE>(calls, 832, 832, 1);
    AddRuns(*control, c.runs);
    control->UpdateMask();
    ASSERT_EQ(calls.size(), c.chunks.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].kind, BridgeCall::Update);
      EXPECT_EQ(calls[i].index, static_cast<int32_t>(i));
      EXPECT_EQ(calls[i].data.size(), c.chunks[i].first);
      EXPECT_EQ(calls[i].last, c.chunks[i].second);
    }
    // The first value of the second chunk is the row of run 239.
    if (calls.size() > 1 && !calls[1].data.empty()) {
      // Run 239 lies in row 239 / 416 = 0 at column 478, so the second chunk opens with a whole
      // run.
      EXPECT_EQ(calls[1].data[0] | calls[1].data[1] << 8, 0x8000 | (239 / 416));
      EXPECT_EQ(calls[1].data[2] | calls[1].data[3] << 8, (239 % 416) * 2);
    }
  }
}

TEST(BlockControlTest, RLEControlClearsForAnEmptyMaskAndSendsNothingWithoutADevice) {
  std::vector<BridgeCall> calls;
  auto control = MakeControl<cBlockControlRLE>(calls, 832, 832, 1);
  // With no block set, the update is a single Clear rather than an empty Update chunk.
  control->UpdateMask();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, BridgeCall::Clear);

  std::vector<BridgeCall> virtualCalls;
  // A virtual camera gets no calls, but its update still fills the sent plane and the mask digest.
  auto offline = MakeControl<cBlockControlRLE>(virtualCalls, 832, 832, 1, true);
  offline->SetBlock(3, 4, true);
  offline->UpdateMask();
  EXPECT_TRUE(virtualCalls.empty());
  EXPECT_TRUE(offline->IsPixelBlocked(3, 4));
  EXPECT_NE(offline->MaskDigest(), cBlockControlBase::tDigest{});
}

// The USB burst form always begins with a Clear, then sends its records in Update chunks.
TEST(BlockControlTest, BurstControlClearsThenSendsBigEndianRunRecords) {
  std::vector<BridgeCall> calls;
  auto control = MakeControl<cBlockControlUSBBurst>(calls, 1280, 1024, 2);
  for (uint32_t column = 5; column <= 9; ++column) {
    control->SetBlock(column, 3, true);
  }
  control->UpdateMask();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, BridgeCall::Clear);
  EXPECT_EQ(calls[1].kind, BridgeCall::Update);
  // Row 3, first column 5 and last column 9 are packed as row << 22 | first << 11 | last and sent
  // most significant byte first.
  const uint32_t record = 3u << 22 | 5u << 11 | 9u;
  EXPECT_EQ(calls[1].data,
            (Bytes{static_cast<uint8_t>(record >> 24), static_cast<uint8_t>(record >> 16),
                   static_cast<uint8_t>(record >> 8), static_cast<uint8_t>(record)}));
  EXPECT_EQ(calls[1].index, 0);
  EXPECT_EQ(calls[1].last, 1);
  EXPECT_TRUE(control->SentBlock(7, 3));
  EXPECT_FALSE(control->IsPixelBlocked(14, 6));  // the camera applies this mask itself
}

// 127 records of 4 bytes fill a chunk (508 bytes), and a full chunk is sent with last 0. So 127
// runs end with an empty last chunk, 130 runs end with 3 records (12 bytes), and no runs give only
// the Clear.
TEST(BlockControlTest, BurstControlSends127RecordsPerChunk) {
  struct Case {
    size_t runs;
    std::vector<std::pair<size_t, int32_t>> chunks;  // bytes, last
  };
  for (const Case& c : {
           Case{0, {}},
           Case{126, {{504, 1}}},
           Case{127, {{508, 0}, {0, 1}}},
           Case{130, {{508, 0}, {12, 1}}},
       }) {
    SCOPED_TRACE(c.runs);
    std::vector<BridgeCall> calls;
    auto control = MakeControl<cBlockControlUSBBurst>(calls, 1280, 1024, 2);
    AddRuns(*control, c.runs);
    control->UpdateMask();
    // In every case a Clear comes before the chunks, so calls holds one more entry than chunks.
    ASSERT_EQ(calls.size(), c.chunks.size() + 1);
    EXPECT_EQ(calls[0].kind, BridgeCall::Clear);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(calls[i + 1].index, static_cast<int32_t>(i));
      EXPECT_EQ(calls[i + 1].data.size(), c.chunks[i].first);
      EXPECT_EQ(calls[i + 1].last, c.chunks[i].second);
    }
  }
}

// A freshly built control saves a data size of 0 and no body; SerializeMask fills in the coded
// plane and the digest.
TEST(BlockControlTest, SerializedMaskIsRunLengthCodedWithASha1Digest) {
  cBlockControlBase control(nullptr, 640, 480, 3);
  // Freshly made: the empty serialized mask, no digest yet.
  Bytes empty = Header(214, 160, 3, 0);
  EXPECT_EQ(Saved(control), empty);
  EXPECT_EQ(control.MaskDigest(), cBlockControlBase::tDigest{});

  control.SerializeMask();
  // After SerializeMask the data size is the plane size 4320, and the all-zero plane codes as one
  // run, byte 0 with count 4320, followed by the 32-bit value 0xBEEF: 17 + 1 + 4 + 4 = 26 bytes.
  Bytes allFree = Header(214, 160, 3, 4320);
  allFree.push_back(0);
  PutU32(allFree, 4320);
  PutU32(allFree, 0xBEEF);
  EXPECT_EQ(allFree.size(), 26u);
  EXPECT_EQ(Saved(control), allFree);
  // The digest is the SHA-1 of the whole serialized form, header included.
  EXPECT_EQ(Hex(control.MaskDigest()), Sha1sum(allFree));

  // Byte 0 of row 0 full (255), byte 1 holding blocks 8 and 10 (5).
  for (uint32_t column : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) {
    // Bits are packed low bit first, so columns 8 and 10 are bits 0 and 2 of byte 1.
    control.SetBlock(column, 0, true);
  }
  control.SerializeMask();
  // Bytes 0 and 255 are each followed by a 32-bit count, while other bytes stand alone: 255 once,
  // the literal 5, then 0 for the other 4318 bytes.
  Bytes coded = Header(214, 160, 3, 4320);
  coded.push_back(255);
  PutU32(coded, 1);
  coded.push_back(5);
  coded.push_back(0);
  PutU32(coded, 4318);
  PutU32(coded, 0xBEEF);
  EXPECT_EQ(Saved(control), coded);
  EXPECT_EQ(Hex(control.MaskDigest()), Sha1sum(coded));

  // Clearing gives the empty mask again, now with its digest.
  control.ClearMask();
  // ClearMask returns the saved form to the 17-byte empty header but gives it a digest, unlike a
  // fresh control.
  EXPECT_EQ(Saved(control), empty);
  EXPECT_EQ(Hex(control.MaskDigest()), Sha1sum(empty));
}

TEST(BlockControlTest, SavedMaskLoadsIntoAnotherControlOnce) {
  std::vector<BridgeCall> calls;
  auto source = MakeControl<cBlockControlMask>(calls, 640, 480, 3);
  source->AddRectangle(30, 60, 200, 90);
  source->SetBlock(213, 159, true);
  source->UpdateMask();
  cSerializer saved(16);
  source->SaveMask(saved);

  std::vector<BridgeCall> targetCalls;
  auto target = MakeControl<cBlockControlMask>(targetCalls, 640, 480, 3);
  target->SetBlock(1, 1, true);
  // The loaded mask replaces the target's own edit at block 1, 1, and the digest comes along with
  // it.
  ASSERT_TRUE(target->LoadMask(saved));
  EXPECT_EQ(Blocks(*target), Blocks(*source));
  EXPECT_EQ(target->MaskDigest(), source->MaskDigest());
  // Loading edits; only an update sends.
  EXPECT_FALSE(target->SentBlock(213, 159));
  EXPECT_TRUE(targetCalls.empty());

  saved.Rewind();
  // Loading the same bytes again fails for both controls, since each already holds this mask.
  EXPECT_FALSE(target->LoadMask(saved));
  EXPECT_FALSE(source->LoadMask(saved));

  // An empty mask clears everything.
  target->UpdateMask();
  // The target was updated just before, so loading the empty mask next clears both planes and
  // sends one Clear, unlike a load with blocks.
  cBlockControlBase fresh(nullptr, 640, 480, 3);
  cSerializer empty(16);
  fresh.SaveMask(empty);
  targetCalls.clear();
  ASSERT_TRUE(target->LoadMask(empty));
  EXPECT_EQ(Blocks(*target), Bytes(214 * 160, 0));
  EXPECT_FALSE(target->SentBlock(213, 159));
  EXPECT_FALSE(target->IsPixelBlocked(639, 479));
  ASSERT_EQ(targetCalls.size(), 1u);
  EXPECT_EQ(targetCalls[0].kind, BridgeCall::Clear);
  empty.Rewind();
  EXPECT_FALSE(target->LoadMask(empty));
}

// Every case loads into a control holding a rectangle. Rejected input leaves the plane as it was;
// accepted input is decoded with counts capped at the 4320-byte plane, and anything the data does
// not cover is left free.
TEST(BlockControlTest, HostileSerializedMasksAreRejectedOrCapped) {
  const Bytes fullHeader = Header(214, 160, 3, 4320);
  const Bytes full(4320, 0xFF);
  Bytes firstByte(4320, 0);
  firstByte[0] = 7;
  Bytes threeThenFree(4320, 0);
  threeThenFree[0] = 3;
  Bytes runThenFree(4320, 0);
  std::fill(runThenFree.begin(), runThenFree.begin() + 10, 0xFF);

  // Returns a copy of the header with tail appended.
  auto with = [](Bytes bytes, std::initializer_list<uint8_t> tail) {
    bytes.insert(bytes.end(), tail);
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes input;
    bool loaded;
    Bytes plane;  // the edit plane afterwards when loaded
  };
  // Counts are little-endian. 0x1388 = 5000 runs past 4320 and is cut to the plane, a count of 0
  // adds nothing, a count missing two of its bytes adds nothing, and data size 1 reads only the
  // first 3.
  const std::vector<Case> cases = {
      {"empty source", {}, false, {}},
      {"header cut short", Bytes(fullHeader.begin(), fullHeader.end() - 1), false, {}},
      {"other columns", with(Header(215, 160, 3, 0), {}), false, {}},
      {"other rows", with(Header(214, 159, 3, 4320), {0, 0xE0, 0x10, 0, 0}), false, {}},
      {"other block size", with(Header(214, 160, 4, 4320), {0, 0xE0, 0x10, 0, 0}), false, {}},
      {"huge data size and count",
       with(Header(214, 160, 3, 0xFFFFFFFF), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7, 7}), true, full},
      {"run past the data size",
       with(Header(214, 160, 3, 4320), {0xFF, 0x88, 0x13, 0, 0, 0xEF, 0xBE, 0, 0}), true, full},
      {"counts of zero", with(Header(214, 160, 3, 4320), {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}),
       true, firstByte},
      {"data ends early", with(Header(214, 160, 3, 4320), {3}), true, threeThenFree},
      {"count cut off", with(Header(214, 160, 3, 4320), {0xFF, 10, 0, 0, 0, 0xFF, 1, 0}), true,
       runThenFree},
      {"short data size", with(Header(214, 160, 3, 1), {3, 3, 3, 3}), true, threeThenFree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cBlockControlMask control(nullptr, 640, 480, 3);
    control.AddRectangle(300, 300, 400, 400);
    const Bytes before = Blocks(control);
    cSerializer source(16);
    source.Write(c.input.data(), c.input.size());
    EXPECT_EQ(control.LoadMask(source), c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(Blocks(control), before);
      continue;
    }
    // The plane read back through its serialized form.
    control.SerializeMask();
    cSerializer saved(16);
    control.SaveMask(saved);
    // Skips the header and decodes the body by the same rules: 0 and 255 take a count, other bytes
    // stand alone.
    saved.Seek(cBlockControlBase::kSerializedHeaderBytes);
    Bytes plane;
    while (plane.size() < 4320 && !saved.AtEnd()) {
      const uint8_t value = saved.ReadByte();
      if (value != 0 && value != 255) {
        plane.push_back(value);
      } else {
        plane.insert(plane.end(), saved.ReadU32(), value);
      }
    }
    EXPECT_EQ(plane, c.plane);
  }
}

// Records the blocking-mask operations the commands call on the camera.
class cMaskRecordingCamera : public Testing::cTestCamera {
 public:
  // Records on the camera side, which is reached only when the queued commands run.
  void ApplyBlockingMaskChunk(int32_t index, int32_t bits) override {
    calls.push_back({BridgeCall::Chunk, index, bits, {}, 0});
  }
  void ClearBlockingMask() override { calls.push_back({BridgeCall::Clear, 0, 0, {}, 0}); }
  void EnableBlockingMask() override { calls.push_back({BridgeCall::Enable, 0, 0, {}, 0}); }
  void DisableBlockingMask() override { calls.push_back({BridgeCall::Disable, 0, 0, {}, 0}); }
  void SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                               int32_t last) override {
    calls.push_back({BridgeCall::Update, chunk, 0, Bytes(data, data + length), last});
  }
  std::vector<BridgeCall> calls;
};

TEST(BlockControlTest, CameraBridgeQueuesTheCommandsThatCallTheCameraOperations) {
  cMaskRecordingCamera camera;
  cCameraLibraryBridge bridge(camera);
  // The test camera reports itself as virtual through the bridge.
  EXPECT_TRUE(bridge.IsVirtual());
  const uint8_t data[] = {1, 2, 3};
  bridge.SetBlockingMaskChunk(23, 0x3FFFF);
  bridge.ClearBlockingMask();
  bridge.EnableBlockingMask();
  bridge.DisableBlockingMask();
  bridge.SendBlockingUpdateChunk(4, data, 3, 1);
  // Bridge calls only queue commands; the camera sees nothing until the queue below is drained in
  // order.
  EXPECT_TRUE(camera.calls.empty());
  while (auto command = camera.CommandQueue().PopNext()) {
    command->Execute();
  }
  ASSERT_EQ(camera.calls.size(), 5u);
  EXPECT_EQ(camera.calls[0].kind, BridgeCall::Chunk);
  EXPECT_EQ(camera.calls[0].index, 23);
  EXPECT_EQ(camera.calls[0].bits, 0x3FFFF);
  EXPECT_EQ(camera.calls[1].kind, BridgeCall::Clear);
  EXPECT_EQ(camera.calls[2].kind, BridgeCall::Enable);
  EXPECT_EQ(camera.calls[3].kind, BridgeCall::Disable);
  EXPECT_EQ(camera.calls[4].kind, BridgeCall::Update);
  EXPECT_EQ(camera.calls[4].index, 4);
  EXPECT_EQ(camera.calls[4].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(camera.calls[4].last, 1);
}

// Pixel tests on a receive thread while the application edits and updates.
TEST(BlockControlTest, PixelTestsRunSafelyBesideEditsAndUpdates) {
  std::vector<BridgeCall> calls;
  auto control = MakeControl<cBlockControlMask>(calls, 640, 480, 3);
  std::atomic<bool> done{false};
  // Pixel tests run on this thread while the main thread edits, updates and toggles the mask; the
  // loop asserts nothing and only exercises concurrent access.
  std::thread receiver([&] {
    while (!done.load()) {
      for (uint32_t x = 0; x < 640; x += 7) {
        (void)control->IsPixelBlocked(x, x % 480);
      }
    }
  });
  for (int round = 0; round < 200; ++round) {
    // Each round blocks a strip 30 pixels wide, shifted one pixel right from the last round, then
    // removes the whole image again.
    control->AddRectangle(static_cast<uint32_t>(round), 0, static_cast<uint32_t>(round) + 30, 300);
    control->UpdateMask();
    control->DisableMask();
    control->EnableMask();
    control->RemoveRectangle(0, 0, 639, 479);
  }
  done = true;
  receiver.join();
  // The last round removed every block, so after this update pixel 100, 100 is free.
  control->UpdateMask();
  EXPECT_FALSE(control->IsPixelBlocked(100, 100));
}

}  // namespace
}  // namespace CameraLibrary
