#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Display.h"
#include "cameralibrary/CameraLibrary.h"

namespace Viewer {

using CameraLibrary::Camera;
using CameraLibrary::CameraListEntry;
using CameraLibrary::CameraManager;
using CameraLibrary::Frame;

// Held F2/F3 scale the exposure by this factor, F4/F5 the frame rate by
// that one, in single precision.
constexpr float kExposureFactor = 1.2f;
constexpr float kFrameRateFactor = 1.1f;
// int(value / factor), truncated toward zero.
int StepDown(int value, float factor);
// int(value * factor), but at least value + 1.
int StepUp(int value, float factor);

// The video-mode rings the arrow keys step through (modes the camera does
// not support are skipped).
constexpr int kForwardRing[] = {0, 2, 6, 1, 4, 9};

// The next mode of the ring, forwards or backwards, that the camera
// supports; from a mode outside the ring the step starts at 0 (0 itself
// when supported). At most one lap: with no supported mode in the ring the
// mode stays as it is.
int StepVideoMode(const Camera& camera, int mode, bool forward);

// The viewer: waits for a camera to become ready, configures it, shows its
// newest frame with the status overlay, and reacts to the keys. Single
// threaded; all camera work happens in the library's own threads.
class cViewer {
 public:
  static constexpr char kTitle[] = "Camera Viewbench Application";
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 480;

  cViewer(CameraManager& manager, cDisplay& display);
  ~cViewer();

  // The whole program: start-up, search, frames, shut-down. 0 when the
  // window could not be made, else 1.
  int Run();

  // ---- the steps Run is made of, for tests
  bool StartUp();
  // One pass of the search phase; true once a camera is held.
  bool SearchPass();
  // One pass of the frame phase (without its sleep).
  void FramePass();
  void ShutDown();

  bool QuitRequested() const { return mQuit; }
  const std::shared_ptr<Camera>& CurrentCamera() const { return mCamera; }
  int CurrentMode() const { return mMode; }
  int ViewerExposure() const { return mViewerExposure; }
  int ViewerFrameRate() const { return mViewerFrameRate; }
  const CameraLibrary::Bitmap& ViewerBitmap() const { return *mBitmap; }
  int SurfaceRebuilds() const { return mSurfaceRebuilds; }
  // The video decompressors held: one per colour camera set up that is
  // still listed or current.
  size_t VideoDecoderCount() const { return mVideoDecoders.size(); }

 private:
  class cVideoDecoder;

  // Configures a camera that has become current; the mode actually chosen.
  int SetUpCamera(const std::shared_ptr<Camera>& current, int requestedMode);
  void DrawCameraList(CameraLibrary::Bitmap& bitmap);
  bool MakeSurface(int width, int height);
  // Presents the bitmap when the window is shown; false when the viewer
  // is to quit (a failed present or Escape).
  bool PresentAndSwap();
  void SwitchCamera(bool up);
  void HandleStepKeys();
  // Fetches the camera list and drops the decoders of cameras that left it.
  void RefreshList();
  // Drops the current camera after stopping it.
  void ReleaseCamera();

  CameraManager& mManager;
  cDisplay& mDisplay;

  int mViewerExposure = 55;
  int mViewerFrameRate = 100;
  int mPassCounter = 1;
  std::unique_ptr<CameraLibrary::Bitmap> mBitmap;

  std::vector<CameraListEntry> mList;
  std::shared_ptr<Camera> mCamera;
  int mIndex = 0;
  int mMode = 2;
  std::shared_ptr<Frame> mFrame;
  int mEmptyPasses = 0;
  int mDrawToggle = 0;
  bool mQuit = false;
  int mSurfaceRebuilds = 0;

  // One video decompressor per colour camera set up, attached once and
  // dropped when its camera is neither listed nor current.
  std::vector<std::unique_ptr<cVideoDecoder>> mVideoDecoders;
};

}  // namespace Viewer
