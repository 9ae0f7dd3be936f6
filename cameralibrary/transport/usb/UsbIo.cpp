/*
 * Turns the layer's driver requests into calls on a driver handle, and adds an endpoint pipe with
 * abort and read submission. CUsbIo opens a path through cUsbDriver, stores the handle under
 * mHandleLock, then reads the driver info and checks its version when asked. Each later call
 * copies the handle first, so a concurrent CloseDevice only drops the stored pointer. Request
 * packs and unpacks the little-endian records under mRequestLock, and cUsbIoPipe adds an abort
 * flag that stays raised and that StartRead checks under mAbortLock.
 */
#include "cameralibrary/transport/usb/UsbIo.h"

#include <algorithm>
#include <cstring>

#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

namespace {

// Both writers store the least significant byte first, the layout of the request records:
// PutU16(at, 0x1234) stores 0x34, then 0x12.
void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Driver interface versions the layer works with: major version 2, and a
// minor version above 0x30.
bool VersionAccepted(uint16_t version) {
  // 0x0231 passes; 0x0230 fails because its low byte is not above 0x30, and 0x0300 fails on the
  // major version.
  return version >= 0x0200 && version < 0x0300 && (version & 0xFF) > 0x30;
}

constexpr uint32_t kBindEndpointBytes = 1;

uint32_t GetU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

std::vector<uint8_t> SelectConfigurationRecord(uint32_t maxTransferSize) {
  // Only the first 12 of the 260 bytes carry fields; the rest stay zero.
  std::vector<uint8_t> record(kSelectConfigurationBytes, 0);
  PutU16(record.data() + 0, 0);  // configuration index
  PutU16(record.data() + 2, 1);  // interface count
  PutU16(record.data() + 4, 0);  // interface 0
  PutU16(record.data() + 6, 0);  // alternate setting 0
  PutU32(record.data() + 8, maxTransferSize);
  return record;
}

std::vector<uint8_t> ActiveConfigurationEndpoints(const uint8_t* record, uint32_t length) {
  std::vector<uint8_t> endpoints;
  if (record == nullptr || length < kActiveConfigurationBytes) {
    return endpoints;
  }
  // The pipe count at offset 4 is capped at 32, so with the length check above every read stays
  // inside the 776-byte record: the last entry's address byte sits at 264 + 16 × 31 + 10 = 770.
  const uint32_t pipes = std::min(GetU32(record + 4), kActiveConfigurationMaxPipes);
  for (uint32_t i = 0; i < pipes; ++i) {
    endpoints.push_back(record[kActiveConfigurationPipesOffset + 16 * i + 10]);
  }
  return endpoints;
}

CUsbIo::CUsbIo(cUsbDriver& driver) : mDriver(driver) {}

CUsbIo::~CUsbIo() {
  CloseDevice();
}

uint32_t CUsbIo::OpenDevice(uint32_t number, const cUsbDeviceSet& set, bool checkVersion) {
  if (IsOpen()) {
    return kUsbStatusAlreadyOpen;
  }
  if (set.InterfaceClass < 0 || set.InterfaceClass >= cUsbDriver::kInterfaceClasses) {
    return kUsbStatusInvalidParameter;
  }
  if (number >= set.Paths.size()) {
    return kUsbStatusNoSuchInstance;
  }
  return OpenPath(set.Paths[number], checkVersion);
}

uint32_t CUsbIo::OpenPath(const std::string& path, bool checkVersion) {
  if (IsOpen()) {
    return kUsbStatusAlreadyOpen;
  }
  std::unique_ptr<cUsbDriverHandle> opened;
  const uint32_t status = mDriver.Open(path, opened);
  if (status != kUsbOk) {
    return status;
  }
  if (!opened) {
    return kUsbStatusFailed;
  }
  {
    std::lock_guard<std::mutex> lock(mHandleLock);
    // Another thread may have opened this object while the driver worked;
    // the instance just made is closed again when it goes out of scope.
    if (mHandle) {
      return kUsbStatusAlreadyOpen;
    }
    mHandle = std::move(opened);
    mPath = path;
  }

  // The instance is stored from here on, so each failure below closes it again before returning
  // and leaves the object closed.
  uint8_t info[kDriverInfoBytes] = {};
  const uint32_t infoStatus = Request(kRequestDriverInfo, nullptr, 0, info, sizeof(info), nullptr);
  if (infoStatus != kUsbOk) {
    CloseDevice();
    return infoStatus;
  }
  // The interface version is the first two record bytes, low byte first, as Request writes it.
  const uint16_t version = static_cast<uint16_t>(info[0] | (info[1] << 8));
  if (checkVersion && !VersionAccepted(version)) {
    CloseDevice();
    return kUsbStatusVersionMismatch;
  }
  return kUsbOk;
}

void CUsbIo::CloseDevice() {
  std::shared_ptr<cUsbDriverHandle> closing;
  {
    std::lock_guard<std::mutex> lock(mHandleLock);
    closing = std::move(mHandle);
    mHandle.reset();
  }
  // Released outside the lock: closing waits for the instance's pending
  // reads to complete. A thread still inside a call keeps its own copy, and
  // the instance closes when that call returns.
  closing.reset();
}

bool CUsbIo::IsOpen() const {
  std::lock_guard<std::mutex> lock(mHandleLock);
  return mHandle != nullptr;
}

std::shared_ptr<cUsbDriverHandle> CUsbIo::Handle() const {
  std::lock_guard<std::mutex> lock(mHandleLock);
  return mHandle;
}

std::string CUsbIo::DevicePath() const {
  std::lock_guard<std::mutex> lock(mHandleLock);
  return mPath;
}

uint32_t CUsbIo::Request(uint32_t code, const void* in, uint32_t inLength, void* out,
                         uint32_t outLength, uint32_t* returned) {
  // Zeroed first, so every early return, the parameter checks included, reports no bytes produced.
  if (returned != nullptr) {
    *returned = 0;
  }
  // The local copy keeps the instance alive through this call, even if another thread closes the
  // object meanwhile.
  const std::shared_ptr<cUsbDriverHandle> handle = Handle();
  if (!handle) {
    return kUsbStatusNotOpen;
  }
  const auto* input = static_cast<const uint8_t*>(in);
  auto* output = static_cast<uint8_t*>(out);
  const auto outputFits = [&](uint32_t bytes) { return output != nullptr && outLength >= bytes; };

  std::lock_guard<std::mutex> lock(mRequestLock);
  uint32_t produced = 0;
  uint32_t status = kUsbOk;
  switch (code) {
    case kRequestSelectConfiguration:
      // The record always asks for configuration 0 with interface 0 at
      // alternate setting 0; the driver's selection is exactly that.
      if (input == nullptr || inLength < kSelectConfigurationBytes) {
        return kUsbStatusInvalidParameter;
      }
      status = handle->SelectConfiguration();
      break;
    case kRequestUndoConfiguration:
      status = handle->UndoConfiguration();
      break;
    case kRequestActiveConfiguration: {
      if (!outputFits(kActiveConfigurationBytes)) {
        return kUsbStatusInvalidParameter;
      }
      std::vector<uint8_t> endpoints;
      status = handle->ActiveEndpoints(endpoints);
      if (status == kUsbOk) {
        const uint32_t pipes = std::min<uint32_t>(static_cast<uint32_t>(endpoints.size()),
                                                  kActiveConfigurationMaxPipes);
        std::memset(output, 0, kActiveConfigurationBytes);
        PutU32(output, 1);  // the one interface the layer configures
        PutU32(output + 4, pipes);
        for (uint32_t i = 0; i < pipes; ++i) {
          // Only byte 10 of each 16-byte entry is filled; the memset above leaves the rest zero.
          output[kActiveConfigurationPipesOffset + 16 * i + 10] = endpoints[i];
        }
        produced = kActiveConfigurationBytes;
      }
      break;
    }
    case kRequestResetDevice:
      status = handle->ResetDevice();
      break;
    case kRequestDriverInfo:
      if (!outputFits(kDriverInfoBytes)) {
        return kUsbStatusInvalidParameter;
      }
      // Only the version's two bytes are set, and the other ten bytes of the record are zero.
      std::memset(output, 0, kDriverInfoBytes);
      PutU16(output, handle->InterfaceVersion());
      produced = kDriverInfoBytes;
      break;
    case kRequestBindEndpoint:
      if (input == nullptr || inLength < kBindEndpointBytes) {
        return kUsbStatusInvalidParameter;
      }
      status = handle->BindEndpoint(input[0]);
      break;
    case kRequestResetEndpoint:
      status = handle->ResetEndpoint();
      break;
    case kRequestAbortTransfers:
      status = handle->AbortTransfers();
      break;
    default:
      return kUsbStatusInvalidParameter;
  }
  // produced is nonzero only for the two requests that fill output, and only when the driver call
  // succeeded.
  if (returned != nullptr) {
    *returned = produced;
  }
  return status;
}

uint32_t cUsbIoPipe::BindEndpoint(uint32_t number, uint8_t endpoint, const cUsbDeviceSet& set) {
  if (!IsOpen()) {
    // An object that is already open, whatever its path, is bound as it stands, and number and set
    // are then ignored.
    const uint32_t status = OpenDevice(number, set, true);
    if (status != kUsbOk) {
      return status;
    }
  }
  const uint32_t status = Request(kRequestBindEndpoint, &endpoint, 1, nullptr, 0);
  if (status == kUsbOk) {
    // A successful bind lifts any abort in force, so later reads reach the driver again.
    mAborted.store(false);
  }
  return status;
}

uint32_t cUsbIoPipe::AbortTransfers() {
  {
    // Raising the flag under mAbortLock waits for any StartRead that sits between its check and
    // its submission, so that read is already pending in the driver when the abort below runs.
    std::lock_guard<std::mutex> lock(mAbortLock);
    mAborted.store(true);
  }
  // The driver abort runs outside mAbortLock, so StartRead callers are held back only while the
  // flag changes.
  return Request(kRequestAbortTransfers, nullptr, 0, nullptr, 0);
}

uint32_t cUsbIoPipe::ResetEndpoint() {
  const uint32_t status = Request(kRequestResetEndpoint, nullptr, 0, nullptr, 0);
  if (status == kUsbOk) {
    // A failed reset leaves the abort in force.
    mAborted.store(false);
  }
  return status;
}

uint32_t cUsbIoPipe::WriteWithTimeout(const uint8_t* data, uint32_t& length, uint32_t timeoutMs) {
  const std::shared_ptr<cUsbDriverHandle> handle = Handle();
  if (!handle) {
    length = 0;
    return kUsbStatusNotOpen;
  }
  // The driver cancels and waits for a write that runs out of time, so the
  // caller's data is free when this returns.
  const uint32_t requested = length;
  const uint32_t status = handle->Write(data, length, timeoutMs);
  if (status != kUsbOk) {
    // requested is kept because the driver overwrites length with the bytes written; a 64-byte
    // write that times out after 16 bytes logs 64 and 16.
    LogDebug(eLogCategory::Usb, "write of %u bytes ended with status 0x%08x after %u bytes",
             static_cast<unsigned>(requested), static_cast<unsigned>(status),
             static_cast<unsigned>(length));
  }
  return status;
}

uint32_t cUsbIoPipe::StartRead(uint8_t* data, uint32_t length, cUsbOverlapped& overlapped) {
  const std::shared_ptr<cUsbDriverHandle> handle = Handle();
  if (!handle) {
    // The record is completed so that a reader waiting on it returns instead of blocking on a read
    // that was never submitted.
    overlapped.Complete(kUsbStatusNoHandle, 0);
    return kUsbStatusNoHandle;
  }
  std::lock_guard<std::mutex> lock(mAbortLock);
  if (mAborted.load()) {
    overlapped.Complete(kUsbStatusCancelled, 0);
    return kUsbStatusCancelled;
  }
  // Pending before the driver sees it: a driver may complete the read
  // before SubmitRead returns.
  overlapped.Begin();
  const uint32_t status = handle->SubmitRead(data, length, overlapped);
  // If the driver failed without completing the record, it would stay pending from Begin;
  // completing it here with the returned status and nothing transferred means every result but
  // kUsbStatusPending returns with the record complete.
  if (status != kUsbStatusPending && !overlapped.IsComplete()) {
    overlapped.Complete(status, 0);
  }
  return status;
}

}  // namespace CameraLibrary
