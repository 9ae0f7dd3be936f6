/*
 * An in-memory cDisplay for tests that never fails to make a surface. It zero-fills a pixel buffer
 * with power-of-two sides and records what the code under test asked for in public fields that
 * tests read afterwards. No window events ever arrive; tests set key state with Hold instead.
 */
#pragma once

#include <utility>
#include <vector>

#include "Display.h"

namespace Viewer::Testing {

// A display in memory: a surface buffer, and a record of what was asked.
class cMemoryDisplay : public cDisplay {
 public:
  bool OpenWindow(const char*, int, int, int) override { return Openable; }
  void CloseWindow() override { Closed = true; }
  // Pitch and rows are the smallest powers of two not below width and height, so 800 x 480 gives
  // 1024 x 512 and 4 bytes each. Zero gives 1.
  bool CreateSurface(int width, int height) override {
    int pitch = 1;
    while (pitch < width) {
      pitch *= 2;
    }
    int rows = 1;
    while (rows < height) {
      rows *= 2;
    }
    mPitch = pitch;
    mPixels.assign(static_cast<size_t>(pitch) * rows * 4, 0);
    ++SurfacesMade;
    return true;
  }
  void DestroySurface() override { mPixels.clear(); }
  uint8_t* SurfacePixels() override { return mPixels.data(); }
  // Counts pixels, not bytes; a row is 4 * pitch bytes.
  int SurfacePitch() const override { return mPitch; }
  int MaxSurfaceSize() const override { return 4096; }
  bool Present(int width, int height) override {
    LastPresent = {width, height};
    ++Presents;
    return true;
  }
  void Swap() override {}
  void ResizeClientArea(int width, int height) override { Resizes.push_back({width, height}); }
  eEvent HandleOneEvent() override { return eEvent::None; }
  void PostQuit() override { QuitPosted = true; }
  sWindowState& State() override { return mState; }

  // Key must be a valid KeyDown index; it is stored as 1 or 0.
  void Hold(int key, bool down = true) { mState.KeyDown[key] = down ? 1 : 0; }

  bool Openable = true;
  bool Closed = false;
  bool QuitPosted = false;
  int SurfacesMade = 0;
  int Presents = 0;
  std::pair<int, int> LastPresent;
  std::vector<std::pair<int, int>> Resizes;

 private:
  std::vector<uint8_t> mPixels;
  int mPitch = 0;
  sWindowState mState;
};

}  // namespace Viewer::Testing
