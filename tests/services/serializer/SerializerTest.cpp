/*
 * Exercises cSerializer, a byte store made of segments whose capacity doubles from a chosen first
 * size up to a 1 MiB cap, with one read position shared by all reads. Tests write through Write
 * and the typed little-endian writers, then read back through ReadAll or the typed readers, moving
 * the read position with Seek and Rewind. Reads past the data give zeros. The file tests save from
 * the read position, load files so that segments are read only when reached, and check that writes
 * after a load land after the file's content.
 */
#include "cameralibrary/services/serializer/Serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace CameraLibrary::Core {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads everything from the read position on.
Bytes ReadAll(cSerializer& serializer) {
  Bytes bytes;
  while (!serializer.AtEnd()) {
    // Seven-byte pieces do not divide the segment capacities used here, so reads cross segment
    // boundaries partway through a piece.
    uint8_t piece[7];
    const uint64_t count = serializer.Read(piece, sizeof piece);
    // A zero count ends the loop even if AtEnd were never to turn true.
    if (count == 0) {
      break;
    }
    bytes.insert(bytes.end(), piece, piece + count);
  }
  return bytes;
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // i / 251 shifts the pattern every 251 bytes so that positions 256 apart differ: i = 0 gives 0
    // and i = 256 gives (1792 + 1) mod 256 = 1.
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  return bytes;
}

// A file in the test's temporary directory, removed afterwards.
class TempFile {
 public:
  TempFile() {
    // A random name keeps repeated or concurrent tests from sharing a file.
    std::random_device random;
    mPath = std::filesystem::path(::testing::TempDir()) /
            ("serializer_test_" + std::to_string(random()) + ".bin");
  }
  ~TempFile() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the file is already gone.
    std::filesystem::remove(mPath, ignored);
  }
  const std::filesystem::path& Path() const { return mPath; }
  void WriteBytes(const Bytes& bytes) const {
    std::ofstream out(mPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  Bytes ReadBytes() const {
    std::ifstream in(mPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path mPath;
};

TEST(SerializerTest, SegmentsDoubleFromTheFirstCapacityAndAllButTheLastAreFull) {
  cSerializer serializer(16);
  const Bytes content = Pattern(100);
  // 16 + 32 + 64 = 112 is the first sum to reach 100, so there are three segments, the last
  // holding 100 - 48 = 52 bytes.
  EXPECT_EQ(serializer.Write(content.data(), content.size()), 100u);
  EXPECT_EQ(serializer.SegmentCapacities(), (std::vector<int32_t>{16, 32, 64}));
  EXPECT_EQ(serializer.Size(), 100);
  EXPECT_EQ(ReadAll(serializer), content);
  EXPECT_TRUE(serializer.AtEnd());
}

TEST(SerializerTest, SegmentsStopGrowingAtOneMebibyte) {
  cSerializer serializer(0x40000);
  // 0x40000 + 0x80000 + 0x100000 fills three segments; the 10 extra bytes need a fourth, which
  // stays at 0x100000 instead of doubling.
  const Bytes content(0x40000 + 0x80000 + 0x100000 + 10, 0xA5);
  serializer.Write(content.data(), content.size());
  EXPECT_EQ(serializer.SegmentCapacities(),
            (std::vector<int32_t>{0x40000, 0x80000, 0x100000, 0x100000}));
  EXPECT_EQ(serializer.Size(), static_cast<int64_t>(content.size()));
}

TEST(SerializerTest, TypedValuesAreLittleEndianAndReadBackTheSame) {
  struct Case {
    const char* name;
    std::function<void(cSerializer&)> write;
    Bytes bytes;
    std::function<void(cSerializer&)> readBack;
  };
  const std::vector<Case> cases = {
      {"u32",
       [](cSerializer& s) { s.WriteU32(0xBEEF); },
       {0xEF, 0xBE, 0x00, 0x00},
       [](cSerializer& s) { EXPECT_EQ(s.ReadU32(), 0xBEEFu); }},
      {"u16",
       [](cSerializer& s) { s.WriteU16(0x1234); },
       {0x34, 0x12},
       [](cSerializer& s) { EXPECT_EQ(s.ReadU16(), 0x1234); }},
      {"u64",
       [](cSerializer& s) { s.WriteU64(0x0102030405060708ull); },
       {8, 7, 6, 5, 4, 3, 2, 1},
       [](cSerializer& s) { EXPECT_EQ(s.ReadU64(), 0x0102030405060708ull); }},
      {"float",
       [](cSerializer& s) { s.WriteFloat(1.0f); },
       {0x00, 0x00, 0x80, 0x3F},
       [](cSerializer& s) { EXPECT_EQ(s.ReadFloat(), 1.0f); }},
      {"double",
       [](cSerializer& s) { s.WriteDouble(-2.0); },
       {0, 0, 0, 0, 0, 0, 0x00, 0xC0},
       [](cSerializer& s) { EXPECT_EQ(s.ReadDouble(), -2.0); }},
      {"bool",
       [](cSerializer& s) { s.WriteBool(true); },
       {0x01},
       [](cSerializer& s) { EXPECT_TRUE(s.ReadBool()); }},
      {"wide string",
       [](cSerializer& s) { s.WriteWString(u"ab"); },
       {0x61, 0x00, 0x62, 0x00, 0x00, 0x00},
       [](cSerializer& s) { EXPECT_EQ(s.ReadWString(), u"ab"); }},
      {"non-ASCII wide string",
       [](cSerializer& s) { s.WriteWString(u"\u00e9\u4e2d"); },
       {0xE9, 0x00, 0x2D, 0x4E, 0x00, 0x00},
       [](cSerializer& s) { EXPECT_EQ(s.ReadWString(), u"\u00e9\u4e2d"); }},
      {"pair",
       [](cSerializer& s) {
         s.WritePair64({1, 0x0200});
       },
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0},
       [](cSerializer& s) {
         EXPECT_EQ(s.ReadPair64(), (std::pair<uint64_t, uint64_t>{1, 0x200}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A small first segment, so that values straddle segments too.
    cSerializer serializer(3);
    c.write(serializer);
    // The bytes are checked on their own first, then Rewind lets the typed reader consume the same
    // bytes, and AtEnd proves it read exactly that many.
    EXPECT_EQ(ReadAll(serializer), c.bytes);
    serializer.Rewind();
    c.readBack(serializer);
    EXPECT_TRUE(serializer.AtEnd());
  }
}

TEST(SerializerTest, ReadStringStopsAtTheFirstZeroByteAndAtTheEnd) {
  cSerializer serializer(4);
  const std::string text("abc\0defgh", 9);
  serializer.Write(text.data(), text.size());
  // The zero byte is consumed with the string, so the position ends at 4, just past it.
  EXPECT_EQ(serializer.ReadString(), "abc");
  EXPECT_EQ(serializer.Position(), 4);
  // With no terminator before the end, the string simply ends where the data ends.
  EXPECT_EQ(serializer.ReadString(), "defgh");
  EXPECT_TRUE(serializer.AtEnd());
  // Once at the end, both string readers give empty strings.
  EXPECT_EQ(serializer.ReadString(), "");
  EXPECT_EQ(serializer.ReadWString(), u"");
}

TEST(SerializerTest, ReadingPastTheDataGivesZeros) {
  cSerializer serializer(16);
  serializer.WriteByte(0xAA);
  serializer.WriteByte(0xBB);
  // Only two bytes exist, so the two high bytes are zero and the position stops at the data's end.
  EXPECT_EQ(serializer.ReadU32(), 0x0000BBAAu);
  EXPECT_EQ(serializer.ReadByte(), 0);
  EXPECT_EQ(serializer.ReadU64(), 0u);
  uint8_t buffer[8];
  serializer.Rewind();
  // Read reports how many bytes it really copied: 2 of the 8 asked for.
  EXPECT_EQ(serializer.Read(buffer, sizeof buffer), 2u);
  // An odd byte at the end of a wide string is its last unit's low half.
  cSerializer odd(16);
  odd.WriteByte('a');
  odd.WriteByte(0);
  odd.WriteByte('b');
  EXPECT_EQ(odd.ReadWString(), u"ab");
}

TEST(SerializerTest, SeekAndPositionWorkAcrossSegments) {
  cSerializer serializer(16);
  const Bytes content = Pattern(100);
  serializer.Write(content.data(), content.size());
  // 15 and 16, and 47 and 48, are the last and first bytes of neighbouring segments with
  // capacities 16, 32 and 64.
  for (uint64_t position : {0u, 15u, 16u, 47u, 48u, 50u, 99u}) {
    SCOPED_TRACE(position);
    ASSERT_TRUE(serializer.Seek(position));
    EXPECT_EQ(serializer.Position(), static_cast<int64_t>(position));
    EXPECT_EQ(serializer.ReadByte(), content[position]);
  }
  // Reading on after seeking back continues through the later segments from
  // their starts.
  ASSERT_TRUE(serializer.Seek(10));
  EXPECT_EQ(ReadAll(serializer), Bytes(content.begin() + 10, content.end()));
  // Seeking to Size() is allowed and lands at the end; one byte past it fails and leaves the
  // position where it was.
  ASSERT_TRUE(serializer.Seek(100));
  EXPECT_TRUE(serializer.AtEnd());
  EXPECT_FALSE(serializer.Seek(101));
  EXPECT_EQ(serializer.Position(), 100);
  serializer.Rewind();
  EXPECT_EQ(serializer.Position(), 0);
  EXPECT_EQ(ReadAll(serializer), content);
}

TEST(SerializerTest, AppendCopiesTheWholeContentOfAnother) {
  cSerializer target(4);
  target.WriteByte('x');
  cSerializer source(16);
  const Bytes content = Pattern(100);
  source.Write(content.data(), content.size());
  // The source's read position is moved away from zero to show that Append ignores it.
  source.Seek(60);

  target.Append(source);
  EXPECT_EQ(target.Size(), 101);
  EXPECT_EQ(source.Position(), 60);
  Bytes expected = {'x'};
  expected.insert(expected.end(), content.begin(), content.end());
  // target was never read, so ReadAll starts at 0 and sees the 'x' first.
  EXPECT_EQ(ReadAll(target), expected);

  // Appending a serializer to itself doubles it once.
  target.Append(target);
  // 101 + 101: the source size is taken once, so bytes written during the append are not copied
  // again.
  EXPECT_EQ(target.Size(), 202);
  // ReadAll left the position at the end, so it must be rewound before the content is read again.
  target.Rewind();
  Bytes doubled = expected;
  doubled.insert(doubled.end(), expected.begin(), expected.end());
  EXPECT_EQ(ReadAll(target), doubled);
}

TEST(SerializerTest, ClearEmptiesAndKeepsTheFirstSegment) {
  cSerializer serializer(16);
  const Bytes content = Pattern(100);
  serializer.Write(content.data(), content.size());
  serializer.Clear();
  EXPECT_EQ(serializer.Size(), 0);
  EXPECT_TRUE(serializer.AtEnd());
  // Clear drops every segment but the first, which keeps its 16-byte capacity.
  EXPECT_EQ(serializer.SegmentCapacities(), (std::vector<int32_t>{16}));
  serializer.WriteU16(7);
  EXPECT_EQ(serializer.ReadU16(), 7);
}

TEST(SerializerTest, FileRoundTripLoadsSegmentsLazily) {
  TempFile file;
  const Bytes content = Pattern(5000);
  {
    cSerializer out(16);
    out.Write(content.data(), content.size());
    out.Seek(1000);
    // Only what is readable is saved.
    ASSERT_TRUE(out.SaveToFile(file.Path()));
    // Seek(1000) left bytes 1000 to 4999 readable, so 4000 bytes are saved.
    EXPECT_EQ(file.ReadBytes(), Bytes(content.begin() + 1000, content.end()));
    out.Rewind();
    // After Rewind the whole content is saved, overwriting the shorter file.
    ASSERT_TRUE(out.SaveToFile(file.Path()));
  }
  EXPECT_EQ(file.ReadBytes(), content);

  cSerializer in(16);
  // Content written before loading is replaced: the size after loading is 5000, not 5004.
  in.WriteU32(1);
  ASSERT_TRUE(in.LoadFromFile(file.Path()));
  EXPECT_EQ(in.Size(), 5000);
  // The first segment is read and the second one is known, not more.
  EXPECT_EQ(in.SegmentCapacities(), (std::vector<int32_t>{16, 32}));
  // Seeking far ahead must bring in the segments up to position 3000 on the way.
  ASSERT_TRUE(in.Seek(3000));
  EXPECT_EQ(in.Position(), 3000);
  EXPECT_EQ(in.ReadByte(), content[3000]);
  in.Rewind();
  EXPECT_EQ(ReadAll(in), content);
  EXPECT_EQ(in.SegmentCapacities().size(), 9u);  // 16 ... 4096, 16 + ... + 4096 = 8176

  // Writing to a file-backed serializer appends after the file's content.
  in.WriteByte(0x5A);
  EXPECT_EQ(in.Size(), 5001);
  // Byte 4999 is the file's last, and 0x5A follows it at position 5000.
  ASSERT_TRUE(in.Seek(4999));
  EXPECT_EQ(in.ReadByte(), content[4999]);
  EXPECT_EQ(in.ReadByte(), 0x5A);

  cSerializer appended(16);
  cSerializer lazy(16);
  ASSERT_TRUE(lazy.LoadFromFile(file.Path()));
  // Append copies a lazily loaded source, reading its segments from the file as it goes.
  appended.Append(lazy);
  EXPECT_EQ(ReadAll(appended), content);
}

TEST(SerializerTest, AFileThatShrinksAfterLoadingEndsWhereItsBytesEnd) {
  TempFile file;
  const Bytes content = Pattern(5000);
  file.WriteBytes(content);
  cSerializer in(16);
  ASSERT_TRUE(in.LoadFromFile(file.Path()));
  // The file is cut after loading, while the segments were planned for 5000 bytes.
  std::filesystem::resize_file(file.Path(), 100);
  EXPECT_EQ(ReadAll(in), Bytes(content.begin(), content.begin() + 100));
  EXPECT_TRUE(in.AtEnd());
  // Size is checked after reading has reached the cut, and it reports the 100 bytes really there.
  EXPECT_EQ(in.Size(), 100);
  EXPECT_FALSE(in.Seek(200));
}

TEST(SerializerTest, FailedFileOperationsReportFalseAndKeepTheContent) {
  cSerializer serializer(16);
  serializer.WriteU32(0xBEEF);
  // A failed load keeps the four bytes already written and the read position at 0.
  EXPECT_FALSE(serializer.LoadFromFile("/nonexistent-dir/mask.bin"));
  EXPECT_EQ(serializer.Size(), 4);
  EXPECT_EQ(serializer.ReadU32(), 0xBEEFu);
  serializer.Rewind();
  EXPECT_FALSE(serializer.SaveToFile("/nonexistent-dir/mask.bin"));

  TempFile empty;
  empty.WriteBytes({});
  // An empty file loads successfully and leaves the serializer empty.
  ASSERT_TRUE(serializer.LoadFromFile(empty.Path()));
  EXPECT_EQ(serializer.Size(), 0);
  EXPECT_TRUE(serializer.AtEnd());
}

}  // namespace
}  // namespace CameraLibrary::Core
