/*
 * Open loads a capture into a playback input manager, then builds a separate CameraManager whose
 * only transport is that playback and starts it. Play and Finished forward to the playback.
 */
#include "cameralibrary/system/CaptureReplay.h"

#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/playback/InputPlayback.h"

namespace CameraLibrary {

std::unique_ptr<cCaptureReplay> cCaptureReplay::Open(const std::string& path, bool asFastAsPossible,
                                                     std::string& error, std::string& warning) {
  std::unique_ptr<cCaptureReplay> replay(new cCaptureReplay());
  replay->mPlayback = std::make_unique<cInputManagerPlayback>(asFastAsPossible);
  // Load must succeed before the manager exists, so a failed load returns null without starting
  // any camera manager.
  if (!replay->mPlayback->Load(path, error, warning)) {
    return nullptr;
  }
  // The capture's devices are the only transport: nothing live is touched.
  replay->mManager = std::make_unique<CameraManager>(
      cCameraLibraryStartupSettings(), std::vector<cInputManager*>{replay->mPlayback.get()},
      BuiltInRevisionFactory());
  replay->mManager->Start();
  return replay;
}

cCaptureReplay::~cCaptureReplay() {
  if (mManager) {
    // Shutdown runs in the destructor body, before members are destroyed, so the playback
    // transport outlives the manager's Shutdown, as CameraManager requires.
    mManager->Shutdown();
  }
}

void cCaptureReplay::Play() {
  mPlayback->Play();
}

bool cCaptureReplay::Finished() const {
  return mPlayback->Finished();
}

}  // namespace CameraLibrary
