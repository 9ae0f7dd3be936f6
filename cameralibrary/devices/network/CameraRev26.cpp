/*
 * Provides the revision table of the imaging camera family rooted at CameraRev26 and that family's
 * behaviour: light ring encoding, frame lock, sensor window, timing values, video mode fallback
 * and device bring-up. CameraRev26 uploads nothing: a status reply queues the firmware step, which
 * only queues the FPGA initialization command, and LoadFPGA then sends the settings. CameraRev29
 * and its subclasses compare the version stamps in the status reply with the built-in images or
 * replacement files, record the results in mFirmwareNeeded and the mFPGANeeded bit mask, and the
 * load methods read those flags to decide whether chunks are sent. Settings go out only after FPGA
 * image 0 is acknowledged, and the device is marked initialized only once the settings are
 * acknowledged too.
 */
#include "cameralibrary/devices/network/CameraRev26.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/SafeConvert.h"
#include "cameralibrary/services/blockcontrol/BlockControlRLE.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

// The family's revisions. Columns: stored revision, image revision; sensor
// width, height; its size in mm; maximum, default and full-frame rates;
// MJPEG decimation; precision mode; light ring LEDs, single LED, fourth-power
// curve; filter switch from the variant, IR filter on; distortion: focal
// length, k1, k2, k3; blocking mask: width, height, block size; model name.
// clang-format off
constexpr sImagingRevision kRev29 = {
    26, 29, 2048, 2048, 11.264, 11.264, 250, 180, 250, 4, false, 16, false, true, false, false,
    2170.0f, 0.1f, -0.24f, 0.0f, 2048, 2048, 4, kModelNameRev29};
// Revision 30 stores its own number as both stored and image revision, and uses the fourth-power
// light curve like revision 29.
constexpr sImagingRevision kRev30 = {
    30, 30, 1664, 1088, 9.152, 5.984, 360, 360, 360, 2, false, 16, false, true, false, false,
    1194.0f, 0.14f, -0.13f, 0.0f, 1664, 1088, 4, kModelNameRev30};
// Rows 31 to 33 share sensor, rates and precision mode; 32 differs only in distortion, and 33 has
// a single LED.
constexpr sImagingRevision kRev31 = {
    31, 31, 1280, 1024, 6.144, 4.9152, 240, 240, 240, 2, true, 12, false, false, true, true,
    1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 1280, 1024, 2, kModelNameRev31};
constexpr sImagingRevision kRev32 = {
    32, 32, 1280, 1024, 6.144, 4.9152, 240, 240, 240, 2, true, 12, false, false, true, true,
    760.265f, 0.0857678f, -0.0595748f, 8.27232e-06f, 1280, 1024, 2, kModelNameRev32};
constexpr sImagingRevision kRev33 = {
    33, 33, 1280, 1024, 6.144, 4.9152, 240, 240, 240, 2, true, 1, true, false, true, true,
    1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 1280, 1024, 2, kModelNameRev33};
// clang-format on

// The rows revision 31's class builds, by stored revision; revision 31's for
// any other.
const sImagingRevision& Revision31Row(int revision) {
  // Revision 32 gives kRev32; an unknown revision such as 40 falls through to kRev31.
  for (const sImagingRevision* row : {&kRev31, &kRev32, &kRev33}) {
    if (row->StoredRevision == revision) {
      return *row;
    }
  }
  return kRev31;
}

// Video modes 4 (precision) and 2 (objects), used by IsVideoTypeSupported and ApplyVideoType.
constexpr int kVideoModePrecision = 4;
constexpr int kVideoModeObjects = 2;
constexpr int kFamilyExposure = 250;
constexpr int kMaxRevisionValueA = 7;
// The light ring's palette is limited to three full LEDs per channel on
// these stored revisions.
constexpr int kPaletteFullLimit = 3;
constexpr int kMaxLightLevel = 255;
// Light ring codes: off, full, level A, level B.
constexpr uint8_t kLightOff = 0;
constexpr uint8_t kLightFull = 1;
constexpr uint8_t kLightLevelA = 2;
constexpr uint8_t kLightLevelB = 3;
constexpr uint32_t kSerialNumberMask = 0x0FFFFFFF;
// A reply must reach the end of the first FPGA stamp before any stamp is read from it.
constexpr int kStatusStampsEnd = kStatusFPGAStampOffset + kVersionStampBytes;

// Compares lengths first, then lowers ASCII letters only, so "lockframe" matches "LockFrame" while
// other bytes must match exactly.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ================================================================== CameraRev26

CameraRev26::CameraRev26(const sImagingRevision& row, bool blockingMask)
    : CameraRev11(0), mRow(row) {
  // The imager size and both revision fields come from the row; the blocking mask takes its width,
  // height and block size from the row and reaches the camera through a bridge built on this
  // object.
  SetImagerSize(row.Width, row.Height);
  mHardwareRevision.store(static_cast<uint8_t>(row.StoredRevision));
  mAnnouncedRevision.store(row.StoredRevision);
  if (blockingMask) {
    SetBlockingMask(
        std::make_unique<cBlockControlRLE>(std::make_unique<cCameraLibraryBridge>(*this),
                                           row.MaskWidth, row.MaskHeight, row.MaskBlockSize));
  }
}

// Modes 0, 1, 2 and 6 are always accepted; mode 4 only on rows with precision mode.
bool CameraRev26::IsVideoTypeSupported(int mode) const {
  return mode == 0 || mode == 1 || mode == 2 || mode == 6 ||
         (mode == kVideoModePrecision && mRow.PrecisionMode);
}

int CameraRev26::MJPEGDecimation(bool /*flag*/) const {
  return mRow.MJPEGDecimation;
}

bool CameraRev26::IsFilterSwitchAvailable() const {
  // Needs both the row's flag and bit 0x02 of the model variant; only rows 31 to 33 set the flag.
  return mRow.FilterSwitchFromVariant && (ModelVariant() & 0x02) != 0;
}

bool CameraRev26::GetDistortionModel(float* parameters, int32_t count) const {
  // Model 1: focal length in x and y, principal point, three radial terms.
  constexpr int kParameters = 8;
  // With a null buffer or fewer than eight slots the buffer is left untouched and false is
  // returned.
  if (parameters == nullptr || count < kParameters) {
    return false;
  }
  // The principal point is the sensor centre by integer division, e.g. 1664 by 1088 gives 832 and
  // 544.
  const float values[kParameters] = {1.0f,
                                     mRow.FocalLength,
                                     mRow.FocalLength,
                                     static_cast<float>(ImagerWidth() / 2),
                                     static_cast<float>(ImagerHeight() / 2),
                                     mRow.K1,
                                     mRow.K2,
                                     mRow.K3};
  std::copy(values, values + kParameters, parameters);
  return true;
}

// ------------------------------------------------------------------ light ring

int CameraRev26::MapLightLevel(int channel, int value) const {
  // Worked for value 128 (x about 0.502): the fourth-power curve gives 16; otherwise channel 0
  // gives 64 scaled by 0.8 to 51, channel 1 gives 32 scaled by 0.7 to 22, channel 2 gives 64, and
  // any other channel keeps 128.
  const float x = static_cast<float>(value) / 255.0f;
  int level = value;
  if (mRow.FourthPowerCurve) {
    level = static_cast<int>(x * x * x * x * 255.0f);
  } else if (channel == 0) {
    level = static_cast<int>(static_cast<float>(static_cast<int>(x * x * 255.0f)) * 0.8f);
  } else if (channel == 1) {
    level = static_cast<int>(static_cast<float>(static_cast<int>(x * x * x * 255.0f)) * 0.7f);
  } else if (channel == 2) {
    level = static_cast<int>(x * x * 255.0f);
  }
  // A lit LED stays lit, however dim.
  if (value > 0 && level == 0) {
    level = 1;
  }
  return std::clamp(level, 0, kMaxLightLevel);
}

void CameraRev26::SetLightRing(int count, const int* levels) {
  if (levels == nullptr) {
    return;
  }
  // The datagram has room for 20 LEDs.
  count = std::clamp(count, 0, kLightRingMaxLEDs);
  // The levels are copied because the work runs later on the command thread; the caller must
  // supply three ints per LED.
  std::vector<int> copy(levels, levels + 3 * count);
  OnCommandThread([this, count, copy = std::move(copy)] {
    if (mRow.SingleLED) {
      SetSingleLightRing(count, copy.data());
    } else {
      SetPaletteLightRing(count, copy.data());
    }
  });
}

// The command carries two levels per channel, so LEDs whose levels differ from both are shown at
// the nearer one.
void CameraRev26::SetPaletteLightRing(int count, const int* levels) {
  // Every channel shows each LED off, full, or at one of two levels A and B
  // shared by the channel's LEDs.
  int mapped[kLightRingMaxLEDs][3] = {};
  int full[3] = {};
  for (int k = 0; k < count; ++k) {
    for (int j = 0; j < 3; ++j) {
      mapped[k][j] = MapLightLevel(j, levels[3 * k + j]);
      // Counts, per channel, the LEDs asking for full brightness.
      full[j] += mapped[k][j] == kMaxLightLevel ? 1 : 0;
    }
  }
  const int revision = HardwareRevision();
  // On stored revisions 26 and 30, more than three full LEDs on a channel move full brightness
  // into level B; elsewhere the limit equals the LED count, so this never triggers.
  const int limit = (revision == 26 || revision == 30) ? kPaletteFullLimit : count;
  int a[3] = {};
  int b[3] = {};
  for (int j = 0; j < 3; ++j) {
    if (full[j] > limit) {
      b[j] = kMaxLightLevel;
    }
  }
  // Level A takes the first intermediate value met and level B the next different one; any further
  // values are dropped.
  for (int k = 0; k < count; ++k) {
    for (int j = 0; j < 3; ++j) {
      const int v = mapped[k][j];
      if (v < 1 || v >= kMaxLightLevel) {
        continue;
      }
      if (a[j] == 0) {
        a[j] = v;
      } else if (v != a[j] && b[j] == 0) {
        b[j] = v;
      }
    }
  }
  for (int j = 0; j < 3; ++j) {
    // Orders the pair so that A is the lower level whenever B is in use.
    if (b[j] != 0 && b[j] < a[j]) {
      std::swap(a[j], b[j]);
    }
  }

  uint8_t command[kLightRingBytes] = {};
  WriteLE16(command, kCommandLightRing);
  WriteLE32(command + 4, 1);
  for (int j = 0; j < 3; ++j) {
    WriteLE32(command + kLightRingLevelsOffset + 8 * j, static_cast<uint32_t>(a[j]));
    WriteLE32(command + kLightRingLevelsOffset + 8 * j + 4, static_cast<uint32_t>(b[j]));
  }
  // Example: levels 40, 100, 60 and 255 give A 40 and B 100; 60 is 20 from A and 40 from B, so it
  // takes A; 255 takes the full code; ties go to B.
  for (int k = 0; k < count; ++k) {
    for (int j = 0; j < 3; ++j) {
      const int v = mapped[k][j];
      uint8_t code;
      if (v == 0) {
        code = kLightOff;
      } else if (v == kMaxLightLevel && a[j] != kMaxLightLevel && b[j] != kMaxLightLevel) {
        code = kLightFull;
      } else {
        code = std::abs(v - a[j]) >= std::abs(v - b[j]) ? kLightLevelB : kLightLevelA;
      }
      command[kLightRingCodesOffset + 3 * k + j] = code;
    }
  }
  SendCommandPacket(command, sizeof(command));
}

// Only the first LED's three levels are sent, in each channel's A slot with code A; a count of
// zero or less sends nothing.
void CameraRev26::SetSingleLightRing(int count, const int* levels) {
  if (count <= 0) {
    return;
  }
  uint8_t command[kLightRingBytes] = {};
  WriteLE16(command, kCommandLightRing);
  WriteLE32(command + 4, 1);
  for (int j = 0; j < 3; ++j) {
    WriteLE32(command + kLightRingLevelsOffset + 8 * j,
              static_cast<uint32_t>(MapLightLevel(j, levels[j])));
    command[kLightRingCodesOffset + j] = kLightLevelA;
  }
  SendCommandPacket(command, sizeof(command));
}

void CameraRev26::SetRinglightEnabledWhileStopped(bool on) {
  // Compared with the last applied value, so a request equal to it queues nothing.
  if (on != mRinglightWhileStopped.load()) {
    QueueCommand(std::make_shared<cCommand_SetRinglightEnabledWhileStopped>(on ? 1 : 0));
  }
}

void CameraRev26::ApplyRinglightEnabledWhileStopped(bool on) {
  mRinglightWhileStopped.store(on);
  SendValueCommand(kCommandRinglightWhileStopped, on ? 1 : 0);
}

// ------------------------------------------------------------------ settings

bool CameraRev26::SetParameter(const std::string& name, float value) {
  // "UnlockFrame" sends the same command with the flag and value left zero; any other name is
  // refused and nothing is sent.
  uint8_t command[kFrameLockBytes] = {};
  WriteLE16(command, kCommandFrameLock);
  if (EqualsIgnoringCase(name, "LockFrame")) {
    WriteLE32(command + 4, 1);
    // The float is truncated toward zero, so 3.9 locks frame 3.
    WriteLE32(command + 8, static_cast<uint32_t>(TruncateTo<int32_t>(value)));
  } else if (!EqualsIgnoringCase(name, "UnlockFrame")) {
    return false;
  }
  std::vector<uint8_t> bytes(command, command + sizeof(command));
  // The bytes are copied into the task because the array is local to this call.
  OnCommandThread([this, bytes = std::move(bytes)] {
    SendCommandPacket(bytes.data(), static_cast<int32_t>(bytes.size()));
  });
  return true;
}

void CameraRev26::ApplyWindow(int left, int top, int right, int bottom) {
  // Clamped to the sensor, never refused. Left and top are kept on the
  // sensor too, so that no corner of the window can leave it.
  const int lastColumn = ImagerWidth() - 1;
  const int lastRow = ImagerHeight() - 1;
  // Example on a 1280 by 1024 sensor: (-5, 10, 2000, 5) becomes (0, 10, 1279, 10), since bottom is
  // raised to top.
  left = std::clamp(left, 0, lastColumn);
  top = std::clamp(top, 0, lastRow);
  right = std::max(std::min(right, lastColumn), left);
  bottom = std::max(std::min(bottom, lastRow), top);
  Window requested;
  requested.Set(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                static_cast<uint16_t>(right), static_cast<uint16_t>(bottom));
  SetRequestedWindow(requested);
  UpdateWindow();

  // Layout: command id, flag 1 at byte 4, then left, top, right and bottom as 16-bit values from
  // byte 8.
  uint8_t command[kSensorWindowBytes] = {};
  WriteLE16(command, kCommandSensorWindow);
  WriteLE32(command + 4, 1);
  WriteLE16(command + 8, requested.Left);
  WriteLE16(command + 10, requested.Top);
  WriteLE16(command + 12, requested.Right);
  WriteLE16(command + 14, requested.Bottom);
  SendCommandPacket(command, sizeof(command));
}

// Shutter delay and strobe offset always go out together, delay first.
void CameraRev26::ApplyShutterDelay(int /*value*/) {
  SendValueCommand(kCommandShutterDelay, ShutterDelay());
  SendValueCommand(kCommandStrobeOffset, mStrobeOffset.load());
}

// The argument is ignored: the stored delay and offset are sent, so they must already hold the new
// value.
void CameraRev26::ApplyStrobeOffset(int /*value*/) {
  SendValueCommand(kCommandShutterDelay, ShutterDelay());
  SendValueCommand(kCommandStrobeOffset, mStrobeOffset.load());
}

void CameraRev26::ApplyRevisionValueA() {
  // Values outside 0 to 7 are clamped, e.g. 9 is sent as 7.
  SendValueCommand(kCommandRevisionValueA, std::clamp(RevisionValueA(), 0, kMaxRevisionValueA));
}

void CameraRev26::ApplyVideoType(int mode) {
  // Revisions without precision mode take mode 4 as object mode.
  if (!mRow.PrecisionMode && mode == kVideoModePrecision) {
    // The stored mode changes too, so later reads report object mode.
    StoreVideoMode(kVideoModeObjects);
    mode = kVideoModeObjects;
  }
  CameraRev11::ApplyVideoType(mode);
}

int CameraRev26::LimitIntensity(float /*rate*/, int /*exposureUs*/, int intensity) const {
  // The family's illumination needs no limit.
  return intensity;
}

void CameraRev26::ParseSegments(Frame& frame, const uint8_t* words, int32_t length) {
  // The device may close the segment list with the word 0xFFFF.
  if (words != nullptr && length > 2 && words[length - 1] == 0xFF && words[length - 2] == 0xFF) {
    length -= 2;
  }
  CameraRev11::ParseSegments(frame, words, length);
}

// ------------------------------------------------------------------ life cycle

void CameraRev26::InitializeSettings() {
  if (mRow.IRFilterOn) {
    // Sent with the network camera's settings below.
    mIRFilter.store(true);
  }
  CameraRev11::InitializeSettings();

  char name[kTextCapacity];
  // The name is the model name and the serial's low 28 bits, e.g. serial 0x10000123 gives "#291".
  std::snprintf(name, sizeof(name), "%s #%u", ModelName().c_str(), Serial() & kSerialNumberMask);
  SetName(name);

  // The current window is reset to the whole sensor, e.g. (0, 0, 2047, 2047) for revision 29.
  SetImagerSize(mRow.Width, mRow.Height);
  Window full;
  full.Set(0, 0, static_cast<uint16_t>(mRow.Width - 1), static_cast<uint16_t>(mRow.Height - 1));
  SetCurrentWindow(full);

  // Revision value A restarts at 0 and exposure at 250, and each is sent to the device right away.
  mRevisionValueA = 0;
  ApplyRevisionValueA();
  mExposure.store(kFamilyExposure);
  ApplyExposure(kFamilyExposure);
  // The manager shares the exposure only when a transport exists.
  if (!HasNoTransport()) {
    if (cCameraHost* manager = Manager()) {
      manager->ShareExposure();
    }
  }
}

// The reply is ignored: this class never checks stamps and always moves on to the firmware step.
void CameraRev26::OnStatusReply(const uint8_t* /*data*/, int32_t /*length*/) {
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

void CameraRev26::OnStatusReply2() {
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

// Uploads nothing; it only records the state and queues the FPGA initialization command.
void CameraRev26::LoadFirmware() {
  StoreStateQuietly(kStateLoadingFirmware);
  QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
}

void CameraRev26::LoadFPGA() {
  SetState(kStateInitializingFPGA);
  InitializeSettings();
  // The device counts as initialized only once its settings are acknowledged.
  if (AwaitAcknowledgements("settings")) {
    MarkInitialized();
  }
}

void CameraRev26::Shutdown() {
  // The light ring is switched off before the base class shuts down.
  SetLightRingColor(0, 0, 0);
  CameraRev11::Shutdown();
}

// ================================================================== CameraRev29

CameraRev29::CameraRev29(int blockingSupport) : CameraRev29(kRev29, blockingSupport != 0) {}

CameraRev29::CameraRev29(const sImagingRevision& row, bool blockingMask)
    : CameraRev26(row, blockingMask) {}

// Looked up from the image revision and variant flag on every call; the accessors below each
// repeat the lookup.
sNetworkImages CameraRev29::Images() const {
  return NetworkImages(ImageRevision(), ImageVariantFlag());
}

std::string CameraRev29::FPGAImageFileName(int index) const {
  const sNetworkImages images = Images();
  // An empty name means no replacement file is used for that image.
  if (index < 0 || index >= images.FPGACount || images.FPGAFile[index] == nullptr) {
    return std::string();
  }
  return images.FPGAFile[index];
}

ImageRef CameraRev29::FPGAImage(int index) const {
  const sNetworkImages images = Images();
  if (index < 0 || index >= images.FPGACount) {
    return ImageRef();
  }
  return ResourceManager::Instance().Find(images.FPGARevision[index], images.FPGAVariant[index]);
}

int32_t CameraRev29::FPGAImageLength(int index) const {
  return FPGAImage(index).Length;
}

// These revisions have one FPGA image, so OnStatusReply checks at most one FPGA stamp.
int CameraRev29::FPGAImageCount() const {
  return 1;
}

std::string CameraRev29::FirmwareFileName() const {
  const sNetworkImages images = Images();
  return images.FirmwareFile != nullptr ? images.FirmwareFile : std::string();
}

ImageRef CameraRev29::FirmwareImage() const {
  const sNetworkImages images = Images();
  return images.Firmware != nullptr ? ResourceManager::Named(images.Firmware) : ImageRef();
}

int32_t CameraRev29::FirmwareImageLength() const {
  return FirmwareImage().Length;
}

int CameraRev29::FirmwareStampOffset() const {
  return Images().VersionStampOffset;
}

bool CameraRev29::StampDiffers(const uint8_t* status8, int offset, const ImageRef& image,
                               const std::string& file) {
  // True means upload: a missing status or negative offset always asks for it.
  if (status8 == nullptr || offset < 0) {
    return true;
  }
  // A readable replacement file takes precedence over the built-in image; an unreadable one falls
  // back to the built-in stamp.
  FILE* replacement = file.empty() ? nullptr : std::fopen(file.c_str(), "rb");
  if (replacement == nullptr) {
    uint8_t stamp[kVersionStampBytes];
    // An image too short to hold a stamp is uploaded.
    return !ReadVersionStamp(image, offset, stamp) ||
           std::memcmp(stamp, status8, kVersionStampBytes) != 0;
  }
  // Reads only the file's first offset plus stamp bytes; a shorter file asks for an upload.
  const size_t wanted = static_cast<size_t>(offset) + kVersionStampBytes;
  std::vector<uint8_t> head(wanted);
  const size_t got = std::fread(head.data(), 1, wanted, replacement);
  std::fclose(replacement);
  if (got < wanted) {
    return true;
  }
  return std::memcmp(head.data() + offset, status8, kVersionStampBytes) != 0;
}

void CameraRev29::OnStatusReply(const uint8_t* data, int32_t length) {
  // The stamps lie at bytes 8 to 23 (31 with a second FPGA image): a reply
  // too short for them carries no stamps.
  if (data == nullptr || length < kStatusStampsEnd) {
    OnStatusReply2();
    return;
  }
  mFirmwareNeeded.store(StampDiffers(data + kStatusFirmwareStampOffset, FirmwareStampOffset(),
                                     FirmwareImage(), FirmwareFileName()));
  // Two stamps are read only when the reply has exactly the two-image length, and never more than
  // FPGAImageCount.
  int count = length == kStatusReplyTwoImagesBytes ? 2 : 1;
  count = std::min(count, FPGAImageCount());
  uint32_t needed = 0;
  for (int i = 0; i < count; ++i) {
    if (StampDiffers(data + kStatusFPGAStampOffset + kVersionStampBytes * i, kVersionStampBytes,
                     FPGAImage(i), FPGAImageFileName(i))) {
      // Bit i marks FPGA image i for upload; LoadFPGAImage tests the same bit.
      needed |= 1u << i;
    }
  }
  mFPGANeeded.store(needed);
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

void CameraRev29::OnStatusReply2() {
  // No stamps: whatever the flags say (everything, after construction).
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

void CameraRev29::LoadFirmware() {
  BeforeFirmwareUpload();
  StoreStateQuietly(kStateLoadingFirmware);
  ImageRef builtIn = FirmwareImage();
  // The image length is limited to the reported length and never drops below zero.
  builtIn.Length = std::clamp(FirmwareImageLength(), 0, builtIn.Length);
  const std::string file = FirmwareFileName();
  const sUploadImage upload = ChooseUploadImage(builtIn, file.empty() ? nullptr : file.c_str());
  sUploadForm form;
  // Chunks go only when the stamp differed and there are bytes; Upload is still called otherwise.
  form.SendChunks = mFirmwareNeeded.load() && !upload.Bytes.empty();
  LogMessage("%s camera firmware (%zu bytes%s) to %s",
             form.SendChunks ? "uploading" : "keeping the device's", upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  Upload(kCommandFirmwareUpload, upload.Bytes, form);
  // Without every acknowledgement the FPGA step is never queued and bring-up stops here.
  if (AwaitAcknowledgements("camera firmware upload")) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  }
}

void CameraRev29::LoadFPGA() {
  LoadFPGAImage(0);
}

void CameraRev29::LoadFPGAImage(int index) {
  // The state is set before the index check, so an out-of-range index still leaves the FPGA state;
  // 0 to 31 matches the 32-bit needed mask.
  SetState(kStateInitializingFPGA);
  if (index < 0 || index >= 32) {
    return;
  }
  ImageRef builtIn = FPGAImage(index);
  builtIn.Length = std::clamp(FPGAImageLength(index), 0, builtIn.Length);
  const std::string file = FPGAImageFileName(index);
  const sUploadImage upload = ChooseUploadImage(builtIn, file.empty() ? nullptr : file.c_str());
  // A replacement file marks the bitstream as custom and keeps its ratio.
  if (upload.Replaced) {
    mCustomBitstream.store(true);
    mCustomBitstreamRatio.store(upload.Ratio);
  }
  sUploadForm form;
  form.SendChunks = (mFPGANeeded.load() & (1u << index)) != 0 && !upload.Bytes.empty();
  form.ImageIndex = index;
  form.SmallImageBytes = kSmallFamilyFPGAImageBytes;
  LogMessage("%s FPGA image %d (%zu bytes%s) to %s",
             form.SendChunks ? "uploading" : "keeping the device's", index, upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  Upload(kCommandFPGAUpload, upload.Bytes, form);
  if (!AwaitAcknowledgements("FPGA configuration upload")) {
    return;
  }
  // Only image 0 leads on to the settings and initialization.
  if (index == 0) {
    InitializeSettings();
    // Initialized means the device runs with these settings.
    if (AwaitAcknowledgements("settings")) {
      MarkInitialized();
    }
  }
}

// ================================================================== later revisions

CameraRev30::CameraRev30(int blockingSupport) : CameraRev30(kRev30, blockingSupport != 0) {}

CameraRev30::CameraRev30(const sImagingRevision& row, bool blockingMask)
    : CameraRev29(row, blockingMask) {}

// The revision picks the row: 32 and 33 get their own, anything else revision 31's; the blocking
// mask is always built.
CameraRev31::CameraRev31(int revision) : CameraRev31(Revision31Row(revision)) {}

CameraRev31::CameraRev31(const sImagingRevision& row) : CameraRev30(row, true) {}

}  // namespace CameraLibrary
