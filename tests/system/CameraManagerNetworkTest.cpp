// The camera manager over the real Ethernet transport, with emulated
// revision 11 cameras across network namespaces: its Shutdown leaves no
// transport behind; a process that exits without it ends at once.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetworkHarness.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatorProcess;
using Testing::cNamespaceScope;
using Testing::cTestNetwork;
using Testing::Eventually;

constexpr int kObjectMode = 2;
// Bringing a camera up uploads its firmware and FPGA image.
constexpr auto kBringUpLimit = 30s;

// Threads of this process.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
  }
  return count;
}

// Whether a socket without SO_REUSEADDR can take the discovery port on every
// address of the calling thread's namespace: not while a discovery socket
// holds it.
bool DiscoveryPortFree() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(kDevicePort);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

TEST(CameraManagerNetworkTest, ShutdownEndsTheEthernetTransportAfterStreamingCameras) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(
      network, {"--device", "revision=11,serial=S100", "--device", "revision=11,serial=S200"});
  ASSERT_TRUE(emulator.Ready());
  // The library's threads start in the host namespace, as the test thread's.
  cNamespaceScope host(network.HostNamespace());
  ASSERT_TRUE(host.Entered());
  ASSERT_TRUE(DiscoveryPortFree());
  const size_t threadsBefore = ThreadCount();

  // As CameraManager::Instance makes it: over the transport singleton, which
  // the manager ends at its Shutdown.
  CameraManager manager(cCameraLibraryStartupSettings(), {&cInputManagerEthernet::Instance()},
                        BuiltInRevisionFactory());
  manager.DestroyAtShutdown([] { cInputManagerEthernet::Destroy(); });
  manager.Start();

  std::vector<std::shared_ptr<Camera>> cameras;
  ASSERT_TRUE(Eventually(
      [&] {
        cameras = manager.Cameras();
        return cameras.size() == 2 && cameras[0]->IsInitialized() && cameras[1]->IsInitialized();
      },
      kBringUpLimit))
      << cameras.size() << " cameras";
  for (const auto& camera : cameras) {
    camera->SetVideoType(kObjectMode);
    camera->QueueCommand(std::make_shared<cCommand_Start>());
  }
  EXPECT_FALSE(emulator.WaitForLine("streaming S100", 10s).empty());
  EXPECT_FALSE(emulator.WaitForLine("streaming S200", 10s).empty());
  EXPECT_FALSE(DiscoveryPortFree()) << "discovery runs";

  const auto begin = std::chrono::steady_clock::now();
  manager.Shutdown();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // A figure for the record; how long shutdown may take is not asserted.
  RecordProperty("shutdown_ms", std::to_string(static_cast<int>(seconds * 1000)));
  std::printf("shutdown of two streaming cameras: %.0f ms\n", seconds * 1000);

  EXPECT_EQ(cInputManagerEthernet::Existing(), nullptr);
  EXPECT_TRUE(DiscoveryPortFree()) << "the discovery sockets are closed";
  EXPECT_EQ(ThreadCount(), threadsBefore) << "no transport or camera thread is left";
  for (const auto& camera : cameras) {
    EXPECT_TRUE(camera->IsDisconnected());
    EXPECT_TRUE(camera->HasNoTransport());
  }
  // A later scan or resume finds no transport to use.
  manager.ScanDevices();
  manager.Resume();
  EXPECT_EQ(cInputManagerEthernet::Existing(), nullptr);
  EXPECT_TRUE(manager.Cameras().empty());
}

// Ends the process with exit() on the camera's command thread.
class cCommand_Exit final : public cCameraCommand {
 public:
  static constexpr int kStatus = 7;
  void Execute() override { std::exit(kStatus); }
};

// What the child process reports when it cannot get as far as the exit.
constexpr int kNoNamespace = 100;
constexpr int kNoCameras = 101;

// The child: waits for the name of the network's host namespace, makes the
// process-wide manager there, and once both cameras stream, has one of them
// call exit() on its command thread without any Shutdown. Never returns.
[[noreturn]] void ExitOnACommandThread(int go) {
  std::string space;
  char c = 0;
  while (read(go, &c, 1) == 1 && c != '\n') {
    space += c;
  }
  cNamespaceScope host(space);
  if (space.empty() || !host.Entered()) {
    _exit(kNoNamespace);
  }
  cCameraLibraryStartupSettings::Instance().UsbDeviceFilter = 0;
  CameraManager& manager = CameraManager::Instance();
  std::vector<std::shared_ptr<Camera>> cameras;
  if (!Eventually(
          [&] {
            cameras = manager.Cameras();
            return cameras.size() == 2 && cameras[0]->IsInitialized() &&
                   cameras[1]->IsInitialized();
          },
          kBringUpLimit)) {
    _exit(kNoCameras);
  }
  for (const auto& camera : cameras) {
    camera->SetVideoType(kObjectMode);
    camera->QueueCommand(std::make_shared<cCommand_Start>());
  }
  std::this_thread::sleep_for(500ms);
  cameras[0]->QueueCommand(std::make_shared<cCommand_Exit>());
  cameras.clear();
  // exit() runs the process's exit handlers on the command thread; with
  // the manager shut down from one of them, that thread would wait for a
  // camera shutdown that waits for the thread.
  while (true) {
    std::this_thread::sleep_for(1s);
  }
}

// The process-wide manager is not shut down by a static destructor: exit()
// called on a camera's command thread, with streaming cameras, ends the
// process at once instead of waiting for itself.
TEST(CameraManagerNetworkTest, ExitOnACameraThreadWithoutShutdownEndsAtOnce) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  // Forked while this process has one thread; the child waits for the
  // network, which the parent makes.
  int go[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    ExitOnACommandThread(go[0]);
  }
  close(go[0]);
  struct sReaper {
    pid_t Pid;
    ~sReaper() {
      if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
    }
  } reaper{child};

  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(
      network, {"--device", "revision=11,serial=S100", "--device", "revision=11,serial=S200"});
  ASSERT_TRUE(emulator.Ready());
  const std::string space = network.HostNamespace() + "\n";
  ASSERT_EQ(write(go[1], space.data(), space.size()), static_cast<ssize_t>(space.size()));
  close(go[1]);

  // Streaming, then the exit: the process must be gone soon after (a bound
  // on hanging, generous for the sanitizer builds).
  ASSERT_FALSE(emulator.WaitForLine("streaming S100", kBringUpLimit + 10s).empty());
  ASSERT_FALSE(emulator.WaitForLine("streaming S200", 10s).empty());
  int status = 0;
  ASSERT_TRUE(Eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 10s))
      << "the process still runs after exit() on a camera's thread";
  reaper.Pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), cCommand_Exit::kStatus);
}

}  // namespace
}  // namespace CameraLibrary
