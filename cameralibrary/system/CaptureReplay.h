#pragma once

#include <memory>
#include <string>

namespace CameraLibrary {

class CameraManager;
class cInputManagerPlayback;

// A network capture (cCaptureRecorder's) played back without the device: a
// camera manager of its own whose only transport is the capture, with
// every device family of the library, so that each recorded device becomes
// a camera of the class its revision selects and decodes what was recorded.
class cCaptureReplay {
 public:
  // Reads the capture and starts the manager; none, with error set, when
  // the capture cannot be read or holds no device. A capture cut short
  // still plays what it holds, with warning set.
  static std::unique_ptr<cCaptureReplay> Open(const std::string& path, bool asFastAsPossible,
                                              std::string& error, std::string& warning);
  // Shuts the manager down.
  ~cCaptureReplay();
  cCaptureReplay(const cCaptureReplay&) = delete;
  cCaptureReplay& operator=(const cCaptureReplay&) = delete;

  CameraManager& Manager() { return *mManager; }
  // Lets every recorded device replay its datagrams, paced by the recorded
  // times unless as fast as possible. A camera drops frames until it has
  // started: start the cameras first.
  void Play();
  // Every recorded device has replayed its datagrams.
  bool Finished() const;

 private:
  cCaptureReplay() = default;

  // The manager goes first: its cameras hold the playback's inputs.
  std::unique_ptr<cInputManagerPlayback> mPlayback;
  std::unique_ptr<CameraManager> mManager;
};

}  // namespace CameraLibrary
