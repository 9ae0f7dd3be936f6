/*
 * Keeps a camera's blocking mask as three bit planes and moves it between forms. Rectangles,
 * single blocks and byte-per-block buffers change the edit plane, and CommitEditLocked copies it
 * to the sent and effective planes. SerializeMaskLocked turns the edit plane into a header plus
 * run-length coded bytes, and the SHA-1 digest of that form identifies the mask. LoadMask decodes
 * the form back and uses the digest to skip a mask already held. Planes and the serializer are
 * touched only under mMutex, while bridge calls are collected and made through SendToBridge after
 * the lock is released.
 */
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <utility>

#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {
namespace {

// The digest array is filled directly by sha1_digest, so its size must equal the SHA-1 output
// size.
static_assert(SHA1_DIGEST_SIZE == cBlockControlBase::kDigestBytes);

// Bytes of a run-length coded plane that stand for themselves; 0 and 255 are
// followed by a u32 count.
bool IsLiteral(uint8_t value) {
  // A byte of 0 holds eight free blocks and 255 holds eight blocked ones; only these two are
  // run-length coded, and any other value is written once as itself.
  return value != 0 && value != 255;
}

uint32_t DivideRoundingUp(uint32_t value, uint32_t divisor) {
  // Ceiling division without forming value + divisor - 1, which could overflow near the u32 limit:
  // 100 and 8 give 12 + 1 = 13.
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// SHA-1 of the serializer's whole content; its read position is kept.
cBlockControlBase::tDigest DigestOf(Core::cSerializer& content) {
  sha1_ctx context;
  sha1_init(&context);
  // The position is saved and the serializer rewound, so the digest covers everything from the
  // first byte, however much has been read. LoadMask relies on this to hash a source and then read
  // its header from where the caller left it.
  const int64_t position = content.Position();
  content.Rewind();
  uint8_t piece[4096];
  for (;;) {
    const uint64_t count = content.Read(piece, sizeof piece);
    if (count == 0) {
      break;
    }
    sha1_update(&context, static_cast<size_t>(count), piece);
  }
  // Restoring the position leaves the caller's next read where it was.
  content.Seek(static_cast<uint64_t>(position));
  cBlockControlBase::tDigest digest{};
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace

// For 100 x 50 pixels in blocks of 8 there are 13 columns, 2 bytes per row (13 bits rounded up to
// whole bytes), 7 rows and a plane of 14 bytes. A block size of 0 is raised to 1 before any
// division uses it.
cBlockControlBase::cBlockControlBase(std::unique_ptr<cCameraBridge> bridge, uint32_t width,
                                     uint32_t height, uint32_t blockSize)
    : mBridge(std::move(bridge)),
      mWidth(width),
      mHeight(height),
      mBlockSize(std::max<uint32_t>(blockSize, 1)),
      mColumns(DivideRoundingUp(width, mBlockSize)),
      mBytesPerRow(mColumns / 8 + (mColumns % 8 != 0 ? 1 : 0)),
      mRows(DivideRoundingUp(height, mBlockSize)),
      mPlaneSize(mRows * mBytesPerRow) {
  mEditPlane.assign(mPlaneSize, 0);
  mSentPlane.assign(mPlaneSize, 0);
  mEffectivePlane.assign(mPlaneSize, 0);
  // No lock is taken because no other thread can reach the object yet. The digest is not computed
  // here, so MaskDigest stays all zero until a serialize or a clear.
  WriteEmptyMaskLocked();
}

cBlockControlBase::~cBlockControlBase() = default;

// ------------------------------------------------------------------ bridge

void cBlockControlBase::SendToBridge(const tBridgeCalls& calls) {
  // Without a bridge every request is dropped, but callers have already updated their planes.
  if (!mBridge) {
    return;
  }
  for (const auto& call : calls) {
    call(*mBridge);
  }
}

void cBlockControlBase::AddChunkCall(tBridgeCalls& calls, int32_t chunk, std::vector<uint8_t> data,
                                     int32_t last) {
  // The lambda owns the moved vector, so the chunk stays valid until SendToBridge runs after the
  // lock is released.
  calls.push_back([chunk, data = std::move(data), last](cCameraBridge& bridge) {
    bridge.SendBlockingUpdateChunk(chunk, data.data(), static_cast<int32_t>(data.size()), last);
  });
}

bool cBlockControlBase::BridgeIsVirtual() const {
  return !mBridge || mBridge->IsVirtual();
}

// ------------------------------------------------------------------ planes

bool cBlockControlBase::PlaneBlock(const tPlane& plane, uint32_t column, uint32_t row) const {
  if (column >= mColumns || row >= mRows) {
    return false;
  }
  // Row r starts at byte r × bytes per row, and column 10 is bit 2 of that row's byte 1. The
  // arithmetic is done in size_t so a large plane cannot wrap.
  const size_t index = size_t{row} * mBytesPerRow + column / 8;
  return index < plane.size() && (plane[index] >> (column % 8) & 1) != 0;
}

bool cBlockControlBase::BlockIn(const tPlane& plane, uint32_t column, uint32_t row) const {
  return PlaneBlock(plane, column, row);
}

void cBlockControlBase::SetBlockIn(tPlane& plane, uint32_t column, uint32_t row, bool blocked) {
  if (column >= mColumns || row >= mRows) {
    return;
  }
  const size_t index = size_t{row} * mBytesPerRow + column / 8;
  if (index >= plane.size()) {
    return;
  }
  // The shifted bit is at most 128, so the narrowing cast keeps it.
  const auto bit = static_cast<uint8_t>(1u << (column % 8));
  plane[index] = blocked ? static_cast<uint8_t>(plane[index] | bit)
                         : static_cast<uint8_t>(plane[index] & ~bit);
}

bool cBlockControlBase::PixelBlockedIn(const tPlane& plane, uint32_t x, uint32_t y) const {
  std::lock_guard lock(mMutex);
  // Pixel coordinates become block coordinates by division: with blocks of 8, pixel (17, 3) tests
  // column 2, row 0. A disabled mask answers false whatever the plane holds.
  return mEnabled && PlaneBlock(plane, x / mBlockSize, y / mBlockSize);
}

void cBlockControlBase::ForEachEditRunLocked(
    const std::function<void(uint32_t, uint32_t, uint32_t)>& visit) const {
  for (uint32_t row = 0; row < mRows; ++row) {
    const uint8_t* bytes = mEditPlane.data() + size_t{row} * mBytesPerRow;
    uint32_t column = 0;
    while (column < mColumns) {
      // Whole free bytes are passed over at once.
      if (column % 8 == 0 && bytes[column / 8] == 0) {
        column += 8;
        continue;
      }
      if ((bytes[column / 8] >> (column % 8) & 1) == 0) {
        ++column;
        continue;
      }
      const uint32_t first = column;
      // The run grows only while the next column is blocked and still inside the plane, so padding
      // bits of a row's last byte never join a run.
      while (column + 1 < mColumns && (bytes[(column + 1) / 8] >> ((column + 1) % 8) & 1) != 0) {
        ++column;
      }
      // Row bits 0 1 1 1 0 1 give visit(row, 1, 3) and then visit(row, 5, 5).
      visit(row, first, column);
      ++column;
    }
  }
}

void cBlockControlBase::CommitEditLocked() {
  // The effective plane is copied from the sent plane only after serializing, and subclasses may
  // then grow it. The new digest describes the edit plane, which equals the sent plane at this
  // point.
  mSentPlane = mEditPlane;
  SerializeMaskLocked();
  mEffectivePlane = mSentPlane;
}

// ------------------------------------------------------------------ editing

void cBlockControlBase::MarkRectangle(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2,
                                      bool blocked) {
  // A plane with no columns or rows has no last block, and mColumns - 1 would wrap to the largest
  // u32.
  if (mColumns == 0 || mRows == 0) {
    return;
  }
  // Blocks beyond the plane are not there to mark; stopping at its edge also
  // keeps a huge rectangle from taking billions of steps.
  const uint32_t firstColumn = x1 / mBlockSize;
  const uint32_t firstRow = y1 / mBlockSize;
  // The last column and row are clamped to the plane. A first column or row beyond the clamp
  // leaves the loops with nothing to do.
  const uint32_t lastColumn = std::min(DivideRoundingUp(x2, mBlockSize), mColumns - 1);
  const uint32_t lastRow = std::min(DivideRoundingUp(y2, mBlockSize), mRows - 1);
  // Block coordinates depend only on fixed geometry, so they are worked out before the lock is
  // taken.
  std::lock_guard lock(mMutex);
  for (uint32_t row = firstRow; row <= lastRow; ++row) {
    for (uint32_t column = firstColumn; column <= lastColumn; ++column) {
      SetBlockIn(mEditPlane, column, row, blocked);
    }
  }
}

void cBlockControlBase::AddRectangle(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
  MarkRectangle(x1, y1, x2, y2, true);
}

void cBlockControlBase::RemoveRectangle(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
  MarkRectangle(x1, y1, x2, y2, false);
}

void cBlockControlBase::SetBlock(uint32_t column, uint32_t row, bool blocked) {
  std::lock_guard lock(mMutex);
  SetBlockIn(mEditPlane, column, row, blocked);
}

bool cBlockControlBase::IsPixelBlocked(uint32_t /*x*/, uint32_t /*y*/) const {
  return false;
}

void cBlockControlBase::UpdateMask() {}

void cBlockControlBase::GetMask(uint8_t* buffer, int32_t size) const {
  // The buffer must hold exactly one byte per block. The product is formed in 64 bits, so a large
  // plane cannot wrap to equal a small size.
  if (buffer == nullptr || int64_t{size} != int64_t{mRows} * mColumns) {
    return;
  }
  std::lock_guard lock(mMutex);
  uint8_t* out = buffer;
  for (uint32_t row = 0; row < mRows; ++row) {
    const uint8_t* bytes = mEditPlane.data() + size_t{row} * mBytesPerRow;
    for (uint32_t column = 0; column < mColumns; ++column) {
      *out++ = static_cast<uint8_t>(bytes[column / 8] >> (column % 8) & 1);
    }
  }
}

void cBlockControlBase::SetMask(const uint8_t* buffer, int32_t size) {
  std::lock_guard lock(mMutex);
  if (buffer == nullptr || int64_t{size} != int64_t{mRows} * mColumns) {
    std::fill(mEditPlane.begin(), mEditPlane.end(), 0);
    return;
  }
  size_t in = 0;
  for (uint32_t row = 0; row < mRows; ++row) {
    for (uint32_t column = 0; column < mColumns; ++column) {
      // Input is read row by row in the order GetMask writes it, so a GetMask buffer gives back
      // the same edit plane.
      SetBlockIn(mEditPlane, column, row, buffer[in++] != 0);
    }
  }
}

// ------------------------------------------------------------------ enabling and clearing

void cBlockControlBase::EnableMask() {
  {
    std::lock_guard lock(mMutex);
    mEnabled = true;
  }
  // The flag changes under the lock, and the camera is told only after the lock is released, as
  // SendToBridge requires.
  SendToBridge({[](cCameraBridge& bridge) { bridge.EnableBlockingMask(); }});
}

void cBlockControlBase::DisableMask() {
  {
    std::lock_guard lock(mMutex);
    mEnabled = false;
  }
  SendToBridge({[](cCameraBridge& bridge) { bridge.DisableBlockingMask(); }});
}

void cBlockControlBase::ClearMask() {
  // The camera is cleared before the lock is taken, because bridge calls must not run with it
  // held.
  SendToBridge({[](cCameraBridge& bridge) { bridge.ClearBlockingMask(); }});
  std::lock_guard lock(mMutex);
  std::fill(mEditPlane.begin(), mEditPlane.end(), 0);
  std::fill(mSentPlane.begin(), mSentPlane.end(), 0);
  std::fill(mEffectivePlane.begin(), mEffectivePlane.end(), 0);
  WriteEmptyMaskLocked();
  // Storing the digest of the empty form means LoadMask will recognise an empty mask of this
  // geometry as already held.
  mMaskDigest = DigestOf(mSerializer);
}

// ------------------------------------------------------------------ serialized mask

void cBlockControlBase::WriteEmptyMaskLocked() {
  mSerializer.Clear();
  mSerializer.WriteByte(kSerializedFormat);
  mSerializer.WriteU32(mColumns);
  mSerializer.WriteU32(mRows);
  mSerializer.WriteU32(mBlockSize);
  // A data size of 0, with no data and no end marker, is the empty form; LoadMask treats it as a
  // clear.
  mSerializer.WriteU32(0);
}

void cBlockControlBase::SerializeMask() {
  std::lock_guard lock(mMutex);
  SerializeMaskLocked();
}

void cBlockControlBase::SerializeMaskLocked() {
  mSerializer.Clear();
  mSerializer.WriteByte(kSerializedFormat);
  mSerializer.WriteU32(mColumns);
  mSerializer.WriteU32(mRows);
  mSerializer.WriteU32(mBlockSize);
  // Plane bytes 5, 0, 0, 0, 255 are written as 5, then 0 with count 3, then 255 with count 1. A
  // run is never split, so one count can cover the whole plane.
  mSerializer.WriteU32(mPlaneSize);
  size_t i = 0;
  while (i < mEditPlane.size()) {
    const uint8_t value = mEditPlane[i];
    if (IsLiteral(value)) {
      mSerializer.WriteByte(value);
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < mEditPlane.size() && mEditPlane[end] == value) {
      ++end;
    }
    mSerializer.WriteByte(value);
    // end - i is at most the plane size, itself a u32, so the count fits.
    mSerializer.WriteU32(static_cast<uint32_t>(end - i));
    i = end;
  }
  mSerializer.WriteU32(kSerializedEndMarker);
  // The digest covers the header, the coded data and the end marker.
  mMaskDigest = DigestOf(mSerializer);
}

void cBlockControlBase::SaveMask(Core::cSerializer& target) {
  std::lock_guard lock(mMutex);
  // An empty serializer is filled from the edit plane before it is copied out.
  if (mSerializer.Size() == 0) {
    SerializeMaskLocked();
  }
  mSerializer.Rewind();
  target.Append(mSerializer);
}

bool cBlockControlBase::LoadMask(Core::cSerializer& source) {
  // The whole source is hashed from its first byte before anything is read, and its read position
  // is restored afterwards.
  const tDigest digest = DigestOf(source);
  {
    std::lock_guard lock(mMutex);
    // When the digest matches, nothing is decoded and the edit plane keeps whatever edits it
    // holds.
    if (digest == mMaskDigest) {
      return false;
    }
  }
  // Size minus position is what is left to read, and fewer than 17 bytes cannot hold a header.
  if (source.Size() - source.Position() < kSerializedHeaderBytes) {
    LogMessage("blocking mask not loaded: %lld bytes are too few for its header",
               static_cast<long long>(source.Size() - source.Position()));
    return false;
  }
  source.ReadByte();  // format; every format so far has the same layout
  const uint32_t columns = source.ReadU32();
  const uint32_t rows = source.ReadU32();
  const uint32_t blockSize = source.ReadU32();
  const uint32_t dataSize = source.ReadU32();
  // A mask of another geometry would put bits in the wrong blocks, so it is refused whole.
  if (columns != mColumns || rows != mRows || blockSize != mBlockSize) {
    LogMessage(
        "blocking mask not loaded: it has %u x %u blocks of %u pixels, the camera %u x %u "
        "blocks of %u pixels",
        columns, rows, blockSize, mColumns, mRows, mBlockSize);
    return false;
  }
  if (dataSize == 0) {
    // ClearMask also clears the camera and the sent and effective planes, not only the edit plane.
    ClearMask();
    return true;
  }
  if (dataSize > mPlaneSize) {
    LogMessage("blocking mask: %u bytes of data for a plane of %u; the rest is ignored", dataSize,
               mPlaneSize);
  }

  // Decode into a fresh plane: bytes the data does not reach stay free.
  tPlane plane(mPlaneSize, 0);
  // Decoding stops at the plane size even when the data claims more, so the plane never grows.
  const size_t wanted = std::min<size_t>(dataSize, mPlaneSize);
  size_t produced = 0;
  while (produced < wanted && !source.AtEnd()) {
    const uint8_t value = source.ReadByte();
    if (IsLiteral(value)) {
      plane[produced++] = value;
      continue;
    }
    // A 0 or 255 whose count is cut off ends decoding, and the bytes produced so far stand.
    if (source.Size() - source.Position() < 4) {
      break;  // the count is cut off
    }
    const uint32_t count = source.ReadU32();
    // A count is clipped to what the plane still needs: with 10 bytes to go, a 0 with count 50
    // fills only 10.
    const size_t take = std::min<size_t>(count, wanted - produced);
    std::fill_n(plane.begin() + static_cast<std::ptrdiff_t>(produced), take, value);
    produced += take;
  }
  // The next u32 is read as the end marker only when exactly the stated number of bytes was
  // decoded, and its value is not checked.
  if (produced == dataSize) {
    source.ReadU32();  // end marker
  }

  std::lock_guard lock(mMutex);
  // Only the edit plane is replaced. The sent and effective planes and the camera change at the
  // next UpdateMask.
  mEditPlane = std::move(plane);
  // The serialized copy and digest now describe the loaded mask, so that the
  // same mask offered again is recognised as already loaded.
  SerializeMaskLocked();
  return true;
}

// ------------------------------------------------------------------ accessors

cBlockControlBase::tDigest cBlockControlBase::MaskDigest() const {
  std::lock_guard lock(mMutex);
  return mMaskDigest;
}

bool cBlockControlBase::Enabled() const {
  std::lock_guard lock(mMutex);
  return mEnabled;
}

// Each plane accessor takes the lock, so a reader on another thread never sees a plane while it is
// being copied.
bool cBlockControlBase::EditBlock(uint32_t column, uint32_t row) const {
  std::lock_guard lock(mMutex);
  return PlaneBlock(mEditPlane, column, row);
}

bool cBlockControlBase::SentBlock(uint32_t column, uint32_t row) const {
  std::lock_guard lock(mMutex);
  return PlaneBlock(mSentPlane, column, row);
}

bool cBlockControlBase::EffectiveBlock(uint32_t column, uint32_t row) const {
  std::lock_guard lock(mMutex);
  return PlaneBlock(mEffectivePlane, column, row);
}

}  // namespace CameraLibrary
