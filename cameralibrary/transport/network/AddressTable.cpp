#include "transport/network/AddressTable.h"

#include "transport/network/ARPManager.h"
#include "transport/network/Socket.h"

namespace CameraLibrary {

AddressTable::AddressTable(uint32_t base, std::shared_ptr<cARPManager> arp)
    : mBase(base), mARP(std::move(arp)) {
  const uint8_t own = AddressOctet(base, 3);
  for (int fourth : {0, 1, 2, 3, 255, static_cast<int>(own)}) {
    mStates[static_cast<size_t>(fourth)] = kReserved;
    mStates[static_cast<size_t>(256 + fourth)] = kReserved;
  }
}

uint32_t AddressTable::AddressOf(int index) const {
  // The next subnet's third octet wraps as an 8-bit value.
  const auto third = static_cast<uint8_t>(AddressOctet(mBase, 2) + index / 256);
  return AddressOfOctets(AddressOctet(mBase, 0), AddressOctet(mBase, 1), third,
                         static_cast<uint8_t>(index % 256));
}

bool AddressTable::Assign(const uint8_t mac[6], sAssignment& assignment) {
  const uint8_t third = AddressOctet(mBase, 2);
  const uint16_t known = mARP != nullptr ? mARP->FindAddress(mac) : 0;
  if (known != 0) {
    // The device gets back the address the host associates with it, even
    // one handed out earlier in this run (a device that rebooted). Only
    // addresses of the two subnets that are not reserved qualify.
    const uint8_t knownThird = static_cast<uint8_t>(known >> 8);
    const int fourth = known & 0xFF;
    int index = -1;
    if (knownThird == third) {
      index = fourth;
    } else if (knownThird == static_cast<uint8_t>(third + 1)) {
      index = 256 + fourth;
    }
    if (index >= 0 && mStates[static_cast<size_t>(index)] != kReserved) {
      assignment.Index = index;
      assignment.WasFree = mStates[static_cast<size_t>(index)] == kFree;
      assignment.Address = AddressOf(index);
      mStates[static_cast<size_t>(index)] = kAssigned;
      return true;
    }
  }
  for (int index = 0; index < kEntries; ++index) {
    if (mStates[static_cast<size_t>(index)] != kFree) {
      continue;
    }
    const auto candidateThird = static_cast<uint8_t>(third + index / 256);
    if (mARP != nullptr &&
        !mARP->IsAddressFree(candidateThird, static_cast<uint8_t>(index % 256))) {
      continue;
    }
    mStates[static_cast<size_t>(index)] = kAssigned;
    assignment.Index = index;
    assignment.WasFree = true;
    assignment.Address = AddressOf(index);
    return true;
  }
  return false;
}

void AddressTable::Release(const sAssignment& assignment) {
  if (assignment.WasFree && assignment.Index >= 0 && assignment.Index < kEntries &&
      mStates[static_cast<size_t>(assignment.Index)] == kAssigned) {
    mStates[static_cast<size_t>(assignment.Index)] = kFree;
  }
}

}  // namespace CameraLibrary
