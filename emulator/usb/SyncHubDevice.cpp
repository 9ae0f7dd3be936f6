/*
 * Models a sync hub on top of the base camera, which handles the dialogue and the image upload.
 * This class adds a product identity per revision, records frame clock register writes under its
 * own lock, and sets status byte 2 once an image is uploaded. TakeFamilyCommand only observes
 * writes and hands every command on to the base; BuildFrameTransfers yields nothing.
 */
#include "usb/SyncHubDevice.h"

#include "cameralibrary/transport/usb/UsbVendors.h"
#include "usb/UsbDeviceProtocol.h"

namespace Emulator::Usb {

namespace {

constexpr uint8_t kHubRunning = 1;

}  // namespace

cSyncHubDevice::cSyncHubDevice(int revision, uint32_t serial, uint8_t variant)
    : cBaseUsbDevice(IdentityOf(revision, serial, variant)) {}

cSyncHubDevice::cSyncHubDevice(const sIdentity& identity) : cBaseUsbDevice(identity) {}

cBaseUsbDevice::sIdentity cSyncHubDevice::IdentityOf(int revision, uint32_t serial,
                                                     uint8_t variant) {
  sIdentity identity;
  // Revision 24 takes the secondary vendor; any other revision keeps the identity's default vendor
  // with the revision 13 product.
  if (revision == 24) {
    identity.VendorId = CameraLibrary::kSecondaryVendorId;
    identity.ProductId = kProductRev24;
  } else {
    identity.ProductId = kProductRev13;
  }
  identity.Serial = serial & 0xFFFFFF;
  identity.HardwareRevision = static_cast<uint8_t>(revision);
  identity.Revision = static_cast<uint8_t>(revision);
  identity.Variant = variant;
  // Powered up without an image: the host must upload one.
  identity.StatusByte2 = 0;
  return identity;
}

std::map<int, uint16_t> cSyncHubDevice::FrameClock() const {
  std::lock_guard<std::mutex> lock(mClockLock);
  return mFrameClock;
}

int cSyncHubDevice::FrameClockWrites() const {
  std::lock_guard<std::mutex> lock(mClockLock);
  return mFrameClockWrites;
}

void cSyncHubDevice::ClearFrameClock() {
  std::lock_guard<std::mutex> lock(mClockLock);
  mFrameClock.clear();
  mFrameClockWrites = 0;
}

cBaseUsbDevice::eTaken cSyncHubDevice::TakeFamilyCommand(const uint8_t* data, uint32_t length) {
  // Only a full-length register write to registers 2 to 9 of bank 16 is recorded; the value is
  // big-endian, so bytes 0x01 0x2C store 300. A repeated register overwrites its entry but still
  // adds to the write count.
  if (data[0] == Dialogue::kCommandRegisterWrite &&
      length >= Dialogue::kRegisterWriteCommandBytes && data[2] == kFrameClockBank &&
      data[1] >= kFirstFrameClockRegister && data[1] <= kLastFrameClockRegister) {
    std::lock_guard<std::mutex> lock(mClockLock);
    mFrameClock[data[1]] = static_cast<uint16_t>((data[3] << 8) | data[4]);
    ++mFrameClockWrites;
  }
  // The base keeps every register as well.
  return eTaken::NotMine;
}

std::vector<Bytes> cSyncHubDevice::BuildFrameTransfers(uint32_t /*frame*/,
                                                       sTruthFrame& /*truth*/) const {
  return {};
}

Bytes cSyncHubDevice::StatusRecord() const {
  Bytes record = cBaseUsbDevice::StatusRecord();
  // Before an upload, or for a record too short to have byte 2, the byte stays as the base built
  // it.
  if (UploadedLocked() && record.size() > static_cast<size_t>(Dialogue::kStatusByte2)) {
    record[Dialogue::kStatusByte2] = kHubRunning;
  }
  return record;
}

}  // namespace Emulator::Usb
