// Discovery on a network that changes under it: an adapter that goes away
// and comes back on a new interface with the same address.
#include <gtest/gtest.h>

#include <memory>

#include "NetworkHarness.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/network/PortAuthority.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatorProcess;
using Testing::cNamespaceScope;
using Testing::cTestNetwork;
using Testing::Eventually;

constexpr char kSerial[] = "REPLUGGED";

class EthernetAdapterChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    cPortAuthority::Destroy();
  }

  std::shared_ptr<Camera> Find(CameraManager& manager, bool initialized) {
    for (const auto& camera : manager.Cameras()) {
      if (camera->SerialText() == kSerial && (!initialized || camera->IsInitialized())) {
        return camera;
      }
    }
    return nullptr;
  }
};

TEST_F(EthernetAdapterChangeTest, AnAdapterThatComesBackFindsItsCameraAgain) {
  // Two adapters give a bridge on the device side, which outlives the host
  // interfaces joined to it; the second one goes at once, leaving h0.
  cTestNetwork network(2);
  ASSERT_TRUE(network.Ready()) << network.Error();
  ASSERT_TRUE(network.IpInHost({"link", "del", cTestNetwork::HostInterface(1)})) << network.Error();
  cEmulatorProcess emulator(network, {"--device", std::string("revision=11,serial=") + kSerial});
  ASSERT_TRUE(emulator.Ready());

  std::unique_ptr<cInputManagerEthernet> transport;
  std::unique_ptr<CameraManager> manager;
  {
    cNamespaceScope scope(network.HostNamespace());
    ASSERT_TRUE(scope.Entered());
    transport = std::make_unique<cInputManagerEthernet>();
    manager = std::make_unique<CameraManager>(cCameraLibraryStartupSettings(),
                                              std::vector<cInputManager*>{transport.get()},
                                              BuiltInRevisionFactory());
    manager->Start();
  }
  ASSERT_TRUE(Eventually([&] { return Find(*manager, true) != nullptr; }, 30s))
      << "the camera did not come up";
  const std::shared_ptr<Camera> first = Find(*manager, true);

  // The adapter is unplugged: deleting h0 deletes its peer d0 too.
  const std::string host = cTestNetwork::HostInterface(0);
  ASSERT_TRUE(network.IpInHost({"link", "del", host})) << network.Error();
  ASSERT_TRUE(Eventually([&] { return Find(*manager, false) == nullptr; }, 8s))
      << "the camera of the lost adapter is still there";
  EXPECT_TRUE(first->IsDisconnected());
  EXPECT_TRUE(transport->AdapterAddresses().empty());

  // Plugged in again: a new interface with the same address.
  ASSERT_TRUE(
      network.IpInHost({"link", "add", host, "type", "veth", "peer", "name", "d0", "netns",
                        network.DeviceNamespace()}) &&
      network.IpInHost({"addr", "add", cTestNetwork::HostAddress(0) + "/24", "dev", host}) &&
      network.IpInHost({"link", "set", host, "up"}) &&
      network.IpInDevice({"link", "set", "d0", "master", "br0"}) &&
      network.IpInDevice({"link", "set", "d0", "up"}))
      << network.Error();
  std::shared_ptr<Camera> again;
  ASSERT_TRUE(Eventually([&] { return (again = Find(*manager, true)) != nullptr; }, 30s))
      << "the camera did not come back";
  EXPECT_NE(again, first);
  EXPECT_EQ(transport->AdapterAddresses(), std::vector<std::string>{cTestNetwork::HostAddress(0)});
  // The lost camera's input was given back: only the new one is listed.
  EXPECT_TRUE(Eventually([&] { return transport->InputCount() == 1; }, 5s))
      << transport->InputCount();
  manager->Shutdown();
}

}  // namespace
}  // namespace CameraLibrary
