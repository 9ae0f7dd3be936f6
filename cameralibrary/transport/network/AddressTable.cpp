#include "cameralibrary/transport/network/AddressTable.h"

#include "cameralibrary/transport/network/ARPManager.h"
#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {

AddressTable::AddressTable(uint32_t base, uint32_t mask, std::shared_ptr<cARPManager> arp)
    : mBase(base), mMask(mask), mARP(std::move(arp)) {
  const uint8_t own = AddressOctet(base, 3);
  for (int fourth : {0, 1, 2, 3, 255, static_cast<int>(own)}) {
    mStates[static_cast<size_t>(fourth)] = kReserved;
    mStates[static_cast<size_t>(256 + fourth)] = kReserved;
  }
  const uint32_t network = base & mask;
  const uint32_t broadcast = base | ~mask;
  for (int index = 0; index < kEntries; ++index) {
    const uint32_t candidate = AddressOf(index);
    // On a /24 this leaves the adapter's own third octet; the next one only
    // on a /23 or wider whose range holds it.
    if (!InSubnet(candidate) || candidate == network || candidate == broadcast) {
      mStates[static_cast<size_t>(index)] = kReserved;
    }
  }
}

bool AddressTable::InSubnet(uint32_t address) const {
  return (address & mMask) == (mBase & mMask);
}

uint32_t AddressTable::AddressOf(int index) const {
  // The next subnet's third octet wraps as an 8-bit value.
  const auto third = static_cast<uint8_t>(AddressOctet(mBase, 2) + index / 256);
  return AddressOfOctets(AddressOctet(mBase, 0), AddressOctet(mBase, 1), third,
                         static_cast<uint8_t>(index % 256));
}

uint32_t AddressTable::State(int index) const {
  std::lock_guard<std::mutex> lock(mLock);
  return mStates[static_cast<size_t>(index)];
}

bool AddressTable::Assign(const uint8_t mac[6], sAssignment& assignment) {
  std::lock_guard<std::mutex> lock(mLock);
  const uint8_t third = AddressOctet(mBase, 2);
  const uint16_t known = mARP != nullptr ? mARP->FindAddress(mac) : 0;
  int chosen = -1;
  if (known != 0) {
    // The device gets back the address the host associates with it, even
    // one handed out earlier in this run (a device that rebooted). Only
    // candidates that are not reserved qualify.
    const uint8_t knownThird = static_cast<uint8_t>(known >> 8);
    const int fourth = known & 0xFF;
    int index = -1;
    if (knownThird == third) {
      index = fourth;
    } else if (knownThird == static_cast<uint8_t>(third + 1)) {
      index = 256 + fourth;
    }
    if (index >= 0 && mStates[static_cast<size_t>(index)] != kReserved) {
      chosen = index;
    }
  }
  for (int index = 0; chosen < 0 && index < kEntries; ++index) {
    if (mStates[static_cast<size_t>(index)] != kFree) {
      continue;
    }
    const auto candidateThird = static_cast<uint8_t>(third + index / 256);
    if (mARP != nullptr &&
        !mARP->IsAddressFree(candidateThird, static_cast<uint8_t>(index % 256))) {
      continue;
    }
    chosen = index;
  }
  if (chosen < 0) {
    return false;
  }
  const auto slot = static_cast<size_t>(chosen);
  mStates[slot] = kAssigned;
  ++mHolders[slot];
  assignment.Index = chosen;
  assignment.Address = AddressOf(chosen);
  return true;
}

void AddressTable::Release(const sAssignment& assignment) {
  if (assignment.Index < 0 || assignment.Index >= kEntries) {
    return;
  }
  std::lock_guard<std::mutex> lock(mLock);
  const auto slot = static_cast<size_t>(assignment.Index);
  if (mStates[slot] != kAssigned || mHolders[slot] == 0) {
    return;
  }
  if (--mHolders[slot] == 0) {
    mStates[slot] = kFree;
  }
}

}  // namespace CameraLibrary
