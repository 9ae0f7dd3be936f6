// Which of the host's addresses discovery runs on.
#include "cameralibrary/transport/network/AdapterManager.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include "NetworkHarness.h"
#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {
namespace {

// Every record gets interface index 4; addresses and masks are parsed with MakeAddress and port 0.
sInterfaceAddress Record(const char* name, bool up, bool loopback, const char* address,
                         const char* mask, bool broadcast = true) {
  sInterfaceAddress record;
  record.Name = name;
  record.InterfaceIndex = 4;
  record.Up = up;
  record.Loopback = loopback;
  record.Broadcast = broadcast;
  record.Address = MakeAddress(address, 0).Address;
  record.Mask = MakeAddress(mask, 0).Address;
  return record;
}

// A record is used only if it is up, not loopback, has a nonzero non-loopback address, reports
// broadcast and has a mask of /30 or wider.
TEST(AdapterManagerTest, OnlyBroadcastCapableAddressesThatAreUpAndNotLocalAreUsed) {
  struct sCase {
    sInterfaceAddress Record;
    bool Used;
  };
  const sCase cases[] = {
      {Record("lo", true, true, "127.0.0.1", "255.0.0.0"), false},
      {Record("down0", false, false, "10.9.9.5", "255.255.255.0"), false},
      {Record("odd0", true, false, "127.0.0.1", "255.0.0.0"), false},
      {Record("none0", true, false, "0.0.0.0", "0.0.0.0"), false},
      {Record("eth0", true, false, "10.1.2.5", "255.255.255.0"), true},
      {Record("eth1", true, false, "172.16.3.9", "255.255.0.0"), true},
      // A /30 leaves room for one device.
      {Record("eth2", true, false, "192.168.8.1", "255.255.255.252"), true},
      // Point-to-point and container addresses: no room, or no broadcast.
      {Record("ptp0", true, false, "192.168.7.1", "255.255.255.255"), false},
      {Record("ptp1", true, false, "192.168.7.3", "255.255.255.254"), false},
      {Record("tun0", true, false, "10.8.0.2", "255.255.255.0", false), false},
  };
  std::vector<sInterfaceAddress> records;
  for (const sCase& c : cases) {
    records.push_back(c.Record);
  }
  // SelectAdapters keeps the input order, so the used names are compared in order with the
  // expected list.
  const auto adapters = cAdapterManager::SelectAdapters(records);
  std::vector<std::string> used;
  for (const sAdapterInfo& adapter : adapters) {
    used.push_back(adapter.InterfaceName);
  }
  std::vector<std::string> expected;
  for (const sCase& c : cases) {
    if (c.Used) {
      expected.push_back(c.Record.Name);
    }
  }
  ASSERT_EQ(used, expected);
  // The broadcast address comes from the mask, whatever the system reports.
  EXPECT_EQ(adapters[0].AddressText, "10.1.2.5");
  EXPECT_EQ(adapters[0].MaskText, "255.255.255.0");
  EXPECT_EQ(AddressText(adapters[0].Broadcast), "10.1.2.255");
  EXPECT_EQ(adapters[0].InterfaceIndex, 4u);
  EXPECT_EQ(AddressText(adapters[1].Broadcast), "172.16.255.255");
  EXPECT_EQ(AddressText(adapters[2].Broadcast), "192.168.8.3");
}

// Adapters come from the namespace the calling thread is in, so RunInNamespace decides which
// interfaces are seen.
TEST(AdapterManagerTest, ListsTheAdaptersOfTheCallersNamespace) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "network namespaces need root";
  }
  Testing::cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  // A labelled second address on h0, and an address on an interface that is down.
  ASSERT_TRUE(network.IpInHost({"addr", "add", "10.1.9.5/24", "dev", "h0", "label", "h0:1"}));
  ASSERT_TRUE(network.IpInHost({"link", "add", "x0", "type", "veth", "peer", "name", "x1"}));
  // x0 is never set up, so its address sits on an interface that is down.
  ASSERT_TRUE(network.IpInHost({"addr", "add", "10.1.8.5/24", "dev", "x0"}));

  Testing::RunInNamespace(network.HostNamespace(), [] {
    const auto adapters = cAdapterManager::ListAdapters();
    // Both of h0's addresses are listed, and x0's address is not.
    ASSERT_EQ(adapters.size(), 2u);
    const uint32_t index = if_nametoindex("h0");
    for (const sAdapterInfo& adapter : adapters) {
      EXPECT_EQ(adapter.InterfaceName, "h0");
      EXPECT_EQ(adapter.InterfaceIndex, index);
    }
    EXPECT_EQ(adapters[0].AddressText, "10.1.2.5");
    // The kernel was given no broadcast address: it is computed.
    EXPECT_EQ(AddressText(adapters[0].Broadcast), "10.1.2.255");
    EXPECT_EQ(adapters[1].AddressText, "10.1.9.5");
    // InterfaceIndexOf finds the labelled address on h0, and returns 0 for the address on the
    // interface that is down.
    EXPECT_EQ(cAdapterManager::InterfaceIndexOf("10.1.9.5"), index);
    EXPECT_EQ(cAdapterManager::InterfaceIndexOf("10.1.8.5"), 0u);
  });
}

}  // namespace
}  // namespace CameraLibrary
