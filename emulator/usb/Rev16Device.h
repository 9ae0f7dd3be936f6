#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "usb/BaseUsbDevice.h"
#include "usb/DeviceStore.h"

namespace Emulator::Usb {

// A model of the multi-imager USB units: three (revision 16) or two
// (revision 17) 640 x 480 imagers and an I/O part behind one connection
// with five pipes: commands, control, and one data pipe per imager (imager
// 1 on pipe 2, imager 0 on pipe 3, imager 2 on pipe 4). Each imager runs
// while its field of register 16 is set and sends its own frames, in the
// video mode of its field of register 3, showing the moving scene at its
// own phase. Masked register writes, imager writes by two-wire address and
// the illumination bytes are kept for tests to read, with the frames each
// imager sent.
class cRev16Device : public cBaseUsbDevice {
 public:
  static constexpr uint8_t kImager1Endpoint = 0x82;  // pipe 2
  static constexpr uint8_t kImager0Endpoint = 0x83;  // pipe 3
  static constexpr uint8_t kImager2Endpoint = 0x84;  // pipe 4

  // The unit's store may be shared with a test, so that it survives
  // unplugging; without one the unit has a store of its own.
  cRev16Device(bool threeImagers, uint32_t serial, std::shared_ptr<cDeviceStore> store = nullptr);
  cDeviceStore& Store() const { return *mStore; }

  bool ThreeImagers() const { return mThreeImagers; }
  std::vector<uint8_t> Endpoints() const override;

  // A bank-16 register as masked writes left it (0 when never written).
  uint16_t MaskedRegister(int reg) const;
  // The field of imager index in a masked register.
  int ImagerField(int reg, int index) const;
  // The last value written to a register of the imager at index; -1 when
  // never written.
  int ImagerRegister(int index, int reg) const;
  // The illumination bytes last sent; -1 when never sent.
  int IlluminationHigh() const;
  int IlluminationLow() const;
  // The latest frames imager index sent, oldest first.
  std::vector<sTruthFrame> ImagerTruth(int index) const;

  static constexpr uint32_t kPhaseFrames = 37;  // scene phase between imagers

 protected:
  eTaken TakeFamilyCommand(const uint8_t* data, uint32_t length) override;
  std::vector<Bytes> BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const override;
  uint8_t TransferEndpoint(size_t index) const override;
  bool Streaming() const override;

 private:
  int FieldLocked(int reg, int index) const;
  Bytes Payload(int mode, int index, const sSceneFrame& scene) const;

  const bool mThreeImagers;
  // The next counter of an MJPEG picture (any imager).
  mutable uint32_t mMJPEGCounter = 0;
  const std::shared_ptr<cDeviceStore> mStore;
  std::map<int, uint16_t> mMasked;
  std::map<std::pair<int, int>, int> mImagerRegisters;  // (address, register)
  int mIlluminationHigh = -1;
  int mIlluminationLow = -1;
  // Filled while a frame's transfers are built, read while they are sent
  // (both with the model's lock held).
  mutable std::vector<uint8_t> mTransferEndpoints;
  mutable std::array<std::deque<sTruthFrame>, 3> mImagerTruth;
};

}  // namespace Emulator::Usb
