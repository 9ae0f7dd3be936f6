#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cameralibrary/frames/BlockingMask.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/services/serializer/Serializer.h"

namespace CameraLibrary {

// The common base of a camera's blocking-mask controls. The image is divided
// into square blocks of block size pixels, each blocked or free, kept in
// three bit planes: the edit plane (what the application edits), the sent
// plane (what was last sent to the camera) and the effective plane (what
// pixel tests use). A plane holds one bit per block, rows of
// (columns + 7) / 8 bytes, the block of column x at bit x % 8 of byte x / 8.
//
// The base holds the planes, the editing operations and the serialized copy
// of the mask with its SHA-1 digest; the controls differ in how UpdateMask
// reaches the camera and which plane IsPixelBlocked tests. The base's
// UpdateMask sends nothing and its IsPixelBlocked blocks nothing.
//
// Threads: the mask is edited and updated on an application thread while
// the camera's receive thread tests pixels, so the planes, the enabled flag,
// the serialized copy and the digest are guarded by one lock. Requests to the
// camera go through the bridge after the lock is released.
class cBlockControlBase : public cBlockingMask {
 public:
  static constexpr size_t kDigestBytes = 20;
  using tDigest = std::array<uint8_t, kDigestBytes>;
  // The first byte of a serialized mask.
  static constexpr uint8_t kSerializedFormat = 1;
  // The value that closes a serialized mask.
  static constexpr uint32_t kSerializedEndMarker = 0xBEEF;
  // Format byte and four u32: columns, rows, block size, data size.
  static constexpr int64_t kSerializedHeaderBytes = 17;

  // bridge may be null (then nothing reaches a camera); a block size of 0 is
  // taken as 1.
  cBlockControlBase(std::unique_ptr<cCameraBridge> bridge, uint32_t width, uint32_t height,
                    uint32_t blockSize);
  ~cBlockControlBase() override;
  cBlockControlBase(const cBlockControlBase&) = delete;
  cBlockControlBase& operator=(const cBlockControlBase&) = delete;

  // Blocks (add) or frees (remove) every block that the pixel rectangle from
  // (x1, y1) to (x2, y2) touches, in the edit plane.
  virtual void AddRectangle(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2);
  virtual void RemoveRectangle(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2);
  // One block of the edit plane; outside the plane nothing happens.
  virtual void SetBlock(uint32_t column, uint32_t row, bool blocked);
  // Whether the pixel lies on a blocked block (never while disabled).
  bool IsPixelBlocked(uint32_t x, uint32_t y) const override;
  // Sends the edit plane to the camera and makes it the sent mask.
  void UpdateMask() override;
  // Clears the mask on the camera and in every plane.
  virtual void ClearMask();
  virtual void EnableMask();
  virtual void DisableMask();
  // One byte per block (1 blocked, 0 free), row by row, when size is
  // rows × columns; otherwise nothing is written.
  virtual void GetMask(uint8_t* buffer, int32_t size) const;
  // The edit plane from one byte per block (non-zero blocked) when size is
  // rows × columns; any other size clears the edit plane.
  virtual void SetMask(const uint8_t* buffer, int32_t size);
  // Appends the serialized mask to target.
  virtual void SaveMask(Core::cSerializer& target);
  // Reads a serialized mask into the edit plane. False when it is the mask
  // already held (same digest) or when it does not fit this control: a
  // truncated header, or columns, rows or block size other than this
  // control's. Data that ends early leaves the rest of the plane free; data
  // beyond the plane is not read.
  virtual bool LoadMask(Core::cSerializer& source);
  // Serializes the edit plane and computes its digest.
  virtual void SerializeMask();

  uint32_t Width() const { return mWidth; }
  uint32_t Height() const { return mHeight; }
  uint32_t BlockSize() const { return mBlockSize; }
  uint32_t Columns() const { return mColumns; }
  uint32_t Rows() const { return mRows; }
  uint32_t BytesPerRow() const { return mBytesPerRow; }
  uint32_t PlaneSize() const { return mPlaneSize; }
  // SHA-1 of the serialized mask; all zero until first computed.
  tDigest MaskDigest() const;
  bool Enabled() const;
  bool EditBlock(uint32_t column, uint32_t row) const;
  bool SentBlock(uint32_t column, uint32_t row) const;
  bool EffectiveBlock(uint32_t column, uint32_t row) const;

 protected:
  using tPlane = std::vector<uint8_t>;
  using tBridgeCalls = std::vector<std::function<void(cCameraBridge&)>>;

  // Hands the calls to the bridge in order; call without the lock held.
  void SendToBridge(const tBridgeCalls& calls);
  // Adds a SendBlockingUpdateChunk call that carries its own copy of data.
  static void AddChunkCall(tBridgeCalls& calls, int32_t chunk, std::vector<uint8_t> data,
                           int32_t last);
  // Whether the camera has no device behind it (true without a bridge).
  bool BridgeIsVirtual() const;

  // The helpers below expect the lock to be held.
  bool BlockIn(const tPlane& plane, uint32_t column, uint32_t row) const;
  void SetBlockIn(tPlane& plane, uint32_t column, uint32_t row, bool blocked);
  // Tests the pixel's block in plane, false while disabled; takes the lock.
  bool PixelBlockedIn(const tPlane& plane, uint32_t x, uint32_t y) const;
  // Every maximal run of blocked blocks of the edit plane, rows in order and
  // columns in order within a row: visit(row, first column, last column).
  void ForEachEditRunLocked(const std::function<void(uint32_t, uint32_t, uint32_t)>& visit) const;
  // Edit plane into the sent plane, serialize, sent plane into the
  // effective plane.
  void CommitEditLocked();
  void SerializeMaskLocked();

  mutable std::mutex mMutex;
  tPlane mEditPlane;
  tPlane mSentPlane;
  tPlane mEffectivePlane;

 private:
  void MarkRectangle(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, bool blocked);
  void WriteEmptyMaskLocked();
  bool PlaneBlock(const tPlane& plane, uint32_t column, uint32_t row) const;

  std::unique_ptr<cCameraBridge> mBridge;
  Core::cSerializer mSerializer{16};
  tDigest mMaskDigest{};
  uint32_t mWidth;
  uint32_t mHeight;
  uint32_t mBlockSize;
  uint32_t mColumns;
  uint32_t mBytesPerRow;
  uint32_t mRows;
  uint32_t mPlaneSize;
  bool mEnabled = true;
};

}  // namespace CameraLibrary
