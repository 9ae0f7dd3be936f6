/*
 * Implements the viewer's display interface over the Viewer namespace's window functions. It adds
 * a Surface, owned from CreateSurface until DestroySurface, CloseWindow or the next CreateSurface,
 * whose pixels and pitch the viewer's bitmap is built on.
 */
#include <GL/gl.h>

#include <cstdio>
#include <stdexcept>

#include "Display.h"

namespace Viewer {

bool cWindowDisplay::OpenWindow(const char* title, int width, int height, int colourBits) {
  return OpenViewerWindow(title, width, height, colourBits);
}

void cWindowDisplay::CloseWindow() {
  mSurface.reset();
  CloseViewerWindow();
}

bool cWindowDisplay::CreateSurface(int width, int height) {
  mSurface.reset();  // the old one goes before its replacement is made
  try {
    mSurface = std::make_unique<Surface>(width, height);
  } catch (const std::exception& failure) {
    ShowMessageBox("ERROR", failure.what(), eMessageIcon::Warning);
    return false;
  }
  return true;
}

void cWindowDisplay::DestroySurface() {
  mSurface.reset();
}

// Without a surface, these give null and 0.
uint8_t* cWindowDisplay::SurfacePixels() {
  return mSurface ? mSurface->Pixels() : nullptr;
}

int cWindowDisplay::SurfacePitch() const {
  return mSurface ? mSurface->Pitch() : 0;
}

// Queried on each call; 2048 is returned when the query leaves no positive value.
int cWindowDisplay::MaxSurfaceSize() const {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size > 0 ? size : 2048;
}

bool cWindowDisplay::Present(int width, int height) {
  return PresentSurface(mSurface.get(), width, height);
}

void cWindowDisplay::Swap() {
  SwapViewerBuffers();
}

void cWindowDisplay::ResizeClientArea(int width, int height) {
  Viewer::ResizeClientArea(width, height);
}

eEvent cWindowDisplay::HandleOneEvent() {
  return Viewer::HandleOneEvent();
}

void cWindowDisplay::PostQuit() {
  Viewer::PostQuit();
}

sWindowState& cWindowDisplay::State() {
  return WindowState();
}

}  // namespace Viewer
