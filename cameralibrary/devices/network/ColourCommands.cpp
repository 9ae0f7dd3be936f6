/*
 * Commands that carry colour settings, copied when they are constructed and applied later by
 * Execute. Each Execute downcasts mCamera with dynamic_cast and does nothing when the camera is
 * null or of another type.
 */
#include "cameralibrary/devices/network/ColourCommands.h"

#include <algorithm>

#include "cameralibrary/devices/network/CameraRev36.h"

namespace CameraLibrary {

namespace {

CameraRev36* ColourCamera(Camera* camera) {
  return dynamic_cast<CameraRev36*>(camera);
}

}  // namespace

// A null pointer leaves all 12 values zero; otherwise exactly 12 floats are read, so the caller
// must supply that many.
cCommand_SetColorMatrix::cCommand_SetColorMatrix(const float* values12) {
  if (values12 != nullptr) {
    std::copy(values12, values12 + mValues.size(), mValues.begin());
  }
}

void cCommand_SetColorMatrix::Execute() {
  if (CameraRev36* camera = ColourCamera(mCamera)) {
    camera->ApplyColorMatrix(mValues.data());
  }
}

void cCommand_SetColorGamma::Execute() {
  if (CameraRev36* camera = ColourCamera(mCamera)) {
    camera->ApplyColorGamma(mGamma);
  }
}

void cCommand_SetColorPrescalar::Execute() {
  if (CameraRev36* camera = ColourCamera(mCamera)) {
    camera->ApplyColorPrescalar(mValues[0], mValues[1], mValues[2], mValues[3]);
  }
}

void cCommand_SetColorCompression::Execute() {
  if (CameraRev36* camera = ColourCamera(mCamera)) {
    camera->ApplyColorCompression(mMode, mQuality, mRate);
  }
}

cCommand_SetColorEnhancement::cCommand_SetColorEnhancement(const float* values6) {
  if (values6 != nullptr) {
    std::copy(values6, values6 + mValues.size(), mValues.begin());
  }
}

void cCommand_SetColorEnhancement::Execute() {
  if (CameraRev36* camera = ColourCamera(mCamera)) {
    camera->ApplyColorEnhancement(mValues.data());
  }
}

void cCommand_SetCameraResolution::Execute() {
  // This needs a revision 37 object; any camera that is not a CameraRev37 fails the cast, and the
  // command does nothing.
  if (auto* camera = dynamic_cast<CameraRev37*>(mCamera)) {
    camera->ApplyColorResolution(mIndex);
  }
}

}  // namespace CameraLibrary
