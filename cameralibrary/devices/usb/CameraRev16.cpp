/*
 * Drives a multi-imager USB unit through three kinds of objects: a parent camera that owns imager
 * 0 and sends every device write, child cameras for imagers 1 and 2 that pass each setting to the
 * parent with their imager index, and an I/O sync object that takes the parent's identity and
 * state. BuildUnit creates and links them, and the parent's dialogue then names and initialises
 * them in turn. Per-imager values live in the parent's atomic arrays, and UpdateIllumination folds
 * them into one illumination drive, sending only values that changed. A recursive write lock keeps
 * grouped writes from different command threads from interleaving, and MembersLeave detaches the
 * members before the parent itself goes.
 */
#include "cameralibrary/devices/usb/CameraRev16.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/RevisionFactory.h"
#include "cameralibrary/devices/usb/GoggleLock.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/devices/usb/UsbStorageCommands.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/SafeConvert.h"
#include "cameralibrary/services/storage/StorageFiles.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/StartupSettings.h"

namespace CameraLibrary {

namespace {

using namespace UsbProtocol::Dialogue;

// Geometry, rate and revision handed to each child in its virtual configuration by AttachToUnit.
constexpr int kImagerWidth = 640;
constexpr int kImagerHeight = 480;
constexpr int kChildFrameRate = 100;
constexpr int kRevision = 16;
// Revision the I/O object reports, stored both on attach and after its own initialisation.
constexpr int kIORevision = 39;

// ---- commands of the unit
constexpr uint8_t kCommandMaskedWrite = 0x28;
// First byte of a five-byte imager write: command, imager two-wire address, register, value high
// byte, value low byte.
constexpr uint8_t kCommandImagerWrite = 0x26;
// First byte of a four-byte two-wire write, used only for the two illumination drive values.
constexpr uint8_t kCommandTwoWire = 0x23;
constexpr uint8_t kIlluminationAddress = 0x50;
constexpr uint8_t kIlluminationHigh = 0x00;
constexpr uint8_t kIlluminationLow = 0x10;
// Bank byte placed in every masked write, so WriteMaskedRegister reaches only bank-16 registers.
constexpr int kMaskedBank = 16;

// ---- registers: bank 16 unless noted
constexpr int kRegisterImagerAccess = 20;  // bank 15
// Holds the unit-wide option bits below; each is changed by a masked write so the others are kept.
constexpr int kRegisterOptions = 2;
constexpr int kRegisterVideoModes = 3;
constexpr int kRegisterIlluminationEnable = 4;
constexpr int kRegisterFrameDecimations = 12;  // bank 15
constexpr int kRegisterRunning = 16;
constexpr int kRegisterImagerDecimation = 24;
constexpr int kRegisterSyncSource = 27;
constexpr int kRegisterSyncOptions = 28;
constexpr int kRegisterSyncPeriod = 33;
constexpr int kRegisterSyncOffset = 34;

// Set by InitializeSettings only on three-imager units.
constexpr int kOptionThreeImagers = 0x0008;
constexpr int kOptionFilter = 0x0004;
// Set when the illumination level asked for is above 50 percent.
constexpr int kOptionIllumination = 0x0002;
constexpr int kOptionLowBit = 0x0001;

constexpr int kImagerExposureRegister = 0x0B;
constexpr int kImagerAutomaticRegister = 0xAF;

// Blocking-control values: clear is followed by a 20 ms pause, enable turns the mask on, and 0
// turns it off.
constexpr int kBlockingClear = 0x4000;
constexpr int kBlockingEnable = 0x8000;
constexpr auto kBlockingClearWait = std::chrono::milliseconds(20);

// Illumination drive curve.
constexpr float kDriveScale = 37.88f;
// Exposures at or above kShortExposure use the power curve; below it the drive is intensity times
// kDriveShortExposure.
constexpr float kDriveExponent = -0.698f;
constexpr float kDriveShortExposure = 2.543f;
constexpr int kShortExposure = 50;
constexpr int kContinuousBase = 490;
// The high value falls as the low value x rises: high = 186.7 - 0.8987 * x, both then held to
// 0..255.
constexpr float kHighOffset = 186.7f;
constexpr float kHighSlope = 0.8987f;

// The sync input's clock and the rate taken when the one asked for is not a
// positive number.
constexpr double kSyncTicksPerSecond = 627000.0;
constexpr float kDefaultInternalRate = 100.0f;

// Per-imager tables, all indexed by imager 0, 1 or 2: the imager's 3-bit field in shared bank-16
// registers and its shift, e.g. imager 1 uses mask 0x0700 with shift 8.
constexpr int kFields[3] = {0x0070, 0x0700, 0x0007};
constexpr int kFieldShifts[3] = {4, 8, 0};
// Two-wire address used in each imager write for imagers 0, 1 and 2.
constexpr uint8_t kAddresses[3] = {0xB0, 0x90, 0xB8};
constexpr int kThresholdRegisters[3] = {6, 5, 13};
// Each imager's blocking-control register; the register after it takes the chunk's data word.
constexpr int kBlockingRegisters[3] = {30, 38, 21};
// Name suffix per imager; UnitName maps an index outside 0..2 to 'a'.
constexpr char kSuffixes[3] = {'a', 'b', 'c'};

// Bits ORed into the parent's serial so each member gets its own serial: none for imager 0, the
// top bit for imager 1, the next one for imager 2.
constexpr uint32_t kChildSerialBits[3] = {0, 0x80000000u, 0x40000000u};
// The I/O object's serial carries both top bits; its displayed number only clears the 0x40000000
// bit.
constexpr uint32_t kIOSerialBits = 0xC0000000u;
constexpr uint32_t kDisplayedSerialMask = ~0x40000000u;

// IR filter switching is written only when the startup setting is nonzero; the illumination is
// updated either way.
bool FilterCommandsAllowed() {
  return cCameraLibraryStartupSettings::Instance().IRFilterCommands != 0;
}

// Example: a two-imager unit with index 2 gives the Rev 17 model name followed by " c".
std::string UnitName(bool threeImagers, int index) {
  return std::string(threeImagers ? kModelNameRev16 : kModelNameRev17) + " " +
         kSuffixes[index < 0 || index > 2 ? 0 : index];
}

}  // namespace

// ------------------------------------------------------------------ the parent

CameraRev16::CameraRev16() {
  // The starting exposure 50 and intensity 15 match the values InitializeSettings applies later; a
  // delivered counter of -1 means no frame has been accepted yet.
  for (int i = 0; i < 3; ++i) {
    mExposures[i].store(50);
    mIntensities[i].store(15);
    mModes[i].store(0);
    mThresholds[i].store(200);
    mStartedFlags[i].store(false);
    mDeliveredCounters[i].store(-1);
  }
}

// Replaces all three members under mMembersLock; on a two-imager unit first is null.
void CameraRev16::Link(std::shared_ptr<CameraRev16Child> first,
                       std::shared_ptr<CameraRev16Child> second, std::shared_ptr<CameraRev39> io) {
  std::lock_guard<std::mutex> lock(mMembersLock);
  mChild1 = std::move(first);
  mChild2 = std::move(second);
  mIO = std::move(io);
}

// Only 1 and 2 name children; any other index, and index 1 on a two-imager unit, gives null.
std::shared_ptr<CameraRev16Child> CameraRev16::Child(int index) const {
  std::lock_guard<std::mutex> lock(mMembersLock);
  return index == 1 ? mChild1 : (index == 2 ? mChild2 : nullptr);
}

// Hands out a shared copy, so the caller can use the object after the lock is released.
std::shared_ptr<CameraRev39> CameraRev16::IO() const {
  std::lock_guard<std::mutex> lock(mMembersLock);
  return mIO;
}

// Listeners are removed before the members leave, so no frame is delivered to a member whose state
// is being torn down.
void CameraRev16::MembersLeave() {
  // The children's pipes come from this camera's input: they stop being
  // delivered before anything else, and a delivery under way ends first.
  if (cInputBase* input = mInput.load()) {
    input->SetChildListener(1, nullptr);
    input->SetChildListener(2, nullptr);
  }
  for (int index = 1; index <= 2; ++index) {
    if (const auto child = Child(index)) {
      child->LeaveWithUnit();
    }
  }
  if (const auto io = IO()) {
    io->LeaveWithUnit();
  }
}

// Members leave before the parent's own shutdown, while the parent is still whole for anything
// they do through it.
void CameraRev16::Shutdown() {
  MembersLeave();
  CameraRev12::Shutdown();
}

// These static accessors clamp the index first: -1 reads imager 0's entry and 5 reads imager 2's.
int CameraRev16::Field(int index) {
  return kFields[Clamp(index)];
}

int CameraRev16::FieldShift(int index) {
  return kFieldShifts[Clamp(index)];
}

uint8_t CameraRev16::ImagerAddress(int index) {
  return kAddresses[Clamp(index)];
}

int CameraRev16::ThresholdRegister(int index) {
  return kThresholdRegisters[Clamp(index)];
}

int CameraRev16::BlockingRegister(int index) {
  return kBlockingRegisters[Clamp(index)];
}

const char* CameraRev16::ModelName() const {
  return IsThreeImagerUnit() ? kModelNameRev16 : kModelNameRev17;
}

// Modes 0, 1, 4 and 6; ApplyVideoType on the parent turns mode 2 into 4 before it would matter.
bool CameraRev16::IsVideoTypeSupported(int mode) const {
  return mode == 0 || mode == 1 || mode == 4 || mode == 6;
}

// ------------------------------------------------------------------ writes

int CameraRev16::SendControlData(const uint8_t* data, int32_t length) {
  // Every write of the unit passes here, including the children's work, which reaches the device
  // only through parent methods.
  std::lock_guard<std::recursive_mutex> lock(mWriteLock);
  return CameraRev12::SendControlData(data, length);
}

// Pass-through so code holding a pointer to the parent can write any bank and register.
void CameraRev16::WriteUnitRegister(int reg, int bank, int value) {
  WriteRegister(reg, bank, value);
}

// Value and mask go out as high byte then low byte, so only their low 16 bits are sent; e.g. reg
// 3, value 0x600, mask 0x700 changes imager 1's video mode field alone.
void CameraRev16::WriteMaskedRegister(int reg, int value, int mask) {
  const uint8_t command[7] = {kCommandMaskedWrite,
                              static_cast<uint8_t>(reg),
                              static_cast<uint8_t>(kMaskedBank),
                              static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value),
                              static_cast<uint8_t>(mask >> 8),
                              static_cast<uint8_t>(mask)};
  SendControlData(command, sizeof(command));
}

void CameraRev16::WriteImagerGroup(int index, int reg, int value) {
  // The access window is device-wide: another imager's write must not land
  // between the opening and the closing.
  std::lock_guard<std::recursive_mutex> lock(mWriteLock);
  // The recursive lock allows SendControlData to take the write lock again inside this group.
  WriteRegister(kRegisterImagerAccess, kBankSettings, 1);
  const uint8_t command[5] = {kCommandImagerWrite, ImagerAddress(index), static_cast<uint8_t>(reg),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  SendControlData(command, sizeof(command));
  WriteRegister(kRegisterImagerAccess, kBankSettings, 0);
}

// Held so the base class's initialisation writes reach the device without a child's write between
// them.
void CameraRev16::InitializeImager() {
  std::lock_guard<std::recursive_mutex> lock(mWriteLock);
  CameraRev12::InitializeImager();
}

void CameraRev16::SetFullImagerWindow() {
  std::lock_guard<std::recursive_mutex> lock(mWriteLock);
  CameraRev12::SetFullImagerWindow();
}

// The automatic-control register of imager 0 gets 2 when an imager mode is set and 0 otherwise.
void CameraRev16::ImagerSetup() {
  WriteImagerGroup(0, kImagerAutomaticRegister, ImagerMode() != 0 ? 2 : 0);
}

// ------------------------------------------------------------------ per-imager settings

void CameraRev16::SetImagerStarted(int index, bool started) {
  // The started flag is stored before the illumination update, which reads it to decide whether
  // illumination is on.
  const int i = Clamp(index);
  mStartedFlags[i].store(started);
  // Example: starting imager 2 writes 1 under mask 0x0007, stopping it writes 0 under the same
  // mask.
  WriteMaskedRegister(kRegisterRunning, started ? (1 << kFieldShifts[i]) : 0, kFields[i]);
  UpdateIllumination();
}

void CameraRev16::SetImagerVideoMode(int index, int mode) {
  const int i = Clamp(index);
  mModes[i].store(mode);
  // Only the low three bits of mode fit the field; mode 6 for imager 0 writes 0x60 under mask
  // 0x70.
  WriteMaskedRegister(kRegisterVideoModes, (mode & 7) << kFieldShifts[i], kFields[i]);
  UpdateIllumination();
}

void CameraRev16::SetImagerGrayscaleDecimation(int index, int value) {
  const int i = Clamp(index);
  // Unlike the other per-imager setters, this one does not update the illumination.
  WriteMaskedRegister(kRegisterImagerDecimation, (value & 7) << kFieldShifts[i], kFields[i]);
}

void CameraRev16::SetImagerThreshold(int index, int value) {
  const int i = Clamp(index);
  mThresholds[i].store(value);
  // Each imager has its own threshold register in the timing bank, so the whole value is written
  // without a mask.
  WriteRegister(kThresholdRegisters[i], kBankTiming, value);
}

void CameraRev16::SetImagerExposure(int index, int value) {
  mExposures[Clamp(index)].store(value);
  UpdateIllumination();
}

// mIntensity also takes the value, and UpdateIllumination drives all imagers from it, so the last
// intensity set by any imager applies to the whole unit.
void CameraRev16::SetImagerIntensity(int index, int value) {
  mIntensities[Clamp(index)].store(value);
  mIntensity.store(value);
  UpdateIllumination();
}

// The filter bit is unit-wide, so index is not used.
void CameraRev16::SetImagerIRFilter(int /*index*/, bool on) {
  if (FilterCommandsAllowed()) {
    WriteMaskedRegister(kRegisterOptions, on ? kOptionFilter : 0, kOptionFilter);
  }
  UpdateIllumination();
}

void CameraRev16::SetImagerBlockingControl(int index, int value) {
  WriteRegister(kBlockingRegisters[Clamp(index)], kBankTiming, value);
  // The pause follows only the clear command; enable and disable return at once.
  if (value == kBlockingClear) {
    std::this_thread::sleep_for(kBlockingClearWait);
  }
}

void CameraRev16::SetImagerBlockingChunk(int index, int32_t chunk, int32_t bits) {
  using namespace UsbProtocol::BlockingMask;
  const int control = kBlockingRegisters[Clamp(index)];
  // Bits above the data word travel in the control word, together with the chunk index and the
  // write flag.
  const int high = (bits >> kDataBits) & kHighBitsMask;
  // Data word and control word form one write of the mask.
  std::lock_guard<std::recursive_mutex> lock(mWriteLock);
  // The data word is written before the control word that carries the write flag, and both stay
  // under one lock hold.
  WriteRegister(control + 1, kBankTiming, bits & kDataMask);
  WriteRegister(control, kBankTiming,
                kControlWriteWord | (high << kControlHighBitsShift) | (chunk & kControlIndexMask));
}

bool CameraRev16::CheckImagerFrameTiming(int index, int counterByte, uint32_t /*lastCounter*/,
                                         bool started) {
  // In MJPEG mode the imagers' pictures take consecutive counters: with n
  // imagers in that mode one imager's counter moves by n.
  const int i = Clamp(index);
  // Frames outside MJPEG mode, or from a stopped imager, are always accepted.
  if (mModes[i].load() != 6 || !started) {
    return true;
  }
  int n = 0;
  for (int k = 0; k < 3; ++k) {
    // Imager 1 counts only on three-imager units.
    if ((k != 1 || IsThreeImagerUnit()) && mModes[k].load() == 6) {
      ++n;
    }
  }
  const int last = mDeliveredCounters[i].load();
  const int counter = counterByte & 0xFF;
  // Example: two imagers in mode 6 and a last counter of 10 accept 10 or 12 and reject 11; with
  // three imagers and last 255, (255 + 3) & 0xFF accepts 2. A rejected counter leaves the stored
  // one unchanged.
  if (n <= 1 || last < 0 || counter == last || counter == ((last + n) & 0xFF)) {
    mDeliveredCounters[i].store(counter);
    return true;
  }
  return false;
}

bool CameraRev16::CheckFrameTiming(int counterByte) {
  // Imager 0 uses the same rule, with the parent's own started state.
  return CheckImagerFrameTiming(0, counterByte, 0, IsStarted());
}

// mIlluminationLock is taken before mWriteLock here, so code already holding the write lock should
// not call this.
void CameraRev16::UpdateIllumination() {
  std::lock_guard<std::mutex> lock(mIlluminationLock);
  const bool three = IsThreeImagerUnit();
  const std::shared_ptr<CameraRev16Child> first = three ? Child(1) : nullptr;

  // Exposures are sent for imager 1 first, then 0, then 2; imager 1 is skipped on a two-imager
  // unit.
  const int order[3] = {1, 0, 2};
  for (const int index : order) {
    if (index == 1 && !three) {
      continue;
    }
    const int exposure = mExposures[index].load();
    // mSentExposure starts at -1, so the first call sends every exposure; after that only changed
    // ones go out.
    if (exposure != mSentExposure[index]) {
      const uint8_t command[5] = {
          kCommandImagerWrite, kAddresses[index], static_cast<uint8_t>(kImagerExposureRegister),
          static_cast<uint8_t>(exposure >> 8), static_cast<uint8_t>(exposure)};
      SendControlData(command, sizeof(command));
      mSentExposure[index] = exposure;
    }
  }

  // c1 is set when imager 1 has its IR filter off; its exposure then stays out of the base
  // exposure and the enable word gets its 1024 bit.
  const bool c1 = three && first && !first->IRFilter();
  int base = std::max(mExposures[0].load(), mExposures[2].load());
  if (three && !c1) {
    base = std::max(base, mExposures[1].load());
  }
  const int g = Intensity();
  const bool continuous = ContinuousIR();
  if (continuous) {
    // Entering continuous mode first writes 0 to the enable register, before the drive values
    // change.
    if (!mSentContinuous) {
      WriteRegister(kRegisterIlluminationEnable, kBankTiming, 0);
    }
    base = kContinuousBase;
  }
  // Worked case: intensity 15 and base exposure 50 give x = 15 * 37.88 * 50^-0.698, about 37.0, so
  // low is about 37 and high about 186.7 - 33.3, near 153. In continuous mode base is 490 and x is
  // about 7.5.
  const float x = base >= kShortExposure ? static_cast<float>(g) * kDriveScale *
                                               std::pow(static_cast<float>(base), kDriveExponent)
                                         : static_cast<float>(g) * kDriveShortExposure;
  const int high = std::clamp(TruncateTo<int>(kHighOffset - kHighSlope * x), 0, 255);
  const int low = std::clamp(TruncateTo<int>(x), 0, 255);
  // Both two-wire writes are sent together under the write lock, and only when either value
  // changed.
  if (high != mSentHigh || low != mSentLow) {
    const uint8_t highCommand[4] = {kCommandTwoWire, kIlluminationAddress, kIlluminationHigh,
                                    static_cast<uint8_t>(high)};
    const uint8_t lowCommand[4] = {kCommandTwoWire, kIlluminationAddress, kIlluminationLow,
                                   static_cast<uint8_t>(low)};
    std::lock_guard<std::recursive_mutex> writes(mWriteLock);
    SendControlData(highCommand, sizeof(highCommand));
    SendControlData(lowCommand, sizeof(lowCommand));
    mSentHigh = high;
    mSentLow = low;
  }

  bool on = false;
  // Zero intensity keeps illumination off even while imagers run.
  if (g != 0) {
    on = mStartedFlags[2].load() || mStartedFlags[0].load() || (three && mStartedFlags[1].load());
  }
  if (on != mSentOn || c1 != mSentC1 || continuous != mSentContinuous) {
    // Example: illumination on and continuous with c1 clear writes 15 + 128 = 143.
    WriteRegister(kRegisterIlluminationEnable, kBankTiming,
                  15 * (on ? 1 : 0) + 1024 * (c1 ? 1 : 0) + 128 * (continuous ? 1 : 0));
    mSentOn = on;
    mSentC1 = c1;
    mSentContinuous = continuous;
  }
}

// ------------------------------------------------------------------ the parent's own settings

void CameraRev16::Start() {
  // The imager's running bit is set before the base start, and Stop clears it after the base stop.
  SetImagerStarted(0, true);
  cCameraDevice::Start();
}

void CameraRev16::Stop(bool flag) {
  cCameraDevice::Stop(flag);
  SetImagerStarted(0, false);
}

void CameraRev16::ApplyVideoType(int mode) {
  // Object mode is not offered: precision mode stands in for it.
  const int stored = mode == 2 ? 4 : mode;
  StoreVideoMode(stored);
  SetImagerVideoMode(0, stored);
  UpdateWindow();
}

void CameraRev16::ApplyGrayscaleDecimation(int value) {
  StoreGrayscaleDecimation(value);
  SetImagerGrayscaleDecimation(0, value);
  UpdateWindow();
}

void CameraRev16::ApplyThreshold(int value) {
  cCameraDevice::ApplyThreshold(value);
  SetImagerThreshold(0, value);
}

void CameraRev16::ApplyExposure(int value) {
  // mExposure keeps the device-level value; SetImagerExposure stores the per-imager one and
  // updates the illumination.
  mExposure.store(value);
  SetImagerExposure(0, value);
}

void CameraRev16::ApplyIntensity(int value) {
  SetImagerIntensity(0, value);
}

void CameraRev16::IlluminationOff() {
  // Turning illumination off sets intensity 0, which makes UpdateIllumination clear the on bits.
  ApplyIntensity(0);
}

void CameraRev16::ApplyFrameDecimation(int value) {
  // Only 0, 1, 3 and 7 are kept, anything else becomes 0; times 0x111 puts the value in three
  // 4-bit fields, e.g. 3 gives 0x333.
  const int v = (value == 0 || value == 1 || value == 3 || value == 7) ? value : 0;
  mFrameDecimation.store(v);
  WriteRegister(kRegisterFrameDecimations, kBankSettings, v * 0x111);
}

void CameraRev16::ApplyIRFilter(bool on) {
  SetImagerIRFilter(0, on);
}

void CameraRev16::SetIlluminationLevel(int percent) {
  mIlluminationLevel.store(percent);
  // The lambda reads the level when it runs, so the latest stored level decides: 50 clears the
  // option bit, 51 sets it.
  OnCommandThread([this] {
    WriteMaskedRegister(kRegisterOptions, IlluminationLevel() > 50 ? kOptionIllumination : 0,
                        kOptionIllumination);
  });
}

void CameraRev16::ApplyContinuousIR(bool /*on*/) {
  // The flag is not read here; UpdateIllumination takes the current state from ContinuousIR().
  UpdateIllumination();
}

void CameraRev16::ClearBlockingMask() {
  SetImagerBlockingControl(0, kBlockingClear);
}

void CameraRev16::EnableBlockingMask() {
  SetImagerBlockingControl(0, kBlockingEnable);
}

void CameraRev16::DisableBlockingMask() {
  SetImagerBlockingControl(0, 0);
}

void CameraRev16::ApplyBlockingMaskChunk(int32_t index, int32_t bits) {
  SetImagerBlockingChunk(0, index, bits);
}

// ------------------------------------------------------------------ synchronisation

void CameraRev16::ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                                    const CameraLibrary::SyncSettings& /*previous*/) {
  switch (settings.Mode) {
    case 0:
      // Mode 0 writes fixed source, options, period and zero offset.
      WriteRegister(kRegisterSyncSource, kBankTiming, 5);
      WriteRegister(kRegisterSyncOptions, kBankTiming, 4);
      WriteRegister(kRegisterSyncPeriod, kBankTiming, 5225);
      WriteRegister(kRegisterSyncOffset, kBankTiming, 0);
      break;
    case 1: {
      // External input 2 packs divider and level: Divider 3 with InputLevel 1 gives (3 << 4) | 1 =
      // 49; any other selection is written as-is.
      const int source = settings.InputSelect == 2 ? (settings.Divider << 4) | settings.InputLevel
                                                   : settings.InputSelect;
      WriteRegister(kRegisterSyncSource, kBankTiming, source);
      WriteRegister(kRegisterSyncOptions, kBankTiming,
                    (settings.SyncOptionInvert != 0 ? 256 : 0) | (settings.SyncOptionHigh << 4) |
                        settings.SyncOptionLow);
      // A rate that is not a positive number takes the default rate
      // instead of dividing by zero.
      const float rate = settings.InternalRate > 0 ? settings.InternalRate : kDefaultInternalRate;
      // Example: a rate of 100 gives a period of 627000 / 100 = 6270 ticks.
      WriteRegister(kRegisterSyncPeriod, kBankTiming, TruncateTo<int>(kSyncTicksPerSecond / rate));
      WriteRegister(kRegisterSyncOffset, kBankTiming,
                    TruncateTo<int>(settings.InternalOffset / 0.997));
      break;
    }
    case 2:
      ApplyModeGoggles(settings);
      break;
    // Unknown modes write nothing, so the unit keeps its previous sync setup.
    default:
      break;
  }
}

void CameraRev16::ApplyModeGoggles(const CameraLibrary::SyncSettings& s) {
  // A refusal is only logged: the unit keeps the clock it has.
  const sGoggleOffset lock = GoggleOffset(eGoggleLockDevice::MultiImagerUnit, s);
  if (lock.Refusal != nullptr) {
    LogMessage("%s", lock.Refusal);
    return;
  }
  WriteRegister(kRegisterSyncOffset, kBankTiming, TruncateTo<int>(lock.Ticks));
  WriteRegister(kRegisterSyncOptions, kBankTiming, 1);
  // Example: a video rate of 120 gives 60, source 18; 200 gives 100, source 20; 250 gives 125,
  // which is only logged, while the offset and options just written stay in place.
  const double half = s.VideoRate / 2.0;
  if (half <= 60.25) {
    WriteRegister(kRegisterSyncSource, kBankTiming, 18);
  } else if (half < 120.5) {
    WriteRegister(kRegisterSyncSource, kBankTiming, 20);
  } else {
    LogMessage("%s", kVideoFrequencyOutOfRange);
  }
}

// ------------------------------------------------------------------ the dialogue

void CameraRev16::LoadFPGA() {
  // Every upload is validated, also one made while initialised.
  cUsbCamera::LoadFPGA();
}

// The base identification runs first so Serial() is known; the members then take the parent's
// serial and their suffixed names.
void CameraRev16::IdentifyModel() {
  CameraRev7::IdentifyModel();
  const bool three = IsThreeImagerUnit();
  SetName(UnitName(three, 0) + " #" + std::to_string(Serial()));
  for (int index = 1; index <= 2; ++index) {
    if (const auto child = Child(index)) {
      child->TakeUnitIdentity(Serial(), UnitName(three, index));
    }
  }
  if (const auto io = IO()) {
    io->IdentifyModel();
  }
}

// The base initialisation runs first; the unit-wide option bits are then set before any per-imager
// value is written.
void CameraRev16::InitializeSettings() {
  CameraRev12::InitializeSettings();
  const bool three = IsThreeImagerUnit();
  WriteMaskedRegister(kRegisterOptions, three ? kOptionThreeImagers : 0, kOptionThreeImagers);
  WriteMaskedRegister(kRegisterOptions, 0, kOptionLowBit);
  mIRFilter.store(true);
  mExposure.store(50);
  mExposures[0].store(50);
  ApplyIRFilter(true);
  ApplyGrayscaleDecimation(2);
  // The parent counts as initialised before its members are, and the members' InitializeSettings
  // then route their writes through it.
  SetState(kStateInitialized);
  for (int index = 1; index <= 2; ++index) {
    if (const auto child = Child(index)) {
      child->InitializeSettings();
    }
  }
  if (const auto io = IO()) {
    io->InitializeSettings();
  }
  // Intensity and exposure are applied after the members so the illumination update sees every
  // imager's initial values.
  ApplyIntensity(15);
  ApplyExposure(50);
  // The default sync settings apply only when there is no manager; both arguments are the same
  // settings because no previous state is used.
  CameraLibrary::SyncSettings settings = CameraLibrary::SyncSettings::Default(Manager());
  if (cCameraHost* manager = Manager()) {
    settings = manager->CurrentSyncSettings();
  }
  ApplySyncSettings(settings, settings);
}

void CameraRev16::OnInputLost() {
  // The members leave first: the I/O object's state is the parent's, so it
  // is told while it still counts as connected, and the manager looks for
  // devices again.
  MembersLeave();
  CameraRev12::OnInputLost();
}

// ------------------------------------------------------------------ the children

bool CameraRev16Child::IsVideoTypeSupported(int mode) const {
  // The same four modes as the parent; ApplyVideoType here ignores any other mode rather than
  // mapping it.
  return mode == 0 || mode == 1 || mode == 4 || mode == 6;
}

void CameraRev16Child::AttachToUnit(cInputBase* input, int index, const std::string& name) {
  // Any index other than 2 becomes 1, so mIndex only ever holds 1 or 2 and kChildSerialBits is
  // read in range.
  mIndex.store(index == 2 ? 2 : 1);
  cVirtualConfigurationData configuration;
  configuration.Name = name;
  configuration.FrameRate = kChildFrameRate;
  configuration.Revision = kRevision;
  configuration.ImagerWidth = kImagerWidth;
  configuration.ImagerHeight = kImagerHeight;
  OnConfiguration(configuration);
  // Initialised together with the parent, not by the configuration alone.
  SetState(kStateInitializingSettings);
  // With a null input no pipe listener is registered, but the command thread still starts.
  if (input != nullptr) {
    input->SetChildListener(mIndex.load(), this);
  }
  StartCommandThread();
}

void CameraRev16Child::TakeUnitIdentity(uint32_t parentSerial, const std::string& modelName) {
  // Example: parent serial 1234 for imager 2 gives 1234 | 0x40000000, while the text and name show
  // 1234.
  const uint32_t serial = parentSerial | kChildSerialBits[mIndex.load()];
  SetSerial(serial);
  SetSerialText(std::to_string(parentSerial));
  SetName(modelName + " #" + std::to_string(parentSerial));
}

void CameraRev16Child::SetParent(const std::shared_ptr<CameraRev16>& parent) {
  std::lock_guard<std::mutex> lock(mParentLock);
  mParent = parent;
}

std::shared_ptr<CameraRev16> CameraRev16Child::Parent() const {
  std::lock_guard<std::mutex> lock(mParentLock);
  // Returns null once the parent has been destroyed, so every forwarding method below does nothing
  // then.
  return mParent.lock();
}

// OnInputLost brings the child to its lost state; the manager is then told directly, since the
// child owns no input of its own.
void CameraRev16Child::LeaveWithUnit() {
  OnInputLost();
  if (cCameraHost* manager = Manager()) {
    manager->CameraDisconnected(*this);
  }
}

bool CameraRev16Child::CheckFrameTiming(int counterByte) {
  const auto parent = Parent();
  // Without a parent every frame is accepted.
  return parent == nullptr ||
         parent->CheckImagerFrameTiming(ImagerIndex(), counterByte, 0, IsStarted());
}

void CameraRev16Child::Start() {
  if (const auto parent = Parent()) {
    parent->SetImagerStarted(ImagerIndex(), true);
  }
  cCameraDevice::Start();
}

void CameraRev16Child::Stop(bool flag) {
  cCameraDevice::Stop(flag);
  if (const auto parent = Parent()) {
    parent->SetImagerStarted(ImagerIndex(), false);
  }
}

// Unlike the parent, a child does not map mode 2 to mode 4.
void CameraRev16Child::ApplyVideoType(int mode) {
  // Modes the imager does not have leave its field alone, as on the other
  // members of the family.
  if (!IsVideoTypeSupported(mode)) {
    return;
  }
  StoreVideoMode(mode);
  if (const auto parent = Parent()) {
    parent->SetImagerVideoMode(ImagerIndex(), mode);
  }
  UpdateWindow();
}

void CameraRev16Child::ApplyGrayscaleDecimation(int value) {
  StoreGrayscaleDecimation(value);
  if (const auto parent = Parent()) {
    parent->SetImagerGrayscaleDecimation(ImagerIndex(), value);
  }
}

void CameraRev16Child::ApplyThreshold(int value) {
  cCameraDevice::ApplyThreshold(value);
  if (const auto parent = Parent()) {
    parent->SetImagerThreshold(ImagerIndex(), value);
  }
}

void CameraRev16Child::ApplyExposure(int value) {
  mExposure.store(value);
  if (const auto parent = Parent()) {
    parent->SetImagerExposure(ImagerIndex(), value);
  }
}

void CameraRev16Child::ApplyIntensity(int value) {
  mIntensity.store(value);
  if (const auto parent = Parent()) {
    parent->SetImagerIntensity(ImagerIndex(), value);
  }
}

void CameraRev16Child::IlluminationOff() {
  ApplyIntensity(0);
}

void CameraRev16Child::ImagerSetup() {
  if (const auto parent = Parent()) {
    parent->WriteImagerGroup(ImagerIndex(), kImagerAutomaticRegister, ImagerMode() != 0 ? 2 : 0);
  }
}

// The child stores the parent's normalised value, e.g. 2 becomes 0, so both report the same
// decimation; with no parent nothing is stored.
void CameraRev16Child::ApplyFrameDecimation(int value) {
  if (const auto parent = Parent()) {
    parent->ApplyFrameDecimation(value);
    mFrameDecimation.store(parent->FrameDecimation());
  }
}

// Only imager 1 of a three-imager unit passes its filter setting on, and it changes the unit-wide
// filter bit; on any other child the call writes nothing.
void CameraRev16Child::ApplyIRFilter(bool on) {
  const auto parent = Parent();
  if (parent != nullptr && ImagerIndex() == 1 && parent->IsThreeImagerUnit()) {
    parent->SetImagerIRFilter(1, on);
  }
}

void CameraRev16Child::SetIlluminationLevel(int percent) {
  mIlluminationLevel.store(percent);
  if (const auto parent = Parent()) {
    parent->SetIlluminationLevel(percent);
  }
}

void CameraRev16Child::ApplyContinuousIR(bool on) {
  if (const auto parent = Parent()) {
    parent->ApplyContinuousIR(on);
  }
}

void CameraRev16Child::SetContinuousIR(bool on) {
  // Continuous illumination is unit-wide, so the parent's setting changes for all imagers.
  if (const auto parent = Parent()) {
    parent->SetContinuousIR(on);
  }
}

void CameraRev16Child::ClearBlockingMask() {
  if (const auto parent = Parent()) {
    parent->SetImagerBlockingControl(ImagerIndex(), kBlockingClear);
  }
}

void CameraRev16Child::EnableBlockingMask() {
  if (const auto parent = Parent()) {
    parent->SetImagerBlockingControl(ImagerIndex(), kBlockingEnable);
  }
}

void CameraRev16Child::DisableBlockingMask() {
  if (const auto parent = Parent()) {
    parent->SetImagerBlockingControl(ImagerIndex(), 0);
  }
}

void CameraRev16Child::ApplyBlockingMaskChunk(int32_t index, int32_t bits) {
  if (const auto parent = Parent()) {
    parent->SetImagerBlockingChunk(ImagerIndex(), index, bits);
  }
}

// Stop(true) clears this imager's running bit through the parent, so a new child starts stopped;
// the revision is copied from the parent when one exists.
void CameraRev16Child::InitializeSettings() {
  CameraRev12::InitializeSettings();
  mIRFilter.store(true);
  mExposure.store(50);
  ApplyIRFilter(true);
  ApplyGrayscaleDecimation(2);
  ApplyIntensity(15);
  ApplyExposure(50);
  Stop(true);
  if (const auto parent = Parent()) {
    mRevision.store(parent->Revision());
  }
  SetState(kStateInitialized);
}

// ------------------------------------------------------------------ the I/O sub-device

void CameraRev39::AttachToUnit(const std::shared_ptr<CameraRev16>& parent, int index) {
  {
    std::lock_guard<std::mutex> lock(mParentLock);
    mParent = parent;
  }
  mIndex.store(index);
  mRevision.store(kIORevision);
  // Without a parent the object counts as having no transport.
  mNoTransport.store(parent == nullptr || parent->HasNoTransport());
  SetName(kModelNameRev39);
  StartCommandThread();
  // Marked initialised at once; unlike a child it does not wait for the parent's
  // InitializeSettings.
  SetState(kStateInitialized);
}

std::shared_ptr<CameraRev16> CameraRev39::Parent() const {
  std::lock_guard<std::mutex> lock(mParentLock);
  return mParent.lock();
}

int CameraRev39::State() const {
  // Its own state counts once it has left the unit: the parent leaves last.
  const auto parent = Parent();
  // Disconnected when the parent is gone or this object has left; otherwise it reports the
  // parent's state.
  return parent == nullptr || Camera::State() == kStateDisconnected ? kStateDisconnected
                                                                    : parent->State();
}

void CameraRev39::LeaveWithUnit() {
  OnInputLost();
  if (cCameraHost* manager = Manager()) {
    manager->CameraDisconnected(*this);
  }
}

void CameraRev39::TakeUnitIdentity(uint32_t parentSerial) {
  SetSerial(parentSerial | kIOSerialBits);
  // Example: parent serial 0x40000005 is shown as 5, while the stored serial also has both top
  // bits set.
  const uint32_t shown = parentSerial & kDisplayedSerialMask;
  SetSerialText(std::to_string(shown));
  SetName(std::string(kModelNameRev39) + " #" + std::to_string(shown));
}

void CameraRev39::IdentifyModel() {
  if (const auto parent = Parent()) {
    TakeUnitIdentity(parent->Serial());
  }
}

void CameraRev39::InitializeSettings() {
  cCameraDevice::InitializeSettings();
  // Identity is taken again from the parent, which by then has identified itself.
  IdentifyModel();
  mRevision.store(kIORevision);
}

// ------------------------------------------------------------------ storage

void CameraRev16::StorageReadChunk(int32_t address, int32_t length) {
  // Chunk reads and writes go out through this camera's own control pipe and write lock.
  UsbStorage::SendReadChunk(*this, address, length);
}

bool CameraRev16::StorageWriteChunk(int32_t address, const uint8_t* data, int32_t length) {
  return UsbStorage::SendWriteChunk(*this, address, data, length);
}

bool CameraRev16::ReadStorageFile(const std::string& name, Core::cSerializer& target) {
  // Only a found file counts as success; every other read outcome returns false.
  return Storage::ReadStorageFile(mStorage, name, target) == Storage::eFileRead::Found;
}

int CameraRev16::ReadStorageFileToBuffer(const std::string& name, uint8_t* buffer,
                                         int32_t capacity) {
  return Storage::ReadStorageFileToBuffer(mStorage, name, buffer, capacity);
}

bool CameraRev16::WriteStorageFile(const std::string& name, const Core::cSerializer& source) {
  return Storage::WriteStorageFile(mStorage, name, source);
}

bool CameraRev16::WriteStorageFileFromBuffer(const std::string& name, const uint8_t* data,
                                             int32_t length) {
  return Storage::WriteStorageFileFromBuffer(mStorage, name, data, length);
}

std::shared_ptr<Camera> CameraRev16::BuildUnit(bool threeImagers, cCameraRegistry& registry,
                                               cInputManager& inputManager, cInputBase& input) {
  // A two-imager unit is built as CameraRev17, whose IsThreeImagerUnit returns false, and is held
  // as the parent type.
  std::shared_ptr<CameraRev16> parent =
      threeImagers ? MakeCamera<CameraRev16>()
                   : std::static_pointer_cast<CameraRev16>(MakeCamera<CameraRev17>());
  parent->SetManager(&registry.Host());
  parent->SetName(inputManager.Name());
  std::shared_ptr<CameraRev16Child> first;
  // The second child always exists; the first only on three-imager units.
  std::shared_ptr<CameraRev16Child> second = MakeCamera<CameraRev16Child>();
  if (threeImagers) {
    first = MakeCamera<CameraRev16Child>();
  }
  std::shared_ptr<CameraRev39> io = MakeCamera<CameraRev39>();
  // Linked before anything is attached: the parent's first commands may
  // already reach its children.
  parent->Link(first, second, io);
  for (const auto& child : {first, second}) {
    if (child) {
      child->SetManager(&registry.Host());
      child->SetParent(parent);
    }
  }
  io->SetManager(&registry.Host());
  // The parent's input goes first, so that the children's pipes have a
  // listener to fall back to.
  registry.AddCamera(parent);
  parent->AttachInput(&input);
  const char* model = threeImagers ? "Rev 16" : "Rev 17";
  if (first) {
    // These names are temporary; IdentifyModel replaces them with the model name and serial.
    first->AttachToUnit(&input, 1, std::string(model) + " Tracking Camera b");
    registry.AddCamera(first);
  }
  second->AttachToUnit(&input, 2, std::string(model) + " Tracking Camera c");
  registry.AddCamera(second);
  // The I/O object is attached with imager index 3, after the children.
  io->AttachToUnit(parent, 3);
  registry.AddCamera(io);
  LogMessage("found a multi-imager unit at %s", parent->Location().c_str());
  return parent;
}

}  // namespace CameraLibrary
