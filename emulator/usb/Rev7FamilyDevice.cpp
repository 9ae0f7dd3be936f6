/*
 * Implements the revision 7 family on the base device. A static table gives each revision its
 * vendor, product, MJPEG support and configuration byte 19. FindRevision returns a row of that
 * table, and the constructor copies the row and turns it into the base identity. TakeFamilyCommand
 * records imager writes, the illumination drive and the output bits, and answers reads of the
 * camera ID register. BuildFrameTransfers chooses a payload builder from the video mode register
 * and wraps the result in one long-header packet stamped with the unit's camera ID. The test
 * accessors take ModelLock() before reading.
 */
#include "usb/Rev7FamilyDevice.h"

#include <algorithm>

#include "cameralibrary/transport/usb/UsbVendors.h"
#include "network/MJPEGEncoder.h"
#include "usb/UsbDeviceProtocol.h"

namespace Emulator::Usb {

using namespace Dialogue;

namespace {

constexpr int kImagerWidth = 640;
constexpr int kImagerHeight = 480;

// Packet types of the long header, by video mode.
constexpr uint8_t kTypeSegments = 0;
constexpr uint8_t kTypeGrayscale = 1;
constexpr uint8_t kTypeObjects = 2;
constexpr uint8_t kTypePrecision = 4;
constexpr uint8_t kTypeMJPEG = 6;

// Imager writes through the FPGA's two-wire bridge.
constexpr uint8_t kCommandImagerCombined = 0x26;
constexpr uint8_t kImagerBusAddress = 0x90;
constexpr uint8_t kImagerLowByte = 0xF0;
constexpr uint8_t kIlluminationDrive = 0x5C;  // [0x23, 0x5C, value, value]
constexpr uint32_t kIlluminationDriveBytes = 4;
constexpr uint8_t kCommandOutputBits = 0x10;
constexpr int kOutputBitsCommandBytes = 3;
constexpr int kCameraIDRegister = 7;

// The threshold precision runs carry in their payload.
constexpr uint8_t kPrecisionThreshold = 150;

// Rows follow the field order of sRevision: revision, vendor (0 for the primary vendor), product,
// MJPEG support and byte 19. Only revision 25 names another vendor.
const cRev7FamilyDevice::sRevision kRevisions[] = {
    {7, 0, 0x0127, false, 0},
    {8, 0, 0x0106, false, 0},
    {12, 0, 0x0128, true, 106},
    {14, 0, 0x0129, true, 106},
    // Revision 15 shares revision 12's product: a host tells it apart by
    // the replacement image file it keeps.
    {15, 0, 0x0128, true, 106},
    {25, CameraLibrary::kSecondaryVendorId, 0x0001, true, 106},
};

cBaseUsbDevice::sIdentity IdentityOf(const cRev7FamilyDevice::sRevision& revision, uint32_t serial,
                                     uint8_t modelVariant) {
  cBaseUsbDevice::sIdentity identity;
  identity.VendorId = revision.VendorId;
  identity.ProductId = revision.ProductId;
  identity.HardwareRevision = static_cast<uint8_t>(revision.Revision);
  identity.Revision = static_cast<uint8_t>(revision.Revision);
  identity.Variant = modelVariant;
  identity.Serial = serial & 0xFFFFFF;
  identity.InterfaceByte = revision.Byte19;
  identity.ImagerWidth = kImagerWidth;
  identity.ImagerHeight = kImagerHeight;
  // Powered up without an image the host knows: the host uploads one.
  identity.RunningChecksum = 0;
  identity.ImagerState = 0;
  return identity;
}

}  // namespace

// A linear search over the static table, so the returned pointer stays valid for the whole
// program. Numbers not in the table, such as 9, give null.
const cRev7FamilyDevice::sRevision* cRev7FamilyDevice::FindRevision(int revision) {
  for (const sRevision& row : kRevisions) {
    if (row.Revision == revision) {
      return &row;
    }
  }
  return nullptr;
}

cRev7FamilyDevice::cRev7FamilyDevice(const sRevision& revision, uint32_t serial, uint8_t cameraID,
                                     uint8_t modelVariant)
    : cBaseUsbDevice(IdentityOf(revision, serial, modelVariant)),
      mRevision(revision),
      mCameraID(cameraID) {}

int cRev7FamilyDevice::ImagerRegister(int reg) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  const auto found = mImagerRegisters.find(reg);
  return found == mImagerRegisters.end() ? -1 : found->second;
}

int cRev7FamilyDevice::IlluminationDrive() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  return mIlluminationDrive;
}

uint8_t cRev7FamilyDevice::OutputBits() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  return mOutputBits;
}

void cRev7FamilyDevice::SetMJPEGQualityCode(uint8_t code) {
  std::lock_guard<std::mutex> lock(ModelLock());
  // Only the low two bits are kept, so 6 is stored as 2.
  mQualityCode = code & 3;
}

cBaseUsbDevice::eTaken cRev7FamilyDevice::TakeFamilyCommand(const uint8_t* data, uint32_t length) {
  switch (data[0]) {
    case kCommandImagerCombined:
      // [0x26, bus, register, high, low, 0x1E]
      if (length < kTwoWireCommandBytes || data[1] != kImagerBusAddress) {
        return eTaken::Malformed;
      }
      // High 0x01 and low 0x2C store 300.
      mImagerRegisters[data[2]] = (data[3] << 8) | data[4];
      return eTaken::Taken;
    case kCommandTwoWire:
      // Checked before the length test because the illumination form needs only 4 bytes, and its
      // 0x5C sits where a bus address would be.
      if (length >= kIlluminationDriveBytes && data[1] == kIlluminationDrive) {
        mIlluminationDrive = data[2];
        return eTaken::Taken;
      }
      if (length < kTwoWireCommandBytes) {
        return eTaken::Malformed;
      }
      if (data[1] == kImagerBusAddress) {
        // Byte pairs: the register with its high byte, then the low byte.
        if (data[2] != kImagerLowByte) {
          mPendingImagerRegister = data[2];
          mPendingHighByte = data[3];
        } else if (mPendingImagerRegister >= 0) {
          mImagerRegisters[mPendingImagerRegister] = (mPendingHighByte << 8) | data[3];
          mPendingImagerRegister = -1;
        }
      }
      // Full-length writes to other bus addresses are taken and ignored.
      return eTaken::Taken;
    case kCommandOutputBits:
      if (length < kOutputBitsCommandBytes) {
        return eTaken::Malformed;
      }
      // Same mask rule as the output command: mask bits take the value's bits.
      mOutputBits = static_cast<uint8_t>((mOutputBits & ~data[2]) | (data[1] & data[2]));
      return eTaken::Taken;
    case kCommandRegisterRead:
      // Only reads of register 7 are answered, and never on revision 8. Every other read returns
      // NotMine.
      if (length < kRegisterReadCommandBytes || data[1] != kCameraIDRegister ||
          mRevision.Revision == 8) {
        return eTaken::NotMine;
      }
      {
        Bytes record(kRegisterReplyBytes, 0);
        record[0] = kClassStatus;
        record[kRegisterReplyNumber] = data[1];
        // Apart from class, register number and this camera ID byte, the reply record stays zero.
        record[kRegisterReplyValue + 1] = mCameraID;
        QueueReply(std::move(record));
      }
      return eTaken::Taken;
    default:
      return eTaken::NotMine;
  }
}

// ------------------------------------------------------------------ frames

Bytes cRev7FamilyDevice::GrayscalePayload(const sSceneFrame& scene) const {
  // The whole imager, sampled every second or fourth pixel when the
  // grayscale decimation asks for it.
  const int step = Decimation();
  // Step 2 gives a 320 x 240 picture and step 4 gives 160 x 120.
  const int width = kImagerWidth / step;
  const int height = kImagerHeight / step;
  Bytes pixels(static_cast<size_t>(width) * height, kBackground);
  for (const sRun& run : scene.Runs) {
    // Keeps only pixels whose row and column are multiples of the step, and drops any beyond the
    // scaled size.
    if (run.Row % step != 0 || run.Row / step >= height) {
      continue;
    }
    for (int x = run.First; x <= run.Last; ++x) {
      if (x % step == 0 && x / step < width) {
        pixels[static_cast<size_t>(run.Row / step) * width + x / step] = kDiscLevel;
      }
    }
  }
  return pixels;
}

Bytes cRev7FamilyDevice::ObjectListPayload(const sSceneFrame& scene) const {
  // Each disc leaves the hardware as two records, its upper rows and the
  // rest, joined again by a merge record, as the FPGA reports a blob it
  // first saw as two.
  std::vector<sObjectRecord> records;
  std::vector<sMergeRecord> merges;
  for (const sTruthDisc& disc : scene.Discs) {
    sObjectRecord halves[2];
    // Uses every run that overlaps the disc's bounding square.
    for (const sRun& run : scene.Runs) {
      if (run.Row < disc.Y - disc.Radius || run.Row > disc.Y + disc.Radius ||
          run.Last < disc.X - disc.Radius || run.First > disc.X + disc.Radius) {
        continue;
      }
      // Rows above the centre go to the first half; the centre row and those below go to the
      // second.
      sObjectRecord& half = halves[run.Row < disc.Y ? 0 : 1];
      for (int x = run.First; x <= run.Last; ++x) {
        half.SumX += static_cast<uint32_t>(2 * x);
        half.SumY += static_cast<uint32_t>(run.Row);
        ++half.Weight;
      }
    }
    // When a half is empty, only the other is recorded, with no merge. When both are empty, a
    // zero-weight record is pushed.
    if (halves[0].Weight == 0 || halves[1].Weight == 0) {
      records.push_back(halves[0].Weight == 0 ? halves[1] : halves[0]);
      continue;
    }
    records.push_back(halves[0]);
    records.push_back(halves[1]);
    // count is the size after both halves are pushed, so the merge names the last two records
    // counted from 1. The first split disc gives {1, 2}.
    const auto count = static_cast<uint8_t>(records.size());
    merges.push_back({static_cast<uint8_t>(count - 1), count});
  }
  return ObjectPayload(records, merges);
}

Bytes cRev7FamilyDevice::PrecisionRunsPayload(const sSceneFrame& scene) const {
  std::vector<sPrecisionRun> runs;
  for (const sRun& run : scene.Runs) {
    sPrecisionRun precision;
    // Each run becomes one precision run of disc-level pixels with no margin around it.
    precision.X = run.First;
    precision.Y = run.Row;
    precision.Pixels.assign(static_cast<size_t>(run.Last - run.First + 1), kDiscLevel);
    runs.push_back(std::move(precision));
  }
  return PrecisionPayload(ePrecisionCoding::LongHeader, kPrecisionThreshold, runs);
}

Bytes cRev7FamilyDevice::MJPEGPayload(const sSceneFrame& scene) const {
  DeviceEmulator::sPicture picture = DeviceEmulator::BlankPicture(kImagerWidth, kImagerHeight);
  std::fill(picture.Pixels.begin(), picture.Pixels.end(), kBackground);
  for (const sRun& run : scene.Runs) {
    // Paints each run into the full 640 x 480 picture at its row and columns.
    std::fill_n(picture.Pixels.begin() + static_cast<ptrdiff_t>(run.Row) * kImagerWidth + run.First,
                run.Last - run.First + 1, kDiscLevel);
  }
  // The host's header takes the fine table for quality 100 (bit 7 set) and
  // its own, the standard table halved, for quality 50.
  Bytes scan;
  // Codes 2 and 3 encode with 3, and codes 0 and 1 with 2.
  DeviceEmulator::cMJPEGEncoder::Encode(picture, picture.Whole(), (mQualityCode & 2) ? 3 : 2, scan);
  return scan;
}

std::vector<Bytes> cRev7FamilyDevice::BuildFrameTransfers(uint32_t frame,
                                                          sTruthFrame& truth) const {
  const sSceneFrame scene = Scene(frame, CurrentWindow());
  truth.Discs = scene.Discs;
  // The mode comes from the video mode register of the video bank.
  int mode = RegisterLocked(kRegisterVideoMode, kBankVideo);
  sHeader header;
  header.CameraID = mCameraID;
  // The header keeps only the low 24 bits of the frame number.
  header.FrameCounter = frame & 0xFFFFFF;
  Bytes payload;
  switch (mode) {
    case kTypeGrayscale:
      header.Type = kTypeGrayscale;
      payload = GrayscalePayload(scene);
      break;
    case kTypeObjects:
      header.Type = kTypeObjects;
      payload = ObjectListPayload(scene);
      break;
    case kTypePrecision:
      header.Type = kTypePrecision;
      payload = PrecisionRunsPayload(scene);
      break;
    case kTypeMJPEG:
      // An MJPEG request on a revision without MJPEG falls through to segments.
      if (mRevision.MJPEG) {
        header.Type = kTypeMJPEG;
        header.QualityCode = mQualityCode;
        payload = MJPEGPayload(scene);
        break;
      }
      [[fallthrough]];
    default:
      // Segments, also for modes the revision does not have.
      mode = kTypeSegments;
      header.Type = kTypeSegments;
      payload = SegmentPayload(eSegmentCoding::LongHeader, scene.Runs);
      break;
  }
  // Reports the mode actually sent: unknown modes, and MJPEG on revisions 7 and 8, report 0.
  truth.VideoMode = mode;
  // Each frame is exactly one transfer.
  return {Packet(eLayout::LongHeader, header, payload)};
}

}  // namespace Emulator::Usb
