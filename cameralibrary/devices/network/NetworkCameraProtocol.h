#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

namespace CameraLibrary {

// Wire numbers of the network cameras' own datagrams: commands, device
// datagram kinds, frame fragments and frame payloads. Every multi-byte field
// is little-endian.

// ---- commands (Type of a host datagram; bytes 4-7 are a value)
constexpr uint16_t kCommandFPGAUpload = 2;
constexpr uint16_t kCommandStartStop = 6;
constexpr uint16_t kCommandFrameRate = 10;  // f32 bits
constexpr uint16_t kCommandExposure = 11;   // microseconds
constexpr uint16_t kCommandIntensity = 12;
constexpr uint16_t kCommandThreshold = 13;
constexpr uint16_t kCommandNumeric = 14;
constexpr uint16_t kCommandIRFilter = 15;
constexpr uint16_t kCommandBlockingMask = 16;
constexpr uint16_t kCommandVideoType = 17;
constexpr uint16_t kCommandWriteRegister = 18;
constexpr uint16_t kCommandReadRegister = 19;
constexpr uint16_t kCommandFirmwareFileUpload = 21;
constexpr uint16_t kCommandFirmwareUpload = 22;
constexpr uint16_t kCommandRestart = 23;
constexpr uint16_t kCommandStatus = 28;
constexpr uint16_t kCommandIlluminationLevel = 31;
constexpr uint16_t kCommandEthernetOption = 33;
constexpr uint16_t kCommandNumericRequest = 35;
constexpr uint16_t kCommandContinuousIR = 43;
constexpr uint16_t kCommandSyncSource = 44;
constexpr uint16_t kCommandLightRing = 45;  // 92 bytes
constexpr uint16_t kCommandRevisionValueA = 46;
constexpr uint16_t kCommandStartupValue = 47;
constexpr uint16_t kCommandStrobeOffset = 55;
constexpr uint16_t kCommandShutterDelay = 56;
constexpr uint16_t kCommandRinglightWhileStopped = 57;
constexpr uint16_t kCommandSensorWindow = 61;  // 16 bytes
constexpr uint16_t kCommandFrameLock = 66;     // 12 bytes
constexpr uint16_t kCommandHardwareTime = 67;  // 40 bytes
constexpr uint16_t kCommandPatternBitDepth = 68;
constexpr uint16_t kCommandActiveTagFlags = 69;
constexpr uint16_t kCommandSyncDivisor = 78;
constexpr uint16_t kCommandPayloadSuppression = 79;
// Object-mode settings, in the order they are sent: fields 1-6, 9, 7, 8,
// 10 and twice the float.
constexpr uint16_t kCommandObjectModeSettings[11] = {36, 37, 38, 39, 40, 41, 59, 62, 63, 64, 65};

// Upload phases (Code of an upload datagram).
constexpr int32_t kUploadBegin = 1;
constexpr int32_t kUploadData = 2;
constexpr int32_t kUploadEnd = 3;
constexpr int32_t kUploadChunkBytes = 1448;
// FPGA images up to this size are announced with kSmallImageMarker.
constexpr int32_t kSmallFPGAImageBytes = 1464320;
constexpr uint32_t kSmallImageMarker = 0x12345678;
// The imaging camera family announces FPGA images up to this size as small.
constexpr int32_t kSmallFamilyFPGAImageBytes = 3328000;

// Light ring command: six i32 levels from byte 8, then one code byte per
// LED and channel from byte 32, room for 20 LEDs.
constexpr int kLightRingBytes = 92;
constexpr int kLightRingLevelsOffset = 8;
constexpr int kLightRingCodesOffset = 32;
constexpr int kLightRingMaxLEDs = 20;
constexpr int kSensorWindowBytes = 16;
constexpr int kFrameLockBytes = 12;
// Hardware time query and its reply: device time at 8 (low) and 12 (high),
// ticks per second at 16, the echoed value at 36.
constexpr int kHardwareTimeBytes = 40;
constexpr int kHardwareTimeValueOffset = 36;
constexpr int kHardwareTimeTicksOffset = 16;
// A status reply carries the camera firmware's version stamp at 8 and one
// FPGA image stamp per 8 bytes from 16.
constexpr int kStatusFirmwareStampOffset = 8;
constexpr int kStatusFPGAStampOffset = 16;
constexpr int kVersionStampBytes = 8;
constexpr int kStatusReplyTwoImagesBytes = 32;

// Restart request codes (Type kCommandRestart, 24 bytes with the serial text).
constexpr int32_t kRestartCode = 2;
constexpr int32_t kSoftResetCode = 4;
constexpr int kRestartBytes = 24;
constexpr int kStatusRequestBytes = 32;

// ---- device datagrams
constexpr uint16_t kDatagramStatusReport = 7;
constexpr uint16_t kDatagramDeviceNotice = 25;
constexpr uint16_t kDatagramDeviceEvent = 27;
// Types below this with flags 0xA0 set answer a command.
constexpr uint16_t kFirstNonReplyType = 100;
constexpr uint8_t kReplyFlags = 0xA0;
constexpr uint8_t kStatusReplyFlag = 0x80;
// The acknowledgement of a status report: Type 7, flags 0x90.
constexpr uint8_t kStatusAcknowledgement[4] = {0x07, 0x00, 0x90, 0x00};
constexpr int kStatusFlagOffset = 11;
constexpr int kLinkValueOffset = 12;
constexpr int kStatusLevelOffset = 17;
constexpr int kStatusReportBytes = 18;

// ---- frames
constexpr uint16_t kFrameSegments = 0x1000;
constexpr uint16_t kFrameGrayscale = 0x1001;
constexpr uint16_t kFramePrecision = 0x1002;
constexpr uint16_t kFrameMJPEG = 0x1003;
constexpr uint16_t kFrameObjects = 0x1005;
constexpr uint16_t kFrameVideo = 0x1007;
constexpr uint16_t kFrameLabelledObjects = 0x1015;
constexpr uint16_t kFrameSingleDatagram = 0x2000;
constexpr uint16_t kSyncDatagramA = 0x3000;
constexpr uint16_t kSyncDatagramB = 0x4000;
constexpr uint16_t kSyncDatagramC = 0x4001;

// Fragment words: index and last flag at offset 18 (offset 2 for grayscale),
// the rest of a non-first fragment's payload from offset 24 (22).
constexpr int kFragmentWordOffset = 18;
constexpr int kGrayscaleFragmentWordOffset = 2;
constexpr int kFragmentPayloadOffset = 24;
constexpr int kGrayscaleFragmentPayloadOffset = 22;
constexpr uint16_t kFragmentIndexMask = 0x1FFF;
constexpr uint16_t kGrayscaleFragmentIndexMask = 0x3FFF;
constexpr uint16_t kFragmentLast = 0x8000;
constexpr uint16_t kFrameTimeValid = 0x4000;
// Both assemblers hold frames of up to this many bytes.
constexpr int32_t kAssemblerCapacity = 0xC31800;

// The common frame header and the payload starts.
constexpr int kFrameWindowOffset = 8;
constexpr int kFrameCounterOffset = 20;
constexpr int kFrameTimeLowOffset = 24;
constexpr int kFrameTimeHighOffset = 28;
constexpr int kFrameTimeInfoOffset = 32;
constexpr int kFrameHeaderBytes = 36;
constexpr int kGrayscaleHeaderBytes = 22;
constexpr int kPrecisionRunsOffset = 37;
constexpr int kMJPEGQualityOffset = 36;
constexpr int kMJPEGDataOffset = 37;
constexpr int kObjectRecordBytes = 20;
constexpr int32_t kObjectMinimumBrightness = 255;
constexpr uint16_t kSegmentRowWord = 0x8000;

}  // namespace CameraLibrary
