// Discovery's two questions to the host's ARP table, over fixed tables and
// over the kernel's table of a network namespace.
#include "cameralibrary/transport/network/ARPManager.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>

#include "NetworkHarness.h"

namespace CameraLibrary {
namespace {

// The interface index the managers below are built for; rows on kInterface + 1 check that other
// interfaces are filtered out.
constexpr uint32_t kInterface = 3;

// ReadRows returns a copy of the fixed rows on every call, so each query sees the same table.
class cFixedARPTable : public cARPTableSource {
 public:
  explicit cFixedARPTable(std::vector<sARPRow> rows) : mRows(std::move(rows)) {}
  std::vector<sARPRow> ReadRows() override { return mRows; }

 private:
  std::vector<sARPRow> mRows;
};

// Builds a row for 10.0.third.fourth; a macTail of 0 leaves MACAddress as sARPRow
// default-constructs it, like an unresolved entry.
sARPRow Row(uint32_t interfaceIndex, int32_t type, uint8_t third, uint8_t fourth, uint8_t macTail) {
  sARPRow row;
  row.InterfaceIndex = interfaceIndex;
  row.Entry.Type = type;
  const uint8_t ip[4] = {10, 0, third, fourth};
  std::memcpy(row.Entry.IPAddress, ip, 4);
  if (macTail != 0) {
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, macTail};
    std::memcpy(row.Entry.MACAddress, mac, 6);
  }
  return row;
}

// Wraps the rows in a shared cFixedARPTable so each test can build a manager in one expression.
cARPManager Manager(std::vector<sARPRow> rows, uint32_t interfaceIndex = kInterface) {
  return cARPManager(interfaceIndex, std::make_shared<cFixedARPTable>(std::move(rows)));
}

TEST(ARPManagerTest, ReadTableKeepsRowsOfTheInterfaceWithKnownTypes) {
  cARPManager arp = Manager({
      Row(kInterface, kARPTypeInvalid, 1, 10, 0),
      Row(kInterface, 0, 1, 11, 0x11),  // not a type: the next row takes its place
      Row(kInterface, 5, 1, 12, 0x12),
      Row(kInterface + 1, kARPTypeDynamic, 1, 13, 0x13),  // another interface
      Row(kInterface, kARPTypeStatic, 1, 14, 0x14),
      Row(0, kARPTypeStatic, 1, 15, 0x15),
  });
  ARPEntry entries[4];
  // Presetting an unused slot shows whether ReadTable clears the entries past the last match.
  entries[2].Type = 99;
  // Only the invalid row (.10) and the static row (.14) are kept; types 0 and 5 are unknown, and
  // the rows on kInterface + 1 and interface 0 are filtered out.
  ASSERT_EQ(arp.ReadTable(entries, 4, kInterface), 2);
  EXPECT_EQ(entries[0].Type, kARPTypeInvalid);
  EXPECT_EQ(entries[0].IPAddress[3], 10);
  EXPECT_EQ(entries[1].Type, kARPTypeStatic);
  EXPECT_EQ(entries[1].IPAddress[3], 14);
  EXPECT_EQ(entries[2].Type, 0);  // zeroed
  // Interface 0 (adapter not found) matches only rows of interface 0.
  ASSERT_EQ(arp.ReadTable(entries, 4, 0), 1);
  EXPECT_EQ(entries[0].IPAddress[3], 15);
  // With room for one entry the count is capped at 1, even though two rows match.
  EXPECT_EQ(arp.ReadTable(entries, 1, kInterface), 1);
}

TEST(ARPManagerTest, FindAddressAnswersTheFirstRowOfTheMAC) {
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x39};
  const uint8_t zero[6] = {};
  cARPManager arp = Manager({
      Row(kInterface + 1, kARPTypeDynamic, 1, 50, 0x39),  // another interface
      Row(kInterface, kARPTypeDynamic, 2, 57, 0x39),
      Row(kInterface, kARPTypeStatic, 1, 58, 0x39),
      Row(kInterface, kARPTypeInvalid, 1, 60, 0),
  });
  EXPECT_EQ(arp.FindAddress(mac), (2 << 8) | 57);
  // An unresolved row's zero MAC names no device.
  EXPECT_EQ(arp.FindAddress(zero), 0);
  const uint8_t unknown[6] = {0x02, 0, 0, 0, 0, 0x77};
  // A MAC with no row gives 0, the same as the zero MAC.
  EXPECT_EQ(arp.FindAddress(unknown), 0);
}

// An address is free when its first row on the interface has no MAC, even if a later row for that
// address has one.
TEST(ARPManagerTest, AnAddressIsTakenOnlyWhenItsFirstRowHasAMAC) {
  cARPManager arp = Manager({
      Row(kInterface, kARPTypeInvalid, 1, 57, 0),
      Row(kInterface, kARPTypeDynamic, 1, 57, 0x57),
      Row(kInterface, kARPTypeDynamic, 1, 58, 0x58),
      Row(kInterface + 1, kARPTypeDynamic, 1, 59, 0x59),
  });
  // The first row for 1.57 is invalid and has no MAC, so the dynamic row after it does not count.
  EXPECT_TRUE(arp.IsAddressFree(1, 57));
  EXPECT_FALSE(arp.IsAddressFree(1, 58));
  // 1.59 is known only on kInterface + 1, so on this interface it is free.
  EXPECT_TRUE(arp.IsAddressFree(1, 59));
  EXPECT_TRUE(arp.IsAddressFree(2, 58));
}

// A manager built with no table source reports itself unavailable, finds no address and treats
// every address as free.
TEST(ARPManagerTest, WithoutATableNothingIsKnownAndEverythingIsFree) {
  cARPManager arp(kInterface, nullptr);
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x39};
  EXPECT_FALSE(arp.Available());
  EXPECT_EQ(arp.FindAddress(mac), 0);
  EXPECT_TRUE(arp.IsAddressFree(1, 57));
}

// Flags 0x6 map to static, 0x2 to dynamic and 0x0 to invalid; the header, the garbage line and the
// row with a malformed MAC are dropped, which leaves four rows.
TEST(ARPManagerTest, KernelTextRowsMapFlagsToTypes) {
  const std::string text =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.1.2.57        0x1         0x6         02:aa:bb:cc:dd:39     *        h0\n"
      "10.1.2.58        0x1         0x2         02:aa:bb:cc:dd:3a     *        h0\n"
      "10.1.2.59        0x1         0x0         00:00:00:00:00:00     *        h1\n"
      "10.1.2.60        0x1         0x0         02:aa:bb:cc:dd:3c     *        h0\n"
      "garbage line\n"
      "10.1.2.61        0x1         0x2         not-a-mac             *        h0\n";
  const auto rows = ParseKernelARPTable(
      text, [](const std::string& name) -> uint32_t { return name == "h0" ? 7 : 8; });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Entry.Type, kARPTypeStatic);
  EXPECT_EQ(rows[0].InterfaceIndex, 7u);
  EXPECT_EQ(rows[0].Entry.IPAddress[3], 57);
  EXPECT_EQ(rows[0].Entry.MACAddress[5], 0x39);
  EXPECT_EQ(rows[1].Entry.Type, kARPTypeDynamic);
  EXPECT_EQ(rows[2].Entry.Type, kARPTypeInvalid);
  EXPECT_EQ(rows[2].InterfaceIndex, 8u);
  // Unresolved: its address is not trusted.
  EXPECT_EQ(rows[3].Entry.Type, kARPTypeInvalid);
  // A row flagged 0x0 has its MAC cleared even though the text gave one.
  EXPECT_EQ(rows[3].Entry.MACAddress[5], 0);
}

// The kernel's table is read in the namespace of the asking thread, which
// here is not the namespace of the process's first thread.
TEST(ARPManagerKernelTest, ReadsTheNeighbourTableOfItsAdapter) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "network namespaces need root";
  }
  Testing::cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  // A veth pair whose x1 end is brought up, so a neighbour entry can be added on it.
  ASSERT_TRUE(network.IpInHost({"link", "add", "x0", "type", "veth", "peer", "name", "x1"}));
  ASSERT_TRUE(network.IpInHost({"link", "set", "x1", "up"}));
  // Two entries go on h0, one permanent and one stale, and the third goes on x1 to check that
  // other interfaces are filtered out.
  for (const std::vector<std::string>& entry : std::vector<std::vector<std::string>>{
           {"10.1.2.57", "02:aa:bb:cc:dd:39", "h0", "permanent"},
           {"10.1.2.58", "02:aa:bb:cc:dd:3a", "h0", "stale"},
           {"10.1.2.59", "02:aa:bb:cc:dd:3b", "x1", "permanent"}}) {
    ASSERT_TRUE(network.IpInHost(
        {"neigh", "add", entry[0], "lladdr", entry[1], "dev", entry[2], "nud", entry[3]}))
        << network.Error();
  }
  Testing::RunInNamespace(network.HostNamespace(), [] {
    // Built from an address string, the manager finds the interface that holds that address, which
    // the next line expects to be h0.
    cARPManager arp("10.1.2.5");
    EXPECT_EQ(arp.InterfaceIndex(), if_nametoindex("h0"));
    const uint8_t permanent[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x39};
    const uint8_t stale[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x3a};
    const uint8_t elsewhere[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x3b};
    EXPECT_EQ(arp.FindAddress(permanent), (2 << 8) | 57);
    // A stale entry still has a MAC, so its address is found just as the permanent one is.
    EXPECT_EQ(arp.FindAddress(stale), (2 << 8) | 58);
    // The x1 entry is on another interface, so its MAC is not found.
    EXPECT_EQ(arp.FindAddress(elsewhere), 0);
    EXPECT_FALSE(arp.IsAddressFree(2, 57));
    EXPECT_TRUE(arp.IsAddressFree(2, 59));
    ARPEntry entries[8];
    ASSERT_EQ(arp.ReadTable(entries, 8, arp.InterfaceIndex()), 2);
    // Summing the two types checks for one static and one dynamic entry, whatever order the kernel
    // lists them in.
    EXPECT_EQ(entries[0].Type + entries[1].Type, kARPTypeStatic + kARPTypeDynamic);
  });
}

}  // namespace
}  // namespace CameraLibrary
