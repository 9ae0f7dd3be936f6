/*
 * Implements revisions 9, 18 and 35 using the compact packet layout. The identity comes from a
 * small product table. Family commands are recorded under mFamilyLock, and the test accessors read
 * them back under the same lock. Frames are built by the mode in bank 16 register 3, and register
 * 32 sets the frame period. Scene runs are sorted into readout order before any payload builder
 * sees them. A configured fault can corrupt the header check byte after the packet is built.
 */
#include "usb/Rev9FamilyDevice.h"

#include <algorithm>

#include "usb/UsbDeviceProtocol.h"

namespace Emulator::Usb {

namespace {

// Commands of the family beyond the base dialogue.
constexpr uint8_t kCommandOutputBits = 0x10;       // then two bytes
constexpr uint8_t kCommandFirmwareVersion = 0x16;  // one byte
constexpr int kOutputBitsCommandBytes = 3;

// Registers of bank 16 the family acts on.
constexpr int kBank = 16;
constexpr int kRegisterVideoMode = 3;
constexpr int kRegisterFrameRate = 32;

// Packet types of the compact layout.
constexpr uint8_t kTypeSegments = 0;
constexpr uint8_t kTypeInterleaved = 3;
constexpr uint8_t kTypePrecision = 4;
constexpr uint8_t kTypeWeighted = 5;

// Two-wire devices and registers that hold the exposure.
constexpr int kExposureDevice = 0x42;
constexpr int kExposureHigh = 0x08;
constexpr int kExposureLow = 0x10;
constexpr int kRev35ExposureDevice = 0x3B;
constexpr int kRev35ExposureHigh = 0x8E;
constexpr int kRev35ExposureLow = 0x8F;

struct sRevisionIdentity {
  int Revision;
  uint16_t ProductId;
};
constexpr sRevisionIdentity kRevisions[] = {{9, 0x0157}, {18, 0x0158}, {35, 0x0159}};

}  // namespace

cRev9FamilyDevice::sIdentity cRev9FamilyDevice::IdentityOf(int revision, uint32_t serial) {
  sIdentity identity;
  // A revision missing from the table keeps the ProductId default of sIdentity.
  for (const sRevisionIdentity& row : kRevisions) {
    if (row.Revision == revision) {
      identity.ProductId = row.ProductId;
    }
  }
  identity.HardwareRevision = static_cast<uint8_t>(revision);
  identity.Revision = static_cast<uint8_t>(revision);
  identity.Serial = serial & 0xFFFFFF;
  identity.ImagerWidth = kImagerWidth;
  identity.ImagerHeight = kImagerHeight;
  return identity;
}

cRev9FamilyDevice::cRev9FamilyDevice(int revision, const sIdentity& identity)
    : cBaseUsbDevice(identity), mRevision(revision) {}

cRev9FamilyDevice::cRev9FamilyDevice(int revision, uint32_t serial)
    : cRev9FamilyDevice(revision, IdentityOf(revision, serial)) {}

// The phase cycles over kPhases frames; its remainder by kColumnPhases is the column and its
// quotient the row. If kColumnPhases were 2, phase 3 would give column 1, row 1.
std::pair<int, int> cRev9FamilyDevice::PhaseOfFrame(uint32_t frame) {
  const int phase = static_cast<int>(frame % kPhases);
  return {phase % kColumnPhases, phase / kColumnPhases};
}

// ------------------------------------------------------------------ commands

cBaseUsbDevice::eTaken cRev9FamilyDevice::TakeFamilyCommand(const uint8_t* data, uint32_t length) {
  using namespace Dialogue;
  switch (data[0]) {
    case kCommandConfigRead:
      // This family asks with the command byte alone; the two-byte form is
      // the base dialogue's.
      if (length != 1) {
        return eTaken::NotMine;
      }
      QueueReply(ConfigurationRecord());
      return eTaken::Taken;
    case kCommandFirmwareVersion: {
      Bytes record;
      {
        std::lock_guard<std::mutex> lock(mFamilyLock);
        // Copies the record under the lock and queues it after releasing the lock. An empty record
        // queues nothing but is still Taken.
        record = mFirmwareRecord;
      }
      if (!record.empty()) {
        QueueReply(std::move(record));
      }
      return eTaken::Taken;
    }
    case kCommandOutputBits: {
      if (length < kOutputBitsCommandBytes) {
        return eTaken::Malformed;
      }
      std::lock_guard<std::mutex> lock(mFamilyLock);
      // Stores the two bytes after the command as sent, replacing the previous pair.
      mOutputBits.assign(data + 1, data + kOutputBitsCommandBytes);
      return eTaken::Taken;
    }
    case kCommandTwoWire: {
      if (length < kTwoWireCommandBytes) {
        return eTaken::Malformed;
      }
      std::lock_guard<std::mutex> lock(mFamilyLock);
      // Keyed by (device, register), so the last write wins. Bytes after the value are not kept.
      mTwoWire[{data[1], data[2]}] = data[3];
      return eTaken::Taken;
    }
    default:
      return eTaken::NotMine;
  }
}

void cRev9FamilyDevice::SetFirmwareRecord(const Bytes& record) {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  mFirmwareRecord = record;
}

int cRev9FamilyDevice::TwoWire(int a, int b) const {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  const auto found = mTwoWire.find({a, b});
  return found == mTwoWire.end() ? -1 : found->second;
}

int cRev9FamilyDevice::Exposure() const {
  // Revision 35 reads its own device and register pair; revisions 9 and 18 read device 0x42.
  const bool own = mRevision == 35;
  const int high = TwoWire(own ? kRev35ExposureDevice : kExposureDevice,
                           own ? kRev35ExposureHigh : kExposureHigh);
  const int low =
      TwoWire(own ? kRev35ExposureDevice : kExposureDevice, own ? kRev35ExposureLow : kExposureLow);
  // Gives -1 until both bytes have been written. High 0x02 and low 0x58 give 600.
  return high < 0 || low < 0 ? -1 : (high << 8) | low;
}

Bytes cRev9FamilyDevice::OutputBitsCommand() const {
  std::lock_guard<std::mutex> lock(mFamilyLock);
  return mOutputBits;
}

// ------------------------------------------------------------------ frames

std::chrono::nanoseconds cRev9FamilyDevice::FramePeriod() const {
  // The rate comes from bank 16 register 32, or kDefaultFrameRate when unset. It is clamped to at
  // least 1 so that 0 cannot divide by zero. A rate of 60 gives 16,666,666 ns.
  const int rate = std::max(RegisterLocked(kRegisterFrameRate, kBank, kDefaultFrameRate), 1);
  return std::chrono::nanoseconds(1'000'000'000LL / rate);
}

Bytes cRev9FamilyDevice::InterleavedFrame(uint32_t frame, const sSceneFrame& scene) const {
  sImage image{kImagerWidth, kImagerHeight,
               Bytes(static_cast<size_t>(kImagerWidth) * kImagerHeight, kBackground)};
  for (const sRun& run : scene.Runs) {
    std::fill_n(
        image.Pixels.begin() + static_cast<std::ptrdiff_t>(run.Row) * kImagerWidth + run.First,
        run.Last - run.First + 1, kDiscLevel);
  }
  // The frame number picks which interleave phase of the full picture is sent.
  const auto [column, row] = PhaseOfFrame(frame);
  return InterleavedPayload(image, column, row);
}

Bytes cRev9FamilyDevice::PrecisionFrame(const sSceneFrame& scene) {
  std::vector<sPrecisionRun> runs;
  for (const sRun& run : scene.Runs) {
    sPrecisionRun out;
    // Widens the run by kPrecisionMargin on each side, clipped to the window. With a margin of 2,
    // run 100..102 covers 98..104: two background pixels, three at disc level, then two
    // background.
    out.X = std::max(run.First - kPrecisionMargin, scene.Window.Left);
    out.Y = run.Row;
    const int last = std::min(run.Last + kPrecisionMargin, scene.Window.Right);
    for (int x = out.X; x <= last; ++x) {
      out.Pixels.push_back(x >= run.First && x <= run.Last ? kDiscLevel : kBackground);
    }
    runs.push_back(std::move(out));
  }
  // The compact precision payload carries no threshold.
  return PrecisionPayload(ePrecisionCoding::Compact, 0, runs);
}

Bytes cRev9FamilyDevice::WeightedFrame(const sSceneFrame& scene) {
  std::vector<sWeightedRun> runs;
  for (const sRun& run : scene.Runs) {
    const int length = run.Last - run.First + 1;
    sWeightedRun out;
    out.Start = run.First;
    out.Row = run.Row;
    out.Length = length;
    // Every pixel of a disc has the disc's level: offsets 0 .. length - 1.
    out.Sum = static_cast<uint32_t>(kDiscLevel) * static_cast<uint32_t>(length * (length - 1) / 2);
    // The weight is the disc level times the pixel count, cast to 16 bits.
    out.Weight = static_cast<uint16_t>(kDiscLevel * length);
    runs.push_back(out);
  }
  return WeightedPayload(runs);
}

std::vector<Bytes> cRev9FamilyDevice::BuildFrameTransfers(uint32_t frame,
                                                          sTruthFrame& truth) const {
  sSceneFrame scene = Scene(frame, CurrentWindow());
  // The imager reads out row by row, left to right: runs leave the device
  // in that order, whichever disc they belong to.
  std::sort(scene.Runs.begin(), scene.Runs.end(), [](const sRun& a, const sRun& b) {
    return a.Row != b.Row ? a.Row < b.Row : a.First < b.First;
  });
  truth.Discs = scene.Discs;
  sHeader header;
  header.FrameCounter = frame;
  Bytes payload;
  switch (RegisterLocked(kRegisterVideoMode, kBank)) {
    case kTypeInterleaved:
      header.Type = kTypeInterleaved;
      payload = InterleavedFrame(frame, scene);
      break;
    case kTypePrecision:
      header.Type = kTypePrecision;
      payload = PrecisionFrame(scene);
      break;
    case kTypeWeighted:
      header.Type = kTypeWeighted;
      payload = WeightedFrame(scene);
      break;
    default:
      header.Type = kTypeSegments;
      payload = SegmentPayload(eSegmentCoding::Compact, scene.Runs);
      break;
  }
  // Unknown modes are sent, and reported, as segments (type 0).
  truth.VideoMode = header.Type;
  Bytes packet = Packet(eLayout::Compact, header, payload);
  if (FaultsLocked().BadFrameCheck) {
    // Inverts every bit of the check byte after the packet is built, so that the check no longer
    // matches the header.
    packet[3] ^= 0xFF;  // the header check byte
  }
  return {std::move(packet)};
}

}  // namespace Emulator::Usb
