/*
 * Models a USB unit with two or three 640 x 480 imagers on top of cBaseUsbDevice.
 * TakeFamilyCommand sends store commands to the shared cDeviceStore. It records masked register
 * writes, imager register writes and illumination bytes in maps and fields under the model lock.
 * BuildFrameTransfers reads those records each frame and gives each imager whose running field is
 * set one long-header packet, in the mode its field of register 3 selects. Each packet is paired
 * by position with an endpoint in mTransferEndpoints, which TransferEndpoint reads back while
 * sending. Every imager also logs what it sent, for tests to compare.
 */
#include "usb/Rev16Device.h"

#include <algorithm>

#include "network/MJPEGEncoder.h"
#include "usb/UsbDeviceProtocol.h"

namespace Emulator::Usb {

using namespace Dialogue;

namespace {

constexpr int kImagerWidth = 640;
constexpr int kImagerHeight = 480;
constexpr uint16_t kProductThreeImagers = 0x0131;
constexpr uint16_t kProductTwoImagers = 0x0130;

// Commands of the unit.
constexpr uint8_t kCommandMaskedWrite = 0x28;  // reg, 0x10, value hi, lo, mask hi, lo
constexpr int kMaskedWriteBytes = 7;
constexpr uint8_t kMaskedBank = 0x10;
constexpr uint8_t kCommandImagerWrite = 0x26;  // address, reg, value hi, lo
constexpr int kImagerWriteBytes = 5;
constexpr uint8_t kIlluminationAddress = 0x50;  // [0x23, 0x50, 0x00 | 0x10, value]
constexpr uint8_t kIlluminationHighSelect = 0x00;
constexpr uint8_t kIlluminationLowSelect = 0x10;
constexpr uint8_t kIlluminationDrive = 0x5C;  // [0x23, 0x5C, value, value]
constexpr int kIlluminationBytes = 4;

// Masked registers and the imagers' fields in them.
constexpr int kRegisterVideoModes = 3;
constexpr int kRegisterRunning = 16;
constexpr int kRegisterGrayscaleSteps = 24;
// Index 0's field is bits 4-6, index 1's bits 8-10 and index 2's bits 0-2, so a register of 0x0123
// gives fields 2, 1 and 3.
constexpr int kFields[3] = {0x0070, 0x0700, 0x0007};
constexpr int kFieldShifts[3] = {4, 8, 0};
// The two-wire addresses, the threshold registers and the endpoints below are all indexed alike by
// imager index.
constexpr uint8_t kAddresses[3] = {0xB0, 0x90, 0xB8};
constexpr int kThresholdRegisters[3] = {6, 5, 13};
constexpr uint8_t kEndpoints[3] = {cRev16Device::kImager0Endpoint, cRev16Device::kImager1Endpoint,
                                   cRev16Device::kImager2Endpoint};

constexpr uint8_t kTypeSegments = 0;
constexpr uint8_t kTypeGrayscale = 1;
constexpr uint8_t kTypePrecision = 4;
constexpr uint8_t kTypeMJPEG = 6;
// MJPEG pictures go out at quality 100 (bit 7 of the type byte), which the
// host decodes with its fine table: the encoder's quality code 3.
constexpr uint8_t kMJPEGQualityCode = 2;
constexpr uint8_t kMJPEGEncoderCode = 3;
constexpr uint8_t kDefaultThreshold = 150;

// The imager count picks product id and revision, and the serial is cut to its low 24 bits.
cBaseUsbDevice::sIdentity IdentityOf(bool threeImagers, uint32_t serial) {
  cBaseUsbDevice::sIdentity identity;
  identity.ProductId = threeImagers ? kProductThreeImagers : kProductTwoImagers;
  identity.HardwareRevision = threeImagers ? 16 : 17;
  identity.Revision = threeImagers ? 16 : 17;
  identity.Serial = serial & 0xFFFFFF;
  identity.ImagerWidth = kImagerWidth;
  identity.ImagerHeight = kImagerHeight;
  // Powered up without an image the host knows: the host uploads one.
  identity.RunningChecksum = 0;
  identity.ImagerState = 0;
  return identity;
}

}  // namespace

cRev16Device::cRev16Device(bool threeImagers, uint32_t serial, std::shared_ptr<cDeviceStore> store)
    : cBaseUsbDevice(IdentityOf(threeImagers, serial)),
      mThreeImagers(threeImagers),
      mStore(store ? std::move(store) : std::make_shared<cDeviceStore>()) {}

std::vector<uint8_t> cRev16Device::Endpoints() const {
  return {kCommandEndpoint, kControlEndpoint, kImager1Endpoint, kImager0Endpoint, kImager2Endpoint};
}

uint16_t cRev16Device::MaskedRegister(int reg) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  const auto found = mMasked.find(reg);
  return found == mMasked.end() ? 0 : found->second;
}

// Expects the caller to hold the model lock. A register never written reads as 0, so each of its
// fields is 0.
int cRev16Device::FieldLocked(int reg, int index) const {
  const auto found = mMasked.find(reg);
  const int value = found == mMasked.end() ? 0 : found->second;
  return (value & kFields[index]) >> kFieldShifts[index];
}

int cRev16Device::ImagerField(int reg, int index) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  // An index outside 0..2 is clamped, so -1 reads imager 0's field and 5 reads imager 2's.
  return FieldLocked(reg, std::clamp(index, 0, 2));
}

int cRev16Device::ImagerRegister(int index, int reg) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  const auto found = mImagerRegisters.find({kAddresses[std::clamp(index, 0, 2)], reg});
  return found == mImagerRegisters.end() ? -1 : found->second;
}

int cRev16Device::IlluminationHigh() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  return mIlluminationHigh;
}

int cRev16Device::IlluminationLow() const {
  std::lock_guard<std::mutex> lock(ModelLock());
  return mIlluminationLow;
}

std::vector<cBaseUsbDevice::sTruthFrame> cRev16Device::ImagerTruth(int index) const {
  std::lock_guard<std::mutex> lock(ModelLock());
  const auto& log = mImagerTruth[std::clamp(index, 0, 2)];
  return {log.begin(), log.end()};
}

cBaseUsbDevice::eTaken cRev16Device::TakeFamilyCommand(const uint8_t* data, uint32_t length) {
  switch (data[0]) {
    case cDeviceStore::kCommandRead:
    case cDeviceStore::kCommandWrite: {
      Bytes reply;
      // Any store result other than Malformed counts as Taken. A reply is queued only when the
      // store built one, so a read withheld by the faults sends nothing.
      const cDeviceStore::eTaken taken = mStore->TakeCommand(data, length, reply);
      if (!reply.empty()) {
        QueueReply(std::move(reply));
      }
      return taken == cDeviceStore::eTaken::Malformed ? eTaken::Malformed : eTaken::Taken;
    }
    case kCommandMaskedWrite: {
      if (length < kMaskedWriteBytes || data[2] != kMaskedBank) {
        return eTaken::Malformed;
      }
      const int value = (data[3] << 8) | data[4];
      const int mask = (data[5] << 8) | data[6];
      // A register first written here starts at 0. Bits in mask take value's bits and the rest
      // stay: old 0x0070, value 0x0300 and mask 0x0700 give 0x0370.
      uint16_t& reg = mMasked[data[1]];
      reg = static_cast<uint16_t>((reg & ~mask) | (value & mask));
      return eTaken::Taken;
    }
    case kCommandImagerWrite: {
      if (length < kImagerWriteBytes) {
        return eTaken::Malformed;
      }
      const uint8_t address = data[1];
      // Only the three imagers' addresses are accepted; the register byte and 16-bit value are
      // then kept per address.
      if (std::find(std::begin(kAddresses), std::end(kAddresses), address) ==
          std::end(kAddresses)) {
        return eTaken::Malformed;
      }
      mImagerRegisters[{address, data[2]}] = (data[3] << 8) | data[4];
      return eTaken::Taken;
    }
    case kCommandTwoWire:
      // The select byte picks the high or low illumination byte, and any other select is
      // malformed. The drive command is taken but not stored, and other two-wire commands fall
      // through as NotMine for the base.
      if (length >= kIlluminationBytes && data[1] == kIlluminationAddress) {
        if (data[2] == kIlluminationHighSelect) {
          mIlluminationHigh = data[3];
        } else if (data[2] == kIlluminationLowSelect) {
          mIlluminationLow = data[3];
        } else {
          return eTaken::Malformed;
        }
        return eTaken::Taken;
      }
      if (length >= kIlluminationBytes && data[1] == kIlluminationDrive) {
        return eTaken::Taken;
      }
      return eTaken::NotMine;
    default:
      return eTaken::NotMine;
  }
}

bool cRev16Device::Streaming() const {
  // True while register 16 is nonzero in any imager's field; BuildFrameTransfers decides for each
  // imager whether it sends.
  const auto found = mMasked.find(kRegisterRunning);
  return found != mMasked.end() && found->second != 0;
}

uint8_t cRev16Device::TransferEndpoint(size_t index) const {
  // Indexes past the list fall back to imager 0's pipe.
  return index < mTransferEndpoints.size() ? mTransferEndpoints[index] : kImager0Endpoint;
}

Bytes cRev16Device::Payload(int mode, int index, const sSceneFrame& scene) const {
  if (mode == kTypeGrayscale) {
    // Only a field of 2 or 4 downsamples, and any other field sends full size. With step 2 the
    // picture is 320 x 240, odd rows are skipped, and a run on row 10 over columns 5-9 marks row
    // 5, columns 3 and 4 (source columns 6 and 8).
    const int field = FieldLocked(kRegisterGrayscaleSteps, index);
    const int step = field == 2 || field == 4 ? field : 1;
    const int width = kImagerWidth / step;
    const int height = kImagerHeight / step;
    Bytes pixels(static_cast<size_t>(width) * height, kBackground);
    for (const sRun& run : scene.Runs) {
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
  if (mode == kTypeMJPEG) {
    // MJPEG always encodes the full 640 x 480 imager, with runs painted at their imager
    // coordinates.
    DeviceEmulator::sPicture picture = DeviceEmulator::BlankPicture(kImagerWidth, kImagerHeight);
    std::fill(picture.Pixels.begin(), picture.Pixels.end(), kBackground);
    for (const sRun& run : scene.Runs) {
      std::fill_n(
          picture.Pixels.begin() + static_cast<ptrdiff_t>(run.Row) * kImagerWidth + run.First,
          run.Last - run.First + 1, kDiscLevel);
    }
    Bytes scan;
    DeviceEmulator::cMJPEGEncoder::Encode(picture, picture.Whole(), kMJPEGEncoderCode, scan);
    return scan;
  }
  if (mode == kTypePrecision) {
    std::vector<sPrecisionRun> runs;
    for (const sRun& run : scene.Runs) {
      sPrecisionRun precision;
      precision.X = run.First;
      precision.Y = run.Row;
      precision.Pixels.assign(static_cast<size_t>(run.Last - run.First + 1), kDiscLevel);
      runs.push_back(std::move(precision));
    }
    // Each imager reads its own threshold register in the timing bank, or 150 when it was never
    // written.
    const int threshold =
        RegisterLocked(kThresholdRegisters[index], kBankTiming, kDefaultThreshold);
    return PrecisionPayload(ePrecisionCoding::LongHeader, static_cast<uint8_t>(threshold), runs);
  }
  return SegmentPayload(eSegmentCoding::LongHeader, scene.Runs);
}

std::vector<Bytes> cRev16Device::BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const {
  // Cleared first so that the endpoints stay paired by position with the transfers returned.
  mTransferEndpoints.clear();
  std::vector<Bytes> transfers;
  const sWindow window = CurrentWindow();
  for (int index = 0; index < 3; ++index) {
    // A two-imager unit has no imager 1, so it sends from indexes 0 and 2.
    if ((index == 1 && !mThreeImagers) || FieldLocked(kRegisterRunning, index) == 0) {
      continue;
    }
    // Each imager sees the scene 37 frames after the one before it, so at frame 10 imager 2 shows
    // scene frame 84.
    const sSceneFrame scene = Scene(frame + kPhaseFrames * static_cast<uint32_t>(index), window);
    int mode = FieldLocked(kRegisterVideoModes, index);
    // Modes without their own payload, such as 2, 3, 5 and 7, are sent and logged as segments,
    // mode 0.
    if (mode != kTypeGrayscale && mode != kTypePrecision && mode != kTypeMJPEG) {
      mode = kTypeSegments;
    }
    sHeader header;
    header.Type = static_cast<uint8_t>(mode);
    // The imagers' MJPEG pictures share one counter, one step a picture.
    const uint32_t counter = mode == kTypeMJPEG ? mMJPEGCounter++ : frame;
    header.FrameCounter = counter & 0xFFFFFF;
    if (mode == kTypeMJPEG) {
      header.QualityCode = kMJPEGQualityCode;
    }
    transfers.push_back(Packet(eLayout::LongHeader, header, Payload(mode, index, scene)));
    mTransferEndpoints.push_back(kEndpoints[index]);

    sTruthFrame imagerTruth;
    imagerTruth.Counter = counter;
    imagerTruth.VideoMode = mode;
    imagerTruth.Discs = scene.Discs;
    auto& log = mImagerTruth[static_cast<size_t>(index)];
    log.push_back(imagerTruth);
    // Each imager's log keeps only the latest kTruthFrames entries, dropping the oldest.
    if (log.size() > kTruthFrames) {
      log.pop_front();
    }
    // The caller's truth gets imager 0's frame only; when imager 0 is not running, truth is left
    // as it was passed in.
    if (index == 0) {
      truth = imagerTruth;
    }
  }
  return transfers;
}

}  // namespace Emulator::Usb
