/*
 * Keeps one cInputUSB per device record of the USB camera manager. Refresh creates inputs for
 * records that have none and makes each input its record's listener, while the index-based
 * accessors read the list under mInputsLock. Inputs leave the list only through RemoveInput or the
 * destructor, and are destroyed outside the lock because destroying one closes its record. A
 * transfer observer set here goes to existing inputs and is kept for the inputs Refresh creates
 * later.
 */
#include "cameralibrary/transport/usb/InputManagerUSB.h"

#include <algorithm>
#include <cstdint>

#include "cameralibrary/transport/usb/UsbDevicePath.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary {

namespace {

// One table row: a vendor and product id pair and the kind code KindOfPath returns for it.
struct sKindRow {
  uint16_t Vendor;
  uint16_t Product;
  int32_t Kind;
};

// Device kinds by vendor and product; a later matching row wins.
constexpr sKindRow kKinds[] = {
    {kPrimaryVendorId, 0x0127, 4},    {kPrimaryVendorId, 0x0126, 3},
    {kPrimaryVendorId, 0x0106, 5},    {kPrimaryVendorId, 0x0156, 2},
    {kPrimaryVendorId, 0x0157, 6},    {kPrimaryVendorId, 0x0158, 15},
    {kPrimaryVendorId, 0x0159, 30},   {kPrimaryVendorId, 0x0128, 9},
    {kPrimaryVendorId, 0x0116, 10},   {kPrimaryVendorId, 0x0129, 11},
    {kPrimaryVendorId, 0x0131, 13},   {kPrimaryVendorId, 0x0130, 14},
    {kPrimaryVendorId, 0x012A, 16},   {kPrimaryVendorId, 0x012C, 22},
    {kSecondaryVendorId, 0x0002, 19}, {kSecondaryVendorId, 0x0001, 20},
};

}  // namespace

cInputManagerUSB::cInputManagerUSB() : cInputManagerUSB(cUSBCameraManager::Instance()) {}

cInputManagerUSB::cInputManagerUSB(cUSBCameraManager& usb) : mUsb(usb) {
  // Registers this manager with the USB camera manager; the destructor unregisters it.
  mUsb.SetInputManager(this);
}

cInputManagerUSB::~cInputManagerUSB() {
  // No arrival or removal reaches a listener through this manager from now.
  mUsb.SetInputManager(nullptr);
  // Inputs are moved out under the lock and destroyed after it is released, since each destructor
  // closes its record and stops its readers.
  std::vector<std::unique_ptr<cInputUSB>> inputs;
  {
    std::lock_guard<std::mutex> lock(mInputsLock);
    inputs.swap(mInputs);
  }
  inputs.clear();  // each closes its record
}

int32_t cInputManagerUSB::KindOfPath(const std::string& path) {
  int32_t kind = 0;
  // Every row is checked and the last match is kept, so a later row overrides an earlier one; no
  // match leaves 0.
  for (const sKindRow& row : kKinds) {
    if (PathNamesProduct(path, row.Vendor, row.Product)) {
      kind = row.Kind;
    }
  }
  return kind;
}

void cInputManagerUSB::Refresh() {
  // The lock is held for the whole scan, so Input and InputCount never see a half-added input.
  std::lock_guard<std::mutex> lock(mInputsLock);
  const int32_t count = mUsb.DeviceRecordCount();
  for (int32_t index = 0; index < count; ++index) {
    std::shared_ptr<cCameraManagerCamera> record = mUsb.DeviceRecordAt(index);
    if (!record || record->HasInput()) {
      continue;
    }
    const bool inUse = std::any_of(mInputs.begin(), mInputs.end(), [&](const auto& input) {
      // A record already served by an input with its id is skipped, unless that input is both lost
      // and closed; in that case a new input is made for it.
      return input->DeviceKey() == record->Id() && !(input->IsLost() && input->IsClosed());
    });
    if (inUse) {
      continue;
    }
    auto input = std::make_unique<cInputUSB>(record);
    // The input gets the observer, and the record gets its listener and has-input mark, before the
    // input is published in the list.
    input->SetTransferObserver(mTransferObserver);
    record->SetListener(input.get());
    record->SetHasInput();
    mInputs.push_back(std::move(input));
  }
}

void cInputManagerUSB::SetTransferObserver(std::shared_ptr<cTransferObserver> observer) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  mTransferObserver = observer;
  for (const auto& input : mInputs) {
    input->SetTransferObserver(observer);
  }
}

cInputBase* cInputManagerUSB::Input(int32_t index) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    return nullptr;
  }
  cInputUSB* input = mInputs[static_cast<size_t>(index)].get();
  // Out-of-range indices and inputs already claimed by a camera both give nullptr, while
  // InputCount still counts claimed inputs.
  return input->IsClaimed() ? nullptr : input;
}

int32_t cInputManagerUSB::InputCount() {
  std::lock_guard<std::mutex> lock(mInputsLock);
  return static_cast<int32_t>(mInputs.size());
}

void cInputManagerUSB::InputKind(int32_t index, DeviceKind& kind) {
  // Set before the range check, so an out-of-range index reports kind 0.
  kind.Kind = 0;
  std::lock_guard<std::mutex> lock(mInputsLock);
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    return;
  }
  kind.Kind = KindOfPath(mInputs[static_cast<size_t>(index)]->Location());
}

bool cInputManagerUSB::RemoveInput(cInputBase* input) {
  // Refuses inputs not in the list, and claimed inputs that still have a listener; a claimed input
  // whose listener has been cleared may be removed.
  std::unique_ptr<cInputUSB> removed;
  {
    std::lock_guard<std::mutex> lock(mInputsLock);
    auto found = std::find_if(mInputs.begin(), mInputs.end(),
                              [&](const auto& held) { return held.get() == input; });
    if (found == mInputs.end()) {
      return false;
    }
    // Only an input its camera has let go of.
    if (input->IsClaimed() && input->Listener() != nullptr) {
      return false;
    }
    removed = std::move(*found);
    mInputs.erase(found);
  }
  // Destroyed outside the lock: closing its record stops its readers.
  removed.reset();
  return true;
}

void cInputManagerUSB::ScanDevices() {
  // Only enumerates. Inputs for new records are created by Refresh, not here.
  mUsb.EnumerateDevices();
}

}  // namespace CameraLibrary
