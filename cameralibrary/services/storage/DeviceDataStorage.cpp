#include "cameralibrary/services/storage/DeviceDataStorage.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

namespace {

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Waits for a queued chunk until it completes, the camera is lost or the
// limit passes; true when it completed.
bool WaitForChunk(const Camera& camera, cCommand_StorageReadChunk& chunk) {
  const auto end = std::chrono::steady_clock::now() + cDeviceDataStorageUSB::kChunkWaitLimit;
  for (;;) {
    // The command completes on a reader thread; a lost camera drops its
    // queued commands, which then never complete.
    if (chunk.IsComplete()) {
      return true;
    }
    if (camera.IsDisconnected() || std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(cDeviceDataStorageUSB::kChunkPollInterval);
  }
}

}  // namespace

std::vector<uint8_t> SerializerContent(const Core::cSerializer& source) {
  // Append only reads the other serializer (at most filling a file-backed
  // segment from its file), so the source keeps its content and position.
  Core::cSerializer copy(16);
  copy.Append(const_cast<Core::cSerializer&>(source));
  std::vector<uint8_t> bytes(static_cast<size_t>(copy.Size()));
  bytes.resize(static_cast<size_t>(copy.Read(bytes.data(), bytes.size())));
  return bytes;
}

// ------------------------------------------------------------------ base

bool cDeviceDataStorageBase::ReadStorage(Core::cSerializer& /*target*/) {
  return false;
}

bool cDeviceDataStorageBase::WriteStorage(const Core::cSerializer& /*source*/) {
  return false;
}

int32_t cDeviceDataStorageBase::MaxContentBytes() const {
  return std::max(Capacity() - kHeaderBytes, 0);
}

// ------------------------------------------------------------------ USB

int32_t cDeviceDataStorageUSB::Capacity() const {
  return mCamera.StorageCapacity();
}

bool cDeviceDataStorageUSB::ReadStorage(Core::cSerializer& target) {
  // On the camera's own threads a queued chunk would wait behind the very
  // call waiting for it (or for the reader that delivers its reply).
  if (MaxContentBytes() <= 0 || mCamera.IsOnOwnThread()) {
    return false;
  }
  // Until the header is read the content may fill the store.
  int64_t limit = MaxContentBytes();
  int64_t appended = 0;
  for (int32_t address = 0;; address += kReadChunkBytes) {
    auto chunk = std::make_shared<cCommand_StorageReadChunk>(address, kReadChunkBytes);
    mCamera.QueueCommand(chunk);
    if (!WaitForChunk(mCamera, *chunk)) {
      return false;
    }
    const uint8_t* data = chunk->Data();
    int32_t from = 0;
    if (address == 0) {
      if (chunk->Received() < kHeaderBytes) {
        return false;
      }
      // The format word is not checked: every store written so far has 1.
      // The length comes from the device: never beyond the store.
      limit = std::min<int64_t>(LittleEndian32(data + 4), MaxContentBytes());
      from = kHeaderBytes;
    }
    const int32_t take =
        static_cast<int32_t>(std::min<int64_t>(kReadChunkBytes - from, limit - appended));
    // A short reply would leave bytes of nothing in the chunk: the read
    // fails rather than pass them on.
    if (chunk->Received() < from + take) {
      return false;
    }
    target.Write(data + from, static_cast<uint64_t>(take));
    appended += take;
    if (appended >= limit) {
      return true;
    }
  }
}

bool cDeviceDataStorageUSB::WriteStorage(const Core::cSerializer& source) {
  const std::vector<uint8_t> content = SerializerContent(source);
  if (content.size() > static_cast<size_t>(MaxContentBytes()) || mCamera.IsDisconnected()) {
    return false;
  }
  Core::cSerializer image(16);
  image.WriteU32(kFormat);
  image.WriteU32(static_cast<uint32_t>(content.size()));
  image.Write(content.data(), content.size());
  std::vector<uint8_t> bytes = SerializerContent(image);
  // Whole pieces only: the bytes after the image's end carry no meaning.
  bytes.resize((bytes.size() + kWriteChunkBytes - 1) / kWriteChunkBytes * kWriteChunkBytes, 0);
  const int pieces = static_cast<int>(bytes.size() / kWriteChunkBytes);
  auto progress = std::make_shared<cStorageWriteProgress>();
  for (size_t at = 0; at < bytes.size(); at += kWriteChunkBytes) {
    mCamera.QueueCommand(std::make_shared<cCommand_StorageWriteChunk>(
        static_cast<int32_t>(at), bytes.data() + at, kWriteChunkBytes, progress));
  }
  // The command thread sends the pieces. The write has succeeded once they
  // have all gone out and the device is still there: a caller that unplugs
  // the camera next must not lose them. The camera's own threads cannot
  // wait for the command thread.
  if (mCamera.IsOnOwnThread()) {
    return true;
  }
  auto written = std::make_shared<cCommand_Barrier>();
  mCamera.QueueCommand(written);
  const bool finished =
      mCamera.WaitForCommand(written, kWriteWaitMs + pieces * kWriteWaitPerPieceMs);
  // Whatever has not gone out by now never does: a caller told the write
  // failed may write again, and the store must not get this one later.
  const cStorageWriteProgress::sReached reached = progress->Withdraw();
  {
    std::lock_guard<std::mutex> lock(mLastWriteLock);
    mLastWrite = sWriteOutcome{reached.Pieces, pieces, reached.Bytes};
  }
  const bool lost = mCamera.IsDisconnected();
  if (finished && !reached.Failed && reached.Pieces == pieces && !lost) {
    return true;
  }
  const char* why = lost             ? "the camera was lost"
                    : reached.Failed ? "a piece did not go out"
                                     : "the time ran out";
  LogMessage(
      "%s: writing %d bytes to the device's store failed (%s): %d of %d pieces, the first "
      "%d bytes of the store, reached the device; the rest were not sent",
      mCamera.Name().c_str(), static_cast<int>(content.size()), why, reached.Pieces, pieces,
      reached.Bytes);
  return false;
}

cDeviceDataStorageUSB::sWriteOutcome cDeviceDataStorageUSB::LastWrite() const {
  std::lock_guard<std::mutex> lock(mLastWriteLock);
  return mLastWrite;
}

}  // namespace CameraLibrary
