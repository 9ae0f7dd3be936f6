#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CameraLibrary {

// One IPv4 address of the host on which discovery can run. Addresses are in
// network byte order.
struct sAdapterInfo {
  std::string AddressText;
  std::string MaskText;
  uint32_t Address = 0;
  uint32_t Mask = 0;
  // Address | ~Mask: the kernel does not always report one.
  uint32_t Broadcast = 0;
  // The interface the address belongs to; 0 when it could not be found.
  uint32_t InterfaceIndex = 0;
  std::string InterfaceName;
};

// One address record as the system lists it, before selection.
struct sInterfaceAddress {
  std::string Name;
  uint32_t InterfaceIndex = 0;
  bool Up = false;
  bool Loopback = false;
  // The interface can broadcast (IFF_BROADCAST): point-to-point links,
  // tunnels and VPNs cannot, and discovery is all broadcasts.
  bool Broadcast = false;
  uint32_t Address = 0;
  uint32_t Mask = 0;
};

// The host's network adapters, as discovery needs them.
class cAdapterManager {
 public:
  // The adapters of the calling thread's network namespace, in the order the
  // system lists them.
  static std::vector<sAdapterInfo> ListAdapters();
  // The same; false when the system could not list its addresses (which is
  // not the same as having none).
  static bool TryListAdapters(std::vector<sAdapterInfo>& adapters);
  // The records discovery can use: up, not loopback, able to broadcast, not
  // 0.0.0.0 or 127.0.0.1, and on a subnet wider than /31 (a /31 or /32 has
  // no room for a device besides the host), each with its broadcast address
  // computed from its mask.
  static std::vector<sAdapterInfo> SelectAdapters(const std::vector<sInterfaceAddress>& records);
  // The interface index of the adapter with this address text; 0 when none.
  static uint32_t InterfaceIndexOf(const std::string& addressText);
};

}  // namespace CameraLibrary
