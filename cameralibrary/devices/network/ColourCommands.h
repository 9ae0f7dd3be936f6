#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <cstdint>

#include "cameralibrary/camera/CameraCommand.h"

namespace CameraLibrary {

// The colour settings of the colour video cameras (revisions 36 and 37).
// Only those cameras queue them; executed on another camera they do
// nothing.

class cCommand_SetColorMatrix : public cCameraCommand {
 public:
  explicit cCommand_SetColorMatrix(const float* values12);
  void Execute() override;

 private:
  std::array<float, 12> mValues{};
};

class cCommand_SetColorGamma : public cCameraCommand {
 public:
  explicit cCommand_SetColorGamma(float gamma) : mGamma(gamma) {}
  void Execute() override;

 private:
  float mGamma;
};

class cCommand_SetColorPrescalar : public cCameraCommand {
 public:
  cCommand_SetColorPrescalar(float a, float b, float c, float d) : mValues{a, b, c, d} {}
  void Execute() override;

 private:
  std::array<float, 4> mValues;
};

class cCommand_SetColorCompression : public cCameraCommand {
 public:
  cCommand_SetColorCompression(int32_t mode, float quality, float rate)
      : mMode(mode), mQuality(quality), mRate(rate) {}
  void Execute() override;

 private:
  int32_t mMode;
  float mQuality;
  float mRate;
};

class cCommand_SetColorEnhancement : public cCameraCommand {
 public:
  explicit cCommand_SetColorEnhancement(const float* values6);
  void Execute() override;

 private:
  std::array<float, 6> mValues{};
};

// The output resolution of a revision 37 camera, by its index.
class cCommand_SetCameraResolution : public cCameraCommand {
 public:
  explicit cCommand_SetCameraResolution(int32_t index) : mIndex(index) {}
  void Execute() override;

 private:
  int32_t mIndex;
};

}  // namespace CameraLibrary
