#pragma once

#include "cameralibrary/platform/Internal.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cameralibrary/services/serializer/Serializer.h"

namespace CameraLibrary {

class Camera;

// The non-volatile store some cameras carry, moved as a whole between the
// device and a serializer. The store holds an 8-byte header (u32 format,
// written as 1, and u32 content length n, little-endian) followed by the n
// content bytes; the header counts against the capacity.
//
// The base class is the store of a camera that has none: capacity 0,
// nothing to read, nothing written.
class cDeviceDataStorageBase {
 public:
  explicit cDeviceDataStorageBase(int32_t capacity = 0) : mCapacity(capacity) {}
  virtual ~cDeviceDataStorageBase() = default;
  cDeviceDataStorageBase(const cDeviceDataStorageBase&) = delete;
  cDeviceDataStorageBase& operator=(const cDeviceDataStorageBase&) = delete;

  // Appends the stored content to target; true when the whole content was
  // read (false: what was appended is incomplete and must not be used).
  virtual bool ReadStorage(Core::cSerializer& target);
  // Replaces the stored content with source's bytes; false when nothing was
  // written (no store, or content larger than MaxContentBytes).
  virtual bool WriteStorage(const Core::cSerializer& source);
  // The store's size in bytes, header included.
  virtual int32_t Capacity() const { return mCapacity; }

  // The most content bytes the store can hold.
  int32_t MaxContentBytes() const;

  static constexpr int32_t kHeaderBytes = 8;
  static constexpr uint32_t kFormat = 1;

 private:
  int32_t mCapacity;
};

// The store of a USB camera, read in chunks of 128 bytes and written in
// pieces of 32 through the camera's storage commands. Reads wait for each
// chunk a bounded time and give up once the camera is lost; writes are
// queued without waiting (the command thread sends them in order, so a read
// queued afterwards sees them); a write whose wait runs out withdraws the
// pieces not yet sent, so nothing of it reaches the device afterwards.
class cDeviceDataStorageUSB : public cDeviceDataStorageBase {
 public:
  static constexpr int32_t kReadChunkBytes = 128;
  static constexpr int32_t kWriteChunkBytes = 32;
  // How long one chunk is waited for, and how often it is looked at.
  static constexpr std::chrono::milliseconds kChunkWaitLimit{3500};
  static constexpr std::chrono::milliseconds kChunkPollInterval{1};
  // How long a write waits for its pieces to have gone out: a base time
  // and a share per piece.
  static constexpr int kWriteWaitMs = 2000;
  static constexpr int kWriteWaitPerPieceMs = 20;

  // The camera owns the storage object and outlives it.
  explicit cDeviceDataStorageUSB(Camera& camera) : mCamera(camera) {}
  ~cDeviceDataStorageUSB() override = default;

  bool ReadStorage(Core::cSerializer& target) override;
  // Queues the store's pieces and waits (bounded) until they have gone out;
  // false when the content does not fit, a piece did not go out, the time
  // runs out or the camera is lost meanwhile. A write that fails sends
  // nothing more; what did reach the device is logged and kept in
  // LastWrite.
  bool WriteStorage(const Core::cSerializer& source) override;
  // What the last write that waited for its pieces sent: pieces are sent in
  // order, so the device got the first Bytes bytes of the store (header
  // included) and nothing after them.
  struct sWriteOutcome {
    int32_t PiecesReached = 0;
    int32_t Pieces = 0;
    int32_t Bytes = 0;
  };
  sWriteOutcome LastWrite() const;
  // The camera's StorageCapacity.
  int32_t Capacity() const override;

 private:
  Camera& mCamera;
  mutable std::mutex mLastWriteLock;
  sWriteOutcome mLastWrite;
};

// A serializer's whole content, whatever its read position.
std::vector<uint8_t> SerializerContent(const Core::cSerializer& source);

}  // namespace CameraLibrary
