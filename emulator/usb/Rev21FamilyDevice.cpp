/*
 * Models single-imager 1280 x 1024 USB cameras on top of cBaseUsbDevice, with revision 27 reported
 * apart from the others. TakeFamilyCommand records imager and extended register writes and applies
 * burst mask commands to a cBurstMask of 2 x 2 pixel blocks. It also keeps a two-sum checksum of
 * uploaded image bytes, handles power-down and answers camera ID reads. Several commands are noted
 * here and still returned as NotMine, so the base also handles them. BuildFrameTransfers then
 * sends one long-header packet per frame in the mode of register 3, clipped to the window the
 * imager registers set, at a period taken from bank 15 registers.
 */
#include "usb/Rev21FamilyDevice.h"

#include <algorithm>

#include "network/MJPEGEncoder.h"
#include "usb/UsbDeviceProtocol.h"

namespace Emulator::Usb {

using namespace Dialogue;

namespace {

constexpr int kImagerWidth = 1280;
constexpr int kImagerHeight = 1024;

// Packet types of the long header.
constexpr uint8_t kTypeSegments = 0;
constexpr uint8_t kTypeGrayscale = 1;
constexpr uint8_t kTypeObjects = 2;
constexpr uint8_t kTypeInterleaved = 3;
constexpr uint8_t kTypePrecision = 4;
constexpr uint8_t kTypeMJPEG = 7;

// Commands of the family.
constexpr uint8_t kCommandImagerWrite = 0x21;  // reg hi, reg lo, value hi, value lo, 0x1E
constexpr uint32_t kImagerWriteBytes = 6;
constexpr uint8_t kCommandCombinedImager = 0x26;  // the older imager form: accepted
constexpr uint8_t kCommandExtended = 0x28;        // reg, bank, value hi, lo, count hi, lo
constexpr uint32_t kExtendedBytes = 7;
constexpr uint8_t kCommandBurst = 0x29;  // 0x1A, n, 2n bytes of run records
constexpr uint8_t kBurstSelector = 0x1A;
constexpr uint32_t kBurstHeaderBytes = 3;
constexpr uint8_t kIlluminationDrive = 0x5C;  // [0x23, 0x5C, value, value]
constexpr uint32_t kIlluminationDriveBytes = 4;
constexpr uint8_t kUploadStartForm[2] = {0x0F, 0xA0};
constexpr uint8_t kPowerDownForm[2] = {0x00, 0x02};

// Registers (bank 16 unless said).
constexpr int kRegisterVideoMode21 = 3;
constexpr int kRegisterDecimation = 12;   // bank 15
constexpr int kRegisterVideo = 16;        // 1 on, 0 off
constexpr int kRegisterFramePeriod = 18;  // bank 15, microseconds
constexpr int kRegisterMaskControl = 27;
constexpr int kMaskClear = 259;
constexpr int kMaskEnable = 257;
constexpr int kMaskDisable = 258;
constexpr int kCameraIDRegister = 7;

// The imager's window registers.
constexpr int kImagerColumns = 256;
constexpr int kImagerTop = 257;
constexpr int kImagerBottom = 258;

constexpr int kMaskBlockPixels = 2;
constexpr int kHardwareReplyBytes = 12;
constexpr int kInterleavedRowStep = 8;
constexpr uint8_t kPrecisionThreshold = 150;
constexpr uint16_t kUnknownImageChecksum = 0x5A5A;

cBaseUsbDevice::sIdentity IdentityOf(int revision, uint32_t serial, uint8_t modelVariant) {
  cBaseUsbDevice::sIdentity identity;
  // Revision 27 reports product 0x012C and any other revision 0x012A; the serial keeps its low 24
  // bits.
  identity.ProductId = revision == 27 ? 0x012C : 0x012A;
  identity.HardwareRevision = static_cast<uint8_t>(revision);
  identity.Revision = static_cast<uint8_t>(revision);
  identity.Variant = modelVariant;
  identity.Serial = serial & 0xFFFFFF;
  identity.ImagerWidth = kImagerWidth;
  identity.ImagerHeight = kImagerHeight;
  // Revision 27 runs its (empty) image from power-up; revision 21 runs one
  // that no host expects.
  identity.RunningChecksum = revision == 27 ? 0 : kUnknownImageChecksum;
  identity.ImagerState = 0;
  return identity;
}

// Turns the decimation register into a frame-period multiplier: 1, 3, 7 and 15 give 2, 4, 8 and
// 16, and any other value, 0 included, gives 1.
int DecimationFactor(int value) {
  switch (value) {
    case 1:
      return 2;
    case 3:
      return 4;
    case 7:
      return 8;
    case 15:
      return 16;
    default:
      return 1;
  }
}

}  // namespace

cRev21FamilyDevice::cRev21FamilyDevice(int revision, uint32_t serial, uint8_t cameraID,
                                       uint8_t modelVariant)
    : cBaseUsbDevice(IdentityOf(revision, serial, modelVariant)),
      mCameraID(cameraID),
      mBurstMask(kImagerWidth / kMaskBlockPixels, kImagerHeight / kMaskBlockPixels) {}

// Keeps two running sums modulo 256, the second adding up the first: bytes 01 02 give s1 3 and s2
// 4, returned as 0x0403. Empty input gives 0.
uint16_t cRev21FamilyDevice::FamilyChecksum(const uint8_t* data, size_t length) {
  unsigned s1 = 0;
  unsigned s2 = 0;
  for (size_t i = 0; i < length; ++i) {
    s1 = (s1 + data[i]) % 256;
    s2 = (s2 + s1) % 256;
  }
  return static_cast<uint16_t>(s2 * 256 + s1);
}

int cRev21FamilyDevice::ImagerRegister(int reg) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  const auto found = mImagerRegisters.find(reg);
  return found == mImagerRegisters.end() ? -1 : found->second;
}

int cRev21FamilyDevice::ExtendedRegister(int reg) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  const auto found = mExtendedRegisters.find(reg);
  return found == mExtendedRegisters.end() ? -1 : found->second;
}

bool cRev21FamilyDevice::PoweredDown() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  return mPoweredDown;
}

bool cRev21FamilyDevice::BurstBlocked(int column, int row) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  return mBurstMask.IsBlocked(column, row);
}

bool cRev21FamilyDevice::BurstMaskEnabled() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  return mBurstEnabled;
}

void cRev21FamilyDevice::SetMJPEGQualityCode(uint8_t code) {
  std::lock_guard<std::mutex> lock(ModelLock());
  // Only the low two bits are kept, so 5 becomes 1.
  mQualityCode = code & 3;
}

cRev21FamilyDevice::sImagerWindow cRev21FamilyDevice::ImagerWindow() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  const sWindow window = WindowLocked();
  return {window.Left, window.Top, window.Right, window.Bottom};
}

cBaseUsbDevice::sWindow cRev21FamilyDevice::WindowLocked() const {
  // Columns: bits 8-15 the last column group of 8, bits 0-7 the first; rows
  // as they are. The whole imager until they are written.
  sWindow window{0, 0, kImagerWidth - 1, kImagerHeight - 1};
  const auto columns = mImagerRegisters.find(kImagerColumns);
  if (columns != mImagerRegisters.end()) {
    // Columns 0x0A02 give Left 16 and Right 87, the last column of group 10.
    window.Left = (columns->second & 0xFF) * 8;
    window.Right = (columns->second >> 8) * 8 + 7;
  }
  const auto top = mImagerRegisters.find(kImagerTop);
  const auto bottom = mImagerRegisters.find(kImagerBottom);
  if (top != mImagerRegisters.end()) {
    window.Top = top->second;
  }
  if (bottom != mImagerRegisters.end()) {
    window.Bottom = bottom->second;
  }
  // Clamping keeps the window inside the imager and never inverted: a Right below Left becomes
  // Left, so the window is at least one pixel wide and one tall.
  window.Left = std::clamp(window.Left, 0, kImagerWidth - 1);
  window.Right = std::clamp(window.Right, window.Left, kImagerWidth - 1);
  window.Top = std::clamp(window.Top, 0, kImagerHeight - 1);
  window.Bottom = std::clamp(window.Bottom, window.Top, kImagerHeight - 1);
  return window;
}

cBaseUsbDevice::eTaken cRev21FamilyDevice::TakeFamilyCommand(const uint8_t* data, uint32_t length) {
  switch (data[0]) {
    case kCommandImagerWrite:
      if (length < kImagerWriteBytes) {
        return eTaken::Malformed;
      }
      // The register number is 16-bit from bytes 1-2 and the value comes from bytes 3-4; the sixth
      // byte is not checked.
      mImagerRegisters[(data[1] << 8) | data[2]] = (data[3] << 8) | data[4];
      return eTaken::Taken;
    case kCommandCombinedImager:
      // Accepted without storing anything once it is long enough.
      return length < kTwoWireCommandBytes ? eTaken::Malformed : eTaken::Taken;
    case kCommandExtended:
      if (length < kExtendedBytes) {
        return eTaken::Malformed;
      }
      // Kept by the register byte alone; the bank byte and the count are not used.
      mExtendedRegisters[data[1]] = (data[3] << 8) | data[4];
      return eTaken::Taken;
    case kCommandBurst: {
      // Byte 2 counts 16-bit words, so n = 4 means 8 record bytes, two records. An odd n leaves a
      // partial record, which ApplyRecords rejects whole, so nothing of that burst is applied.
      if (length < kBurstHeaderBytes || data[1] != kBurstSelector ||
          length - kBurstHeaderBytes < 2u * data[2]) {
        return eTaken::Malformed;
      }
      return mBurstMask.ApplyRecords(data + kBurstHeaderBytes, 2u * data[2]) ? eTaken::Taken
                                                                             : eTaken::Malformed;
    }
    case kCommandTwoWire:
      if (length >= kIlluminationDriveBytes && data[1] == kIlluminationDrive) {
        return eTaken::Taken;
      }
      return eTaken::NotMine;
    case kCommandUploadStart:
      // The power-down form stops video. The upload-start form resets the sums, and any other form
      // is malformed.
      if (length >= 3 && data[1] == kPowerDownForm[0] && data[2] == kPowerDownForm[1]) {
        mPoweredDown = true;
        SetVideoLocked(false);
        return eTaken::Taken;
      }
      if (length < 3 || data[1] != kUploadStartForm[0] || data[2] != kUploadStartForm[1]) {
        return eTaken::Malformed;
      }
      mUploadStarted = true;
      mSum1 = 0;
      mSum2 = 0;
      return eTaken::NotMine;  // the base keeps the uploaded bytes
    case kCommandUploadData:
      // Byte 1 is the data count. Sums run only when all announced bytes are present, with the
      // same two 8-bit running sums as FamilyChecksum.
      if (length >= kUploadDataHeaderBytes &&
          length - kUploadDataHeaderBytes >= static_cast<uint32_t>(data[1])) {
        for (uint32_t i = 0; i < data[1]; ++i) {
          mSum1 = static_cast<uint8_t>(mSum1 + data[kUploadDataHeaderBytes + i]);
          mSum2 = static_cast<uint8_t>(mSum2 + mSum1);
        }
      }
      return eTaken::NotMine;
    case kCommandRegisterWrite:
      // Only full-length writes to the timing bank are examined. Register 16 turns video on only
      // for value 1, and register 27 clears, enables or disables the burst mask, ignoring other
      // values.
      if (length >= kRegisterWriteCommandBytes && data[2] == kBankTiming) {
        const int value = (data[3] << 8) | data[4];
        if (data[1] == kRegisterVideo) {
          SetVideoLocked(value == 1);
        } else if (data[1] == kRegisterMaskControl) {
          if (value == kMaskClear) {
            mBurstMask.Clear();
          } else if (value == kMaskEnable) {
            mBurstEnabled = true;
          } else if (value == kMaskDisable) {
            mBurstEnabled = false;
          }
        }
      }
      return eTaken::NotMine;  // the base keeps the register
    case kCommandRegisterRead:
      // Only the camera ID register is answered here; its reply carries the ID in the value's low
      // byte and leaves the high byte 0.
      if (length < kRegisterReadCommandBytes || data[1] != kCameraIDRegister) {
        return eTaken::NotMine;
      }
      {
        Bytes record(kRegisterReplyBytes, 0);
        record[0] = kClassStatus;
        record[kRegisterReplyNumber] = data[1];
        record[kRegisterReplyValue + 1] = mCameraID;
        QueueReply(std::move(record));
      }
      return eTaken::Taken;
    default:
      return eTaken::NotMine;
  }
}

uint16_t cRev21FamilyDevice::FamilyRunningChecksum() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  // Until an upload starts this is the identity's checksum; afterwards it is the sums of the bytes
  // uploaded since, with sum2 as the high byte.
  return mUploadStarted ? static_cast<uint16_t>((mSum2 << 8) | mSum1)
                        : Identity().RunningChecksum;
}

Bytes cRev21FamilyDevice::StatusRecord() const {
  // The family's status record runs on with four hardware bytes; the
  // running checksum is the family's.
  Bytes record = cBaseUsbDevice::StatusRecord();
  const size_t whole = record.size();
  // The checksum bytes are patched only when the base record reaches them.
  if (mUploadStarted && whole > kStatusChecksum + 1) {
    const uint16_t checksum = static_cast<uint16_t>((mSum2 << 8) | mSum1);
    record[kStatusChecksum] = static_cast<uint8_t>(checksum >> 8);
    record[kStatusChecksum + 1] = static_cast<uint8_t>(checksum);
  }
  // Only a record of exactly the base length is extended: the hardware bytes are appended, then
  // the record is padded with zeros or cut to 12 bytes.
  if (whole == kStatusRecordBytes) {
    record.insert(record.end(), kHardwareBytes.begin(), kHardwareBytes.end());
    record.resize(kHardwareReplyBytes, 0);
  }
  return record;
}

std::chrono::nanoseconds cRev21FamilyDevice::FramePeriod() const {
  // The frame period register holds microseconds; 120 frames per second
  // until it is written.
  int micros = RegisterLocked(kRegisterFramePeriod, kBankSettings, 1000000 / 120);
  // Integer division makes the default 8333 microseconds, which also replaces a zero or negative
  // register.
  if (micros <= 0) {
    micros = 1000000 / 120;
  }
  const int factor = DecimationFactor(RegisterLocked(kRegisterDecimation, kBankSettings));
  // 10000 microseconds with decimation value 3 gives 40000 microseconds, 25 frames per second.
  return std::chrono::microseconds(static_cast<int64_t>(micros) * factor);
}

Bytes cRev21FamilyDevice::WindowImage(const sSceneFrame& scene, const sWindow& window) const {
  // The image covers only the window, and runs are clipped to it and shifted to its origin: with
  // Left 16 and Top 100, a run on row 105 over columns 10-20 marks row 5, columns 0-4.
  const int width = window.Right - window.Left + 1;
  const int height = window.Bottom - window.Top + 1;
  Bytes pixels(static_cast<size_t>(width) * height, kBackground);
  for (const sRun& run : scene.Runs) {
    const int row = run.Row - window.Top;
    if (row < 0 || row >= height) {
      continue;
    }
    for (int x = std::max(run.First, window.Left); x <= std::min(run.Last, window.Right); ++x) {
      pixels[static_cast<size_t>(row) * width + (x - window.Left)] = kDiscLevel;
    }
  }
  return pixels;
}

std::vector<Bytes> cRev21FamilyDevice::BuildFrameTransfers(uint32_t frame,
                                                           sTruthFrame& truth) const {
  const sWindow window = WindowLocked();
  const sWindow whole{0, 0, kImagerWidth - 1, kImagerHeight - 1};
  const int mode = RegisterLocked(kRegisterVideoMode21, kBankTiming);
  sHeader header;
  header.CameraID = mCameraID;
  header.FrameCounter = frame & 0xFFFFFF;
  Bytes payload;
  // Grayscale shows the whole imager; the other modes the window.
  const sSceneFrame scene = Scene(frame, mode == kTypeGrayscale ? whole : window);
  truth.Discs = scene.Discs;
  truth.VideoMode = mode;
  switch (mode) {
    case kTypeGrayscale:
      header.Type = kTypeGrayscale;
      payload = WindowImage(scene, whole);
      break;
    case kTypeObjects: {
      header.Type = kTypeObjects;
      std::vector<sObject21> objects;
      for (const sTruthDisc& disc : scene.Discs) {
        sObject21 object;
        object.X = static_cast<float>(disc.X);
        object.Y = static_cast<float>(disc.Y);
        object.Roundness = 1.0f;
        // Area is sent scaled by 255, and roundness is always 1.
        object.Area255 = disc.Pixels * 255;
        objects.push_back(object);
      }
      payload = Object21Payload(objects);
      break;
    }
    case kTypeInterleaved: {
      header.Type = kTypeInterleaved;
      sImage image;
      image.Width = window.Right - window.Left + 1;
      image.Height = window.Bottom - window.Top + 1;
      image.Pixels = WindowImage(scene, window);
      // The row phase cycles through 0-7 with the frame number, so frame 13 uses phase 5.
      payload = Interleaved21Payload(image, static_cast<int>(frame % kInterleavedRowStep));
      break;
    }
    case kTypePrecision: {
      header.Type = kTypePrecision;
      std::vector<sPrecisionRun> runs;
      for (const sRun& run : scene.Runs) {
        sPrecisionRun precision;
        precision.X = run.First;
        precision.Y = run.Row;
        precision.Pixels.assign(static_cast<size_t>(run.Last - run.First + 1), kDiscLevel);
        runs.push_back(std::move(precision));
      }
      payload = PrecisionPayload(ePrecisionCoding::LongHeader21, kPrecisionThreshold, runs);
      break;
    }
    case kTypeMJPEG: {
      header.Type = kTypeMJPEG;
      // The header announces the same quality code the encoder uses, as set by
      // SetMJPEGQualityCode.
      header.QualityCode = mQualityCode;
      DeviceEmulator::sPicture picture = DeviceEmulator::BlankPicture(
          window.Right - window.Left + 1, window.Bottom - window.Top + 1);
      picture.Pixels = WindowImage(scene, window);
      DeviceEmulator::cMJPEGEncoder::Encode(picture, picture.Whole(), mQualityCode, payload);
      break;
    }
    default:
      // Any mode without its own case, 0 included, goes out as segments offset by the window
      // origin, and the truth reports mode 0.
      truth.VideoMode = kTypeSegments;
      header.Type = kTypeSegments;
      payload = SegmentPayload(eSegmentCoding::LongHeader21, scene.Runs, window.Left, window.Top);
      break;
  }
  // Exactly one transfer is built per frame.
  return {Packet(eLayout::LongHeader, header, payload)};
}

}  // namespace Emulator::Usb
