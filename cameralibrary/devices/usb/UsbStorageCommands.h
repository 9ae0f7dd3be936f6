#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <cstdint>

namespace CameraLibrary {

class cCameraDevice;

// The wire form of the device-storage requests of the USB cameras that carry
// a store. Offsets are sent big-endian in 16 bits. A read asks for up to 255
// bytes and is answered on the control pipe with a reply of class 0x70 whose
// data start at reply offset 4; a write carries exactly 32 data bytes and is
// not answered.
namespace UsbStorage {

constexpr uint8_t kCommandRead = 0x2A;
constexpr uint8_t kCommandWrite = 0x2B;
constexpr int kReadRequestBytes = 6;
constexpr int kWriteDataBytes = 32;
constexpr int kWriteRequestBytes = 3 + kWriteDataBytes;
// The largest read one request can ask for (its length is one byte).
constexpr int kMaxReadBytes = 255;

// [0x2A, offset high, offset low, length, offset high, offset low].
std::array<uint8_t, kReadRequestBytes> ReadChunkRequest(int32_t address, int32_t length);
// [0x2B, offset high, offset low, 32 data bytes]: the first length bytes of
// data (at most 32), zeros after them.
std::array<uint8_t, kWriteRequestBytes> WriteChunkRequest(int32_t address, const uint8_t* data,
                                                          int32_t length);

// Send the requests through the camera's control data; the overrides of
// StorageReadChunk and StorageWriteChunk of a camera with a store call them.
// SendWriteChunk is true when the whole request went out.
void SendReadChunk(cCameraDevice& camera, int32_t address, int32_t length);
bool SendWriteChunk(cCameraDevice& camera, int32_t address, const uint8_t* data, int32_t length);

}  // namespace UsbStorage
}  // namespace CameraLibrary
