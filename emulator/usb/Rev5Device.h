#pragma once

#include <cstdint>
#include <mutex>

#include "usb/BaseUsbDevice.h"

namespace Emulator::Usb {

// A model of the two oldest USB tracking cameras (353 x 288 sensor).
//
// Revision 6 is the base camera with footer-checked frames; it adds the
// imager's exposure registers, written over the two-wire bus (0x23, 0x40,
// register 0x1C low byte or 0x1D high byte, value, 0, 0).
//
// Revision 5 answers the firmware version request (0x16) with a three-byte
// record of class 0x5 carrying its version, drives its illumination and
// output bits with one command (0x10, values, mask: the bits of mask take
// the values' bits; bit 7 is the illumination), and streams segment frames
// only, as 64-byte chunks: a count byte, a spare byte and up to 15 segment
// entries with the sensor's blanking offsets, a frame ending with an entry
// of four zero bytes. Each frame is split over two transfers, so that a
// frame runs on from one transfer into the next.
class cRev5Device : public cBaseUsbDevice {
 public:
  static constexpr uint16_t kProductRev5 = 0x0156;
  static constexpr uint16_t kProductRev6 = 0x0126;
  static constexpr uint8_t kSupportedFirmware = 3;

  // revision: 5 or 6.
  cRev5Device(int revision, uint32_t serial);

  int HardwareRevisionNumber() const { return mRevision; }
  // The version the firmware reply carries (revision 5).
  void SetFirmwareVersion(uint8_t version);
  // The output bits as last driven (revision 5); bit 7 is the illumination.
  uint8_t Outputs() const;
  // Output commands taken (revision 5).
  int OutputCommands() const;
  // The imager's exposure as its two registers hold it (revision 6).
  int Exposure() const;

 protected:
  eTaken TakeFamilyCommand(const uint8_t* data, uint32_t length) override;
  std::vector<Bytes> BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const override;
  std::chrono::nanoseconds FramePeriod() const override;

 private:
  static sIdentity IdentityOf(int revision, uint32_t serial);

  const int mRevision;
  mutable std::mutex mFamilyLock;  // taken after the model's lock, alone by the accessors
  uint8_t mFirmwareVersion = kSupportedFirmware;
  uint8_t mOutputs = 0;
  int mOutputCommands = 0;
  uint8_t mExposureLow = 0;
  uint8_t mExposureHigh = 0;
};

}  // namespace Emulator::Usb
