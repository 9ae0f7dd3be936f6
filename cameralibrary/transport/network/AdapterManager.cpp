/*
 * Lists the host's IPv4 addresses with getifaddrs and makes each a record of its interface index
 * and name, its up, loopback and broadcast flags, its address and its mask. SelectAdapters then
 * keeps the records discovery can use and computes each one's broadcast address. ListAdapters and
 * InterfaceIndexOf list the system afresh on every call, and no state is kept between calls.
 */
#include "cameralibrary/transport/network/AdapterManager.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>

#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {

namespace {

// The interface of an address record, whose name may carry the address's
// label ("eth0:1"): the label is not an interface of its own.
uint32_t IndexOfInterface(const std::string& name, std::string& interfaceName) {
  // find gives npos when there is no label, and substr(0, npos) keeps the whole name, so "eth0:1"
  // and "eth0" both give "eth0"; if_nametoindex gives 0 for a name it does not know.
  interfaceName = name.substr(0, name.find(':'));
  return if_nametoindex(interfaceName.c_str());
}

// A subnet must leave room for the host and at least one device.
constexpr int kMostMaskBits = 30;

}  // namespace

std::vector<sAdapterInfo> cAdapterManager::ListAdapters() {
  std::vector<sAdapterInfo> adapters;
  TryListAdapters(adapters);
  return adapters;
}

bool cAdapterManager::TryListAdapters(std::vector<sAdapterInfo>& adapters) {
  adapters.clear();
  std::vector<sInterfaceAddress> records;
  ifaddrs* list = nullptr;
  // The list was already cleared, so a failure leaves it empty and returns false.
  if (getifaddrs(&list) != 0) {
    return false;
  }
  // Only IPv4 records with a name count; other families, such as IPv6 or link-layer records, are
  // skipped.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        entry->ifa_name == nullptr) {
      continue;
    }
    sInterfaceAddress record;
    std::string interfaceName;
    record.InterfaceIndex = IndexOfInterface(entry->ifa_name, interfaceName);
    record.Name = interfaceName;
    record.Up = (entry->ifa_flags & IFF_UP) != 0;
    record.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    record.Broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
    record.Address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
    // Without an IPv4 netmask the mask stays 0, which has no set bits and passes the width test;
    // its broadcast address then becomes 255.255.255.255.
    if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
      record.Mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
    }
    records.push_back(record);
  }
  // The records hold their own copies of the names, so the system's list can be freed before
  // selection.
  freeifaddrs(list);
  adapters = SelectAdapters(records);
  return true;
}

std::vector<sAdapterInfo> cAdapterManager::SelectAdapters(
    const std::vector<sInterfaceAddress>& records) {
  const uint32_t any = MakeAddress("0.0.0.0", 0).Address;
  const uint32_t loopback = MakeAddress("127.0.0.1", 0).Address;
  std::vector<sAdapterInfo> adapters;
  for (const sInterfaceAddress& record : records) {
    if (!record.Up || record.Loopback || !record.Broadcast || record.Address == any ||
        record.Address == loopback || std::popcount(record.Mask) > kMostMaskBits) {
      continue;
    }
    sAdapterInfo adapter;
    adapter.Address = record.Address;
    adapter.Mask = record.Mask;
    adapter.Broadcast = record.Address | ~record.Mask;
    adapter.AddressText = AddressText(record.Address);
    adapter.MaskText = AddressText(record.Mask);
    adapter.InterfaceIndex = record.InterfaceIndex;
    adapter.InterfaceName = record.Name;
    adapters.push_back(adapter);
  }
  return adapters;
}

// Gives the first adapter whose text matches; it also gives 0 when the listing fails.
uint32_t cAdapterManager::InterfaceIndexOf(const std::string& addressText) {
  for (const sAdapterInfo& adapter : ListAdapters()) {
    if (adapter.AddressText == addressText) {
      return adapter.InterfaceIndex;
    }
  }
  return 0;
}

}  // namespace CameraLibrary
