#pragma once

#include <cstdint>
#include <map>

#include "usb/BaseUsbDevice.h"

namespace Emulator::Usb {

// A model of the revision 7 family of USB tracking cameras (revisions 7, 8,
// 12, 14, 15 and 25): a 640 x 480 imager behind the FPGA's two-wire bridge,
// written in byte pairs (revisions 7 and 8) or in one combined command
// (revision 12 on); long-header frame packets with the unit's camera ID in
// every header; segments, grayscale, objects with merge records, precision
// runs and, from revision 12 on, MJPEG pictures. The camera ID is register
// 7 of register reads; the illumination drive, the output bits and the
// imager registers written are kept for tests to read.
class cRev7FamilyDevice : public cBaseUsbDevice {
 public:
  struct sRevision {
    int Revision = 7;
    uint16_t VendorId = 0;  // 0: the primary vendor
    uint16_t ProductId = 0x0127;
    bool MJPEG = false;
    // Configuration record byte 19: the revision 12 line's illumination
    // calibration.
    uint8_t Byte19 = 0;
  };
  // The revision's product and features; null for other revisions.
  static const sRevision* FindRevision(int revision);

  cRev7FamilyDevice(const sRevision& revision, uint32_t serial, uint8_t cameraID,
                    uint8_t modelVariant = 0);

  uint8_t UnitCameraID() const { return mCameraID; }
  // The last value written to an imager register; -1 when never written.
  int ImagerRegister(int reg) const;
  // The last illumination drive value; -1 when never sent.
  int IlluminationDrive() const;
  // The output bits switched on by output-bits commands.
  uint8_t OutputBits() const;
  // Quality code of MJPEG pictures: 2 or 3 (bit 7 set: fine), 0 or 1.
  void SetMJPEGQualityCode(uint8_t code);

 protected:
  eTaken TakeFamilyCommand(const uint8_t* data, uint32_t length) override;
  std::vector<Bytes> BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const override;

 private:
  Bytes GrayscalePayload(const sSceneFrame& scene) const;
  Bytes ObjectListPayload(const sSceneFrame& scene) const;
  Bytes PrecisionRunsPayload(const sSceneFrame& scene) const;
  Bytes MJPEGPayload(const sSceneFrame& scene) const;

  const sRevision mRevision;
  const uint8_t mCameraID;
  std::map<int, int> mImagerRegisters;
  int mPendingImagerRegister = -1;
  int mPendingHighByte = 0;
  int mIlluminationDrive = -1;
  uint8_t mOutputBits = 0;
  uint8_t mQualityCode = 2;
};

}  // namespace Emulator::Usb
