#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The viewer's window: one SDL2 window with an OpenGL 2.1 compatibility
// context (the fixed pipeline), double-buffered, 16-bit depth, swap interval
// 0. The viewer draws into a 32-bit Bitmap laid over a Surface's pixel
// buffer; each presentation uploads the buffer into the surface's texture and
// draws it as one quad scaled to fit the window with its aspect ratio kept.
// Everything here runs on the viewer's single GUI thread.

namespace Viewer {

// Virtual-key numbers of the key table.
constexpr int kKeyEscape = 27;
constexpr int kKeyLeft = 37;
constexpr int kKeyUp = 38;
constexpr int kKeyRight = 39;
constexpr int kKeyDown = 40;
constexpr int kKeyF1 = 112;
constexpr int kKeyF2 = 113;
constexpr int kKeyF3 = 114;
constexpr int kKeyF4 = 115;
constexpr int kKeyF5 = 116;

// The window state the event handler keeps: keys held (indexed by the
// virtual-key numbers above; letters and digits by their upper-case ASCII
// codes) and whether the window is shown (not minimised).
struct sWindowState {
  uint8_t KeyDown[256] = {};
  bool WindowActive = true;
  int ViewportWidth = 0;
  int ViewportHeight = 0;
  unsigned LastTexture = 0;
};
sWindowState& WindowState();

// Creates and shows the window and its OpenGL context. On failure it
// releases what it made, shows a message box titled "ERROR" with the
// failure's text and returns false.
bool OpenViewerWindow(const char* title, int width, int height, int colourBits);
// Releases the context and the window; each failure is reported in a message
// box titled "SHUTDOWN ERROR".
void CloseViewerWindow();
// The OpenGL viewport and an orthographic projection of width x height
// pixels, y growing downwards; a height of 0 becomes 1.
void SetViewport(int width, int height);
// Resizes the window so that its client area is width x height, without
// moving it.
void ResizeClientArea(int width, int height);
// Shows the frame drawn since the last swap.
void SwapViewerBuffers();

// What handling one pending event found.
enum class eEvent {
  None,     // nothing pending
  Handled,  // one event was handled
  Quit,     // the window was closed or a quit was requested
};
// Handles at most one pending event: keys fill the key table (key repeat
// sets the key again), minimise and restore set WindowActive, size changes
// set the viewport from the drawable size, closing the window asks to quit,
// power events call the power handlers. Events the viewer does not act on
// (pointer motion, exposures, focus changes, text input) are consumed on the
// way without counting as the one event.
eEvent HandleOneEvent();
// Asks the window to quit, as closing it does.
void PostQuit();

// Called when the connection to the display is lost (its X server ended or
// the connection broke), on the GUI thread, from inside the window call that
// found it gone, with the display's name. Nothing of the window (SDL,
// OpenGL, the display) may be used again, and the handler must not return:
// it ends the process (std::_Exit) once it has done what cannot wait. Set
// before the window opens; with none, the viewer says what happened and ends
// with kDisplayLostStatus at once.
constexpr int kDisplayLostStatus = 3;
using DisplayLostHandler = std::function<void(const char* display)>;
void SetDisplayLostHandler(DisplayLostHandler handler);

// Called on the GUI thread when the system is about to sleep (suspend) and
// when it has resumed.
struct sPowerHandlers {
  std::function<void()> Suspend;
  std::function<void()> Resume;
};
void SetPowerHandlers(sPowerHandlers handlers);

// The presentation surface: a pixel buffer of power-of-two size that is
// also the source of one OpenGL texture. The picture occupies its top-left
// Width x Height texels.
class Surface {
 public:
  // Throws std::runtime_error with "Unable to allocate surface buffer" or
  // "Unable to gen OpenGL texture" when it cannot be made.
  Surface(int width, int height);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Specifies the texture again from the whole buffer; its name, 0 on failure.
  unsigned Upload();

  int Pitch() const { return mPitch; }  // texels per row
  uint8_t* Pixels() { return mPixels.get(); }
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int TextureWidth() const { return mTextureWidth; }
  int TextureHeight() const { return mTextureHeight; }

 private:
  int mPitch = 0;
  std::unique_ptr<uint8_t[]> mPixels;  // TextureWidth x TextureHeight x 4 bytes
  int mWidth = 0;
  int mHeight = 0;
  int mTextureWidth = 1;
  int mTextureHeight = 1;
  unsigned mTexture = 0;
};

// Draws the top-left width x height texels of the surface into the window,
// scaled to fit with the aspect ratio kept. Returns true (also when there is
// nothing to draw); the caller swaps the buffers afterwards.
bool PresentSurface(Surface* surface, int width, int height);

// Message boxes: shown through SDL, printed to standard error when no box
// can be shown. A test replaces them so that nothing blocks.
enum class eMessageIcon { Warning, Information };
using MessageBoxHandler =
    std::function<void(const char* title, const char* text, eMessageIcon icon)>;
void ShowMessageBox(const char* title, const char* text, eMessageIcon icon);
// Replaces how message boxes are shown (an empty handler restores SDL's).
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace Viewer
