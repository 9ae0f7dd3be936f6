/*
 * Keeps a byte stream in a chain of segments: the first is embedded in the object, each later one
 * doubles the previous capacity up to a limit, and each records its absolute start offset. Content
 * is contiguous because only a full segment has a successor that continues it. Writes always
 * append at the end of the chain, while reads and seeks move a separate cursor. A stream loaded
 * from a file is read segment by segment on demand with the file kept open, and the first write
 * reads the rest and closes the file.
 */
#include "cameralibrary/services/serializer/Serializer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace CameraLibrary::Core {

void cSerializer::FileCloser::operator()(std::FILE* file) const {
  std::fclose(file);
}

cSerializer::Segment::Segment(int32_t segmentCapacity)
    : data(std::make_unique<uint8_t[]>(static_cast<size_t>(segmentCapacity))),
      capacity(segmentCapacity) {}

// The capacity is at least 1, since a zero capacity would double to zero and Write could never
// make room.
cSerializer::cSerializer(int32_t capacity) : mFirst(std::max<int32_t>(capacity, 1)) {}

cSerializer::~cSerializer() {
  DropFollowingSegments();
}

int32_t cSerializer::NextCapacity(int32_t capacity) {
  // Below kDoublingLimit the capacity doubles (1000 gives 2000); from there on, every segment gets
  // kMaxSegmentBytes.
  const int64_t doubled = int64_t{capacity} * 2;
  return doubled < kDoublingLimit ? static_cast<int32_t>(doubled) : kMaxSegmentBytes;
}

// Each segment owns the next, so the chain is freed one link per loop turn instead of through one
// nested destructor call per segment.
void cSerializer::DropFollowingSegments() {
  std::unique_ptr<Segment> segment = std::move(mFirst.next);
  while (segment) {
    segment = std::move(segment->next);
  }
}

void cSerializer::GrowChain() {
  Segment& last = *mWriteSegment;
  last.next = std::make_unique<Segment>(NextCapacity(last.capacity));
  // Called only when last is full, so the new segment starts right after last's final byte.
  last.next->start = last.start + last.capacity;
  mWriteSegment = last.next.get();
}

// ------------------------------------------------------------------ file backing

void cSerializer::LoadSegment(Segment& segment) {
  // The segment is marked loaded first, so EnsureLoaded never retries a failed read. A 10000-byte
  // file with a 4096-byte first segment loads 4096 bytes and adds an unloaded 8192-byte successor
  // at 4096, which later loads the remaining 5904 bytes and gets no successor.
  segment.loaded = true;
  segment.used = 0;
  segment.next.reset();
  const int64_t remaining = mFileEnd - segment.start;
  if (remaining <= 0 || !mFile) {
    return;
  }
  const int64_t wanted = std::min<int64_t>(remaining, segment.capacity);
  if (remaining > segment.capacity) {
    segment.next = std::make_unique<Segment>(NextCapacity(segment.capacity));
    segment.next->start = segment.start + segment.capacity;
    segment.next->loaded = false;
  }
  size_t got = 0;
  // A failed seek reads nothing, so the content is taken to end at this segment's start.
  if (fseeko(mFile.get(), static_cast<off_t>(segment.start), SEEK_SET) == 0) {
    got = std::fread(segment.data.get(), 1, static_cast<size_t>(wanted), mFile.get());
  }
  segment.used = static_cast<int32_t>(got);
  if (static_cast<int64_t>(got) < wanted) {
    // The file is shorter than it was when measured: the content ends here.
    segment.next.reset();
    mFileEnd = segment.start + static_cast<int64_t>(got);
  }
}

void cSerializer::EnsureLoaded(Segment& segment) {
  if (!segment.loaded) {
    LoadSegment(segment);
  }
}

void cSerializer::LoadWholeFile() {
  Segment* last = &mFirst;
  for (Segment* segment = &mFirst; segment != nullptr; segment = segment->next.get()) {
    EnsureLoaded(*segment);
    last = segment;
  }
  // Every segment is now in memory, so the file is closed and Size switches from mFileEnd to the
  // chain.
  mFile.reset();
  mFileEnd = 0;
  mWriteSegment = last;
}

bool cSerializer::LoadFromFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return false;
  }
  // Segments are read whole; a stdio buffer would only copy them twice (and
  // hold bytes of the file as it was when first read).
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  if (fseeko(file.get(), 0, SEEK_END) != 0) {
    return false;
  }
  const off_t size = ftello(file.get());
  if (size < 0) {
    return false;
  }
  // Clear runs only after the file is opened and measured, so a failed load leaves the existing
  // content as it was.
  Clear();
  mFile = std::move(file);
  mFileEnd = static_cast<int64_t>(size);
  LoadSegment(mFirst);
  return true;
}

bool cSerializer::SaveToFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    return false;
  }
  std::vector<uint8_t> piece(kFilePieceBytes);
  bool complete = true;
  // Saves from the current read position, not from the start, and leaves the read cursor at the
  // end; call Rewind first to save everything.
  while (!AtEnd()) {
    const uint64_t count = Read(piece.data(), piece.size());
    if (count == 0) {
      break;
    }
    if (std::fwrite(piece.data(), 1, count, file.get()) != count) {
      complete = false;
      break;
    }
  }
  // Buffered bytes are written at close; a failure there is a short write too.
  return std::fclose(file.release()) == 0 && complete;
}

// ------------------------------------------------------------------ measuring and moving

int64_t cSerializer::Size() const {
  if (mFile) {
    return mFileEnd;
  }
  return mWriteSegment->start + mWriteSegment->used;
}

int64_t cSerializer::Position() const {
  return mReadSegment->start + mReadPosition;
}

// Walks from the first segment and loads each one on the way. A position exactly at a segment's
// end stays in that segment, and a position past all content leaves the cursor at the end and
// answers false.
bool cSerializer::Seek(uint64_t position) {
  Segment* segment = &mFirst;
  for (;;) {
    EnsureLoaded(*segment);
    const uint64_t end =
        static_cast<uint64_t>(segment->start) + static_cast<uint64_t>(segment->used);
    if (position <= end) {
      mReadSegment = segment;
      mReadPosition = static_cast<int32_t>(position - static_cast<uint64_t>(segment->start));
      return true;
    }
    if (!segment->next) {
      mReadSegment = segment;
      mReadPosition = segment->used;
      return false;
    }
    segment = segment->next.get();
  }
}

void cSerializer::Rewind() {
  mReadSegment = &mFirst;
  mReadPosition = 0;
}

bool cSerializer::AtEnd() const {
  const Segment& segment = *mReadSegment;
  // A cursor at the end of a full segment that has a successor is not at the end, because Read
  // moves on into the successor.
  return mReadPosition >= segment.used && (segment.used < segment.capacity || !segment.next);
}

std::vector<int32_t> cSerializer::SegmentCapacities() const {
  std::vector<int32_t> capacities;
  for (const Segment* segment = &mFirst; segment != nullptr; segment = segment->next.get()) {
    capacities.push_back(segment->capacity);
  }
  return capacities;
}

// ------------------------------------------------------------------ writing

void cSerializer::WriteByte(uint8_t value) {
  Write(&value, 1);
}

uint64_t cSerializer::Write(const void* data, uint64_t length) {
  if (length == 0) {
    return 0;
  }
  if (mFile) {
    LoadWholeFile();
  }
  const auto* source = static_cast<const uint8_t*>(data);
  uint64_t left = length;
  while (left > 0) {
    // A new segment is chained only when the write segment is full, which keeps the rule that only
    // full segments have successors.
    if (mWriteSegment->used >= mWriteSegment->capacity) {
      GrowChain();
    }
    Segment& segment = *mWriteSegment;
    const uint64_t room = static_cast<uint64_t>(segment.capacity - segment.used);
    const uint64_t count = std::min(room, left);
    std::memcpy(segment.data.get() + segment.used, source, static_cast<size_t>(count));
    segment.used += static_cast<int32_t>(count);
    source += count;
    left -= count;
  }
  return length;
}

void cSerializer::WriteLittleEndian(uint64_t value, unsigned byteCount) {
  uint8_t bytes[8];
  for (unsigned i = 0; i < byteCount; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  Write(bytes, byteCount);
}

void cSerializer::WriteU16(uint16_t value) {
  WriteLittleEndian(value, 2);
}
void cSerializer::WriteU32(uint32_t value) {
  WriteLittleEndian(value, 4);
}
void cSerializer::WriteU64(uint64_t value) {
  WriteLittleEndian(value, 8);
}
void cSerializer::WriteFloat(float value) {
  WriteLittleEndian(std::bit_cast<uint32_t>(value), 4);
}
void cSerializer::WriteDouble(double value) {
  WriteLittleEndian(std::bit_cast<uint64_t>(value), 8);
}
void cSerializer::WriteBool(bool value) {
  WriteByte(value ? 1 : 0);
}

// Two bytes per UTF-16 unit, low byte first, then two zero bytes. An empty string writes only the
// terminator, and a zero unit inside the string ends it early when read back.
void cSerializer::WriteWString(const std::u16string& value) {
  std::vector<uint8_t> bytes;
  bytes.reserve((value.size() + 1) * 2);
  for (char16_t unit : value) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  Write(bytes.data(), bytes.size());
}

void cSerializer::WritePair64(const std::pair<uint64_t, uint64_t>& value) {
  WriteU64(value.first);
  WriteU64(value.second);
}

void cSerializer::Append(cSerializer& other) {
  if (&other == this) {
    // Copy first: writing would otherwise extend what is being copied.
    const int64_t position = Position();
    std::vector<uint8_t> content(static_cast<size_t>(Size()));
    Rewind();
    content.resize(static_cast<size_t>(Read(content.data(), content.size())));
    Seek(static_cast<uint64_t>(position));
    Write(content.data(), content.size());
    return;
  }
  // Copies all of other's content whatever its read cursor, loading its segments as needed but
  // leaving that cursor where it was.
  for (Segment* segment = &other.mFirst; segment != nullptr; segment = segment->next.get()) {
    other.EnsureLoaded(*segment);
    Write(segment->data.get(), static_cast<uint64_t>(segment->used));
  }
}

// The first segment keeps its buffer and capacity; only the segments after it are freed.
void cSerializer::Clear() {
  DropFollowingSegments();
  mFile.reset();
  mFileEnd = 0;
  mFirst.used = 0;
  mFirst.start = 0;
  mFirst.loaded = true;
  mWriteSegment = &mFirst;
  mReadSegment = &mFirst;
  mReadPosition = 0;
}

// ------------------------------------------------------------------ reading

uint64_t cSerializer::Read(void* buffer, uint64_t length) {
  // Returns the bytes actually copied, which is fewer than length when the content ends first.
  auto* target = static_cast<uint8_t*>(buffer);
  uint64_t copied = 0;
  while (copied < length) {
    if (mReadPosition >= mReadSegment->used) {
      Segment& segment = *mReadSegment;
      // Only a full segment continues in the next one.
      if (segment.used < segment.capacity || !segment.next) {
        break;
      }
      EnsureLoaded(*segment.next);
      mReadSegment = segment.next.get();
      mReadPosition = 0;
      continue;
    }
    const Segment& segment = *mReadSegment;
    const uint64_t available = static_cast<uint64_t>(segment.used - mReadPosition);
    const uint64_t count = std::min(available, length - copied);
    std::memcpy(target + copied, segment.data.get() + mReadPosition, static_cast<size_t>(count));
    mReadPosition += static_cast<int32_t>(count);
    copied += count;
  }
  return copied;
}

uint8_t cSerializer::ReadByte() {
  uint8_t value = 0;
  Read(&value, 1);
  return value;
}

uint64_t cSerializer::ReadLittleEndian(unsigned byteCount) {
  // Zeroed first so that a short read leaves the missing high bytes zero: if one byte, 0x34, is
  // left, ReadU16 gives 0x0034.
  uint8_t bytes[8] = {};
  Read(bytes, byteCount);
  uint64_t value = 0;
  for (unsigned i = 0; i < byteCount; ++i) {
    value |= uint64_t{bytes[i]} << (8 * i);
  }
  return value;
}

uint16_t cSerializer::ReadU16() {
  return static_cast<uint16_t>(ReadLittleEndian(2));
}
uint32_t cSerializer::ReadU32() {
  return static_cast<uint32_t>(ReadLittleEndian(4));
}
uint64_t cSerializer::ReadU64() {
  return ReadLittleEndian(8);
}
float cSerializer::ReadFloat() {
  return std::bit_cast<float>(ReadU32());
}
double cSerializer::ReadDouble() {
  return std::bit_cast<double>(ReadU64());
}
bool cSerializer::ReadBool() {
  return ReadByte() != 0;
}

std::string cSerializer::ReadString() {
  std::string text;
  // Stops at a zero byte, which is consumed but not kept, or at the end of the content.
  while (!AtEnd()) {
    const uint8_t byte = ReadByte();
    if (byte == 0) {
      break;
    }
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::u16string cSerializer::ReadWString() {
  std::u16string text;
  while (!AtEnd()) {
    const uint16_t unit = ReadU16();
    if (unit == 0) {
      break;
    }
    text.push_back(static_cast<char16_t>(unit));
  }
  return text;
}

std::pair<uint64_t, uint64_t> cSerializer::ReadPair64() {
  const uint64_t first = ReadU64();
  const uint64_t second = ReadU64();
  return {first, second};
}

}  // namespace CameraLibrary::Core
