#pragma once

// What the window tests need of the X display they run on: the X tools that
// a person would use (xdotool, xwd), a close request as a window manager
// sends it, and pumping the window's events until something has happened.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Viewer::Testing {

// An environment variable set (or, with nullptr, removed) for a while and
// put back afterwards.
class cScopedEnv {
 public:
  cScopedEnv(const char* name, const char* value);
  ~cScopedEnv();
  cScopedEnv(const cScopedEnv&) = delete;
  cScopedEnv& operator=(const cScopedEnv&) = delete;

 private:
  std::string mName;
  std::optional<std::string> mOld;
};

// The environment for a viewer started as a child process: this process's
// own, with leak detection turned off in the child's sanitizer options (the
// options already set are kept). Leaks inside the OpenGL driver, which the
// child unloads at exit, are not the viewer's; the library's own are checked
// by its tests. Environment entries are looked up first match first, so the
// setting replaces the inherited entry instead of following it.
class cChildEnvironment {
 public:
  cChildEnvironment();
  cChildEnvironment(const cChildEnvironment&) = delete;
  cChildEnvironment& operator=(const cChildEnvironment&) = delete;
  // Null-terminated, for posix_spawn and exec.
  char* const* Get() const { return mPointers.data(); }

 private:
  std::vector<std::string> mVariables;
  std::vector<char*> mPointers;
};

// A program run as a child process (searched on PATH) with the environment
// above, killed if a test leaves it running. SIGINT and SIGTERM take their
// default actions in it, as in a program started from a terminal, whatever
// this process ignores. Its standard error goes to errorPath when given.
class cChildProcess {
 public:
  explicit cChildProcess(std::vector<std::string> arguments, const std::string& errorPath = "");
  ~cChildProcess();
  cChildProcess(const cChildProcess&) = delete;
  cChildProcess& operator=(const cChildProcess&) = delete;
  bool Started() const { return mPid > 0; }
  // The exit status once the process has ended within the limit (128 plus
  // the signal for a killed one); -1 if it still runs.
  int WaitForExit(std::chrono::milliseconds limit);
  // Sends the process a signal; false when it has ended.
  bool Signal(int signal) const;

 private:
  int mPid = -1;
};

// The first window titled exactly like the viewer's, once it appears within
// the limit; 0 if none does.
unsigned long WaitForWindow(const std::string& title,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

// The standard output of a shell command and its exit status.
struct sCommandResult {
  int Status = -1;
  std::string Output;
};
sCommandResult RunCommand(const std::string& command);

// The X windows whose name matches a regular expression (xdotool search).
std::vector<unsigned long> FindWindows(const std::string& nameRegex);

// What the screen shows in one window's area (nothing may cover it): 0xRRGGBB
// per pixel, rows top to bottom.
struct sImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};
// Empty (0 x 0) when the window could not be captured.
sImage Screenshot(unsigned long window);
// The part of the window that lies on the screen (a window larger than the
// screen is cut to it); empty when nothing of it can be captured.
sImage VisibleScreenshot(unsigned long window);

// The window's position and size as the X server has them.
struct sGeometry {
  int X = -1;
  int Y = -1;
  int Width = 0;
  int Height = 0;
};
sGeometry WindowGeometry(unsigned long window);

// Asks the window to close the way a window manager's close button does
// (WM_DELETE_WINDOW).
void SendCloseRequest(unsigned long window);

// Keeps the OpenGL driver that the open window loaded in memory for the rest
// of the process. Mesa's driver holds caches in its own globals; once it is
// unloaded at a display's close, LeakSanitizer takes them for leaks. Call it
// while a window is open.
void KeepGlDriverLoaded();

// Handles the window's events until done() holds; false when it still does
// not hold after the limit.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
// Handles events until none is pending.
void DrainEvents();

// Holds a key down in the window until done() holds or the limit passes,
// then lets it go; whether done() held. The viewer reads keys only on the
// passes that draw a frame, so a short tap could come and go unseen.
bool HoldKeyUntil(unsigned long window, const std::string& key, const std::function<bool()>& done,
                  std::chrono::milliseconds limit);

// An X server (Xvfb) of the test's own, on a display number it picks, so
// that a test can end it under a program; stopped at the end.
class cXServer {
 public:
  cXServer();
  ~cXServer();
  cXServer(const cXServer&) = delete;
  cXServer& operator=(const cXServer&) = delete;
  // Empty when the server did not start.
  const std::string& Display() const { return mDisplay; }
  // Kills the server at once, as when it crashes or its machine goes.
  void Kill();

 private:
  int mPid = -1;
  std::string mDisplay;
};

// The whole text of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A file name for a child process to write, removed at the end.
class cTempPath {
 public:
  cTempPath();
  ~cTempPath();
  cTempPath(const cTempPath&) = delete;
  cTempPath& operator=(const cTempPath&) = delete;
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

}  // namespace Viewer::Testing
