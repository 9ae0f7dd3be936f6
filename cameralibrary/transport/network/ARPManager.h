#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CameraLibrary {

// Media types of a row of the host's IP-to-MAC table.
constexpr int32_t kARPTypeOther = 1;
constexpr int32_t kARPTypeInvalid = 2;  // not resolved: the MAC is zero
constexpr int32_t kARPTypeDynamic = 3;
constexpr int32_t kARPTypeStatic = 4;

// One row of the table as read.
struct ARPEntry {
  int32_t Type = 0;
  uint8_t IPAddress[4] = {};  // first octet first
  uint8_t MACAddress[6] = {};
};

// A row with the interface it belongs to.
struct sARPRow {
  uint32_t InterfaceIndex = 0;
  ARPEntry Entry;
};

// Where the table comes from: the kernel, or a fixed table in tests.
class cARPTableSource {
 public:
  virtual ~cARPTableSource() = default;
  // Every row of every interface, in table order; empty when the table
  // cannot be read.
  virtual std::vector<sARPRow> ReadRows() = 0;
};

// The kernel's neighbour table of the calling thread's network namespace.
class cKernelARPTable final : public cARPTableSource {
 public:
  std::vector<sARPRow> ReadRows() override;
};

// The rows of the kernel's text table (the layout of /proc/net/arp): flags
// mapped to types (permanent static, complete dynamic, anything else
// invalid with its MAC zeroed). Malformed lines are skipped. indexOf gives
// an interface name's index.
std::vector<sARPRow> ParseKernelARPTable(const std::string& text,
                                         uint32_t (*indexOf)(const std::string& name));

// Answers discovery's two questions about one adapter from the host's ARP
// table: which address the system associates with a device's MAC, and
// whether another host uses an address. Every failure answers "none known"
// and "free". Used by its adapter's discovery thread only.
class cARPManager {
 public:
  // The manager of the adapter with this address (its interface looked up
  // among the host's adapters), reading the kernel's table unless a source
  // is given.
  explicit cARPManager(const std::string& adapterAddressText,
                       std::shared_ptr<cARPTableSource> source = nullptr);
  // The manager of a known interface.
  cARPManager(uint32_t interfaceIndex, std::shared_ptr<cARPTableSource> source);
  virtual ~cARPManager();

  // Fills up to maximum rows of the interface (types 1 to 4 only, others are
  // not counted) and returns how many; the entries are zeroed first.
  int32_t ReadTable(ARPEntry* entries, int32_t maximum, uint32_t interfaceIndex);
  // (third octet << 8) | fourth octet of the first row of this adapter with
  // this MAC; 0 when none.
  uint16_t FindAddress(const uint8_t mac[6]);
  // False when the first row of this adapter whose third and fourth octets
  // are these has a non-zero MAC.
  bool IsAddressFree(uint8_t third, uint8_t fourth);

  bool Available() const { return mSource != nullptr; }
  uint32_t InterfaceIndex() const { return mInterfaceIndex; }

  // Rows read per question.
  static constexpr int32_t kTableRows = 320;

 private:
  std::shared_ptr<cARPTableSource> mSource;
  uint32_t mInterfaceIndex = 0;
};

}  // namespace CameraLibrary
