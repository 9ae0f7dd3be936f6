#pragma once

// The window's watch on its display connection (see SetDisplayLostHandler).

namespace Viewer {

// Once SDL's video is up: when the display is X, the connection's loss goes
// to the display-lost handler instead of Xlib's default, which would end the
// process with exit() from inside whatever call found the loss.
void WatchDisplayConnection();

}  // namespace Viewer
