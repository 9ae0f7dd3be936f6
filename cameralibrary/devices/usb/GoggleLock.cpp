#include "cameralibrary/devices/usb/GoggleLock.h"

namespace CameraLibrary {

namespace {

constexpr char kStereographicsAt60[] =
    "Stereographics goggles not supported at a video frame rate of 60";
constexpr char kAPG6000Range[] =
    "NuVision APG6000 goggles only support video frame rates between 90 and 120";
constexpr char kNuVisionOver120[] = "NuVision goggles not supported at video frame rates over 120";

// Goggle types.
constexpr int kStereographics = 1;
constexpr int kNuVision = 2;
constexpr int kNuVisionAPG6000 = 3;

// Phase of the goggles' shutter against the display refresh, in ticks, by
// goggle type and display rate: one column per device (eGoggleLockDevice).
struct sGogglePhase {
  int GoggleType;
  int VideoRate;
  int Ticks[2];
};
// clang-format off
constexpr sGogglePhase kGogglePhases[] = {
    // goggles  rate  hub   unit
    {2,         60,  {7310, 9345}},
    {2,         85,  {2451, 4453}},
    {2,         90,  {1791, 3787}},
    {2,         96,  {1101, 3087}},
    {2,        100,  {688,  2669}},
    {2,        120,  {7336, 1067}},
    {1,         85,  {2473, 4474}},
    {1,         90,  {1820, 3816}},
    {1,         96,  {1114, 3100}},
    {1,        100,  {704,  2686}},
    {1,        105,  {9698, 2259}},
    {1,        120,  {7336, 1067}},
    {1,        166,  {2750, 4776}},
    {1,        200,  {720,  2729}},
    {3,         90,  {1843, 3839}},
    {3,         96,  {1149, 3135}},
    {3,        100,  {734,  2716}},
    {3,        120,  {7376, 1107}},
};
// clang-format on

// How a device's phase moves, by device (eGoggleLockDevice).
struct sLockTiming {
  // The phase moves by this many seconds for each unit of exposure away
  // from the exposure the table was made for, counted in ticks of
  // ExposureTickSeconds.
  double ExposureSeconds;
  double ExposureTickSeconds;
  // Added when the display signal comes from the alternate source (1).
  int AlternateSourceTicks;
  // A negative phase wraps by one display period up to this rate and by two
  // above it, counted in ticks of WrapTickSeconds.
  double OnePeriodUpToHz;
  double WrapTickSeconds;
};
constexpr sLockTiming kTimings[2] = {
    {2.045e-5, 1.006e-6, 470, 100.5, 1.01e-6},  // the sync hub
    {1.704e-5, 9.97e-7, 0, 120.5, 1.001e-6},    // the multi-imager unit
};
constexpr int kTableExposure = 48;
constexpr int kAlternateSource = 1;

sGoggleOffset Refused(const char* text) {
  sGoggleOffset refused;
  refused.Refusal = text;
  return refused;
}

}  // namespace

sGoggleOffset GoggleOffset(eGoggleLockDevice device, const SyncSettings& s,
                           const std::function<void(int step, double ticks)>& step) {
  const int r = s.VideoRate;
  const int goggles = s.GoggleType;
  if (r == 60 && goggles == kStereographics) {
    return Refused(kStereographicsAt60);
  }
  if (r <= 89 && goggles == kNuVisionAPG6000) {
    return Refused(kAPG6000Range);
  }
  if (r >= 121 && (goggles == kNuVision || goggles == kNuVisionAPG6000)) {
    return Refused(kNuVisionOver120);
  }
  // The table has no rate that is not positive: no reciprocal below sees one.
  const sGogglePhase* phase = nullptr;
  for (const sGogglePhase& row : kGogglePhases) {
    if (row.GoggleType == goggles && row.VideoRate == r) {
      phase = &row;
      break;
    }
  }
  if (phase == nullptr) {
    return Refused(kVideoRateNotSupported);
  }

  const int column = device == eGoggleLockDevice::SyncHub ? 0 : 1;
  const sLockTiming& timing = kTimings[column];
  sGoggleOffset lock;
  double& offset = lock.Ticks;
  const auto report = [&step, &offset](int number) {
    if (step) {
      step(number, offset);
    }
  };
  offset = s.VideoOffset != 0 ? s.VideoOffset : phase->Ticks[column];
  report(1);
  offset -= (kTableExposure - s.Exposure) * timing.ExposureSeconds / timing.ExposureTickSeconds;
  report(2);
  if (s.Source == kAlternateSource) {
    offset += timing.AlternateSourceTicks;
  }
  report(3);
  if (offset < 0) {
    offset += (r <= timing.OnePeriodUpToHz ? 1.0 / r : 1.0 / (r / 2.0)) / timing.WrapTickSeconds;
  }
  report(4);
  return lock;
}

}  // namespace CameraLibrary
