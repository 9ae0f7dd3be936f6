/*
 * Builds the fixed-size control-pipe requests that read or write a chunk of storage at a 16-bit
 * address, and sends them through the camera device; a write counts as sent only when the device
 * takes the whole request.
 */
#include "cameralibrary/devices/usb/UsbStorageCommands.h"

#include <algorithm>
#include <cstring>

#include "cameralibrary/camera/CameraDevice.h"

namespace CameraLibrary::UsbStorage {

namespace {

// Only bits 8-15 are kept: address 0x12345 gives 0x23, so addresses wrap at 16 bits.
uint8_t High(int32_t address) {
  return static_cast<uint8_t>((address >> 8) & 0xFF);
}
uint8_t Low(int32_t address) {
  return static_cast<uint8_t>(address & 0xFF);
}

}  // namespace

std::array<uint8_t, kReadRequestBytes> ReadChunkRequest(int32_t address, int32_t length) {
  // A negative length gives a count of 0; longer lengths are capped at kMaxReadBytes.
  const auto count = static_cast<uint8_t>(std::clamp(length, 0, kMaxReadBytes));
  return {kCommandRead, High(address), Low(address), count, High(address), Low(address)};
}

std::array<uint8_t, kWriteRequestBytes> WriteChunkRequest(int32_t address, const uint8_t* data,
                                                          int32_t length) {
  // Zero-initialised, so short or null data leaves the rest of the request as zeros.
  std::array<uint8_t, kWriteRequestBytes> request{};
  request[0] = kCommandWrite;
  request[1] = High(address);
  request[2] = Low(address);
  const int32_t count = std::clamp(length, 0, kWriteDataBytes);
  if (data != nullptr && count > 0) {
    std::memcpy(request.data() + 3, data, static_cast<size_t>(count));
  }
  return request;
}

void SendReadChunk(cCameraDevice& camera, int32_t address, int32_t length) {
  const auto request = ReadChunkRequest(address, length);
  camera.SendControlData(request.data(), static_cast<int32_t>(request.size()));
}

bool SendWriteChunk(cCameraDevice& camera, int32_t address, const uint8_t* data, int32_t length) {
  const auto request = WriteChunkRequest(address, data, length);
  const auto size = static_cast<int32_t>(request.size());
  return camera.SendControlData(request.data(), size) == size;
}

}  // namespace CameraLibrary::UsbStorage
