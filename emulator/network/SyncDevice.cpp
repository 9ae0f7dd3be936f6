/*
 * Models a synchronisation device of revision 23, 34 or 38. Execute takes host commands and
 * reports each through the events callback. For each frame it builds the datagrams the device
 * streams and hands them to the send callback, with a matching ground-truth line when a truth
 * callback is set. Revisions 23 and 34 send one timing datagram per frame. Revision 38 sends two
 * orientation samples and a base datagram, and refuses the sync-settings command. Settings,
 * running image checksums and the sample counter persist between calls.
 */
#include "SyncDevice.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "DeviceProtocol.h"

namespace DeviceEmulator {

namespace {

// Host commands.
constexpr uint16_t kCommandSyncSettings = 51;
constexpr size_t kSyncSettingsBytes = 48;
constexpr uint16_t kCommandClockOutput = 96;
constexpr size_t kClockOutputBytes = 12;
constexpr uint16_t kCommandRegister = 18;
constexpr size_t kRegisterBytes = 12;

// Device datagrams.
constexpr uint16_t kTypeTiming = 0x3000;
constexpr uint16_t kTypeSample = 0x4000;
constexpr uint16_t kTypeBase = 0x4001;
constexpr double kDeviceTicksPerSecond = 1e6;
constexpr size_t kTimingLevelsOffset = 36;
constexpr size_t kTimingRecordsOffset = 72;
constexpr uint32_t kTimingValid = 1u << 8;
constexpr uint32_t kTimingNineLevels = 1u << 4;
constexpr uint32_t kTimingTimeCodeFlag = 1u << 12;
constexpr size_t kSampleBytes = 48;
constexpr uint32_t kSampleQuaternion = 1u << 3;
constexpr uint32_t kSampleButton = 1u << 4;
constexpr size_t kBaseBytes = 28;

// Status reply of revision 23: the running images' checksums.
constexpr size_t kStatusFirmwareChecksumOffset = 4;
constexpr size_t kStatusFPGAChecksumOffset = 6;

constexpr double kPi = 3.14159265358979323846;

// Components are in X, Y, Z, W order; the default is the identity rotation.
struct sQuaternion {
  double X = 0, Y = 0, Z = 0, W = 1;
};

// The Hamilton product: when rotating vectors, a * b applies b first, then a.
sQuaternion Multiply(const sQuaternion& a, const sQuaternion& b) {
  return {
      a.W * b.X + a.X * b.W + a.Y * b.Z - a.Z * b.Y, a.W * b.Y - a.X * b.Z + a.Y * b.W + a.Z * b.X,
      a.W * b.Z + a.X * b.Y - a.Y * b.X + a.Z * b.W, a.W * b.W - a.X * b.X - a.Y * b.Y - a.Z * b.Z};
}

// Gives the unit quaternion for a turn of degrees about a unit axis, using half the angle in
// radians. For example, 180 degrees about Z gives (0, 0, 1, 0).
sQuaternion AboutAxis(double x, double y, double z, double degrees) {
  const double half = degrees * kPi / 360.0;
  const double s = std::sin(half);
  return {x * s, y * s, z * s, std::cos(half)};
}

// Rounding can leave a product of unit quaternions slightly off unit length; dividing by the norm
// restores it.
sQuaternion Normalised(sQuaternion q) {
  const double n = std::sqrt(q.X * q.X + q.Y * q.Y + q.Z * q.Z + q.W * q.W);
  return {q.X / n, q.Y / n, q.Z / n, q.W / n};
}

// Stores the float's bit pattern little-endian, copied through memcpy rather than by reading the
// float as an integer.
void PutFloat(uint8_t* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  PutLE32(at, bits);
}

// Nine significant digits print any float exactly, so truth lines can be compared with the values
// sent as floats.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

}  // namespace

bool cSyncDeviceModel::Plays(uint8_t revision) {
  return revision == 23 || revision == 34 || revision == 38;
}

cSyncDeviceModel::cSyncDeviceModel(uint8_t revision, std::string serial, Send send, Lines events,
                                   Lines truth)
    : mRevision(revision),
      mSerial(std::move(serial)),
      mSend(std::move(send)),
      mEvents(std::move(events)),
      mTruth(std::move(truth)) {}

// Each byte is added modulo 65536, then the result is XORed with that byte shifted left by four.
// For bytes 1, 2: r = (0 + 1) ^ 16 = 17, then (17 + 2) ^ 32 = 51. An empty image gives 0.
uint16_t cSyncDeviceModel::ImageChecksum(const std::vector<uint8_t>& bytes) {
  uint32_t r = 0;
  for (uint8_t b : bytes) {
    r = ((r + b) % 65536) ^ ((static_cast<uint32_t>(b) << 4) % 65536);
  }
  return static_cast<uint16_t>(r);
}

// A missing checksum is stored as 0.
void cSyncDeviceModel::SetRunningChecksums(std::optional<uint16_t> firmware,
                                           std::optional<uint16_t> fpga) {
  mFirmwareChecksum = firmware.value_or(0);
  mFPGAChecksum = fpga.value_or(0);
}

void cSyncDeviceModel::FillStatusReply(std::vector<uint8_t>& reply) const {
  // Only revision 23's reply carries the checksums, and only when the reply is long enough for
  // both 16-bit fields at offsets 4 and 6.
  if (mRevision == 23 && reply.size() >= kStatusFPGAChecksumOffset + 2) {
    PutLE16(reply.data() + kStatusFirmwareChecksumOffset, mFirmwareChecksum);
    PutLE16(reply.data() + kStatusFPGAChecksumOffset, mFPGAChecksum);
  }
}

// Returns true when this model takes the command for its revision and false for any other type.
// restart is cleared first, so only the reset case can set it.
bool cSyncDeviceModel::Execute(uint16_t type, int32_t code, const uint8_t* data, size_t length,
                               bool& restart) {
  restart = false;
  switch (type) {
    case kCommandSyncSettings:
      if (mRevision == 38) {
        return false;
      }
      SyncSettings(data, length);
      return true;
    case kCommandClockOutput:
      // Clock output and register commands are only logged, with the code and the signed word at
      // offset 8, or with an error event when fewer than 12 bytes arrived.
      if (length < kClockOutputBytes) {
        mEvents("clockoutput-error " + mSerial + " short " + std::to_string(length));
      } else {
        mEvents("clockoutput " + mSerial + " " + std::to_string(code) + " " +
                std::to_string(static_cast<int32_t>(GetLE32(data + 8))));
      }
      return true;
    case kCommandRegister:
      if (length < kRegisterBytes) {
        mEvents("register-error " + mSerial + " short " + std::to_string(length));
      } else {
        mEvents("register " + mSerial + " " + std::to_string(code) + " " +
                std::to_string(static_cast<int32_t>(GetLE32(data + 8))));
      }
      return true;
    case kTypeReset:
      // Revision 23 asks for a restart with code 1 when its images differ
      // from the host's.
      if (mRevision == 23 && code == 1) {
        restart = true;
        return true;
      }
      // Any other reset code, and any reset on revisions 34 and 38, is not taken.
      return false;
    default:
      return false;
  }
}

void cSyncDeviceModel::SyncSettings(const uint8_t* data, size_t length) {
  // Only exactly 48 bytes are accepted. The words are read little-endian from offset 4, so the
  // first word is skipped. The rate is the float at 36 and the eight output bytes start at 40.
  if (length != kSyncSettingsBytes) {
    mEvents("syncsettings-error " + mSerial + " length " + std::to_string(length));
    return;
  }
  sSettings s;
  auto word = [&](size_t offset) { return static_cast<int32_t>(GetLE32(data + offset)); };
  s.Mode = word(4);
  s.Input = word(8);
  s.InputLevel = word(12);
  s.Divider = word(16);
  s.Offset = word(20);
  s.AuxInput = word(24);
  s.AuxLevel = word(28);
  s.InputParameter = word(32);
  const uint32_t rateBits = GetLE32(data + 36);
  std::memcpy(&s.InternalRate, &rateBits, sizeof(s.InternalRate));
  std::memcpy(s.Outputs.data(), data + 40, s.Outputs.size());
  // A mode outside 0 to 2 is reported and the previous settings are kept, so mSettings changes
  // only on a valid command.
  if (s.Mode < 0 || s.Mode > 2) {
    mEvents("syncsettings-error " + mSerial + " mode " + std::to_string(s.Mode));
    return;
  }
  mSettings = s;
  std::string line =
      "syncsettings " + mSerial + " mode " + std::to_string(s.Mode) + " input " +
      std::to_string(s.Input) + " level " + std::to_string(s.InputLevel) + " divider " +
      std::to_string(s.Divider) + " offset " + std::to_string(s.Offset) + " aux " +
      std::to_string(s.AuxInput) + " auxlevel " + std::to_string(s.AuxLevel) + " parameter " +
      std::to_string(s.InputParameter) + " rate " + Number(s.InternalRate) + " outputs";
  // Each output byte is printed as two hex digits after a space; hex holds the space, the two
  // digits and the terminator.
  for (uint8_t output : s.Outputs) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), " %02x", output);
    line += hex;
  }
  mEvents(line);
}

void cSyncDeviceModel::SendFrame(uint32_t counter, double deviceSeconds) {
  if (mRevision == 38) {
    SendSamplesAndBase(counter, deviceSeconds);
  } else {
    SendTiming(counter, deviceSeconds);
  }
}

void cSyncDeviceModel::SendTiming(uint32_t counter, double deviceSeconds) {
  // Revision 34 always reports nine levels and a tagged level record;
  // revision 23 seven levels, nine on every fourth frame.
  const bool nine = mRevision == 34 || counter % 4 == 3;
  const size_t levels = nine ? 9 : 7;
  const bool tagged = mRevision == 34;
  // Revision 34 sends 96 bytes: nine levels from 36, then a 24-byte record at 72. Revision 23 ends
  // after its levels, at 64 bytes with seven or 72 with nine.
  const size_t length =
      tagged ? kTimingRecordsOffset + 4 + 4 + 16 : kTimingLevelsOffset + 4 * levels;
  std::vector<uint8_t> datagram(length, 0);
  uint8_t* d = datagram.data();
  // Device seconds become microsecond ticks, rounded, so 1.5 s gives 1500000.
  const auto ticks = static_cast<uint64_t>(std::llround(deviceSeconds * kDeviceTicksPerSecond));
  const uint32_t timeCode = counter % 15;
  // Packs the valid bit, the nine-level bit, a time code 0 to 14 in the low bits, a flag on odd
  // counters and the counter's low four bits at bit 16. Counter 3 gives 0x100 | 0x10 | 3 | 0x1000
  // | 0x30000 = 0x31113.
  const uint32_t flags = kTimingValid | (nine ? kTimingNineLevels : 0) | timeCode |
                         ((counter & 1) != 0 ? kTimingTimeCodeFlag : 0) | ((counter & 0xF) << 16);
  PutLE16(d, kTypeTiming);
  PutLE16(d + 2, static_cast<uint16_t>(length));
  PutLE32(d + 4, counter);
  PutLE64(d + 8, ticks);
  PutLE32(d + 16, static_cast<uint32_t>(kDeviceTicksPerSecond));
  // The remaining header words follow from the counter alone.
  PutLE32(d + 20, counter * 7);
  PutLE32(d + 24, (counter & 0x3F) | ((counter & 2) != 0 ? 0x80000000u : 0));
  PutLE32(d + 28, counter % 30);
  PutLE32(d + 32, flags);
  std::string truth = mSerial + " " + std::to_string(counter) + " timing " + std::to_string(ticks) +
                      " " + std::to_string(flags);
  for (size_t i = 0; i < levels; ++i) {
    // Level i of frame n is n * 16 + i, so levels never repeat across frames; frame 2 starts at
    // 32.
    const uint32_t level = counter * 16 + static_cast<uint32_t>(i);
    PutLE32(d + kTimingLevelsOffset + 4 * i, level);
    truth += " " + std::to_string(level);
  }
  if (tagged) {
    // A skipped word, then one level record.
    uint8_t* record = d + kTimingRecordsOffset;
    PutLE32(record, 0);
    PutLE32(record + 4, 1);
    PutLE32(record + 8, counter);
    PutLE32(record + 12, 0);
    PutLE32(record + 16, counter + 1);
    const uint32_t level = 1000 + counter;
    PutLE32(record + 20, level);
    truth += " tagged " + std::to_string(level);
  }
  // The truth line follows the send, and only when a truth callback was given.
  mSend(std::move(datagram));
  if (mTruth) {
    mTruth(truth);
  }
}

void cSyncDeviceModel::SendSamplesAndBase(uint32_t counter, double deviceSeconds) {
  const double t = deviceSeconds;
  const auto ticks = static_cast<uint64_t>(std::llround(t * kDeviceTicksPerSecond));
  // Device 1 reports angles about the static X, Y and Z axes in degrees;
  // device 2 a quaternion, not normalised, with a button.
  const float ax = static_cast<float>(30.0 * std::sin(t));
  const float ay = static_cast<float>(20.0 * std::cos(0.7 * t));
  const float az = static_cast<float>(90.0 + 45.0 * std::sin(0.3 * t));
  // Device 1's truth is the turn about X, then Y, then Z about fixed axes, composed as Z * Y * X.
  const sQuaternion euler = Normalised(
      Multiply(AboutAxis(0, 0, 1, az), Multiply(AboutAxis(0, 1, 0, ay), AboutAxis(1, 0, 0, ax))));
  // The spin axis (0.3, 0.4, sqrt 0.75) already has squared length 1.0, so dividing by axisNorm
  // changes it only by rounding. The angle grows 40 degrees per second, wrapped at 360.
  const double axisNorm = std::sqrt(0.09 + 0.16 + 0.75);
  const sQuaternion spin = AboutAxis(0.3 / axisNorm, 0.4 / axisNorm, std::sqrt(0.75) / axisNorm,
                                     std::fmod(40.0 * t, 360.0));
  const bool button = counter % 3 == 0;

  for (int device = 1; device <= 2; ++device) {
    std::vector<uint8_t> sample(kSampleBytes, 0);
    uint8_t* d = sample.data();
    PutLE16(d, kTypeSample);
    PutLE16(d + 2, static_cast<uint16_t>(kSampleBytes));
    PutLE32(d + 4, counter);
    // mSampleNumber advances once per sample and both devices share it, so consecutive samples get
    // consecutive numbers.
    const uint32_t number = mSampleNumber++;
    PutLE32(d + 8, number);
    PutLE32(d + 12, static_cast<uint32_t>(device));
    sQuaternion truth;
    if (device == 1) {
      PutLE32(d + 24, 0);
      PutFloat(d + 28, ax);
      PutFloat(d + 32, ay);
      PutFloat(d + 36, az);
      truth = euler;
    } else {
      PutLE32(d + 24, kSampleQuaternion | kSampleButton);
      // Device 2 sends the spin quaternion doubled, so the values sent have length 2 while the
      // truth line carries the unit quaternion.
      PutFloat(d + 28, static_cast<float>(2 * spin.X));
      PutFloat(d + 32, static_cast<float>(2 * spin.Y));
      PutFloat(d + 36, static_cast<float>(2 * spin.Z));
      PutFloat(d + 40, static_cast<float>(2 * spin.W));
      PutFloat(d + 44, button ? 1.0f : 0.0f);
      truth = spin;
    }
    mSend(std::move(sample));
    if (mTruth) {
      // The last field is the button state for device 2 and -1 for device 1, which has no button.
      mTruth(mSerial + " " + std::to_string(counter) + " orientation " + std::to_string(device) +
             " " + std::to_string(number) + " " + Number(truth.X) + " " + Number(truth.Y) + " " +
             Number(truth.Z) + " " + Number(truth.W) + " " +
             std::to_string(device == 2 ? (button ? 1 : 0) : -1));
    }
  }

  // One base datagram follows the two samples, with the same counter and ticks.
  std::vector<uint8_t> base(kBaseBytes, 0);
  PutLE16(base.data(), kTypeBase);
  PutLE16(base.data() + 2, static_cast<uint16_t>(kBaseBytes));
  PutLE32(base.data() + 4, counter);
  PutLE64(base.data() + 8, ticks);
  PutLE32(base.data() + 24, counter * 3);
  mSend(std::move(base));
  if (mTruth) {
    mTruth(mSerial + " " + std::to_string(counter) + " base " + std::to_string(ticks));
  }
}

}  // namespace DeviceEmulator
