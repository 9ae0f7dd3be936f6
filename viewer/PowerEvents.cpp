#include "PowerEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#if VIEWER_HAVE_SYSTEMD
#include <systemd/sd-bus.h>
#endif

namespace Viewer {
namespace {

// One line for the user on standard error: why suspend and resume are not
// watched. Written in one call, so that lines of other threads stay apart.
__attribute__((format(printf, 1, 2))) void LogMessage(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "viewer: %s\n", text);
}

// An owned file descriptor, closed on reset or destruction.
class cUniqueFd {
 public:
  cUniqueFd() = default;
  explicit cUniqueFd(int fd) : mFd(fd) {}
  ~cUniqueFd() { Reset(); }
  cUniqueFd(cUniqueFd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
  cUniqueFd& operator=(cUniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      mFd = std::exchange(other.mFd, -1);
    }
    return *this;
  }
  cUniqueFd(const cUniqueFd&) = delete;
  cUniqueFd& operator=(const cUniqueFd&) = delete;

  void Reset() {
    if (mFd >= 0) {
      ::close(mFd);
      mFd = -1;
    }
  }
  int Get() const { return mFd; }
  bool Valid() const { return mFd >= 0; }

 private:
  int mFd = -1;
};

// Things the watcher tells the user once per process: a viewer that opens
// its window again, or a test suite, need not repeat them.
std::atomic<bool> gToldUnwatched{false};
#if VIEWER_HAVE_SYSTEMD
std::atomic<bool> gToldNoInhibitor{false};
#endif

// The watcher of the open window, for InjectPrepareForSleep.
std::mutex gActiveMutex;
cPowerEvents* gActive = nullptr;

#if VIEWER_HAVE_SYSTEMD
constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

struct sBusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct sSlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, sBusDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, sSlotDeleter>;

// Milliseconds from now until an absolute CLOCK_MONOTONIC time in
// microseconds as sd-bus gives it; -1 (wait without limit) for UINT64_MAX.
int PollTimeoutMs(uint64_t untilUs) {
  if (untilUs == UINT64_MAX) {
    return -1;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUs =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  if (untilUs <= nowUs) {
    return 0;
  }
  const uint64_t ms = (untilUs - nowUs + 999u) / 1000u;
  return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}
#endif

}  // namespace

struct cPowerEvents::sState {
  explicit sState(Deliver deliverSignal) : deliver(std::move(deliverSignal)) {}

  const Deliver deliver;

  std::mutex mutex;
  cUniqueFd held;              // the inhibitor held while the system is awake
  cUniqueFd sleeping;          // the inhibitor that waits for the Suspend handler
  bool takeInhibitor = false;  // the watcher is to ask logind for a new one
  bool stop = false;

  cUniqueFd wake;  // an eventfd that wakes the watcher's thread
  std::thread thread;

  void OnPrepareForSleep(bool systemSleeping);
  void ReleaseSleepingInhibitor();
  void Wake();

#if VIEWER_HAVE_SYSTEMD
  void Run();
  void AskForInhibitor(sd_bus* bus);
  static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int OnInhibitReply(sd_bus_message* message, void* userdata, sd_bus_error* error);
#endif
};

void cPowerEvents::sState::OnPrepareForSleep(bool systemSleeping) {
  if (systemSleeping) {
    {
      std::lock_guard lock(mutex);
      sleeping = std::move(held);
    }
    // Nobody will run the Suspend handler: let the system go at once.
    if (!deliver(true)) {
      ReleaseSleepingInhibitor();
    }
    return;
  }
  {
    std::lock_guard lock(mutex);
    // The system has slept already; a Suspend still on its way must not
    // hold up the next sleep.
    sleeping.Reset();
    takeInhibitor = true;
  }
  Wake();
  deliver(false);
}

void cPowerEvents::sState::ReleaseSleepingInhibitor() {
  std::lock_guard lock(mutex);
  sleeping.Reset();
}

void cPowerEvents::sState::Wake() {
  if (wake.Valid()) {
    const uint64_t one = 1;
    // Only fails when the counter is already non-zero, which wakes it too.
    [[maybe_unused]] ssize_t written = ::write(wake.Get(), &one, sizeof(one));
  }
}

#if VIEWER_HAVE_SYSTEMD
void cPowerEvents::sState::Run() {
  sd_bus* rawBus = nullptr;
  int result = sd_bus_open_system(&rawBus);
  BusPtr bus(rawBus);
  if (result < 0) {
    if (!gToldUnwatched.exchange(true)) {
      LogMessage("no system bus (%s); system suspend and resume are not watched",
                 std::strerror(-result));
    }
    return;
  }
  sd_bus_slot* rawMatch = nullptr;
  // Asked for before the first inhibitor, so that no signal about a sleep
  // that the inhibitor delays can be missed; without waiting for the answer,
  // so that a bus that does not answer never holds up the window's
  // shutdown (a refused match closes the connection, which ends the loop).
  result =
      sd_bus_match_signal_async(bus.get(), &rawMatch, kLogindService, kLogindPath, kLogindManager,
                                "PrepareForSleep", &sState::OnSignal, nullptr, this);
  SlotPtr match(rawMatch);
  if (result < 0) {
    if (!gToldUnwatched.exchange(true)) {
      LogMessage(
          "cannot watch logind's sleep signal (%s); system suspend and resume "
          "are not watched",
          std::strerror(-result));
    }
    return;
  }
  {
    std::lock_guard lock(mutex);
    takeInhibitor = true;
  }

  for (;;) {
    bool take = false;
    {
      std::lock_guard lock(mutex);
      if (stop) {
        return;
      }
      take = std::exchange(takeInhibitor, false);
    }
    if (take) {
      AskForInhibitor(bus.get());
    }
    result = sd_bus_process(bus.get(), nullptr);
    if (result < 0) {
      LogMessage(
          "lost the system bus (%s); system suspend and resume are no longer "
          "watched",
          std::strerror(-result));
      return;
    }
    if (result > 0) {
      continue;  // more may be queued
    }
    uint64_t untilUs = UINT64_MAX;
    if (sd_bus_get_timeout(bus.get(), &untilUs) < 0) {
      untilUs = UINT64_MAX;
    }
    pollfd fds[2] = {};
    fds[0].fd = sd_bus_get_fd(bus.get());
    fds[0].events = static_cast<short>(sd_bus_get_events(bus.get()));
    fds[1].fd = wake.Get();
    fds[1].events = POLLIN;
    if (::poll(fds, 2, PollTimeoutMs(untilUs)) < 0 && errno != EINTR) {
      LogMessage("waiting on the system bus failed (%s)", std::strerror(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t got = ::read(wake.Get(), &count, sizeof(count));
    }
  }
}

void cPowerEvents::sState::AskForInhibitor(sd_bus* bus) {
  // Asked without waiting for the answer, like the match. The call's slot
  // belongs to the bus.
  const int result =
      sd_bus_call_method_async(bus, nullptr, kLogindService, kLogindPath, kLogindManager, "Inhibit",
                               &sState::OnInhibitReply, this, "ssss", "sleep", "Camera viewer",
                               "Stops the cameras before the system sleeps", "delay");
  if (result < 0 && !gToldNoInhibitor.exchange(true)) {
    LogMessage("cannot ask logind for a sleep inhibitor (%s)", std::strerror(-result));
  }
}

int cPowerEvents::sState::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  int systemSleeping = 0;
  if (sd_bus_message_read(message, "b", &systemSleeping) < 0) {
    return 0;  // not the signal's shape: ignore it
  }
  static_cast<sState*>(userdata)->OnPrepareForSleep(systemSleeping != 0);
  return 0;
}

int cPowerEvents::sState::OnInhibitReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* state = static_cast<sState*>(userdata);
  if (sd_bus_message_is_method_error(message, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    if (!gToldNoInhibitor.exchange(true)) {
      LogMessage(
          "logind gave no sleep inhibitor (%s); the system may sleep before the "
          "cameras have stopped",
          error && error->message ? error->message : (error ? error->name : "?"));
    }
    return 0;
  }
  int fd = -1;
  if (sd_bus_message_read(message, "h", &fd) < 0) {
    return 0;
  }
  // The descriptor belongs to the message: keep a copy of our own.
  cUniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!own.Valid()) {
    LogMessage("cannot keep the sleep inhibitor (%s)", std::strerror(errno));
    return 0;
  }
  std::lock_guard lock(state->mutex);
  state->held = std::move(own);
  return 0;
}
#endif

cPowerEvents::cPowerEvents(Deliver deliver) : mState(std::make_unique<sState>(std::move(deliver))) {
#if VIEWER_HAVE_SYSTEMD
  mState->wake = cUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (mState->wake.Valid()) {
    mState->thread = std::thread([state = mState.get()] { state->Run(); });
  } else if (!gToldUnwatched.exchange(true)) {
    LogMessage("no eventfd (%s); system suspend and resume are not watched", std::strerror(errno));
  }
#else
  if (!gToldUnwatched.exchange(true)) {
    LogMessage("built without systemd; system suspend and resume are not watched");
  }
#endif
  std::lock_guard lock(gActiveMutex);
  gActive = this;
}

cPowerEvents::~cPowerEvents() {
  {
    std::lock_guard lock(gActiveMutex);
    if (gActive == this) {
      gActive = nullptr;
    }
  }
  {
    std::lock_guard lock(mState->mutex);
    mState->stop = true;
  }
  mState->Wake();
  if (mState->thread.joinable()) {
    mState->thread.join();
  }
}

void cPowerEvents::SuspendHandled() {
  mState->ReleaseSleepingInhibitor();
}

void cPowerEvents::InjectPrepareForSleep(bool sleeping) {
  mState->OnPrepareForSleep(sleeping);
}

bool InjectPrepareForSleep(bool sleeping) {
  std::lock_guard lock(gActiveMutex);
  if (gActive == nullptr) {
    return false;
  }
  gActive->InjectPrepareForSleep(sleeping);
  return true;
}

}  // namespace Viewer
