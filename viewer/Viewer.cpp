/*
 * Runs the viewer's single-threaded loop. A search phase draws the camera list and help text and
 * waits for a listed camera in the initialized state. A frame phase then shows that camera's
 * newest frame on a bitmap made over the display surface's pixels, and handles the keys. Each pass
 * starts with RefreshList, so mList and the video decoders follow the manager's list. SetUpCamera
 * configures each camera that becomes current, and ReleaseCamera stops it before another is taken.
 * A camera switch that finds nothing leaves mCamera empty, and Run goes back to searching;
 * ShutDown runs once, after both phases.
 */
#include "Viewer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cameralibrary/CameraLibrary.h"

namespace Viewer {

using CameraLibrary::Bitmap;
using CameraLibrary::StateName;

namespace {

constexpr int kWhite = 0xFFFFFF;
constexpr int kHelpColour = 0x646E82;
constexpr int kColourBits = 32;
constexpr int kInitializedState = CameraLibrary::kStateInitialized;
constexpr int kDisconnectedState = CameraLibrary::kStateDisconnected;
// Passes without a new frame before "No Frame Data" shows.
constexpr int kMaxEmptyPasses = 200;
// Held F2 to F5 act every this many passes.
constexpr int kStepKeyPasses = 5;
// The exposure given to cameras that SetUpCamera matches by model name, in place of the viewer's
// own exposure.
constexpr int kColourCameraExposure = 5000;

// The pause between passes: 20 ms while searching, so at most about 50 search passes a second, and
// 1 ms between frame passes.
constexpr auto kSearchSleep = std::chrono::milliseconds(20);
constexpr auto kFrameSleep = std::chrono::milliseconds(1);

// The fixed help lines, bottom to top.
struct sHelpLine {
  int Y;
  const char* Text;
};
// These are drawn at fixed y values whatever the bitmap's height, while the camera list is placed
// counting up from Height().
constexpr sHelpLine kHelpLines[] = {
    {118, "F1 - Resize Window To Camera Resolution"},
    {106, "Hold F4 - Reduce Frame Rate   Hold F5 - Increase Frame Rate"},
    {94, "Hold F2 - Reduce Exposure   Hold F3 - Increase Exposure"},
    {82, "Left/Right Arrow Keys To Switch Video Mode"},
    {70, "Up/Down Arrow Keys To Switch Camera"},
};

// DrawText8 glyphs are taken as 8 pixels wide. The 24-character search banner on the 800-wide
// bitmap starts at (800 - 192) / 2 = 304. Text wider than the bitmap gives a negative x.
int Centred(const Bitmap& bitmap, const char* text) {
  return (bitmap.Width() - 8 * static_cast<int>(std::strlen(text))) / 2;
}

int Clamp(int value, int low, int high) {
  return std::max(std::min(value, high), low);
}

bool KeyDown(cDisplay& display, int key) {
  return display.State().KeyDown[key] != 0;
}

// Takes a key press: true when the key was down, which it no longer is.
bool TakeKey(cDisplay& display, int key) {
  if (!KeyDown(display, key)) {
    return false;
  }
  // Clearing the entry makes a press act once: the key is not taken again until the display sets
  // it anew.
  display.State().KeyDown[key] = 0;
  return true;
}

}  // namespace

// Example: exposure 55 with factor 1.2 gives 45 (45.83 truncated), and frame rate 100 with factor
// 1.1 gives 90.
int StepDown(int value, float factor) {
  return static_cast<int>(static_cast<float>(value) / factor);
}

// Example: 55 * 1.2 gives 66, while 3 * 1.1 gives 3.3, truncated to 3, so the max yields 4.
int StepUp(int value, float factor) {
  // At least one more: int(v * factor) alone never leaves small values.
  return std::max(static_cast<int>(static_cast<float>(value) * factor), value + 1);
}

int StepVideoMode(const Camera& camera, int mode, bool forward) {
  constexpr int kRingSize = static_cast<int>(std::size(kForwardRing));
  // The mode's index in the ring, or -1 when the mode is not in it.
  int position = -1;
  for (int i = 0; i < kRingSize; ++i) {
    if (kForwardRing[i] == mode) {
      position = i;
    }
  }
  // For a mode outside the ring, 0 wins if supported. Otherwise the search steps from position 0,
  // so mode 0 itself is tried only last, at step kRingSize.
  if (position < 0) {
    if (camera.IsVideoTypeSupported(0)) {
      return 0;
    }
    position = 0;
  }
  // At most one full lap, with the last step landing on the start. From mode 2 (position 1),
  // forward tries 6, 1, 4, 9, 0 and then 2; backward from 0 wraps to 9 via (0 - 1 + 6) % 6 = 5.
  for (int step = 1; step <= kRingSize; ++step) {
    const int index =
        forward ? (position + step) % kRingSize : (position - step + kRingSize) % kRingSize;
    if (camera.IsVideoTypeSupported(kForwardRing[index])) {
      return kForwardRing[index];
    }
  }
  return mode;
}

// A video decompressor attached to one camera for as long as it lives.
// RemoveModule returns once no call into the module is under way on the
// camera's threads, so the module may go after it. Holding the camera keeps
// it from being destroyed elsewhere while the module is attached.
class cViewer::cVideoDecoder {
 public:
  // The camera is given the module's address, so the object must not move: copies are deleted and
  // each decoder lives behind a unique_ptr.
  explicit cVideoDecoder(std::shared_ptr<Camera> camera) : mCamera(std::move(camera)) {
    mCamera->AddModule(&mModule);
  }
  ~cVideoDecoder() { mCamera->RemoveModule(&mModule); }
  cVideoDecoder(const cVideoDecoder&) = delete;
  cVideoDecoder& operator=(const cVideoDecoder&) = delete;

  const Camera& Owner() const { return *mCamera; }

 private:
  std::shared_ptr<Camera> mCamera;
  // Declared after mCamera, so it is destroyed before the camera pointer is released, once the
  // destructor body has detached it.
  CameraLibrary::cModuleVideoDecompressorLibav mModule;
};

cViewer::cViewer(CameraManager& manager, cDisplay& display)
    : mManager(manager), mDisplay(display) {}

// The decoders detach themselves as they go.
cViewer::~cViewer() = default;

// Returns 0 without entering either loop when the window or first surface cannot be made.
// Otherwise it searches until a camera is held, then runs frame passes until quit, each followed
// by a 1 ms sleep and one display event.
int cViewer::Run() {
  if (!StartUp()) {
    return 0;
  }
  while (!mQuit && !mCamera) {
    SearchPass();
    if (mQuit) {
      break;
    }
    if (mDisplay.HandleOneEvent() == eEvent::Quit) {
      mQuit = true;
      break;
    }
    if (!mCamera) {
      std::this_thread::sleep_for(kSearchSleep);
    }
  }
  while (!mQuit) {
    FramePass();
    if (mQuit) {
      break;
    }
    std::this_thread::sleep_for(kFrameSleep);
    if (mDisplay.HandleOneEvent() == eEvent::Quit) {
      mQuit = true;
      break;
    }
    if (!mCamera) {
      // A camera switch found none: back to looking for one.
      while (!mQuit && !mCamera) {
        SearchPass();
        if (!mQuit && mDisplay.HandleOneEvent() == eEvent::Quit) {
          mQuit = true;
        }
        if (!mQuit && !mCamera) {
          std::this_thread::sleep_for(kSearchSleep);
        }
      }
    }
  }
  ShutDown();
  return 1;
}

bool cViewer::StartUp() {
  RefreshList();
  if (!mDisplay.OpenWindow(kTitle, kWidth, kHeight, kColourBits)) {
    return false;
  }
  return MakeSurface(kWidth, kHeight);
}

// The old bitmap goes first because it was made over the previous surface's pixel pointer. On
// failure mBitmap stays empty: SearchPass turns that into a quit, and FramePass quits by itself.
bool cViewer::MakeSurface(int width, int height) {
  mBitmap.reset();
  if (!mDisplay.CreateSurface(width, height)) {
    mDisplay.DestroySurface();
    return false;
  }
  // The row stride passed is four times SurfacePitch, with 32 bits per pixel.
  mBitmap = std::make_unique<Bitmap>(width, height, 4 * mDisplay.SurfacePitch(), 32,
                                     mDisplay.SurfacePixels());
  return true;
}

void cViewer::RefreshList() {
  // The library's warnings are shown here, on the viewer's thread: a
  // message box must not hold up the thread that found the device.
  mManager.PresentDueWarnings();
  mManager.CameraList(mList);
  // A camera that comes back after a disconnection is a new camera: the
  // decoder of the one that left would otherwise be kept for good. The
  // current camera keeps its decoder while it is shown, listed or not.
  std::erase_if(mVideoDecoders, [this](const std::unique_ptr<cVideoDecoder>& decoder) {
    const Camera& owner = decoder->Owner();
    if (&owner == mCamera.get()) {
      return false;
    }
    // A decoder is kept while any list entry's identity matches its camera's identity.
    const CameraLibrary::sCameraIdentity identity = owner.Identity();
    return std::none_of(mList.begin(), mList.end(), [&](const CameraListEntry& entry) {
      return CameraLibrary::sCameraIdentity::FromBytes(entry.Identity) == identity;
    });
  });
}

bool cViewer::PresentAndSwap() {
  // With the window inactive, nothing is presented and Escape is not looked at, so the viewer
  // keeps running.
  if (!mDisplay.State().WindowActive) {
    return true;
  }
  if (!mDisplay.Present(mBitmap->Width(), mBitmap->Height()) || KeyDown(mDisplay, kKeyEscape)) {
    // Both the viewer's flag and the display's quit are set.
    mQuit = true;
    mDisplay.PostQuit();
    return false;
  }
  mDisplay.Swap();
  return true;
}

bool cViewer::SearchPass() {
  if (!mBitmap) {
    mQuit = true;
    return false;
  }
  Bitmap& bitmap = *mBitmap;
  bitmap.Clear(0);
  const char* looking = ">> Looking For Camera <<";
  bitmap.DrawText8(Centred(bitmap, looking), 50, looking, kWhite);
  // This draws the list from the previous refresh; the refresh below only decides which camera is
  // taken.
  DrawCameraList(bitmap);

  RefreshList();
  std::shared_ptr<Camera> found;
  for (size_t i = 0; i < mList.size(); ++i) {
    // The first entry in the initialized state is taken. mIndex is set to it even when GetCamera
    // returns nothing, in which case the search goes on next pass.
    if (mList[i].State == kInitializedState) {
      found = mManager.GetCamera(CameraLibrary::sCameraIdentity::FromBytes(mList[i].Identity));
      mIndex = static_cast<int>(i);
      break;
    }
  }
  PresentAndSwap();
  // A quit from Escape or a failed present in this pass keeps the found camera from becoming
  // current.
  if (found && !mQuit) {
    mCamera = found;
    mMode = SetUpCamera(mCamera, mMode);
  }
  return mCamera != nullptr;
}

int cViewer::SetUpCamera(const std::shared_ptr<Camera>& current, int requestedMode) {
  Camera& camera = *current;
  // The viewer's exposure is clamped into the camera's range before it is sent, and the clamped
  // value is kept for F2 and F3.
  mViewerExposure = std::min(mViewerExposure, camera.MaximumExposure());
  mViewerExposure = std::max(mViewerExposure, camera.MinimumExposure());
  camera.SetNumeric(true, 88);
  camera.SetExposure(mViewerExposure);
  camera.SetThreshold(200);
  camera.SetFrameRate(mViewerFrameRate);
  camera.SetFrameDecimation(0);
  camera.SetTextOverlay(true);
  camera.SetDeliverEmptyFrames(true);

  int mode = requestedMode;
  // An unsupported requested mode is replaced by the next supported mode of the ring; the mode set
  // is returned and becomes mMode.
  if (!camera.IsVideoTypeSupported(mode)) {
    mode = StepVideoMode(camera, mode, true);
  }
  camera.SetVideoType(mode);

  // For this model, a decoder is attached once per camera object. The fixed exposure then
  // overrides the one just set, while mViewerExposure keeps its value.
  if (camera.Name().find(CameraLibrary::kModelNameRev37) != std::string::npos) {
    const bool attached = std::any_of(mVideoDecoders.begin(), mVideoDecoders.end(),
                                      [&](const std::unique_ptr<cVideoDecoder>& decoder) {
                                        return &decoder->Owner() == &camera;
                                      });
    if (!attached) {
      mVideoDecoders.push_back(std::make_unique<cVideoDecoder>(current));
    }
    camera.SetDecompressOnDemand(true);
    camera.SetExposure(kColourCameraExposure);
  }
  // Start is queued last, after every setting.
  camera.QueueCommand(std::make_shared<CameraLibrary::cCommand_Start>());
  return mode;
}

void cViewer::DrawCameraList(Bitmap& bitmap) {
  char line[300];
  const int count = static_cast<int>(mList.size());
  // Entries sit at the bottom, 12 pixels apart: with 3 cameras on a 480-high bitmap they are drawn
  // at y 438, 450 and 462.
  int y = bitmap.Height() - 12 * count - 6;
  for (const CameraListEntry& entry : mList) {
    // The current camera is matched by identity, not by mIndex, and is framed with arrows in
    // white.
    const bool current =
        mCamera && mCamera->Identity() == CameraLibrary::sCameraIdentity::FromBytes(entry.Identity);
    // snprintf cuts longer lines to the 300-byte buffer.
    std::snprintf(line, sizeof(line), current ? "==> %s (%s) <==" : "%s (%s)", entry.Name,
                  StateName(entry.State));
    bitmap.DrawText8(Centred(bitmap, line), y, line, current ? kWhite : kHelpColour);
    y += 12;
  }
  std::snprintf(line, sizeof(line), "Frame Rate : %d fps", mViewerFrameRate);
  bitmap.DrawText8(Centred(bitmap, line), 130, line, kHelpColour);
  for (const sHelpLine& help : kHelpLines) {
    bitmap.DrawText8(Centred(bitmap, help.Text), help.Y, help.Text, kHelpColour);
  }
}

void cViewer::FramePass() {
  RefreshList();

  // The newest frame; frames that arrived meanwhile are dropped.
  std::shared_ptr<Frame> newest = mCamera ? mCamera->GetLatestFrame() : nullptr;
  // Nothing is taken or drawn until more than kMaxEmptyPasses passes in a row bring no frame.
  // Starting from 0, the counter reaches 201 before the pass that shows No Frame Data.
  if (!newest && mEmptyPasses <= kMaxEmptyPasses) {
    ++mEmptyPasses;
    return;
  }
  // Calling GetLatestFrame until it returns nothing keeps only the newest frame.
  while (mCamera) {
    std::shared_ptr<Frame> later = mCamera->GetLatestFrame();
    if (!later) {
      break;
    }
    newest = std::move(later);
  }
  // mFrame keeps the last frame received, even when its size makes it unusable.
  if (newest) {
    mFrame = newest;
  }

  // A frame whose size the surface cannot take is not shown.
  const bool usable = newest && newest->Width() > 0 && newest->Height() > 0 &&
                      newest->Width() <= mDisplay.MaxSurfaceSize() &&
                      newest->Height() <= mDisplay.MaxSurfaceSize();
  const Frame* frame = usable ? newest.get() : nullptr;
  if (frame != nullptr) {
    mEmptyPasses = 0;
    // A frame of another size rebuilds the surface and resizes the window to it, counted in
    // mSurfaceRebuilds.
    if (frame->Width() != mBitmap->Width() || frame->Height() != mBitmap->Height()) {
      if (!MakeSurface(frame->Width(), frame->Height())) {
        mQuit = true;
        return;
      }
      ++mSurfaceRebuilds;
      mDisplay.ResizeClientArea(frame->Width(), frame->Height());
    }
  }

  // The toggle counts empty passes too, so which frame passes draw depends on how many passes went
  // before.
  ++mDrawToggle;
  Bitmap& bitmap = *mBitmap;
  // The skipped passes return before the keys, so keys are read only on passes that present.
  if (frame != nullptr) {
    if (mDrawToggle % 2 != 0) {
      return;  // frames are drawn on every other pass
    }
    CameraLibrary::DrawFrame(*newest, *mCamera, bitmap);
  } else {
    // These are fixed coordinates, not centred on the bitmap.
    bitmap.Clear(0);
    bitmap.DrawText6(361, 370, "No Frame Data", kWhite);
  }
  if (mCamera && mCamera->State() == kDisconnectedState) {
    bitmap.DrawText6(343, 390, "Camera Disconnected", kWhite);
  }
  DrawCameraList(bitmap);
  // After a failed present or Escape, no key is handled.
  if (!PresentAndSwap()) {
    return;
  }

  // F1 fits the window to the bitmap, which after a rebuild has the frame's size.
  if (TakeKey(mDisplay, kKeyF1)) {
    mDisplay.ResizeClientArea(bitmap.Width(), bitmap.Height());
  }
  // Up is tried before Down. With both pressed, only Up acts, and Down stays set for the next
  // pass.
  if (TakeKey(mDisplay, kKeyUp)) {
    SwitchCamera(true);
  } else if (TakeKey(mDisplay, kKeyDown)) {
    SwitchCamera(false);
  }
  // Both keys are taken so neither lingers; with both pressed, right wins and the mode steps
  // forward.
  const bool left = TakeKey(mDisplay, kKeyLeft);
  const bool right = TakeKey(mDisplay, kKeyRight);
  if (mCamera && (left || right)) {
    mMode = StepVideoMode(*mCamera, mMode, right);
    mCamera->SetVideoType(mMode);
  }
  HandleStepKeys();
}

void cViewer::HandleStepKeys() {
  ++mPassCounter;
  // mPassCounter starts at 1, so the keys act on the 4th call and on every 5th after that. Without
  // a camera nothing is stepped, though the counter still runs.
  if (mPassCounter % kStepKeyPasses != 0 || !mCamera) {
    return;
  }
  Camera& camera = *mCamera;
  // Decreases first, then increases.
  if (KeyDown(mDisplay, kKeyF2)) {
    // With F2 and F3 both held, the two steps only roughly cancel: 55 becomes 45, then 54.
    mViewerExposure = Clamp(StepDown(mViewerExposure, kExposureFactor), camera.MinimumExposure(),
                            camera.MaximumExposure());
    camera.SetExposure(mViewerExposure);
  }
  if (KeyDown(mDisplay, kKeyF3)) {
    mViewerExposure = Clamp(StepUp(mViewerExposure, kExposureFactor), camera.MinimumExposure(),
                            camera.MaximumExposure());
    camera.SetExposure(mViewerExposure);
  }
  // The frame rate is clamped to the camera's range; for example, 100 steps down to 90 and up to
  // 110.
  if (KeyDown(mDisplay, kKeyF4)) {
    mViewerFrameRate = Clamp(StepDown(mViewerFrameRate, kFrameRateFactor),
                             camera.MinimumFrameRate(), camera.MaximumFrameRate());
    camera.SetFrameRate(mViewerFrameRate);
  }
  if (KeyDown(mDisplay, kKeyF5)) {
    mViewerFrameRate = Clamp(StepUp(mViewerFrameRate, kFrameRateFactor), camera.MinimumFrameRate(),
                             camera.MaximumFrameRate());
    camera.SetFrameRate(mViewerFrameRate);
  }
}

void cViewer::ReleaseCamera() {
  if (mCamera) {
    // Numeric is turned off and Stop is queued before the pointer is dropped. The camera's decoder
    // stays until RefreshList finds the camera unlisted.
    mCamera->SetNumeric(false, 0);
    mCamera->QueueCommand(std::make_shared<CameraLibrary::cCommand_Stop>(1));
  }
  mCamera.reset();
  // mFrame is dropped too, so no frame of the old camera is kept.
  mFrame.reset();
}

void cViewer::SwitchCamera(bool up) {
  RefreshList();
  ReleaseCamera();
  const int count = static_cast<int>(mList.size());
  if (count == 0) {
    return;  // nothing to switch to: back to searching
  }
  // The list may have shrunk since the index was taken.
  mIndex = ((mIndex % count) + count) % count;
  for (int attempt = 0; attempt < count; ++attempt) {
    // Up moves to the previous entry, which is drawn higher on screen. Each entry is tried at most
    // once, the last attempt being the starting index. When no camera is returned, mCamera stays
    // empty and Run searches again.
    mIndex = up ? (mIndex - 1 + count) % count : (mIndex + 1) % count;
    std::shared_ptr<Camera> camera =
        mManager.GetCamera(CameraLibrary::sCameraIdentity::FromBytes(mList[mIndex].Identity));
    if (camera) {
      mCamera = camera;
      mMode = SetUpCamera(mCamera, mMode);
      return;
    }
  }
}

void cViewer::ShutDown() {
  // The bitmap goes before the window closes, and the manager shuts down before the camera is
  // released. The decoders, which hold their cameras, go last and detach their modules.
  mBitmap.reset();
  mDisplay.CloseWindow();
  mManager.Shutdown();
  mList.clear();
  mFrame.reset();
  mCamera.reset();
  mVideoDecoders.clear();
}

}  // namespace Viewer
