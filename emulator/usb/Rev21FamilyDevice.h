#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "usb/BaseUsbDevice.h"
#include "usb/BurstMask.h"

namespace Emulator::Usb {

// A model of the revision 21 family of USB tracking cameras (revisions 21
// and 27): a 1280 x 1024 imager written with 16-bit register addresses, most
// settings in FPGA registers of bank 16, video switched by a register, an
// FPGA image whose running checksum is the family's two-sum checksum, a
// 12-byte imager validation reply carrying hardware values, a blocking mask
// taken as bursts of run records, and a power-down command. Frames are
// long-header packets: whole-pixel segments relative to the window,
// grayscale of the whole imager, float object records, interleaved
// grayscale rows, precision runs with 4-byte run headers and MJPEG pictures
// of the window (packet type 7), paced by the programmed frame period.
class cRev21FamilyDevice : public cBaseUsbDevice {
 public:
  // revision: 21 or 27. Revision 27 powers up running the empty image its
  // hosts expect; revision 21 runs an image no host knows.
  cRev21FamilyDevice(int revision, uint32_t serial, uint8_t cameraID, uint8_t modelVariant = 0);

  // The family's checksum of an image: two 8-bit running sums.
  static uint16_t FamilyChecksum(const uint8_t* data, size_t length);
  // The hardware bytes status records carry after the status (bytes 6 to 9).
  static constexpr std::array<uint8_t, 4> kHardwareBytes = {0x15, 0x2A, 0xB6, 0x5C};

  uint8_t UnitCameraID() const { return mCameraID; }
  // The running image's checksum as the family's status records report it.
  uint16_t FamilyRunningChecksum() const;
  // The last value written to a 16-bit imager register; -1 when never.
  int ImagerRegister(int reg) const;
  // The last value of an extended register command; -1 when never.
  int ExtendedRegister(int reg) const;
  bool PoweredDown() const;
  // Whether the block (column, row) of 2 x 2 pixels is set in the burst mask,
  // and whether the mask is enabled.
  bool BurstBlocked(int column, int row) const;
  bool BurstMaskEnabled() const;
  // Quality code of MJPEG pictures (0: 25, 1: 50, 2: 75, 3: 100).
  void SetMJPEGQualityCode(uint8_t code);
  // The window the imager registers program.
  struct sImagerWindow {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
  };
  sImagerWindow ImagerWindow() const;

 protected:
  eTaken TakeFamilyCommand(const uint8_t* data, uint32_t length) override;
  std::vector<Bytes> BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const override;
  std::chrono::nanoseconds FramePeriod() const override;
  Bytes StatusRecord() const override;

 private:
  sWindow WindowLocked() const;
  Bytes WindowImage(const sSceneFrame& scene, const sWindow& window) const;

  const uint8_t mCameraID;
  std::map<int, int> mImagerRegisters;
  std::map<int, int> mExtendedRegisters;
  bool mPoweredDown = false;
  // The family checksum of the image uploaded since the last upload start.
  bool mUploadStarted = false;
  uint8_t mSum1 = 0;
  uint8_t mSum2 = 0;
  cBurstMask mBurstMask;
  bool mBurstEnabled = true;
  uint8_t mQualityCode = 3;
};

}  // namespace Emulator::Usb
