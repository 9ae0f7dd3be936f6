#pragma once

#include "cameralibrary/platform/Internal.h"

#include <functional>

#include "cameralibrary/camera/SyncSettings.h"

namespace CameraLibrary {

// The goggle lock of the USB sync devices: the frame clock follows a stereo
// display's refresh, at a phase that suits the shutter goggles in use. The
// sync hub (revisions 13 and 24) and the multi-imager unit (revisions 16 and
// 17) accept the same goggle types and display rates and refuse the same
// ones; each has its own column of phases and its own clock.
enum class eGoggleLockDevice { SyncHub, MultiImagerUnit };

// The goggle check's answer: a refusal, or the phase in the device's ticks.
struct sGoggleOffset {
  const char* Refusal = nullptr;  // the text shown to the user; null: accepted
  double Ticks = 0;
};

// The phase for the settings' goggle type and display rate (a VideoOffset
// other than 0 replaces the table's phase), moved by the exposure and, where
// the device does so, by the alternate source, and wrapped into the display
// period when negative. step, when given, sees the offset after each of the
// four steps (1 to 4).
sGoggleOffset GoggleOffset(eGoggleLockDevice device, const SyncSettings& settings,
                           const std::function<void(int step, double ticks)>& step = {});

// Refusals of the goggle lock that the devices also give for other reasons.
inline constexpr char kVideoRateNotSupported[] =
    "This video frame rate is not supported for this device.";
inline constexpr char kVideoFrequencyOutOfRange[] = "vs_freq out of range";

}  // namespace CameraLibrary
