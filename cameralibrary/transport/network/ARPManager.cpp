/*
 * Turns the kernel's ARP text table into entries for one network interface. ParseKernelARPTable
 * reads the text into rows tagged with an interface index, cKernelARPTable supplies that text, and
 * cARPManager filters its source's rows by interface and type. FindAddress and IsAddressFree read
 * the source anew on each call and compare only the last two IPv4 octets.
 */
#include "cameralibrary/transport/network/ARPManager.h"

#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "cameralibrary/platform/Paths.h"
#include "cameralibrary/transport/network/AdapterManager.h"
#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {

namespace {

// Flags of the kernel's text table.
constexpr unsigned kFlagComplete = 0x02;
constexpr unsigned kFlagPermanent = 0x04;

uint32_t KernelIndexOf(const std::string& name) {
  return if_nametoindex(name.c_str());
}

// The trailing %c raises the count to 7 when any text follows the sixth byte, so
// "00:11:22:33:44:55" parses but the same text with a suffix is rejected.
bool ParseMAC(const std::string& text, uint8_t mac[6]) {
  unsigned parts[6];
  char tail;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    mac[i] = static_cast<uint8_t>(parts[i]);
  }
  return true;
}

}  // namespace

std::vector<sARPRow> ParseKernelARPTable(const std::string& text,
                                         uint32_t (*indexOf)(const std::string& name)) {
  std::vector<sARPRow> rows;
  std::istringstream lines(text);
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {
      header = false;  // column titles
      continue;
    }
    std::istringstream fields(line);
    std::string ip, hardwareType, flagsText, mac, mask, device;
    // Lines with fewer than six whitespace-separated fields are skipped.
    if (!(fields >> ip >> hardwareType >> flagsText >> mac >> mask >> device)) {
      continue;
    }
    const sSocketAddress address = MakeAddress(ip, 0);
    unsigned flags = 0;
    uint8_t hardware[6];
    if ((address.Address == 0 && ip != "0.0.0.0") ||
        std::sscanf(flagsText.c_str(), "%x", &flags) != 1 || !ParseMAC(mac, hardware)) {
      continue;
    }
    sARPRow row;
    // Without an index function every row gets interface 0; if_nametoindex likewise gives 0 for an
    // unknown device name.
    row.InterfaceIndex = indexOf != nullptr ? indexOf(device) : 0;
    for (int i = 0; i < 4; ++i) {
      row.Entry.IPAddress[i] = AddressOctet(address.Address, i);
    }
    // Permanent wins over complete, so flags 0x6 give a static entry; a row with neither flag,
    // such as 0x0, is kept as invalid with its MAC zeroed.
    if ((flags & kFlagPermanent) != 0) {
      row.Entry.Type = kARPTypeStatic;
    } else if ((flags & kFlagComplete) != 0) {
      row.Entry.Type = kARPTypeDynamic;
    } else {
      row.Entry.Type = kARPTypeInvalid;
      std::memset(hardware, 0, sizeof(hardware));
    }
    std::memcpy(row.Entry.MACAddress, hardware, sizeof(hardware));
    rows.push_back(row);
  }
  return rows;
}

std::vector<sARPRow> cKernelARPTable::ReadRows() {
  // The calling thread's namespace: discovery threads may live in another
  // network namespace than the process's first thread.
  std::string text;
  // Falls back to the process-wide table when the per-thread file cannot be read or is empty.
  if (!ReadWholeFile("/proc/thread-self/net/arp", text) || text.empty()) {
    ReadWholeFile("/proc/net/arp", text);
  }
  return ParseKernelARPTable(text, &KernelIndexOf);
}

// A null source means the kernel's table; an empty adapter address gives interface index 0.
cARPManager::cARPManager(const std::string& adapterAddressText,
                         std::shared_ptr<cARPTableSource> source)
    : mSource(source != nullptr ? std::move(source) : std::make_shared<cKernelARPTable>()),
      mInterfaceIndex(
          adapterAddressText.empty() ? 0 : cAdapterManager::InterfaceIndexOf(adapterAddressText)) {}

cARPManager::cARPManager(uint32_t interfaceIndex, std::shared_ptr<cARPTableSource> source)
    : mSource(std::move(source)), mInterfaceIndex(interfaceIndex) {}

cARPManager::~cARPManager() = default;

int32_t cARPManager::ReadTable(ARPEntry* entries, int32_t maximum, uint32_t interfaceIndex) {
  if (mSource == nullptr || entries == nullptr || maximum <= 0) {
    return 0;
  }
  // Every slot up to maximum is reset first, so slots past the returned count hold default
  // entries.
  for (int32_t i = 0; i < maximum; ++i) {
    entries[i] = ARPEntry();
  }
  int32_t stored = 0;
  for (const sARPRow& row : mSource->ReadRows()) {
    if (stored >= maximum) {
      break;
    }
    // Rows of another interface, or of a type outside kARPTypeOther..kARPTypeStatic, are dropped;
    // copying stops once maximum entries are stored.
    if (row.InterfaceIndex != interfaceIndex) {
      continue;
    }
    if (row.Entry.Type < kARPTypeOther || row.Entry.Type > kARPTypeStatic) {
      continue;
    }
    entries[stored++] = row.Entry;
  }
  return stored;
}

uint16_t cARPManager::FindAddress(const uint8_t mac[6]) {
  static constexpr uint8_t kNoMAC[6] = {};
  if (std::memcmp(mac, kNoMAC, sizeof(kNoMAC)) == 0) {
    return 0;  // unresolved rows carry a zero MAC: they name no device
  }
  std::vector<ARPEntry> rows(kTableRows);
  const int32_t count = ReadTable(rows.data(), kTableRows, mInterfaceIndex);
  for (int32_t i = 0; i < count; ++i) {
    if (std::memcmp(rows[i].MACAddress, mac, 6) == 0) {
      return static_cast<uint16_t>((rows[i].IPAddress[2] << 8) | rows[i].IPAddress[3]);
    }
  }
  return 0;
}

bool cARPManager::IsAddressFree(uint8_t third, uint8_t fourth) {
  std::vector<ARPEntry> rows(kTableRows);
  const int32_t count = ReadTable(rows.data(), kTableRows, mInterfaceIndex);
  for (int32_t i = 0; i < count; ++i) {
    // The first row with these two octets decides: the address is taken when that row's MAC has
    // any non-zero byte and free when it is all zero; no such row means free.
    if (rows[i].IPAddress[2] == third && rows[i].IPAddress[3] == fourth) {
      for (uint8_t byte : rows[i].MACAddress) {
        if (byte != 0) {
          return false;
        }
      }
      return true;
    }
  }
  return true;
}

}  // namespace CameraLibrary
