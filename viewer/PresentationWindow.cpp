#include "PresentationWindow.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "DisplayLoss.h"
#include "PowerEvents.h"

namespace Viewer {
namespace {

// Calls Release once when reset or destroyed, if it was armed: for the SDL
// states that are a call to enter and a call to leave.
template <void (*Release)()>
class cHeld {
 public:
  cHeld() = default;
  ~cHeld() { Reset(); }
  cHeld(const cHeld&) = delete;
  cHeld& operator=(const cHeld&) = delete;

  void Arm() { mHeld = true; }
  void Reset() {
    if (std::exchange(mHeld, false)) {
      Release();
    }
  }
  explicit operator bool() const { return mHeld; }

 private:
  bool mHeld = false;
};

void QuitVideo() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
void UnloadGlLibrary() {
  SDL_GL_UnloadLibrary();
}

struct sWindowDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct sContextDeleter {
  void operator()(void* context) const { SDL_GL_DeleteContext(context); }
};

// Everything the open window holds, released by CloseViewerWindow in the
// reverse order of its making.
struct sWindow {
  cHeld<QuitVideo> Video;            // SDL's video subsystem
  cHeld<UnloadGlLibrary> GlLibrary;  // the OpenGL library for the display
  std::unique_ptr<SDL_Window, sWindowDeleter> Window;
  std::unique_ptr<void, sContextDeleter> Context;
  std::unique_ptr<cPowerEvents> Power;
  uint32_t PowerEventType = 0;  // SDL's user event that carries power signals
};

sWindow& TheWindow() {
  static sWindow window;
  return window;
}

sPowerHandlers& PowerHandlers() {
  static sPowerHandlers handlers;
  return handlers;
}

MessageBoxHandler& MessageBoxes() {
  static MessageBoxHandler handler;
  return handler;
}

// The codes of a power event's SDL user event.
constexpr int32_t kPowerResume = 0;
constexpr int32_t kPowerSuspend = 1;

// The failure text for a window that SDL could not create: SDL reports a
// pixel format that the display cannot give ("Couldn't find matching GLX
// visual", "... EGL config") and one that cannot be set on the window
// ("unable to create an EGL window surface") in words of its own.
const char* WindowCreationFailure(const char* sdlError) {
  if (std::strstr(sdlError, "matching") != nullptr &&
      (std::strstr(sdlError, "visual") != nullptr || std::strstr(sdlError, "config") != nullptr)) {
    return "Can't Find A Suitable PixelFormat.";
  }
  if (std::strstr(sdlError, "window surface") != nullptr) {
    return "Can't Set The PixelFormat.";
  }
  return "Window Creation Error.";
}

// Releases what was made, shows the failure and reports it.
bool CreationFailed(const char* text) {
  CloseViewerWindow();
  ShowMessageBox("ERROR", text, eMessageIcon::Warning);
  return false;
}

// The key table's virtual-key number of an SDL scancode; -1 for keys the
// table does not hold.
int VirtualKey(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    return 'A' + (scancode - SDL_SCANCODE_A);
  }
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
    return '1' + (scancode - SDL_SCANCODE_1);
  }
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F5) {
    return kKeyF1 + (scancode - SDL_SCANCODE_F1);
  }
  switch (scancode) {
    case SDL_SCANCODE_0:
      return '0';
    case SDL_SCANCODE_ESCAPE:
      return kKeyEscape;
    case SDL_SCANCODE_LEFT:
      return kKeyLeft;
    case SDL_SCANCODE_UP:
      return kKeyUp;
    case SDL_SCANCODE_RIGHT:
      return kKeyRight;
    case SDL_SCANCODE_DOWN:
      return kKeyDown;
    default:
      return -1;
  }
}

// Applies a window event; whether it is one the viewer acts on.
bool HandleWindowEvent(const SDL_WindowEvent& event) {
  sWindowState& state = WindowState();
  switch (event.event) {
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN:
      state.WindowActive = false;
      return true;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
      state.WindowActive = true;
      return true;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      // SDL sends this for every change of size, together with RESIZED for
      // those it did not ask for itself; one of the two is enough.
      int width = event.data1;
      int height = event.data2;
      if (SDL_Window* window = TheWindow().Window.get()) {
        SDL_GL_GetDrawableSize(window, &width, &height);
      }
      SetViewport(width, height);
      return true;
    }
    default:
      return false;  // moves, exposures, focus, pointer entering and leaving
  }
}

// Runs the power handler that a power event asks for.
void HandlePowerEvent(const SDL_UserEvent& event) {
  sWindow& window = TheWindow();
  if (event.code == kPowerSuspend) {
    if (PowerHandlers().Suspend) {
      PowerHandlers().Suspend();
    }
    // Only now may the system sleep.
    if (window.Power) {
      window.Power->SuspendHandled();
    }
  } else if (event.code == kPowerResume) {
    if (PowerHandlers().Resume) {
      PowerHandlers().Resume();
    }
  }
}

// Hands a power signal from the watcher's thread to the GUI thread.
bool PostPowerEvent(uint32_t type, bool sleeping) {
  SDL_Event event{};
  event.type = type;
  event.user.code = sleeping ? kPowerSuspend : kPowerResume;
  return SDL_PushEvent(&event) == 1;
}

// Bits per colour channel for a colour depth.
int ChannelBits(int colourBits) {
  return colourBits >= 24 ? 8 : (colourBits >= 15 ? 5 : 1);
}

}  // namespace

sWindowState& WindowState() {
  static sWindowState state;
  return state;
}

bool OpenViewerWindow(const char* title, int width, int height, int colourBits) {
  sWindow& window = TheWindow();
  if (window.Video) {
    // There is one window; a second one cannot be made beside it.
    ShowMessageBox("ERROR", "Failed To Register The Window Class.", eMessageIcon::Warning);
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    ShowMessageBox("ERROR", "Failed To Register The Window Class.", eMessageIcon::Warning);
    return false;
  }
  window.Video.Arm();
  // From here on the window talks to the display.
  WatchDisplayConnection();

  // The OpenGL library that draws on this display.
  if (SDL_GL_LoadLibrary(nullptr) != 0) {
    return CreationFailed("Can't Create A GL Device Context.");
  }
  window.GlLibrary.Arm();

  // The pixel format: double-buffered RGB of the asked depth, a 16-bit
  // depth buffer, nothing else; an OpenGL 2.1 context with the fixed pipeline.
  SDL_GL_ResetAttributes();
  const int channelBits = ChannelBits(colourBits);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channelBits);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channelBits);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channelBits);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

  window.Window.reset(SDL_CreateWindow(
      title, 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
  if (!window.Window) {
    return CreationFailed(WindowCreationFailure(SDL_GetError()));
  }
  window.Context.reset(SDL_GL_CreateContext(window.Window.get()));
  if (!window.Context) {
    return CreationFailed("Can't Create A GL Rendering Context.");
  }
  if (SDL_GL_MakeCurrent(window.Window.get(), window.Context.get()) != 0) {
    return CreationFailed("Can't Activate The GL Rendering Context.");
  }
  // Present as fast as the viewer draws; not every driver can choose.
  SDL_GL_SetSwapInterval(0);

  sWindowState& state = WindowState();
  std::memset(state.KeyDown, 0, sizeof(state.KeyDown));
  state.WindowActive = true;
  state.LastTexture = 0;

  SDL_ShowWindow(window.Window.get());
  SDL_RaiseWindow(window.Window.get());
  SDL_SetWindowInputFocus(window.Window.get());
  SDL_DisableScreenSaver();
  SetViewport(width, height);

  glEnable(GL_TEXTURE_2D);
  glShadeModel(GL_SMOOTH);
  glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);

  window.PowerEventType = SDL_RegisterEvents(1);
  if (window.PowerEventType != static_cast<uint32_t>(-1)) {
    const uint32_t type = window.PowerEventType;
    window.Power = std::make_unique<cPowerEvents>(
        [type](bool sleeping) { return PostPowerEvent(type, sleeping); });
  } else {
    window.PowerEventType = 0;
  }
  return true;
}

void CloseViewerWindow() {
  sWindow& window = TheWindow();
  // The watcher posts into SDL's event queue: it stops first.
  window.Power.reset();
  window.PowerEventType = 0;
  if (window.Context) {
    if (SDL_GL_MakeCurrent(window.Window.get(), nullptr) != 0) {
      ShowMessageBox("SHUTDOWN ERROR", "Release Of DC And RC Failed.", eMessageIcon::Information);
    }
    window.Context.reset();
  }
  // The textures went with the context.
  WindowState().LastTexture = 0;
  window.GlLibrary.Reset();
  window.Window.reset();
  window.Video.Reset();
}

void SetViewport(int width, int height) {
  if (height == 0) {
    height = 1;
  }
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit per pixel, y growing downwards.
  glOrtho(0.0, width, height, 0.0, 100.0, -100.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  WindowState().ViewportWidth = width;
  WindowState().ViewportHeight = height;
}

void ResizeClientArea(int width, int height) {
  SDL_Window* window = TheWindow().Window.get();
  if (window == nullptr) {
    return;
  }
  // SDL's window size is the client area; the position stays.
  SDL_SetWindowSize(window, width, height);
  // The viewport follows at once, as it would if the resize were reported
  // synchronously; the size event that SDL queues applies it again.
  int drawableWidth = 0;
  int drawableHeight = 0;
  SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
  SetViewport(drawableWidth, drawableHeight);
}

void SwapViewerBuffers() {
  if (SDL_Window* window = TheWindow().Window.get()) {
    SDL_GL_SwapWindow(window);
  }
}

eEvent HandleOneEvent() {
  const uint32_t powerEventType = TheWindow().PowerEventType;
  SDL_Event event;
  // Events the viewer does not act on (pointer motion among them) are
  // consumed on the way to the next one, so that they never use up the one
  // event of a pass.
  while (SDL_PollEvent(&event) == 1) {
    switch (event.type) {
      case SDL_QUIT:
        return eEvent::Quit;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const int key = VirtualKey(event.key.keysym.scancode);
        if (key < 0) {
          break;
        }
        // A repeat of a held key sets it again, after the viewer cleared it.
        WindowState().KeyDown[key] = event.type == SDL_KEYDOWN ? 1 : 0;
        return eEvent::Handled;
      }
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          return eEvent::Quit;
        }
        if (HandleWindowEvent(event.window)) {
          return eEvent::Handled;
        }
        break;
      default:
        if (powerEventType != 0 && event.type == powerEventType) {
          HandlePowerEvent(event.user);
          return eEvent::Handled;
        }
        break;
    }
  }
  return eEvent::None;
}

void PostQuit() {
  SDL_Event event{};
  event.type = SDL_QUIT;
  SDL_PushEvent(&event);
}

void SetPowerHandlers(sPowerHandlers handlers) {
  PowerHandlers() = std::move(handlers);
}

Surface::Surface(int width, int height) : mWidth(width), mHeight(height) {
  // A side beyond 2^30 has no power of two in an int: no buffer for it.
  constexpr int kLargestSide = 1 << 30;
  if (width > kLargestSide || height > kLargestSide) {
    throw std::runtime_error("Unable to allocate surface buffer");
  }
  while (mTextureWidth < width) {
    mTextureWidth *= 2;
  }
  while (mTextureHeight < height) {
    mTextureHeight *= 2;
  }
  mPitch = mTextureWidth;

  const size_t bytes =
      static_cast<size_t>(mTextureWidth) * static_cast<size_t>(mTextureHeight) * 4u;
  try {
    mPixels = std::make_unique_for_overwrite<uint8_t[]>(bytes);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Unable to allocate surface buffer");
  }
  std::memset(mPixels.get(), 0, bytes);

  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) {
    throw std::runtime_error("Unable to gen OpenGL texture");
  }
  mTexture = texture;
  Upload();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

Surface::~Surface() {
  if (mTexture != 0) {
    const GLuint texture = mTexture;
    glDeleteTextures(1, &texture);
    // The name may be given out again; it no longer holds a picture.
    if (WindowState().LastTexture == mTexture) {
      WindowState().LastTexture = 0;
    }
  }
}

unsigned Surface::Upload() {
  // Errors left by earlier calls are not this upload's.
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glBindTexture(GL_TEXTURE_2D, mTexture);
  // The buffer holds B, G, R, 255 per pixel and goes up as RGBA: red and
  // blue show exchanged, as the viewer has always shown them.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, mTextureWidth, mTextureHeight, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, mPixels.get());
  return glGetError() == GL_NO_ERROR ? mTexture : 0;
}

bool PresentSurface(Surface* surface, int width, int height) {
  sWindowState& state = WindowState();
  if (state.ViewportWidth <= 0 || state.ViewportHeight <= 0 || surface == nullptr) {
    return true;
  }
  // A picture without area has no aspect ratio to fit.
  if (surface->Width() <= 0 || surface->Height() <= 0) {
    return true;
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();

  unsigned texture = surface->Upload();
  if (texture == 0) {
    texture = state.LastTexture;
    if (texture == 0) {
      return true;
    }
  } else {
    state.LastTexture = texture;
  }
  glBindTexture(GL_TEXTURE_2D, texture);

  const float viewportWidth = static_cast<float>(state.ViewportWidth);
  const float viewportHeight = static_cast<float>(state.ViewportHeight);
  const float pictureAspect =
      static_cast<float>(surface->Width()) / static_cast<float>(surface->Height());
  const float viewportAspect = viewportWidth / viewportHeight;
  float left = 0.0f;
  float right = viewportWidth;
  float top = 0.0f;
  float bottom = viewportHeight;
  if (pictureAspect > viewportAspect) {
    const float margin = (viewportHeight - viewportHeight * viewportAspect / pictureAspect) / 2.0f;
    top = margin;
    bottom = viewportHeight - margin;
  } else if (pictureAspect < viewportAspect) {
    const float margin = (viewportWidth - viewportWidth * pictureAspect / viewportAspect) / 2.0f;
    left = margin;
    right = viewportWidth - margin;
  }

  const float s = static_cast<float>(width) / static_cast<float>(surface->TextureWidth());
  const float t = static_cast<float>(height) / static_cast<float>(surface->TextureHeight());
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex3f(left, top, 0.0f);
  glTexCoord2f(s, 0.0f);
  glVertex3f(right, top, 0.0f);
  glTexCoord2f(s, t);
  glVertex3f(right, bottom, 0.0f);
  glTexCoord2f(0.0f, t);
  glVertex3f(left, bottom, 0.0f);
  glEnd();
  return true;
}

void ShowMessageBox(const char* title, const char* text, eMessageIcon icon) {
  if (MessageBoxes()) {
    MessageBoxes()(title, text, icon);
    return;
  }
  const uint32_t flags =
      icon == eMessageIcon::Warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
  if (SDL_ShowSimpleMessageBox(flags, title, text, nullptr) != 0) {
    std::fprintf(stderr, "%s: %s\n", title, text);
  }
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
  MessageBoxes() = std::move(handler);
}

}  // namespace Viewer
