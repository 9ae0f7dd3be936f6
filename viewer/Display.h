#pragma once

#include <cstdint>
#include <memory>

#include "PresentationWindow.h"

namespace Viewer {

// What the viewer needs of its window: the presentation window in the
// program, an in-memory display in tests.
class cDisplay {
 public:
  virtual ~cDisplay() = default;
  virtual bool OpenWindow(const char* title, int width, int height, int colourBits) = 0;
  virtual void CloseWindow() = 0;
  // Replaces the surface by one of width x height; false when none can be made.
  virtual bool CreateSurface(int width, int height) = 0;
  virtual void DestroySurface() = 0;
  virtual uint8_t* SurfacePixels() = 0;
  // Texels per surface row.
  virtual int SurfacePitch() const = 0;
  // The largest surface side the display can show.
  virtual int MaxSurfaceSize() const = 0;
  virtual bool Present(int width, int height) = 0;
  virtual void Swap() = 0;
  virtual void ResizeClientArea(int width, int height) = 0;
  virtual eEvent HandleOneEvent() = 0;
  virtual void PostQuit() = 0;
  virtual sWindowState& State() = 0;
};

// The presentation window on SDL2 + OpenGL.
class cWindowDisplay final : public cDisplay {
 public:
  bool OpenWindow(const char* title, int width, int height, int colourBits) override;
  void CloseWindow() override;
  bool CreateSurface(int width, int height) override;
  void DestroySurface() override;
  uint8_t* SurfacePixels() override;
  int SurfacePitch() const override;
  int MaxSurfaceSize() const override;
  bool Present(int width, int height) override;
  void Swap() override;
  void ResizeClientArea(int width, int height) override;
  eEvent HandleOneEvent() override;
  void PostQuit() override;
  sWindowState& State() override;

 private:
  std::unique_ptr<Surface> mSurface;
};

}  // namespace Viewer
