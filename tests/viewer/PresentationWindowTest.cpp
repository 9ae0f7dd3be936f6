// The presentation window on a real X server (Xvfb, through with-xvfb.sh)
// with Mesa's software OpenGL: the window as the X tools see it, surfaces,
// what a presentation puts on the screen, and the events that fill the
// window state.
#include "PresentationWindow.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "cameralibrary/imaging/Bitmap.h"

namespace Viewer {
namespace {

using Testing::cScopedEnv;
using Testing::DrainEvents;
using Testing::FindWindows;
using Testing::PumpUntil;
using Testing::RunCommand;
using Testing::Screenshot;
using Testing::sImage;
using Testing::WindowGeometry;

constexpr char kTitle[] = "Camera Viewbench Application";

// Message boxes are collected as "title: text" instead of being shown; the
// window is closed after each test.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxHandler([this](const char* title, const char* text, eMessageIcon) {
      mMessages.push_back(std::string(title) + ": " + text);
    });
  }
  void TearDown() override {
    CloseViewerWindow();
    SetMessageBoxHandler({});
  }

  // Opens the window, finds it on the X server and handles the events of
  // its showing.
  void Open(int width, int height) {
    ASSERT_TRUE(OpenViewerWindow(kTitle, width, height, 32));
    Testing::KeepGlDriverLoaded();
    const std::vector<unsigned long> windows = FindWindows(std::string("^") + kTitle + "$");
    ASSERT_EQ(windows.size(), 1u);
    mWindow = windows[0];
    DrainEvents();
  }

  // Moves the pointer into the window and gives it the keyboard: there is
  // no window manager to do it.
  void Focus() {
    const std::string id = std::to_string(mWindow);
    ASSERT_EQ(
        RunCommand("xdotool mousemove --window " + id + " 20 20 windowfocus --sync " + id).Status,
        0);
    DrainEvents();
  }

  void Xdotool(const std::string& arguments) {
    ASSERT_EQ(RunCommand("xdotool " + arguments).Status, 0) << arguments;
  }

  std::vector<std::string> mMessages;
  unsigned long mWindow = 0;
};

TEST_F(WindowTest, OpensATitledWindowOfTheClientSizeAndClosesIt) {
  Open(800, 480);
  const Testing::sGeometry geometry = WindowGeometry(mWindow);
  EXPECT_EQ(geometry.X, 0);
  EXPECT_EQ(geometry.Y, 0);
  EXPECT_EQ(geometry.Width, 800);
  EXPECT_EQ(geometry.Height, 480);
  EXPECT_EQ(WindowState().ViewportWidth, 800);
  EXPECT_EQ(WindowState().ViewportHeight, 480);
  EXPECT_TRUE(WindowState().WindowActive);

  // The pixel format and context asked for.
  int doubleBuffered = 0;
  int depthBits = 0;
  SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doubleBuffered);
  SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depthBits);
  EXPECT_EQ(doubleBuffered, 1);
  EXPECT_GE(depthBits, 16);
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());

  // One window only: a second is refused and the first stays.
  EXPECT_FALSE(OpenViewerWindow("Second", 320, 200, 32));
  EXPECT_EQ(mMessages, std::vector<std::string>{"ERROR: Failed To Register The Window Class."});
  EXPECT_EQ(FindWindows(std::string("^") + kTitle + "$").size(), 1u);

  CloseViewerWindow();
  EXPECT_TRUE(FindWindows(std::string("^") + kTitle + "$").empty());
  EXPECT_EQ(mMessages.size(), 1u);  // closing reported nothing
}

// A creation step made to fail through the environment that SDL reads.
struct sCreationFailure {
  const char* Name;
  const char* Variable;
  const char* Value;           // nullptr: removed
  const char* SecondVariable;  // nullptr: none
  const char* SecondValue;
  const char* Message;
};

class CreationFailureTest : public WindowTest,
                            public ::testing::WithParamInterface<sCreationFailure> {};

TEST_P(CreationFailureTest, ShowsItsTextReleasesWhatWasMadeAndReturnsFalse) {
  const sCreationFailure failure = GetParam();
  {
    cScopedEnv first(failure.Variable, failure.Value);
    std::optional<cScopedEnv> second;
    if (failure.SecondVariable != nullptr) {
      second.emplace(failure.SecondVariable, failure.SecondValue);
    }
    EXPECT_FALSE(OpenViewerWindow(kTitle, 800, 480, 32));
    EXPECT_EQ(mMessages, std::vector<std::string>{std::string("ERROR: ") + failure.Message});
  }
  // Nothing was left half made: with the environment back the window opens.
  Open(320, 200);
  EXPECT_EQ(mMessages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreationFailureTest,
    ::testing::Values(
        // SDL's X11 driver with no X server to reach.
        sCreationFailure{"NoDisplay", "SDL_VIDEODRIVER", "x11", "DISPLAY", nullptr,
                         "Failed To Register The Window Class."},
        // No OpenGL library to load for the display.
        sCreationFailure{"NoOpenGLLibrary", "SDL_OPENGL_LIBRARY", "/nonexistent/libGL.so.1",
                         nullptr, nullptr, "Can't Create A GL Device Context."}),
    [](const ::testing::TestParamInfo<sCreationFailure>& info) { return info.param.Name; });

TEST_F(WindowTest, AMessageBoxThatCannotBeShownGoesToStandardError) {
  cScopedEnv driver("SDL_VIDEODRIVER", "x11");
  cScopedEnv display("DISPLAY", nullptr);
  SetMessageBoxHandler({});
  ::testing::internal::CaptureStderr();
  ShowMessageBox("ERROR", "Window Creation Error.", eMessageIcon::Warning);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Window Creation Error.\n");
}

struct sSurfaceSize {
  int Width;
  int Height;
  int TextureWidth;
  int TextureHeight;
};

class SurfaceSizeTest : public WindowTest, public ::testing::WithParamInterface<sSurfaceSize> {};

TEST_P(SurfaceSizeTest, TextureIsTheSmallestPowerOfTwoAndStartsBlack) {
  Open(320, 200);
  const sSurfaceSize size = GetParam();
  Surface surface(size.Width, size.Height);
  EXPECT_EQ(surface.Width(), size.Width);
  EXPECT_EQ(surface.Height(), size.Height);
  EXPECT_EQ(surface.TextureWidth(), size.TextureWidth);
  EXPECT_EQ(surface.TextureHeight(), size.TextureHeight);
  EXPECT_EQ(surface.Pitch(), size.TextureWidth);
  const size_t bytes = static_cast<size_t>(size.TextureWidth) * size.TextureHeight * 4;
  const std::vector<uint8_t> zeros(bytes, 0);
  EXPECT_EQ(std::memcmp(surface.Pixels(), zeros.data(), bytes), 0);
  EXPECT_NE(surface.Upload(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SurfaceSizeTest,
    ::testing::Values(sSurfaceSize{800, 480, 1024, 512}, sSurfaceSize{640, 480, 1024, 512},
                      sSurfaceSize{1, 1, 1, 1}, sSurfaceSize{1024, 512, 1024, 512},
                      sSurfaceSize{1025, 3, 2048, 4}, sSurfaceSize{0, 0, 1, 1}),
    [](const ::testing::TestParamInfo<sSurfaceSize>& info) {
      return std::to_string(info.param.Width) + "x" + std::to_string(info.param.Height);
    });

TEST_F(WindowTest, SurfaceFailuresRaiseTheirTexts) {
  // No window, so no OpenGL context to give a texture name.
  try {
    Surface surface(800, 480);
    FAIL() << "a surface without a context";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Unable to gen OpenGL texture");
  }
  // A side with no power of two in an int.
  Open(320, 200);
  try {
    Surface surface(INT_MAX, 1);
    FAIL() << "a surface of width INT_MAX";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Unable to allocate surface buffer");
  }
}

// The picture: a colour for each pixel that differs in every neighbour and
// across rows and columns, drawn through the Bitmap as the viewer draws.
int PatternColour(int x, int y) {
  return ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | (((x >> 8) & 3) << 6) | (((y >> 8) & 3) << 4) |
         ((x ^ y) & 0xF);
}

void DrawPattern(Surface& surface) {
  CameraLibrary::Bitmap bitmap(surface.Width(), surface.Height(), 4 * surface.Pitch(), 32,
                               surface.Pixels());
  for (int y = 0; y < surface.Height(); ++y) {
    for (int x = 0; x < surface.Width(); ++x) {
      bitmap.SetPixel(x, y, PatternColour(x, y));
    }
  }
}

// On screen a Bitmap colour 0xRRGGBB shows as 0xBBGGRR: the buffer holds
// B, G, R and is uploaded as R, G, B.
uint32_t OnScreen(int colour) {
  const uint32_t c = static_cast<uint32_t>(colour);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Where an 800 x 480 picture lands in a client area (at scale 1 in each).
struct sFit {
  int ClientWidth;
  int ClientHeight;
  int Left;
  int Top;
};

class PresentTest : public WindowTest, public ::testing::WithParamInterface<sFit> {};

TEST_P(PresentTest, ScreenShowsTheSurfaceFittedWithRedAndBlueExchanged) {
  const sFit fit = GetParam();
  Open(800, 480);
  if (fit.ClientWidth != 800 || fit.ClientHeight != 480) {
    ResizeClientArea(fit.ClientWidth, fit.ClientHeight);
    DrainEvents();
    const Testing::sGeometry geometry = WindowGeometry(mWindow);
    EXPECT_EQ(geometry.X, 0);  // resizing does not move the window
    EXPECT_EQ(geometry.Y, 0);
    EXPECT_EQ(geometry.Width, fit.ClientWidth);
    EXPECT_EQ(geometry.Height, fit.ClientHeight);
  }
  ASSERT_EQ(WindowState().ViewportWidth, fit.ClientWidth);
  ASSERT_EQ(WindowState().ViewportHeight, fit.ClientHeight);

  Surface surface(800, 480);
  DrawPattern(surface);
  if (fit.ClientWidth != 800 || fit.ClientHeight != 480) {
    // Mesa's software renderer learns of a new window size at a swap: the
    // first frame after a resize is still drawn at the old size.
    ASSERT_TRUE(PresentSurface(&surface, 800, 480));
    SwapViewerBuffers();
  }
  ASSERT_TRUE(PresentSurface(&surface, 800, 480));
  SwapViewerBuffers();
  glFinish();

  // The X server shows the swapped picture a little after the swap.
  sImage shot;
  auto matches = [&] {
    shot = Screenshot(mWindow);
    if (shot.Width != fit.ClientWidth || shot.Height != fit.ClientHeight) {
      return false;
    }
    for (int y = 0; y < shot.Height; ++y) {
      for (int x = 0; x < shot.Width; ++x) {
        const bool inPicture =
            x >= fit.Left && x < fit.Left + 800 && y >= fit.Top && y < fit.Top + 480;
        const uint32_t expected =
            inPicture ? OnScreen(PatternColour(x - fit.Left, y - fit.Top)) : 0u;
        if (shot.At(x, y) != expected) {
          return false;
        }
      }
    }
    return true;
  };
  if (PumpUntil(matches, std::chrono::seconds(3))) {
    return;
  }
  ASSERT_EQ(shot.Width, fit.ClientWidth);
  ASSERT_EQ(shot.Height, fit.ClientHeight);
  int reported = 0;
  for (int y = 0; y < shot.Height && reported < 10; ++y) {
    for (int x = 0; x < shot.Width && reported < 10; ++x) {
      const bool inPicture =
          x >= fit.Left && x < fit.Left + 800 && y >= fit.Top && y < fit.Top + 480;
      const uint32_t expected = inPicture ? OnScreen(PatternColour(x - fit.Left, y - fit.Top)) : 0u;
      if (shot.At(x, y) != expected) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << shot.At(x, y)
                      << ", expected " << expected;
        ++reported;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, PresentTest,
                         ::testing::Values(sFit{800, 480, 0, 0},     // same aspect: fills
                                           sFit{1000, 480, 100, 0},  // wider client area
                                           sFit{800, 600, 0, 60}),   // taller client area
                         [](const ::testing::TestParamInfo<sFit>& info) {
                           return "Client" + std::to_string(info.param.ClientWidth) + "x" +
                                  std::to_string(info.param.ClientHeight);
                         });

TEST_F(WindowTest, PresentWithNothingToShowDrawsNothing) {
  Open(320, 200);
  Surface surface(64, 64);
  EXPECT_TRUE(PresentSurface(nullptr, 64, 64));
  EXPECT_EQ(WindowState().LastTexture, 0u);

  ASSERT_TRUE(PresentSurface(&surface, 64, 64));
  const unsigned shown = WindowState().LastTexture;
  EXPECT_NE(shown, 0u);

  // A texture wider than OpenGL takes cannot be uploaded: the last one that
  // was stays in use.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  Surface tooWide(2 * largest, 1);
  EXPECT_EQ(tooWide.Upload(), 0u);
  EXPECT_TRUE(PresentSurface(&tooWide, 2 * largest, 1));
  EXPECT_EQ(WindowState().LastTexture, shown);
}

TEST_F(WindowTest, SizeChangesSetTheViewportFromTheDrawableSize) {
  Open(800, 480);
  Xdotool("windowsize " + std::to_string(mWindow) + " 640 360");
  EXPECT_TRUE(PumpUntil(
      [] { return WindowState().ViewportWidth == 640 && WindowState().ViewportHeight == 360; }));
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 640);
  EXPECT_EQ(viewport[3], 360);

  // A height of 0 becomes 1.
  SetViewport(640, 0);
  EXPECT_EQ(WindowState().ViewportWidth, 640);
  EXPECT_EQ(WindowState().ViewportHeight, 1);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 640);
  EXPECT_EQ(viewport[3], 1);
}

TEST_F(WindowTest, KeysFillTheTableAtTheirVirtualKeyNumbers) {
  Open(800, 480);
  Focus();
  struct sKey {
    const char* Name;  // as xdotool names it
    int Code;
  };
  const sKey keys[] = {{"Escape", 27}, {"Left", 37}, {"Up", 38},  {"Right", 39}, {"Down", 40},
                       {"F1", 112},    {"F2", 113},  {"F3", 114}, {"F4", 115},   {"F5", 116},
                       {"a", 'A'},     {"z", 'Z'},   {"0", '0'},  {"9", '9'}};
  std::string names;
  for (const sKey& key : keys) {
    names += std::string(" ") + key.Name;
  }
  Xdotool("keydown" + names);
  auto allDown = [&] {
    for (const sKey& key : keys) {
      if (WindowState().KeyDown[key.Code] != 1) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(PumpUntil(allDown));
  int held = 0;
  for (int code = 0; code < 256; ++code) {
    held += WindowState().KeyDown[code];
  }
  EXPECT_EQ(held, static_cast<int>(std::size(keys)));  // nothing else

  Xdotool("keyup" + names);
  EXPECT_TRUE(PumpUntil([] {
    for (uint8_t down : WindowState().KeyDown) {
      if (down != 0) {
        return false;
      }
    }
    return true;
  }));
  for (const sKey& key : keys) {
    EXPECT_EQ(WindowState().KeyDown[key.Code], 0) << key.Name;
  }
}

TEST_F(WindowTest, AHeldKeyIsSetAgainAfterTheViewerClearsIt) {
  Open(800, 480);
  Focus();
  Xdotool("keydown F1");
  ASSERT_TRUE(PumpUntil([] { return WindowState().KeyDown[kKeyF1] == 1; }));
  WindowState().KeyDown[kKeyF1] = 0;  // as the viewer does when it acts on F1
  // The X server repeats the held key.
  EXPECT_TRUE(PumpUntil([] { return WindowState().KeyDown[kKeyF1] == 1; }));
  Xdotool("keyup F1");
  EXPECT_TRUE(PumpUntil([] { return WindowState().KeyDown[kKeyF1] == 0; }));
}

TEST_F(WindowTest, PointerMotionDoesNotUseUpTheOneEvent) {
  Open(800, 480);
  Focus();
  const std::string id = std::to_string(mWindow);
  Xdotool("mousemove --window " + id + " 100 100 mousemove --window " + id +
          " 200 150 mousemove --window " + id + " 300 200 keydown b");
  // Wait until SDL has the key, behind the motion, without handling anything.
  auto queued = [](uint32_t type) {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type) > 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!queued(SDL_KEYDOWN) && std::chrono::steady_clock::now() < deadline) {
    SDL_Delay(1);
  }
  ASSERT_TRUE(queued(SDL_KEYDOWN));
  ASSERT_TRUE(queued(SDL_MOUSEMOTION));

  EXPECT_EQ(HandleOneEvent(), eEvent::Handled);
  EXPECT_EQ(WindowState().KeyDown['B'], 1);
  EXPECT_FALSE(queued(SDL_MOUSEMOTION));
  Xdotool("keyup b");
}

TEST_F(WindowTest, UnmappingTheWindowMakesItInactiveAndMappingActive) {
  Open(800, 480);
  const std::string id = std::to_string(mWindow);
  Xdotool("windowunmap --sync " + id);
  EXPECT_TRUE(PumpUntil([] { return !WindowState().WindowActive; }));
  Xdotool("windowmap --sync " + id);
  EXPECT_TRUE(PumpUntil([] { return WindowState().WindowActive; }));
}

TEST_F(WindowTest, ClosingTheWindowOrPostingQuitAsksToQuit) {
  Open(800, 480);
  Testing::SendCloseRequest(mWindow);
  // The event pump itself must see the quit, so this waits by hand.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  eEvent event = eEvent::None;
  while ((event = HandleOneEvent()) != eEvent::Quit &&
         std::chrono::steady_clock::now() < deadline) {
    if (event == eEvent::None) {
      SDL_Delay(1);
    }
  }
  EXPECT_EQ(event, eEvent::Quit);
  DrainEvents();  // SDL's own quit for the last window closed

  PostQuit();
  EXPECT_EQ(HandleOneEvent(), eEvent::Quit);
}

}  // namespace
}  // namespace Viewer
