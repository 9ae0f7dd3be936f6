#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace CameraLibrary::Core {

class cSerializer;

// A stream of bytes with a read position.
class cIBasicStream {
 public:
  virtual ~cIBasicStream() = default;
  // The read position, counted from the first byte.
  virtual int64_t Position() const = 0;
  // Moves the read position; false when the position lies beyond the data
  // (the position is then left at the end).
  virtual bool Seek(uint64_t position) = 0;
  // Total bytes held.
  virtual int64_t Size() const = 0;
};

// Appends typed values, little-endian.
class cIWriter : public virtual cIBasicStream {
 public:
  virtual uint64_t Write(const void* data, uint64_t length) = 0;
  virtual void WriteU32(uint32_t value) = 0;
  virtual void WriteU64(uint64_t value) = 0;
  virtual void WriteU16(uint16_t value) = 0;
  virtual void WriteDouble(double value) = 0;
  virtual void WriteFloat(float value) = 0;
  virtual void WriteBool(bool value) = 0;
  // Every 16-bit unit, then a 0 unit.
  virtual void WriteWString(const std::u16string& value) = 0;
  virtual void WritePair64(const std::pair<uint64_t, uint64_t>& value) = 0;
  virtual void WriteByte(uint8_t value) = 0;
};

// A writer that can also be emptied, appended to and kept in a file.
class cISerializer : public cIWriter {
 public:
  virtual void Append(cSerializer& other) = 0;
  virtual void Clear() = 0;
  virtual bool LoadFromFile(const std::filesystem::path& path) = 0;
  virtual bool SaveToFile(const std::filesystem::path& path) = 0;
};

// Reads typed values back. Reading past the data gives zero bytes: a short
// count from Read, 0 from ReadByte, and typed values built from the bytes
// that were there with zeros above them.
class cIReader : public virtual cIBasicStream {
 public:
  virtual uint64_t Read(void* buffer, uint64_t length) = 0;
  virtual uint32_t ReadU32() = 0;
  virtual uint64_t ReadU64() = 0;
  virtual uint16_t ReadU16() = 0;
  virtual double ReadDouble() = 0;
  virtual float ReadFloat() = 0;
  virtual bool ReadBool() = 0;
  virtual bool AtEnd() const = 0;
  // Bytes up to, not including, the next 0 byte (or the end of the data).
  virtual std::string ReadString() = 0;
  // 16-bit units up to, not including, the next 0 unit.
  virtual std::u16string ReadWString() = 0;
  virtual std::pair<uint64_t, uint64_t> ReadPair64() = 0;
  virtual uint8_t ReadByte() = 0;
};

// A growable byte container written and read as a stream. The bytes live in
// a chain of segments: the first has the capacity given at construction, each
// further one twice the capacity of the one before, up to 1 MiB, so that small
// contents stay small, large ones need few allocations and appending never
// moves existing data. All segments but the last are full.
//
// Loaded from a file, the content is read lazily: a segment is filled from the
// file when reading, seeking or appending first reaches it. Writing to a
// file-backed serializer first reads the rest of the file, then appends in
// memory.
//
// Not thread-safe: one thread at a time.
class cSerializer final : public cISerializer, public cIReader {
 public:
  // Segment capacities never exceed this.
  static constexpr int32_t kMaxSegmentBytes = 0x100000;
  // A segment grows by doubling while twice its capacity stays below this.
  static constexpr int32_t kDoublingLimit = 0xFFFFF;
  // SaveToFile writes pieces of at most this size.
  static constexpr uint64_t kFilePieceBytes = 0x100000;

  // capacity: the first segment's size in bytes (at least 1 is used).
  explicit cSerializer(int32_t capacity);
  ~cSerializer() override;
  cSerializer(const cSerializer&) = delete;
  cSerializer& operator=(const cSerializer&) = delete;

  // ---- cIBasicStream
  int64_t Position() const override;
  bool Seek(uint64_t position) override;
  int64_t Size() const override;

  // ---- cIWriter
  uint64_t Write(const void* data, uint64_t length) override;
  void WriteU32(uint32_t value) override;
  void WriteU64(uint64_t value) override;
  void WriteU16(uint16_t value) override;
  void WriteDouble(double value) override;
  void WriteFloat(float value) override;
  void WriteBool(bool value) override;
  void WriteWString(const std::u16string& value) override;
  void WritePair64(const std::pair<uint64_t, uint64_t>& value) override;
  void WriteByte(uint8_t value) override;

  // ---- cISerializer
  // Writes the other serializer's whole content (whatever its read position)
  // after this one's.
  void Append(cSerializer& other) override;
  // Empties the serializer; the first segment keeps its block.
  void Clear() override;
  // Replaces the content with the file's; false (content unchanged) when the
  // file cannot be opened or measured.
  bool LoadFromFile(const std::filesystem::path& path) override;
  // Writes the content from the read position on; false when the file cannot
  // be opened or a piece was not written completely.
  bool SaveToFile(const std::filesystem::path& path) override;

  // ---- cIReader
  uint64_t Read(void* buffer, uint64_t length) override;
  uint32_t ReadU32() override;
  uint64_t ReadU64() override;
  uint16_t ReadU16() override;
  double ReadDouble() override;
  float ReadFloat() override;
  bool ReadBool() override;
  bool AtEnd() const override;
  std::string ReadString() override;
  std::u16string ReadWString() override;
  std::pair<uint64_t, uint64_t> ReadPair64() override;
  uint8_t ReadByte() override;

  // Read position back to the first byte.
  void Rewind();
  // The capacities of the segments that exist so far, first to last.
  std::vector<int32_t> SegmentCapacities() const;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };

  struct Segment {
    explicit Segment(int32_t capacity);
    std::unique_ptr<Segment> next;
    std::unique_ptr<uint8_t[]> data;
    int32_t capacity = 0;
    int32_t used = 0;
    // Offset of the segment's first byte in the content (and in the file).
    int64_t start = 0;
    // False for a file-backed segment not yet read from the file.
    bool loaded = true;
  };

  static int32_t NextCapacity(int32_t capacity);
  // Links a fresh segment after the last one and makes it the write segment.
  void GrowChain();
  // Fills a file-backed segment from the file, linking the (unloaded) segment
  // that follows when the file holds more. A short read ends the content there.
  void LoadSegment(Segment& segment);
  void EnsureLoaded(Segment& segment);
  // Reads the rest of the file and lets go of it.
  void LoadWholeFile();
  // Destroys the segments after the first one by one (a long chain must not
  // recurse in the destructors).
  void DropFollowingSegments();
  // The read segment's next segment, loaded; null when there is none.
  Segment* AdvanceReadSegment();
  uint64_t ReadLittleEndian(unsigned byteCount);
  void WriteLittleEndian(uint64_t value, unsigned byteCount);

  Segment mFirst;
  Segment* mWriteSegment = &mFirst;
  Segment* mReadSegment = &mFirst;
  int32_t mReadPosition = 0;
  std::unique_ptr<std::FILE, FileCloser> mFile;
  // Where the file's content ends (only while file-backed).
  int64_t mFileEnd = 0;
};

}  // namespace CameraLibrary::Core
