/*
 * Test helpers that run the viewer as a separate process on an X display and observe it from
 * outside. cChildProcess spawns programs with the environment cChildEnvironment builds and reaps
 * them, and cXServer starts its own Xvfb and reads the display name from a pipe. RunCommand runs
 * xdotool to find windows, move the pointer into them and press keys. Pixels come from a dump of
 * the whole root window through xwd and xwdtopnm, parsed as binary PPM and cropped to the geometry
 * xdotool reports. cScopedEnv and cTempPath undo their change to the environment, or remove their
 * file, when they go out of scope.
 */
#include "WindowTestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "PresentationWindow.h"
#include "support/Eventually.h"

namespace Viewer::Testing {

// Any earlier value is saved before it is overwritten, so the destructor can tell a variable to
// restore from one that was unset. A null value unsets the variable for the scope.
cScopedEnv::cScopedEnv(const char* name, const char* value) : mName(name) {
  if (const char* old = std::getenv(name)) {
    mOld = old;
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

// Puts the saved value back, or removes the variable if it did not exist when the object was made.
cScopedEnv::~cScopedEnv() {
  if (mOld) {
    ::setenv(mName.c_str(), mOld->c_str(), 1);
  } else {
    ::unsetenv(mName.c_str());
  }
}

// Copies the current environment with leak detection turned off in ASAN_OPTIONS. An existing
// setting gets ":detect_leaks=0" appended, so ASAN_OPTIONS=halt_on_error=1 becomes
// ASAN_OPTIONS=halt_on_error=1:detect_leaks=0. A bare ASAN_OPTIONS= gets no colon, and a missing
// variable is added.
cChildEnvironment::cChildEnvironment() {
  static constexpr std::string_view kAsanOptions = "ASAN_OPTIONS=";
  bool replaced = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    if (variable.rfind(kAsanOptions, 0) == 0) {
      if (replaced) {
        continue;  // only the first entry counts; drop repeats
      }
      const bool empty = variable.size() == kAsanOptions.size();
      variable += empty ? "detect_leaks=0" : ":detect_leaks=0";
      replaced = true;
    }
    mVariables.push_back(std::move(variable));
  }
  if (!replaced) {
    mVariables.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  }
  // Pointers are taken only after every string is stored, because an earlier push_back could
  // reallocate mVariables and move the strings' characters.
  for (std::string& variable : mVariables) {
    mPointers.push_back(variable.data());
  }
  // The list must end with a null pointer for posix_spawn.
  mPointers.push_back(nullptr);
}

cChildProcess::cChildProcess(std::vector<std::string> arguments, const std::string& errorPath) {
  const cChildEnvironment environment;
  std::vector<char*> pointers;
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_init(&actions);
  // SIGINT and SIGTERM are reset to their default action in the child, so the child still ends on
  // them even if the test process ignores them.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // With an error path, the child's standard error goes to that file, created or truncated,
  // readable and writable by the owner only.
  if (!errorPath.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  // posix_spawnp looks up the first argument on PATH. mPid is set only when the spawn succeeds,
  // and an empty argument list spawns nothing.
  if (!arguments.empty() && ::posix_spawnp(&pid, pointers[0], &actions, &attributes,
                                           pointers.data(), environment.Get()) == 0) {
    mPid = pid;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
}

bool cChildProcess::Signal(int signal) const {
  return mPid > 0 && ::kill(mPid, signal) == 0;
}

// A child that is still held is killed and reaped so no zombie is left. WaitForExit sets mPid to
// -1 once it has reaped the child, so an exited child is skipped here.
cChildProcess::~cChildProcess() {
  if (mPid > 0) {
    ::kill(mPid, SIGKILL);
    ::waitpid(mPid, nullptr, 0);
  }
}

// Polls every 20 ms without blocking. It returns the exit code, or 128 plus the signal number if a
// signal ended the child (SIGKILL gives 137). It returns -1 when the limit passes or no child is
// held, so a second call after a reap also gives -1.
int cChildProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (mPid > 0 && std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// The title is anchored at both ends, so a longer name that contains it does not match. Returns
// the first match, or 0 if none appears within the limit.
unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::vector<unsigned long> windows = FindWindows("^" + title + "$");
    if (!windows.empty()) {
      return windows.front();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// Runs the command through the shell and collects all of its standard output. Status is the exit
// code, or -1 if the shell did not exit normally. If popen fails, the result is returned as it was
// constructed.
sCommandResult RunCommand(const std::string& command) {
  sCommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    result.Output.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// xdotool prints one window id per line. Reading stops at the first token that is not a number,
// and the pattern is single-quoted for the shell.
std::vector<unsigned long> FindWindows(const std::string& nameRegex) {
  std::vector<unsigned long> windows;
  const sCommandResult found = RunCommand("xdotool search --name '" + nameRegex + "' 2>/dev/null");
  std::istringstream lines(found.Output);
  unsigned long id = 0;
  while (lines >> id) {
    windows.push_back(id);
  }
  return windows;
}

namespace {

// Reads one header number of a binary PPM, skipping white space and comments.
bool ReadPpmNumber(const std::string& data, size_t& at, int& value) {
  // Skips white space and '#' comments. A comment runs up to its newline, which the white-space
  // branch then consumes.
  while (at < data.size()) {
    if (data[at] == '#') {
      while (at < data.size() && data[at] != '\n') {
        ++at;
      }
    } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
      ++at;
    } else {
      break;
    }
  }
  // Fails at the end of the data or on a non-digit such as a '-' sign.
  if (at >= data.size() || !std::isdigit(static_cast<unsigned char>(data[at]))) {
    return false;
  }
  value = 0;
  while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at]))) {
    value = value * 10 + (data[at] - '0');
    ++at;
  }
  return true;
}

}  // namespace

namespace {

sImage CaptureWindow(unsigned long window, bool clip);

}  // namespace

sImage Screenshot(unsigned long window) {
  return CaptureWindow(window, false);
}

sImage VisibleScreenshot(unsigned long window) {
  return CaptureWindow(window, true);
}

namespace {

sImage CaptureWindow(unsigned long window, bool clip) {
  // The screen itself in the window's area: the window's own capture goes
  // through the colormap of its visual, which xwdtopnm misreads for the
  // DirectColor visuals that SDL prefers for OpenGL.
  sGeometry area = WindowGeometry(window);
  // Dumps the whole root window and crops it afterwards. The window's position comes from the
  // WindowGeometry call just before.
  const sCommandResult shot = RunCommand("xwd -silent -root | xwdtopnm 2>/dev/null");
  const std::string& data = shot.Output;
  sImage image;
  // Parsing starts after the two-byte "P6" magic. Width, height and the maximum sample value
  // follow.
  size_t at = 2;
  int width = 0;
  int height = 0;
  int maximum = 0;
  // Any failure gives an empty image: a failed pipeline, another PPM kind, or a maximum other than
  // 255 (8-bit) or 65535 (16-bit).
  if (shot.Status != 0 || data.compare(0, 2, "P6") != 0 || !ReadPpmNumber(data, at, width) ||
      !ReadPpmNumber(data, at, height) || !ReadPpmNumber(data, at, maximum) ||
      (maximum != 255 && maximum != 65535)) {
    return image;
  }
  ++at;  // the one white-space byte before the samples
  // Clipping trims the area to the screen. For example, a window at X=-10 and 100 wide on an
  // 800-wide screen becomes X=0 and 90 wide, and an area wholly off screen gets a width or height
  // of 0.
  if (clip) {
    const int right = std::min(area.X + area.Width, width);
    const int bottom = std::min(area.Y + area.Height, height);
    area.X = std::max(area.X, 0);
    area.Y = std::max(area.Y, 0);
    area.Width = std::max(right - area.X, 0);
    area.Height = std::max(bottom - area.Y, 0);
  }
  // Through a colormap the samples are 16 bits, big-endian: v * 257 for the
  // 8-bit value v with SDL's linear ramp.
  const size_t sampleBytes = maximum == 255 ? 1 : 2;
  // 16-bit samples are scaled to 8 bits with rounding: 65535 gives (65535+128)/257 = 255, and
  // 32896 gives 33024/257 = 128.
  auto sample = [&](size_t offset) -> uint32_t {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + offset);
    return sampleBytes == 1 ? p[0] : ((uint32_t{p[0]} << 8 | p[1]) + 128) / 257;
  };
  // A truncated dump yields an empty image. So does an unclipped window that lies partly off
  // screen.
  if (data.size() < at + static_cast<size_t>(width) * height * 3 * sampleBytes || area.X < 0 ||
      area.Y < 0 || area.X + area.Width > width || area.Y + area.Height > height) {
    return image;
  }
  image.Width = area.Width;
  image.Height = area.Height;
  image.Pixels.resize(static_cast<size_t>(area.Width) * area.Height);
  for (int y = 0; y < area.Height; ++y) {
    for (int x = 0; x < area.Width; ++x) {
      // The dump is row-major with three samples per pixel, R then G then B. Each result pixel is
      // packed as 0xRRGGBB.
      const size_t offset =
          at + (static_cast<size_t>(area.Y + y) * width + area.X + x) * 3 * sampleBytes;
      image.Pixels[static_cast<size_t>(y) * area.Width + x] = sample(offset) << 16 |
                                                              sample(offset + sampleBytes) << 8 |
                                                              sample(offset + 2 * sampleBytes);
    }
  }
  return image;
}

}  // namespace

// Parses the KEY=VALUE lines of xdotool's shell output. Unknown keys are ignored, and fields that
// never appear keep sGeometry's initial values.
sGeometry WindowGeometry(unsigned long window) {
  sGeometry geometry;
  const sCommandResult shell =
      RunCommand("xdotool getwindowgeometry --shell " + std::to_string(window));
  std::istringstream lines(shell.Output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") {
      geometry.X = value;
    } else if (key == "Y") {
      geometry.Y = value;
    } else if (key == "WIDTH") {
      geometry.Width = value;
    } else if (key == "HEIGHT") {
      geometry.Height = value;
    }
  }
  return geometry;
}

// Walks the loaded shared objects. For each one whose name ends in "_dri.so", it takes an extra
// reference with RTLD_NOLOAD, which loads nothing new, and RTLD_NODELETE, so a later dlclose
// cannot unload that driver while the process runs.
void KeepGlDriverLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.ends_with("_dri.so")) {
          // One more reference that is never given back.
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        // Returning 0 continues the walk through every object.
        return 0;
      },
      nullptr);
}

// done is checked before each event, so a condition that already holds returns true at once. The
// loop sleeps 1 ms only when no event was waiting, and returns false only after the deadline
// passes with done still false.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (HandleOneEvent() == eEvent::None) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Handles events until HandleOneEvent reports that none is waiting.
void DrainEvents() {
  while (HandleOneEvent() != eEvent::None) {
  }
}

// Moves the pointer into the window before pressing, then holds the key until done holds or the
// limit passes. The key is released either way, and the result is Eventually's.
bool HoldKeyUntil(unsigned long window, const std::string& key, const std::function<bool()>& done,
                  std::chrono::milliseconds limit) {
  const std::string id = std::to_string(window);
  RunCommand("xdotool mousemove --window " + id + " 400 400");
  RunCommand("xdotool keydown --window " + id + " " + key);
  const bool held = CameraLibrary::Testing::Eventually(done, limit);
  RunCommand("xdotool keyup --window " + id + " " + key + " 2>/dev/null");
  return held;
}

cXServer::cXServer() {
  // Xvfb writes its display number to the pipe once it accepts connections.
  int pipes[2];
  // If no pipe can be made, no server is started.
  if (::pipe2(pipes, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipes[1], 3);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A single 800x600 screen at 24-bit depth, with no TCP listening.
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3",         "-screen",
                                        "0",    "800x600x24", "-nolisten", "tcp"};
  std::vector<char*> pointers;
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
    mPid = pid;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipes[1]);
  std::string number;
  pollfd ready{pipes[0], POLLIN, 0};
  char c = 0;
  // Reads the display number one byte at a time up to the newline, waiting at most 20 s for each
  // byte. A timeout, error or end of file stops the read with whatever digits have arrived.
  // Closing the parent's write end beforehand lets a dead Xvfb show up as end of file.
  while (mPid > 0 && ::poll(&ready, 1, 20000) == 1 && ::read(pipes[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  ::close(pipes[0]);
  if (!number.empty()) {
    // For example, "1\n" from Xvfb gives ":1".
    mDisplay = ":" + number;
  }
}

cXServer::~cXServer() {
  Kill();
}

// Can be called more than once: mPid is cleared after the kill and reap, so the destructor does
// nothing after an explicit Kill.
void cXServer::Kill() {
  if (mPid > 0) {
    ::kill(mPid, SIGKILL);
    ::waitpid(mPid, nullptr, 0);
    mPid = -1;
  }
}

// Returns the whole file as bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// mkstemp replaces XXXXXX to create a file with a unique name, and the descriptor is closed at
// once, leaving an empty file that others open by path. If creation fails, mPath stays empty,
// which callers check.
cTempPath::cTempPath() {
  char name[] = "/tmp/viewer-test.XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    close(fd);
    mPath = name;
  }
}

// Removes the file only if one was created.
cTempPath::~cTempPath() {
  if (!mPath.empty()) {
    unlink(mPath.c_str());
  }
}

}  // namespace Viewer::Testing
