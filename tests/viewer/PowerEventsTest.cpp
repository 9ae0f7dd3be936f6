// System suspend and resume through the window: a PrepareForSleep signal is
// handed from the watcher's thread to the GUI thread, where handling events
// runs Suspend and then lets the system sleep, and Resume. Once with signals
// injected as if from the bus, once over a private D-Bus daemon with a
// stand-in for logind that hands out real inhibitor descriptors.
#include "PowerEvents.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PresentationWindow.h"
#include "WindowTestSupport.h"

#if VIEWER_HAVE_SYSTEMD
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;
#endif

namespace Viewer {
namespace {

using Testing::cScopedEnv;
using Testing::DrainEvents;
using Testing::PumpUntil;

struct sCall {
  std::string Name;
  std::thread::id Thread;
};

// Records the power handlers' calls; the window is closed after each test,
// before the system bus address is put back.
class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxHandler([](const char* title, const char* text, eMessageIcon) {
      ADD_FAILURE() << title << ": " << text;
    });
    SetPowerHandlers({[this] { Record("Suspend"); }, [this] { Record("Resume"); }});
  }
  void TearDown() override {
    CloseViewerWindow();
    mSystemBus.reset();
    SetPowerHandlers({});
    SetMessageBoxHandler({});
  }

  void Record(const char* name) {
    if (mDuringSuspend && std::string(name) == "Suspend") {
      mDuringSuspend();
    }
    mCalls.push_back({name, std::this_thread::get_id()});
  }

  void Open(const std::string& systemBusAddress) {
    mSystemBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", systemBusAddress.c_str());
    ASSERT_TRUE(OpenViewerWindow("Power Events Test", 320, 200, 32));
    Testing::KeepGlDriverLoaded();
    DrainEvents();
  }

  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const sCall& call : mCalls) {
      names.push_back(call.Name);
    }
    return names;
  }

  std::vector<sCall> mCalls;
  std::function<void()> mDuringSuspend;
  std::optional<cScopedEnv> mSystemBus;
};

TEST_F(PowerTest, InjectedSignalsRunSuspendThenResumeOnTheGuiThread) {
  EXPECT_FALSE(InjectPrepareForSleep(true));  // no window, no watcher

  // No system bus here: the watcher says so and goes on.
  Open("unix:path=/nonexistent/system_bus_socket");
  // The signal arrives on another thread, as from the bus.
  bool handedOver = false;
  std::thread bus([&] { handedOver = InjectPrepareForSleep(true); });
  bus.join();
  ASSERT_TRUE(handedOver);
  EXPECT_TRUE(mCalls.empty());  // it waits for the GUI thread's event handling
  EXPECT_TRUE(PumpUntil([&] { return mCalls.size() == 1; }));

  ASSERT_TRUE(InjectPrepareForSleep(false));
  EXPECT_TRUE(PumpUntil([&] { return mCalls.size() == 2; }));
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"Suspend", "Resume"}));
  for (const sCall& call : mCalls) {
    EXPECT_EQ(call.Thread, std::this_thread::get_id()) << call.Name;
  }

  CloseViewerWindow();
  EXPECT_FALSE(InjectPrepareForSleep(true));  // the watcher has stopped
}

#if VIEWER_HAVE_SYSTEMD

// A file descriptor owned by the test.
class cFd {
 public:
  explicit cFd(int fd = -1) : mFd(fd) {}
  ~cFd() {
    if (mFd >= 0) {
      ::close(mFd);
    }
  }
  cFd(cFd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
  cFd& operator=(cFd&&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

// A private D-Bus daemon on a socket in a temporary folder, stopped when
// this goes.
class cBusDaemon {
 public:
  cBusDaemon() {
    char folder[] = "/tmp/powerbus.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      return;
    }
    mFolder = folder;
    const std::string config = mFolder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/"
                             "busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <listen>unix:dir="
                          << mFolder
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    cFd readEnd(out[0]);
    cFd writeEnd(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    // Its complaints about limits it may not raise here are of no interest.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string configArgument = "--config-file=" + config;
    const char* argv[] = {"dbus-daemon", configArgument.c_str(), "--nofork",
                          "--nopidfile", "--print-address",      nullptr};
    const int spawned = posix_spawnp(&mPid, "dbus-daemon", &actions, nullptr,
                                     const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      mPid = -1;
      return;
    }
    // The daemon prints its address once it listens.
    pollfd ready{readEnd.Get(), POLLIN, 0};
    char line[1024];
    if (::poll(&ready, 1, 10000) == 1) {
      const ssize_t got = ::read(readEnd.Get(), line, sizeof(line) - 1);
      if (got > 0) {
        mAddress.assign(line, static_cast<size_t>(got));
        mAddress.erase(mAddress.find_last_not_of('\n') + 1);
      }
    }
  }
  ~cBusDaemon() {
    if (mPid > 0) {
      ::kill(mPid, SIGTERM);
      ::waitpid(mPid, nullptr, 0);
    }
    if (!mFolder.empty()) {
      std::remove((mFolder + "/bus.conf").c_str());
      ::rmdir(mFolder.c_str());
    }
  }
  cBusDaemon(const cBusDaemon&) = delete;
  cBusDaemon& operator=(const cBusDaemon&) = delete;

  const std::string& Address() const { return mAddress; }

 private:
  std::string mFolder;
  pid_t mPid = -1;
  std::string mAddress;
};

// logind's part of the conversation: it owns logind's name, hands out
// sleep inhibitors as the write ends of pipes (a read end reports when the
// watcher has let go of its inhibitor) and sends PrepareForSleep. It runs on
// the test's thread, between the window's event handling.
class cFakeLogind {
 public:
  struct sInhibitor {
    std::string What;
    std::string Mode;
    cFd ReadEnd;
    bool Released() const {
      pollfd end{ReadEnd.Get(), POLLIN, 0};
      return ::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0;
    }
    // The last copy may still be on its way through the daemon.
    bool WaitReleased() const {
      pollfd end{ReadEnd.Get(), POLLIN, 0};
      return ::poll(&end, 1, 5000) == 1 && (end.revents & POLLHUP) != 0;
    }
  };

  explicit cFakeLogind(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
      return;
    }
    mBus = bus;
    if (sd_bus_set_address(mBus, address.c_str()) < 0 || sd_bus_set_bus_client(mBus, 1) < 0 ||
        sd_bus_start(mBus) < 0 || sd_bus_request_name(mBus, "org.freedesktop.login1", 0) < 0 ||
        sd_bus_add_object_vtable(mBus, &mObject, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kVtable, this) < 0) {
      return;
    }
    mReady = true;
  }
  ~cFakeLogind() {
    sd_bus_slot_unref(mObject);
    sd_bus_flush_close_unref(mBus);
  }
  cFakeLogind(const cFakeLogind&) = delete;
  cFakeLogind& operator=(const cFakeLogind&) = delete;

  bool Ready() const { return mReady; }

  void Process() {
    while (sd_bus_process(mBus, nullptr) > 0) {
    }
  }

  bool SendPrepareForSleep(bool sleeping) {
    return sd_bus_emit_signal(mBus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "PrepareForSleep", "b", sleeping ? 1 : 0) >= 0 &&
           sd_bus_flush(mBus) >= 0;
  }

  // Handles both sides, the bus and the window, until done() holds.
  bool PumpUntil(const std::function<bool()>& done) {
    return Testing::PumpUntil([&] {
      Process();
      return done();
    });
  }

  std::vector<sInhibitor> Inhibitors;

 private:
  static int OnInhibit(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* self = static_cast<cFakeLogind*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    int result = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (result < 0) {
      return result;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return -errno;
    }
    cFd writeEnd(ends[1]);
    self->Inhibitors.push_back({what, mode, cFd(ends[0])});
    // The reply carries a copy; ours closes when this returns.
    return sd_bus_reply_method_return(call, "h", writeEnd.Get());
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &cFakeLogind::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};

  sd_bus* mBus = nullptr;
  sd_bus_slot* mObject = nullptr;
  bool mReady = false;
};

TEST_F(PowerTest, LogindWaitsForSuspendToReturnAndGetsANewInhibitorAfterResume) {
  cBusDaemon daemon;
  ASSERT_FALSE(daemon.Address().empty()) << "dbus-daemon did not start";
  cFakeLogind logind(daemon.Address());
  ASSERT_TRUE(logind.Ready());

  Open(daemon.Address());
  // Awake: one sleep delay inhibitor held.
  ASSERT_TRUE(logind.PumpUntil([&] { return logind.Inhibitors.size() == 1; }));
  EXPECT_EQ(logind.Inhibitors[0].What, "sleep");
  EXPECT_EQ(logind.Inhibitors[0].Mode, "delay");
  EXPECT_FALSE(logind.Inhibitors[0].Released());

  // Going to sleep: Suspend runs on the GUI thread while the inhibitor still
  // holds the system, which may sleep once Suspend has returned.
  std::optional<bool> heldDuringSuspend;
  mDuringSuspend = [&] { heldDuringSuspend = !logind.Inhibitors[0].Released(); };
  ASSERT_TRUE(logind.SendPrepareForSleep(true));
  ASSERT_TRUE(logind.PumpUntil([&] { return mCalls.size() == 1; }));
  EXPECT_EQ(heldDuringSuspend, std::optional<bool>(true));
  EXPECT_TRUE(logind.Inhibitors[0].Released());

  // Awake again: Resume, and a new inhibitor for the next sleep.
  ASSERT_TRUE(logind.SendPrepareForSleep(false));
  ASSERT_TRUE(
      logind.PumpUntil([&] { return mCalls.size() == 2 && logind.Inhibitors.size() == 2; }));
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"Suspend", "Resume"}));
  for (const sCall& call : mCalls) {
    EXPECT_EQ(call.Thread, std::this_thread::get_id()) << call.Name;
  }
  EXPECT_FALSE(logind.Inhibitors[1].Released());

  // Closing the window stops the watcher and lets the system sleep freely.
  CloseViewerWindow();
  EXPECT_TRUE(logind.Inhibitors[1].WaitReleased());
}

#endif

}  // namespace
}  // namespace Viewer
