#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

namespace CameraLibrary {

// Status of every operation of the USB driver layer: 0 is success, values of
// the form 0xE000xxxx are driver or layer codes, anything else is a system
// error number in the form the readers test (995, 996, 997, 5).
constexpr uint32_t kUsbOk = 0;
constexpr uint32_t kUsbStatusNoMemory = 0xE0000100;
constexpr uint32_t kUsbStatusNoHandle = 0xE0000300;  // a read on an object without a handle
constexpr uint32_t kUsbStatusFailed = 0xE0001000;
constexpr uint32_t kUsbStatusAlreadyConfigured = 0xE0001005;
constexpr uint32_t kUsbStatusTimeout = 0xE000100C;
constexpr uint32_t kUsbStatusPoweredDown = 0xE000101B;  // not counted by readers
constexpr uint32_t kUsbStatusVersionMismatch = 0xE000101C;
constexpr uint32_t kUsbStatusNotFound = 0xE0001100;  // no device at that path, or it is gone
constexpr uint32_t kUsbStatusNotOpen = 0xE0001102;
constexpr uint32_t kUsbStatusNoSuchInstance = 0xE0001104;  // enumeration is exhausted
constexpr uint32_t kUsbStatusInvalidParameter = 0xE0001105;
constexpr uint32_t kUsbStatusNoDriver = 0xE0001106;
constexpr uint32_t kUsbStatusAlreadyOpen = 0xE0001107;
constexpr uint32_t kUsbStatusCancelled = 0xE0010000;
// Transfer failures the device or the bus caused; readers count them as
// errors.
constexpr uint32_t kUsbStatusStall = 0xE0001030;
constexpr uint32_t kUsbStatusOverflow = 0xE0001031;
constexpr uint32_t kUsbStatusIoError = 0xE0001032;
// System error numbers the layer produces or tests.
constexpr uint32_t kUsbStatusAccessDenied = 5;  // no permission to open the device
constexpr uint32_t kUsbStatusAborted = 995;
constexpr uint32_t kUsbStatusIncomplete = 996;
constexpr uint32_t kUsbStatusPending = 997;

// Time limit argument meaning "wait without a limit".
constexpr uint32_t kUsbWaitForever = 0xFFFFFFFF;

}  // namespace CameraLibrary
