#pragma once

#include <cstdint>

namespace CameraLibrary {

class cCameraHost;

// How the frame clock of the whole system is produced: free-running from an
// internal clock, locked to an external input, or locked to a stereo
// display. A plain value, copied whole wherever it goes.
struct SyncSettings {
  int32_t Mode = 0;  // 0 internal clock, 1 external input, 2 video (goggle) lock
  int32_t Source = 0;
  int32_t GoggleType = 1;   // 1, 2 or 3
  int32_t VideoRate = 100;  // display refresh in Hz
  float VideoOffset = 0;    // device ticks; 0 selects the goggle table value
  int32_t Reserved1 = 100;
  double VideoDelay = 0;  // microseconds; truncated where a device takes an integer
  int32_t Exposure = 55;
  int32_t FrameRate = 100;
  int32_t Reserved2 = 0;
  int32_t InputSelect = 0;
  int32_t InputLevel = 3;
  int32_t Divider = 1;  // 1 .. 15
  int32_t InputParameter = 1;
  float InternalRate = 1000.0f;  // Hz
  float InternalOffset = 0;
  float Reserved3 = 100.0f;
  int32_t Reserved4 = 0;
  int32_t SyncOptionLow = 0;   // output 1 source
  int32_t SyncOptionHigh = 0;  // output 1 invert
  int32_t Reserved5 = 0;
  int32_t Output2Source = 0;
  int32_t Output2Invert = 0;
  int32_t Reserved6 = 0;
  int32_t Output3Source = 0;
  int32_t Output3Invert = 0;
  int32_t Reserved7 = 0;
  int32_t Output4Source = 0;
  int32_t Output4Invert = 0;
  int32_t Reserved8 = 0;
  int32_t Output5Source = 0;
  int32_t Output5Invert = 0;
  int32_t AuxInputSelect = 13;
  int32_t AuxInputLevel = 3;
  int32_t SyncPulseWidth = 0;
  uint8_t SyncOptionInvert = 0;

  // The default record for the devices connected now: an internal rate of
  // 100 Hz with a USB sync device, 120 Hz with a multi-imager camera (which
  // wins), else 1000 Hz. Without a manager: the plain defaults.
  static SyncSettings Default(const cCameraHost* manager);
};

}  // namespace CameraLibrary
