// The addresses an adapter hands to devices.
#include "cameralibrary/transport/network/AddressTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cameralibrary/transport/network/ARPManager.h"
#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {
namespace {

constexpr uint32_t kInterface = 2;
const uint8_t kDeviceMAC[6] = {0x02, 0, 0, 0, 0, 0x39};

class cFixedARPTable : public cARPTableSource {
 public:
  std::vector<sARPRow> ReadRows() override { return Rows; }
  void Add(const char* address, const uint8_t* mac, int32_t type = kARPTypeDynamic) {
    sARPRow row;
    row.InterfaceIndex = kInterface;
    row.Entry.Type = type;
    const uint32_t ip = MakeAddress(address, 0).Address;
    for (int i = 0; i < 4; ++i) {
      row.Entry.IPAddress[i] = AddressOctet(ip, i);
    }
    if (mac != nullptr) {
      std::memcpy(row.Entry.MACAddress, mac, 6);
    }
    Rows.push_back(row);
  }
  std::vector<sARPRow> Rows;
};

class AddressTableTest : public ::testing::Test {
 protected:
  // A /23 by default, whose range holds both halves of the table.
  AddressTable Table(const char* base = "10.1.2.5", const char* mask = "255.255.254.0") {
    return AddressTable(MakeAddress(base, 0).Address, MakeAddress(mask, 0).Address,
                        std::make_shared<cARPManager>(kInterface, ARP));
  }
  static std::string Assign(AddressTable& table, const uint8_t* mac = kDeviceMAC) {
    AddressTable::sAssignment assignment;
    return table.Assign(mac, assignment) ? AddressText(assignment.Address) : "none";
  }

  std::shared_ptr<cFixedARPTable> ARP = std::make_shared<cFixedARPTable>();
};

TEST_F(AddressTableTest, FirstFreeAddressesSkipReservedOnesAndGoOnInTheNextSubnet) {
  AddressTable table = Table();
  EXPECT_EQ(Assign(table), "10.1.2.4");
  EXPECT_EQ(Assign(table), "10.1.2.6");  // .5 is the adapter
  for (int i = 7; i < 255; ++i) {
    ASSERT_EQ(Assign(table), "10.1.2." + std::to_string(i));
  }
  EXPECT_EQ(Assign(table), "10.1.3.4");
  // 512 candidates less the six reserved in each half.
  int more = 0;
  while (Assign(table) != "none") {
    ++more;
  }
  EXPECT_EQ(more, 250 - 1);
}

TEST_F(AddressTableTest, ADeviceGetsBackTheAddressTheHostKnowsForItsMAC) {
  ARP->Add("10.1.2.57", kDeviceMAC);
  AddressTable table = Table();
  EXPECT_EQ(Assign(table), "10.1.2.57");
  EXPECT_EQ(table.State(57), AddressTable::kAssigned);
  // Again after a reboot, although it is assigned already.
  EXPECT_EQ(Assign(table), "10.1.2.57");
  const uint8_t stranger[6] = {0x02, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(Assign(table, stranger), "10.1.2.4");
}

TEST_F(AddressTableTest, KnownAddressesOutsideTheCandidatesAreNotHandedOut) {
  struct sCase {
    const char* Known;
    const char* Given;
  };
  const sCase cases[] = {
      {"10.1.3.57", "10.1.3.57"},  // the second subnet
      {"10.1.2.255", "10.1.2.4"},  // reserved
      {"10.1.2.5", "10.1.2.4"},    // the adapter itself
      {"10.1.9.57", "10.1.2.4"},   // another subnet
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Known);
    ARP->Rows.clear();
    ARP->Add(c.Known, kDeviceMAC);
    AddressTable table = Table();
    EXPECT_EQ(Assign(table), c.Given);
  }
}

TEST_F(AddressTableTest, AddressesOtherHostsUseAreSkipped) {
  const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x44};
  ARP->Add("10.1.2.4", other);
  ARP->Add("10.1.2.6", nullptr, kARPTypeInvalid);  // unresolved: free
  AddressTable table = Table();
  EXPECT_EQ(Assign(table), "10.1.2.6");
}

TEST_F(AddressTableTest, TheNextSubnetsThirdOctetWraps) {
  AddressTable table = Table("10.1.255.5");
  EXPECT_EQ(AddressText(table.AddressOf(256 + 4)), "10.1.0.4");
}

TEST_F(AddressTableTest, AnAddressHandedOutTwiceIsFreeOnlyOnceBothGaveItBack) {
  ARP->Add("10.1.2.57", kDeviceMAC);
  for (bool firstBackFirst : {true, false}) {
    SCOPED_TRACE(firstBackFirst);
    AddressTable table = Table();
    AddressTable::sAssignment first;
    AddressTable::sAssignment again;  // the device rebooted
    ASSERT_TRUE(table.Assign(kDeviceMAC, first));
    ASSERT_TRUE(table.Assign(kDeviceMAC, again));
    table.Release(firstBackFirst ? first : again);
    EXPECT_EQ(table.State(57), AddressTable::kAssigned);
    table.Release(firstBackFirst ? again : first);
    EXPECT_EQ(table.State(57), AddressTable::kFree);
    // A second give-back of the same claim changes nothing.
    ASSERT_TRUE(table.Assign(kDeviceMAC, first));
    table.Release(again);
    table.Release(first);
    EXPECT_EQ(table.State(57), AddressTable::kFree);
  }
}

TEST_F(AddressTableTest, AReleasedAddressIsHandedOutAgain) {
  AddressTable table = Table();
  AddressTable::sAssignment first;
  ASSERT_TRUE(table.Assign(kDeviceMAC, first));
  EXPECT_EQ(Assign(table), "10.1.2.6");
  table.Release(first);
  EXPECT_EQ(Assign(table), "10.1.2.4");
}

// Which candidates an adapter hands out, by its address and mask: only
// addresses inside its subnet, never the subnet's network or broadcast
// address.
struct sMaskCase {
  const char* Base;
  const char* Mask;
  const char* First;  // the first address handed out
  const char* Last;   // the last one before the table runs out
  int Count;          // how many in all
};

class AddressTableMaskTest : public AddressTableTest,
                             public ::testing::WithParamInterface<sMaskCase> {};

TEST_P(AddressTableMaskTest, OnlyAddressesInsideTheSubnetAreHandedOut) {
  const sMaskCase& c = GetParam();
  AddressTable table = Table(c.Base, c.Mask);
  std::vector<std::string> given;
  for (std::string address = Assign(table); address != "none"; address = Assign(table)) {
    given.push_back(address);
  }
  ASSERT_EQ(static_cast<int>(given.size()), c.Count);
  if (c.Count > 0) {
    EXPECT_EQ(given.front(), c.First);
    EXPECT_EQ(given.back(), c.Last);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, AddressTableMaskTest,
    ::testing::Values(
        // Only the adapter's own third octet: 256 less 0-3, 255 and the host.
        sMaskCase{"10.1.2.5", "255.255.255.0", "10.1.2.4", "10.1.2.254", 250},
        // Both halves when the /23 holds the next third octet...
        sMaskCase{"10.1.2.5", "255.255.254.0", "10.1.2.4", "10.1.3.254", 500},
        // ...but not when the adapter sits in the upper half of its /23.
        sMaskCase{"10.1.3.5", "255.255.254.0", "10.1.3.4", "10.1.3.254", 250},
        sMaskCase{"172.16.9.5", "255.255.0.0", "172.16.9.4", "172.16.10.254", 500},
        // The next third octet wraps, and stays inside a /16.
        sMaskCase{"172.16.255.5", "255.255.0.0", "172.16.255.4", "172.16.0.254", 500},
        // Narrower than /24: the subnet's own range, less its network and
        // broadcast addresses.
        sMaskCase{"192.168.1.130", "255.255.255.192", "192.168.1.129", "192.168.1.190", 61},
        sMaskCase{"192.168.1.5", "255.255.255.252", "192.168.1.6", "192.168.1.6", 1}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace CameraLibrary
