/*
 * Implements the revision 5 and revision 6 cameras on top of the base device. The constructor
 * builds the base identity from the revision number. TakeFamilyCommand handles each revision's own
 * commands under mFamilyLock and returns NotMine for anything else. For revision 5, FramePeriod
 * and BuildFrameTransfers switch to a fixed rate and a chunk stream split over two transfers;
 * revision 6 keeps the base frames and period. The accessors read, under the same lock, the state
 * those commands leave behind.
 */
#include "usb/Rev5Device.h"

#include "usb/UsbDeviceProtocol.h"

namespace Emulator::Usb {

namespace {

constexpr uint8_t kCommandOutputs = 0x10;
constexpr uint32_t kOutputsCommandBytes = 3;
constexpr uint8_t kCommandFirmwareVersion = 0x16;
constexpr uint8_t kClassFirmware = 0x50;

constexpr uint8_t kImagerBusAddress = 0x40;
constexpr uint8_t kExposureLow = 0x1C;
constexpr uint8_t kExposureHigh = 0x1D;

constexpr int kSensorWidth = 353;
constexpr int kSensorHeight = 288;
// Revision 5 runs at its sensor's native rate.
constexpr int kRev5FrameRate = 120;

}  // namespace

cRev5Device::cRev5Device(int revision, uint32_t serial)
    : cBaseUsbDevice(IdentityOf(revision, serial)), mRevision(revision) {}

cBaseUsbDevice::sIdentity cRev5Device::IdentityOf(int revision, uint32_t serial) {
  sIdentity identity;
  // Any revision other than 5 gets the revision 6 product, including numbers outside 5 and 6.
  identity.ProductId = revision == 5 ? kProductRev5 : kProductRev6;
  // Only the low 24 bits of the serial are kept, so 0x12345678 becomes 0x345678.
  identity.Serial = serial & 0xFFFFFF;
  identity.HardwareRevision = static_cast<uint8_t>(revision);
  identity.Revision = static_cast<uint8_t>(revision);
  identity.ImagerWidth = kSensorWidth;
  identity.ImagerHeight = kSensorHeight;
  return identity;
}

void cRev5Device::SetFirmwareVersion(uint8_t version) {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  mFirmwareVersion = version;
}

uint8_t cRev5Device::Outputs() const {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  return mOutputs;
}

int cRev5Device::OutputCommands() const {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  return mOutputCommands;
}

int cRev5Device::Exposure() const {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  // Joins the two exposure registers: high 0x01 and low 0x20 give 288.
  return (mExposureHigh << 8) | mExposureLow;
}

cBaseUsbDevice::eTaken cRev5Device::TakeFamilyCommand(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  // Revision 5 takes only the firmware request and the output command. Every other command,
  // two-wire writes included, returns NotMine.
  if (mRevision == 5) {
    if (data[0] == kCommandFirmwareVersion) {
      QueueReply({kClassFirmware, mFirmwareVersion, 0});
      return eTaken::Taken;
    }
    if (data[0] == kCommandOutputs) {
      if (length < kOutputsCommandBytes) {
        return eTaken::Malformed;
      }
      // Bits set in the mask take the value's bits, and the others keep their state. Outputs 0x81
      // with values 0x00 and mask 0x80 become 0x01.
      mOutputs = static_cast<uint8_t>((mOutputs & ~data[2]) | (data[1] & data[2]));
      ++mOutputCommands;
      return eTaken::Taken;
    }
    return eTaken::NotMine;
  }
  // Revision 6 takes every full-length write to the imager's bus address but stores only registers
  // 0x1C and 0x1D. Short writes, or writes to another address, return NotMine.
  if (data[0] == Dialogue::kCommandTwoWire && length >= Dialogue::kTwoWireCommandBytes &&
      data[1] == kImagerBusAddress) {
    if (data[2] == kExposureLow) {
      mExposureLow = data[3];
    } else if (data[2] == kExposureHigh) {
      mExposureHigh = data[3];
    }
    return eTaken::Taken;
  }
  return eTaken::NotMine;
}

std::chrono::nanoseconds cRev5Device::FramePeriod() const {
  if (mRevision == 5) {
    // 1,000,000,000 / 120 truncates to 8,333,333 ns.
    return std::chrono::nanoseconds(1'000'000'000LL / kRev5FrameRate);
  }
  return cBaseUsbDevice::FramePeriod();
}

std::vector<Bytes> cRev5Device::BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const {
  if (mRevision != 5) {
    return cBaseUsbDevice::BuildFrameTransfers(frame, truth);
  }
  const sSceneFrame scene = Scene(frame, CurrentWindow());
  truth.Discs = scene.Discs;
  truth.VideoMode = 0;
  const Bytes payload = SegmentPayload(eSegmentCoding::ChunkStream, scene.Runs);
  std::vector<Bytes> entries;
  // Cuts the payload into 4-byte entries. A trailing remainder shorter than 4 bytes is dropped.
  for (size_t at = 0; at + 4 <= payload.size(); at += 4) {
    entries.emplace_back(payload.begin() + at, payload.begin() + at + 4);
  }
  entries.push_back(EndOfFrameEntry());
  // The first half of the entries in one transfer, the rest with the end
  // entry in the next.
  const size_t split = entries.size() / 2;
  std::vector<Bytes> first(entries.begin(), entries.begin() + split);
  std::vector<Bytes> second(entries.begin() + split, entries.end());
  std::vector<Bytes> transfers;
  if (!first.empty()) {
    transfers.push_back(ChunkTransfer(first));
  }
  transfers.push_back(ChunkTransfer(second));
  return transfers;
}

}  // namespace Emulator::Usb
