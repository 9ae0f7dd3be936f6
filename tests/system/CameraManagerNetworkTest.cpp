// The camera manager over the real Ethernet transport, with emulated
// revision 11 cameras across network namespaces: its Shutdown leaves no
// transport behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace CameraLibrary
