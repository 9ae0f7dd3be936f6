#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

namespace CameraLibrary {

// Wire numbers of the network sync devices (revisions 23 and 34) and of the
// base unit (revision 38). Every multi-byte field is little-endian.

// ---- host commands
constexpr uint16_t kCommandSyncSettings = 51;  // 48 bytes
constexpr uint16_t kCommandClockOutput = 96;   // 12 bytes
constexpr int kSyncSettingsBytes = 48;
constexpr int kClockOutputBytes = 12;
constexpr int kClockOutputValueOffset = 8;
// Fields of the sync settings command.
constexpr int kSyncModeOffset = 4;
constexpr int kSyncInputOffset = 8;
constexpr int kSyncInputLevelOffset = 12;
constexpr int kSyncDividerOffset = 16;
constexpr int kSyncOffsetOffset = 20;
constexpr int kSyncAuxInputOffset = 24;
constexpr int kSyncAuxLevelOffset = 28;
constexpr int kSyncInputParameterOffset = 32;
constexpr int kSyncInternalRateOffset = 36;
constexpr int kSyncOutputsOffset = 40;
constexpr int kSyncOutputBytes = 8;
constexpr float kSyncDefaultInternalRateHz = 1000.0f;
// An output code's inverted form.
constexpr uint8_t kSyncOutputInvert = 0x40;

// Sync output registers and the sources they take (register writes go to
// bank 16).
constexpr int kRegisterSyncOut1 = 109;
constexpr int kRegisterSyncOut2 = 110;
constexpr int kSyncRegisterBank = 16;
constexpr int kSyncOutHigh = 13;
constexpr int kSyncOutLow = 12;
constexpr int kSyncOutExposure = 9;

// The restart request of a revision 23 device whose images differ.
constexpr int32_t kSyncRestartCode = 1;
constexpr int kSyncRestartBytes = 24;
// Status reply of revision 23: firmware checksum at 4, FPGA checksum at 6.
constexpr int kStatusFirmwareChecksumOffset = 4;
constexpr int kStatusFPGAChecksumOffset = 6;
// Status reply of revision 34: the FPGA stamp at 16, compared with the
// image's bytes 8 to 15.
constexpr int kStatusSyncFPGAStampOffset = 16;
constexpr int kSyncFPGAImageStampOffset = 8;

// ---- timing datagram (type 0x3000)
constexpr int kTimingLengthOffset = 2;
constexpr int kTimingCounterOffset = 4;
constexpr int kTimingDeviceTimeOffset = 8;
constexpr int kTimingTimeInfoOffset = 16;
constexpr int kTimingInputValueOffset = 20;
constexpr int kTimingInputIndexOffset = 24;
constexpr int kTimingSubFrameOffset = 28;
constexpr int kTimingFlagsOffset = 32;
constexpr int kTimingLevelsOffset = 36;
constexpr int kTimingLevels = 7;
constexpr int kTimingLevelsExtended = 9;
// Revision 34's tagged records follow the nine levels.
constexpr int kTimingRecordsOffset = 72;
constexpr uint32_t kTimingTagSkip = 0;
constexpr uint32_t kTimingTagLevel = 1;
constexpr int kTimingLevelRecordBytes = 16;
// Flags word F.
constexpr uint32_t kTimingFlagExtendedLevels = 1u << 4;
constexpr uint32_t kTimingFlagTimeValid = 1u << 8;
constexpr uint32_t kTimingFlagBit9 = 1u << 9;
constexpr uint32_t kTimingFlagBit10 = 1u << 10;
constexpr uint32_t kTimingFlagBit11 = 1u << 11;
constexpr uint32_t kTimingFlagTimeCode = 1u << 12;
constexpr uint32_t kTimingFlagBit13 = 1u << 13;
constexpr uint32_t kTimingTimeCodeMask = 0xF;
constexpr int kTimingFlagsHighShift = 16;
constexpr uint32_t kTimingFlagsHighMask = 0xF;
// Revision 34's tenth pair: code 12, its level from the tagged records.
constexpr int kTimingTaggedPair = 9;
constexpr int32_t kTimingTaggedCode = 12;
constexpr int32_t kSyncFlagTagged = 0x100;

// ---- base unit datagrams
// Sample (type 0x4000): counter at 4, tags at 8 and 12, flags word G at 24,
// x, y, z at 28, w at 40 (a quaternion when bit 3 of byte 24 is set), an
// extra value at 44.
constexpr int kSampleMinimumBytes = 44;
constexpr int kSampleExtendedBytes = 48;
constexpr int kSampleCounterOffset = 4;
constexpr int kSampleTag2Offset = 8;
constexpr int kSampleTagOffset = 12;
constexpr int kSampleFlagsOffset = 24;
constexpr int kSampleRotationOffset = 28;
constexpr int kSampleExtraOffset = 44;
constexpr uint8_t kSampleQuaternion = 1u << 3;
constexpr uint32_t kSampleHasFlag = 1u << 4;
// Base frame (type 0x4001): length at 2, counter at 4, device time at 8,
// time information at 24.
constexpr int kBaseMinimumBytes = 28;
constexpr int kBaseLengthOffset = 2;
constexpr int kBaseCounterOffset = 4;
constexpr int kBaseDeviceTimeOffset = 8;
constexpr int kBaseTimeInfoOffset = 24;

}  // namespace CameraLibrary
