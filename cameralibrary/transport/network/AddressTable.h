#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace CameraLibrary {

class cARPManager;

// The addresses one adapter hands to its devices: candidates in the
// adapter's own third octet o1.o2.o3.x and the next one o1.o2.(o3 + 1).x,
// 512 in all, of which only those inside the adapter's subnet are ever
// handed out (a device given an address the host has no route to is lost at
// once). Safe to use from several threads: devices are given addresses on
// the discovery thread and give them back wherever their input is released.
class AddressTable {
 public:
  enum eState : uint32_t { kFree = 0, kReserved = 1, kAssigned = 2 };
  static constexpr int kEntries = 512;

  struct sAssignment {
    uint32_t Address = 0;  // network byte order
    int Index = -1;
  };

  // base is the adapter's address o1.o2.o3.o4 and mask its subnet mask, both
  // in network byte order. Entries 0 to 3, 255 and o4 of both halves are
  // reserved, and so is every candidate outside the subnet and the subnet's
  // own network and broadcast addresses.
  AddressTable(uint32_t base, uint32_t mask, std::shared_ptr<cARPManager> arp);

  // The address for a device with this MAC: the one the host's ARP table
  // already associates with it, else the first free candidate that no other
  // host is seen using. False when none is left.
  bool Assign(const uint8_t mac[6], sAssignment& assignment);
  // Gives back one holder's claim on an address; the address is free again
  // once every device that was handed it has given it back (a device that
  // rebooted may be handed its address a second time before the first
  // claim is given back).
  void Release(const sAssignment& assignment);

  uint32_t State(int index) const;
  uint32_t AddressOf(int index) const;

 private:
  bool InSubnet(uint32_t address) const;

  const uint32_t mBase;
  const uint32_t mMask;
  std::shared_ptr<cARPManager> mARP;
  mutable std::mutex mLock;
  std::array<uint32_t, kEntries> mStates{};
  // Devices holding each assigned address.
  std::array<uint16_t, kEntries> mHolders{};
};

}  // namespace CameraLibrary
