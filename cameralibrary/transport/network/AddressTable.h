#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace CameraLibrary {

class cARPManager;

// The addresses one adapter hands to its devices: the adapter's own subnet
// o1.o2.o3.x and the next one o1.o2.(o3 + 1).x, 512 candidates in all.
class AddressTable {
 public:
  enum eState : uint32_t { kFree = 0, kReserved = 1, kAssigned = 2 };
  static constexpr int kEntries = 512;

  struct sAssignment {
    uint32_t Address = 0;  // network byte order
    int Index = -1;
    // The entry was free before: the address can go back to the table when
    // the device never takes it.
    bool WasFree = false;
  };

  // base is the adapter's address o1.o2.o3.o4 in network byte order. Entries
  // 0 to 3, 255 and o4 of both subnets are reserved.
  AddressTable(uint32_t base, std::shared_ptr<cARPManager> arp);

  // The address for a device with this MAC: the one the host's ARP table
  // already associates with it, else the first free candidate that no other
  // host is seen using. False when none is left.
  bool Assign(const uint8_t mac[6], sAssignment& assignment);
  // Gives back an address that was handed out but never taken.
  void Release(const sAssignment& assignment);

  uint32_t State(int index) const { return mStates[static_cast<size_t>(index)]; }
  uint32_t AddressOf(int index) const;

 private:
  uint32_t mBase;
  std::array<uint32_t, kEntries> mStates{};
  std::shared_ptr<cARPManager> mARP;
};

}  // namespace CameraLibrary
