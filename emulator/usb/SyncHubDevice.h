#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "usb/BaseUsbDevice.h"

namespace Emulator::Usb {

// A model of the USB sync hubs (revisions 13 and 24): the base dialogue and
// FPGA upload, no imager and no frames. Status records carry 1 at byte 2
// once the hub runs an image (after an upload, or from power-up when its
// identity says so). The frame clock is programmed through registers 2 to 9
// of bank 16; the model keeps every value written to them.
class cSyncHubDevice : public cBaseUsbDevice {
 public:
  static constexpr uint16_t kProductRev13 = 0x0116;  // primary vendor
  static constexpr uint16_t kProductRev24 = 0x0002;  // secondary vendor
  static constexpr int kFrameClockBank = 16;
  static constexpr int kFirstFrameClockRegister = 2;
  static constexpr int kLastFrameClockRegister = 9;

  // revision: 13 or 24. variant: the configuration record's variant byte.
  cSyncHubDevice(int revision, uint32_t serial, uint8_t variant = 0);
  // A hub with another identity (a running image at power-up, say).
  explicit cSyncHubDevice(const sIdentity& identity);

  // The frame clock registers written since the last clear, by register.
  std::map<int, uint16_t> FrameClock() const;
  // Register writes of the frame clock since the last clear.
  int FrameClockWrites() const;
  void ClearFrameClock();

 protected:
  eTaken TakeFamilyCommand(const uint8_t* data, uint32_t length) override;
  std::vector<Bytes> BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const override;
  Bytes StatusRecord() const override;

 private:
  static sIdentity IdentityOf(int revision, uint32_t serial, uint8_t variant);

  mutable std::mutex mClockLock;  // taken after the model's lock, alone by the accessors
  std::map<int, uint16_t> mFrameClock;
  int mFrameClockWrites = 0;
};

}  // namespace Emulator::Usb
