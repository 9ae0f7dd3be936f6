#include "DisplayLoss.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "PresentationWindow.h"

// Last: Xlib's macros (None, Bool, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace Viewer {
namespace {

DisplayLostHandler& LostHandler() {
  static DisplayLostHandler handler;
  return handler;
}

// Xlib's I/O error handler. Xlib calls exit() when it returns, and the call
// that found the loss cannot go on with a broken connection, so it never
// returns: the handler ends the process itself.
int OnDisplayConnectionLost(Display* display) {
  const char* name = display != nullptr ? DisplayString(display) : "";
  if (LostHandler()) {
    LostHandler()(name);
  }
  std::fprintf(stderr, "viewer: lost the connection to display %s\n", name);
  std::_Exit(kDisplayLostStatus);
}

}  // namespace

void SetDisplayLostHandler(DisplayLostHandler handler) {
  LostHandler() = std::move(handler);
}

void WatchDisplayConnection() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "x11") != 0) {
    return;
  }
  // SDL reaches the display through the system's libX11, whose handler is
  // one for the whole process; SDL sets none of its own.
  XSetIOErrorHandler(OnDisplayConnectionLost);
}

}  // namespace Viewer
