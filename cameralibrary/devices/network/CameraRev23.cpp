/*
 * Implements the sync devices of revisions 23 and 34 on top of the network camera. A constant
 * revision row (mRow) supplies the code maps, level codes and model name, so CameraRev34 is
 * CameraRev23 with another row plus its own status check and FPGA end form. At bring-up a status
 * reply sets mUploadFirmwareData and mUploadFPGAData, and the later upload steps read them to send
 * the image chunks or only the begin and end datagrams. The steps run firmware, then FPGA, then
 * settings, and each starts only after the previous one was acknowledged. On the receive side,
 * timing datagrams become frames that carry the device time, the sync input and the level pairs.
 */
#include "cameralibrary/devices/network/CameraRev23.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/network/CameraRev26.h"
#include "cameralibrary/devices/network/NetSyncProtocol.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/SafeConvert.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

// clang-format off
constexpr sSyncCode kRev23Mode1Input[] = {
    {0, 0}, {1, 0}, {8, 1}, {10, 3}, {11, 4}, {12, 5}, {14, 6}};
// Each map is a list of {From, To} pairs that sSyncCodeMap::Code searches. The revision row below
// pairs each list with the value returned for a From it lacks.
constexpr sSyncCode kRev23Mode2Input[] = {{9, 2}, {10, 3}, {11, 4}};
constexpr sSyncCode kRev23AuxInput[] = {{9, 2}, {10, 3}, {11, 4}};
constexpr sSyncCode kRev23Outputs[] = {
    {2, 43}, {3, 42}, {4, 41}, {5, 39}, {6, 40}, {7, 32}, {8, 33}, {9, 34}, {10, 35}, {11, 36},
    {12, 44}, {13, 38}, {14, 45}, {15, 37}};
// Revision 23 announces nine levels under flag bit 4 but has codes for seven:
// the eighth and ninth pairs continue the numbering.
constexpr int32_t kRev23LevelCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// Revision 34's maps are used only through kRev34. Its level codes are not in order, so pair i of
// a timing datagram gets LevelCodes[i] rather than i+1.
constexpr sSyncCode kRev34Mode1Input[] = {
    {0, 0}, {1, 0}, {8, 1}, {11, 2}, {12, 8}, {14, 7}, {16, 5}, {17, 6}, {18, 3}, {19, 16}};
constexpr sSyncCode kRev34Mode2Input[] = {{11, 2}, {15, 4}, {16, 5}, {17, 6}};
constexpr sSyncCode kRev34AuxInput[] = {{11, 2}, {15, 4}, {16, 5}, {17, 6}};
constexpr sSyncCode kRev34Outputs[] = {
    {2, 45}, {3, 44}, {4, 43}, {5, 41}, {6, 42}, {7, 32}, {8, 33}, {11, 34}, {12, 46}, {13, 39},
    {14, 47}, {15, 40}, {16, 36}, {17, 37}, {18, 38}, {19, 35}};
constexpr int32_t kRev34LevelCodes[] = {1, 2, 5, 8, 9, 10, 11, 7, 6};

constexpr sSyncCode kInputLevels[] = {{2, 2}, {4, 1}};
constexpr sSyncCode kAuxInputLevels[] = {{4, 1}, {5, 2}, {6, 3}};

// Rows read through mRow: the input, auxiliary input and output maps with their fallback codes,
// the level codes, whether timing datagrams carry tagged records, and the model name put before
// the serial number.
constexpr sSyncDeviceRevision kRev23 = {
    23, {kRev23Mode1Input, 2}, {kRev23Mode2Input, 2}, {kRev23AuxInput, 0}, {kRev23Outputs, 0},
    2, 0x27, kRev23LevelCodes, false, "Rev 23 Sync Device"};
constexpr sSyncDeviceRevision kRev34 = {
    34, {kRev34Mode1Input, 4}, {kRev34Mode2Input, 3}, {kRev34AuxInput, 0}, {kRev34Outputs, 0},
    5, 0x29, kRev34LevelCodes, true, "Rev 34 Sync Device"};
// clang-format on

constexpr sSyncCodeMap kInputLevelMap = {kInputLevels, 0};
// Both level maps return 0 for a level they do not list. For example, an input level of 3 is sent
// as 0, and an input level of 4 is sent as 1.
constexpr sSyncCodeMap kAuxInputLevelMap = {kAuxInputLevels, 0};

// Values of SyncSettings::Mode. The values are written straight into the command as the mode word.
constexpr int kModeInternal = 0;
constexpr int kModeExternal = 1;
constexpr int kModeVideoLock = 2;
// Inputs that leave an external-mode device on its own clock.
constexpr int32_t kInputNone = 0;
constexpr int32_t kInputInternal = 14;
constexpr int32_t kDefaultSyncRate = 120;
constexpr int32_t kLowestSyncRate = 2;
// InitializeSettings keeps the low 28 bits of the serial and sets the bit above them to mark a
// sync device.
constexpr uint32_t kSerialNumberMask = 0x0FFFFFFF;
constexpr uint32_t kSyncDeviceSerialBits = 0x10000000;
// The health condition reported for every datagram ProcessFramePacket sees, held for half a
// second.
constexpr int kConditionReceiving = 1;
constexpr double kReceivingSeconds = 0.5;

// Copies the float's bits into an integer instead of casting the value, so the device gets the
// IEEE bit pattern. This avoids reading a float through an integer pointer.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Folds only ASCII A to Z, and strings of different lengths never match. For example, "SyncOut1"
// matches "syncout1", but "syncout1 " does not.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) {
    return false;
  }
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Linear search in which the first matching entry wins. For example, revision 23 mode-1 input 10
// gives 3, while input 5 is not listed and gives the row's fallback of 2.
int32_t sSyncCodeMap::Code(int32_t value) const {
  for (const sSyncCode& entry : Entries) {
    if (entry.From == value) {
      return entry.To;
    }
  }
  return Otherwise;
}

// ================================================================== CameraRev23

CameraRev23::CameraRev23() : CameraRev23(kRev23) {}

// The base camera is built without blocking-mask support. The row's revision replaces the hardware
// revision and the announced revision, which otherwise stay 11.
CameraRev23::CameraRev23(const sSyncDeviceRevision& row) : CameraRev11(0), mRow(row) {
  mHardwareRevision.store(static_cast<uint8_t>(row.Revision));
  mAnnouncedRevision.store(row.Revision);
}

// ------------------------------------------------------------------ settings

void CameraRev23::SetFrameRate(int rate) {
  // Marks the rate as chosen by the user before the base class handles it.
  mFrameRateSetByUser.store(true);
  CameraRev11::SetFrameRate(rate);
}

// Accepts the names syncout1 and syncout2 and the sources high, low and exposure, in any letter
// case. An unknown name or source returns false and writes nothing. For example, ("SyncOut2",
// "Exposure") writes kSyncOutExposure to kRegisterSyncOut2 in the sync register bank.
bool CameraRev23::SetTextParameter(const std::string& name, const std::string& value) {
  int reg = 0;
  if (EqualsIgnoringCase(name, "syncout1")) {
    reg = kRegisterSyncOut1;
  } else if (EqualsIgnoringCase(name, "syncout2")) {
    reg = kRegisterSyncOut2;
  } else {
    return false;
  }
  int source = 0;
  if (EqualsIgnoringCase(value, "high")) {
    source = kSyncOutHigh;
  } else if (EqualsIgnoringCase(value, "low")) {
    source = kSyncOutLow;
  } else if (EqualsIgnoringCase(value, "exposure")) {
    source = kSyncOutExposure;
  } else {
    return false;
  }
  WriteRegister(reg, kSyncRegisterBank, source);
  return true;
}

// Video lock always counts as external. External mode counts only with a real input, so
// InputSelect 0 or 14 leaves the device on its own clock. In that case ApplySyncSettings still
// sends the timing.
bool CameraRev23::IsExternallySynchronized(const CameraLibrary::SyncSettings& settings) {
  if (settings.Mode == kModeVideoLock) {
    return true;
  }
  return settings.Mode == kModeExternal && settings.InputSelect != kInputNone &&
         settings.InputSelect != kInputInternal;
}

// The invert bit is added only to a nonzero code, so a source with no entry (code 0) stays 0
// whatever invert says. For example, revision 23 source 7 gives 32, or 32 | kSyncOutputInvert when
// invert is 1.
uint8_t CameraRev23::OutputCode(int32_t source, int32_t invert) const {
  const auto code = static_cast<uint8_t>(mRow.OutputSource.Code(source));
  return (invert == 1 && code != 0) ? static_cast<uint8_t>(code | kSyncOutputInvert) : code;
}

// The command starts zeroed and holds the default internal rate. An internal-mode setting
// therefore sends only the command type, that rate and the output bytes. kSyncSettingsBytes has to
// equal the 48 of the return type.
std::array<uint8_t, 48> CameraRev23::SyncSettingsCommand(
    const CameraLibrary::SyncSettings& s) const {
  std::array<uint8_t, kSyncSettingsBytes> command{};
  uint8_t* c = command.data();
  WriteLE16(c, kCommandSyncSettings);
  WriteLE32(c + kSyncInternalRateOffset, FloatBits(kSyncDefaultInternalRateHz));
  auto put = [&](int offset, int32_t value) {
    WriteLE32(c + offset, static_cast<uint32_t>(value));
  };

  // Video lock uses fixed level, divider and input parameter values and takes only the input and
  // VideoDelay from the settings. It fills every output byte with the row's video-lock code and
  // returns before the per-output loop.
  if (s.Mode == kModeVideoLock) {
    put(kSyncModeOffset, kModeVideoLock);
    put(kSyncInputOffset, mRow.Mode2Input.Code(s.InputSelect));
    put(kSyncInputLevelOffset, 2);
    put(kSyncDividerOffset, 1);
    put(kSyncOffsetOffset, TruncateTo<int32_t>(s.VideoDelay));
    put(kSyncInputParameterOffset, 1);
    std::fill(c + kSyncOutputsOffset, c + kSyncOutputsOffset + kSyncOutputBytes,
              mRow.VideoLockOutput);
    return command;
  }
  if (s.Mode == kModeExternal) {
    // Without an input the device stays on its own clock, but keeps the rest
    // of the record.
    put(kSyncModeOffset, s.InputSelect == kInputNone ? kModeInternal : kModeExternal);
    // The input is mapped even when the mode word says internal, so the record keeps the selected
    // input.
    put(kSyncInputOffset, mRow.Mode1Input.Code(s.InputSelect));
    put(kSyncInputLevelOffset, kInputLevelMap.Code(s.InputLevel));
    put(kSyncDividerOffset, s.Divider);
    put(kSyncOffsetOffset, TruncateTo<int32_t>(s.InternalOffset));
    put(kSyncAuxInputOffset, mRow.AuxInput.Code(s.AuxInputSelect));
    put(kSyncAuxLevelOffset, kAuxInputLevelMap.Code(s.AuxInputLevel));
    put(kSyncInputParameterOffset, s.InputParameter);
    WriteLE32(c + kSyncInternalRateOffset, FloatBits(s.InternalRate));
  }
  // The first output takes its source and invert flag from SyncOptionLow and SyncOptionHigh, and
  // the rest from Output2 to Output5. Only the first OutputCount outputs are written, and never
  // more than five.
  const int32_t outputs[5][2] = {{s.SyncOptionLow, s.SyncOptionHigh},
                                 {s.Output2Source, s.Output2Invert},
                                 {s.Output3Source, s.Output3Invert},
                                 {s.Output4Source, s.Output4Invert},
                                 {s.Output5Source, s.Output5Invert}};
  for (int i = 0; i < mRow.OutputCount && i < 5; ++i) {
    c[kSyncOutputsOffset + i] = OutputCode(outputs[i][0], outputs[i][1]);
  }
  return command;
}

// The whole record is rebuilt and sent on every call, and previous is ignored. Timing follows only
// when the device runs on its own clock.
void CameraRev23::ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                                    const CameraLibrary::SyncSettings& /*previous*/) {
  const std::array<uint8_t, kSyncSettingsBytes> command = SyncSettingsCommand(settings);
  SendCommandPacket(command.data(), static_cast<int32_t>(command.size()));
  if (!IsExternallySynchronized(settings)) {
    ApplyTiming();
  }
}

// Unlike the base, this sends frame rate and exposure on every call, without the timing lock,
// change tracking or intensity. Exposure is capped at the frame period minus 200 µs. For example,
// at 250 Hz the cap is 1e6/250 − 200 = 3800, so an exposure of 5000 is sent as 3800. At rate 0 the
// cap is infinite and no rate is sent.
void CameraRev23::ApplyTiming() {
  const auto rate = static_cast<float>(FrameRate());
  const float exposure = std::min(1000000.0f / rate - 200.0f, static_cast<float>(Exposure()));
  if (rate != 0.0f) {
    SendValueCommand(kCommandFrameRate, static_cast<int32_t>(FloatBits(rate)));
  }
  if (exposure != 0.0f) {
    SendValueCommand(kCommandExposure, TruncateTo<int32_t>(exposure));
  }
}

// The clock-output datagram carries the on flag as a word at byte 4 and the value at its own
// offset.
void CameraRev23::ApplyClockOutput(bool on, int value) {
  uint8_t command[kClockOutputBytes] = {};
  WriteLE16(command, kCommandClockOutput);
  WriteLE32(command + 4, on ? 1u : 0u);
  WriteLE32(command + kClockOutputValueOffset, static_cast<uint32_t>(value));
  SendCommandPacket(command, sizeof(command));
}

// ------------------------------------------------------------------ bring-up

uint32_t CameraRev23::ImageChecksum(const uint8_t* data, int32_t length) const {
  // A 16-bit sum: each byte is added, masked, then XORed with the byte shifted left four bits. For
  // example, the bytes {1, 2} give 1 ^ 0x10 = 0x11, then 0x13 ^ 0x20 = 0x33. Null data or a length
  // of zero or less gives 0.
  uint32_t sum = 0;
  for (int32_t i = 0; data != nullptr && i < length; ++i) {
    sum = ((sum + data[i]) & 0xFFFF) ^ ((static_cast<uint32_t>(data[i]) << 4) & 0xFFFF);
  }
  return sum;
}

// The device's reported checksums are compared with the images this camera would upload, chosen
// the same way as in LoadFirmware and UploadFPGA. A match means the upload sends only the begin
// and end datagrams. A reported checksum of zero means both images are sent in full.
void CameraRev23::OnStatusReply(const uint8_t* data, int32_t length) {
  // A reply too short for the checksums reports none: everything goes up.
  const uint16_t firmware = (data != nullptr && length >= kStatusFPGAChecksumOffset + 2)
                                ? ReadLE16(data + kStatusFirmwareChecksumOffset)
                                : 0;
  const uint16_t fpga = (data != nullptr && length >= kStatusFPGAChecksumOffset + 2)
                            ? ReadLE16(data + kStatusFPGAChecksumOffset)
                            : 0;
  if (firmware == 0 || fpga == 0) {
    mUploadFPGAData.store(true);
    mUploadFirmwareData.store(true);
    QueueCommand(std::make_shared<cCommand_LoadFirmware>());
    return;
  }
  // Only the first FPGA image entry of the revision is considered.
  const sNetworkImages images = NetworkImages(mRow.Revision, false);
  const sUploadImage fpgaImage = ChooseUploadImage(
      ResourceManager::Instance().Find(images.FPGARevision[0], images.FPGAVariant[0]),
      images.FPGAFile[0]);
  const sUploadImage firmwareImage =
      ChooseUploadImage(ResourceManager::Named(images.Firmware), images.FirmwareFile);
  auto checksum = [this](const std::string& bytes) {
    return ImageChecksum(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int32_t>(bytes.size()));
  };
  if (checksum(fpgaImage.Bytes) != fpga || checksum(firmwareImage.Bytes) != firmware) {
    // The device runs other images from its flash: it is asked to restart
    // (and comes back as a new device), this camera is dropped.
    LogMessage("sync device %s runs other images; asking it to restart", SerialText().c_str());
    // After the restart request the camera treats itself as lost, so no firmware step is queued
    // for this device.
    uint8_t restart[kSyncRestartBytes] = {};
    WriteLE16(restart, kCommandRestart);
    WriteLE32(restart + 4, static_cast<uint32_t>(kSyncRestartCode));
    SendCommandPacket(restart, sizeof(restart));
    OnInputLost();
    return;
  }
  mUploadFPGAData.store(false);
  mUploadFirmwareData.store(false);
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

// Used when the device gives no status. Both images then go up in full.
void CameraRev23::OnStatusReply2() {
  // No status: nothing is known of the device's images.
  mUploadFPGAData.store(true);
  mUploadFirmwareData.store(true);
  QueueCommand(std::make_shared<cCommand_LoadFirmware>());
}

// Starts the chain that OnStatusReply queued. The end datagram leaves its totals at zero here.
// When the device does not acknowledge, AwaitAcknowledgements has already recorded the failed step
// and given the device up, so nothing further is queued.
void CameraRev23::LoadFirmware() {
  StoreStateQuietly(kStateLoadingFirmware);
  const sNetworkImages images = NetworkImages(mRow.Revision, false);
  const sUploadImage upload =
      ChooseUploadImage(ResourceManager::Named(images.Firmware), images.FirmwareFile);
  sUploadForm form;
  form.SendChunks = mUploadFirmwareData.load();
  form.EndCarriesTotals = false;
  LogMessage("%s sync device firmware (%zu bytes%s) to %s",
             form.SendChunks ? "uploading" : "keeping the device's", upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  Upload(kCommandFirmwareUpload, upload.Bytes, form);
  if (AwaitAcknowledgements("camera firmware upload")) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  }
}

// Runs the FPGA upload, then the settings, then marks the camera initialized, each only after
// every earlier command was acknowledged. endTotals decides whether the end datagram names the
// image length and the chunk count.
void CameraRev23::UploadFPGA(bool endTotals) {
  SetState(kStateInitializingFPGA);
  const sNetworkImages images = NetworkImages(mRow.Revision, false);
  const sUploadImage upload = ChooseUploadImage(
      ResourceManager::Instance().Find(images.FPGARevision[0], images.FPGAVariant[0]),
      images.FPGAFile[0]);
  // The custom-bitstream flag and ratio are set when a replacement file is used, and nothing here
  // clears them.
  if (upload.Replaced) {
    mCustomBitstream.store(true);
    mCustomBitstreamRatio.store(upload.Ratio);
  }
  sUploadForm form;
  form.SendChunks = mUploadFPGAData.load();
  form.EndCarriesTotals = endTotals;
  LogMessage("%s sync device FPGA image (%zu bytes%s) to %s",
             form.SendChunks ? "uploading" : "keeping the device's", upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  Upload(kCommandFPGAUpload, upload.Bytes, form);
  if (!AwaitAcknowledgements("FPGA configuration upload")) {
    return;
  }
  InitializeSettings();
  if (AwaitAcknowledgements("settings")) {
    MarkInitialized();
  }
}

void CameraRev23::LoadFPGA() {
  UploadFPGA(false);
}

// The base settings run first because they apply the manager's sync settings. The record is then
// sent again, below, with the serial and name already set.
void CameraRev23::InitializeSettings() {
  // The network camera's settings; they apply the manager's sync settings
  // once already.
  CameraRev11::InitializeSettings();

  // For example, serial 0xA0000123 keeps 0x123 and becomes 0x10000123, named with the row's model
  // name followed by "#291". snprintf cuts the name to kTextCapacity.
  const uint32_t serial = Serial() & kSerialNumberMask;
  SetSerial(kSyncDeviceSerialBits | serial);
  char name[kTextCapacity];
  std::snprintf(name, sizeof(name), "%s #%u", mRow.ModelName, serial);
  SetName(name);

  cCameraHost* manager = Manager();
  // With no manager, default-constructed settings are applied. They are always compared against
  // the defaults, though ApplySyncSettings ignores the previous settings.
  const CameraLibrary::SyncSettings settings =
      manager != nullptr ? manager->CurrentSyncSettings() : CameraLibrary::SyncSettings();
  ApplySyncSettings(settings, CameraLibrary::SyncSettings::Default(nullptr));

  // The cameras' common exposure and the rate they asked for.
  int exposure = Exposure();
  int rate = kDefaultSyncRate;
  if (manager != nullptr) {
    exposure = manager->ConsensusExposure();
    const int asked = manager->SyncRate();
    // A requested sync rate below 2 falls back to 120. For example, a rate of 1 gives 120, while a
    // rate of 2 is kept.
    rate = asked < kLowestSyncRate ? kDefaultSyncRate : asked;
  }
  // The stored values are written before the Apply calls, so readers of Exposure() and FrameRate()
  // see what is being sent.
  mExposure.store(exposure);
  mFrameRate.store(rate);
  ApplyExposure(exposure);
  ApplyFrameRate(rate);
}

// ------------------------------------------------------------------ frames

void CameraRev23::ProcessFramePacket(const uint8_t* data, int32_t length, uint64_t firstTicks,
                                     uint64_t lastTicks) {
  // Health, packet count and the frame timer are updated for every datagram, including ones that
  // are not timing datagrams and are then dropped.
  Health().Report(kConditionReceiving, kReceivingSeconds, "Receiving Frame Data");
  CountPacket(length);
  RestartFrameTimer();
  if (data == nullptr || length < 2 || ReadLE16(data) != kSyncDatagramA) {
    return;
  }
  TakeTimingFrame(data, length, firstTicks, lastTicks);
}

// Builds a frame from a stored packet. Packets without arrival times get ticks of 0.
void CameraRev23::BuildFrame(const uint8_t* packet, int32_t length) {
  if (packet != nullptr && length >= 2 && ReadLE16(packet) == kSyncDatagramA) {
    TakeTimingFrame(packet, length, 0, 0);
  }
}

void CameraRev23::TakeTimingFrame(const uint8_t* data, int32_t length, uint64_t firstTicks,
                                  uint64_t lastTicks) {
  // A null frame means the pool stayed empty even after stale frames were returned, so this
  // datagram is lost.
  std::shared_ptr<Frame> frame = TakeFrameDroppingStale();
  if (!frame) {
    return;
  }
  DecodeTimingPacket(*frame, data, length);
  DeliverDatagramFrame(std::move(frame), data, length, firstTicks, lastTicks);
}

// A corrupt timing frame reaches the application only when DeliverCorruptFrames allows it.
bool CameraRev23::ShouldDeliverFrame(const Frame& frame) const {
  return !frame.IsCorrupt() || DeliverCorruptFrames();
}

void CameraRev23::DecodeTimingPacket(Frame& frame, const uint8_t* data, int32_t length) {
  // The reset comes first, so a frame marked corrupt carries no values from its previous use.
  frame.Reset(*this, false);
  // The declared length must be the received one, and must hold the fixed
  // fields; the levels that follow are checked once the flags say how many.
  if (data == nullptr || length < kTimingLevelsOffset ||
      ReadLE16(data + kTimingLengthOffset) != static_cast<uint32_t>(length)) {
    frame.SetCorrupt(true);
    return;
  }
  const uint32_t flags = ReadLE32(data + kTimingFlagsOffset);
  // The flag chooses between the standard and extended level counts. The length is checked only
  // after that, against 4 bytes per level.
  const int levels =
      (flags & kTimingFlagExtendedLevels) != 0 ? kTimingLevelsExtended : kTimingLevels;
  if (length < kTimingLevelsOffset + 4 * levels) {
    frame.SetCorrupt(true);
    return;
  }

  frame.SetFrameID(ReadLE32(data + kTimingCounterOffset));
  // The device time is two little-endian words with the low word first.
  const uint64_t deviceTime =
      (static_cast<uint64_t>(ReadLE32(data + kTimingDeviceTimeOffset + 4)) << 32) |
      ReadLE32(data + kTimingDeviceTimeOffset);
  frame.SetHardwareTime(deviceTime, static_cast<int32_t>(ReadLE32(data + kTimingTimeInfoOffset)),
                        (flags & kTimingFlagTimeValid) != 0);
  frame.SetSyncInputValue(static_cast<int32_t>(ReadLE32(data + kTimingInputValueOffset)));
  const uint32_t input = ReadLE32(data + kTimingInputIndexOffset);
  // The low byte is the input index, and the top bit is passed as a separate flag.
  frame.SetSyncInputIndex(static_cast<uint8_t>(input & 0xFF), (input & 0x80000000u) != 0);
  const uint32_t timeCode = flags & kTimingTimeCodeMask;
  // A time code with every mask bit set means none and is stored as -1.
  frame.SetTimeCode(timeCode == kTimingTimeCodeMask ? -1 : static_cast<int32_t>(timeCode),
                    static_cast<int32_t>(ReadLE32(data + kTimingSubFrameOffset)),
                    (flags & kTimingFlagTimeCode) != 0);

  // Bit 0 is always set, and bit 11 adds bit 1 (giving 3). Bits 10 and 9 become 4 and 8. The
  // masked high field of the flags moves to bit 4 and up.
  int32_t syncFlags =
      ((flags & kTimingFlagBit11) != 0 ? 3 : 1) | ((flags & kTimingFlagBit10) != 0 ? 4 : 0) |
      ((flags & kTimingFlagBit9) != 0 ? 8 : 0) |
      static_cast<int32_t>(((flags >> kTimingFlagsHighShift) & kTimingFlagsHighMask) << 4);

  // No more pairs are read than the row has codes for. Pair i gets LevelCodes[i], so the length
  // check above also covers these reads.
  const int pairs = std::min(levels, static_cast<int>(mRow.LevelCodes.size()));
  for (int i = 0; i < pairs; ++i) {
    frame.SetSyncPair(i, ReadLE32(data + kTimingLevelsOffset + 4 * i),
                      mRow.LevelCodes[static_cast<size_t>(i)]);
  }
  uint32_t filled = static_cast<uint32_t>(pairs);

  if (mRow.TaggedRecords) {
    if ((flags & kTimingFlagBit13) != 0) {
      syncFlags |= kSyncFlagTagged;
    }
    uint32_t taggedLevel = 0;
    // Records are 4-byte tags. Skip tags are stepped over, a level tag needs a complete record,
    // and any other tag ends the scan.
    int32_t at = kTimingRecordsOffset;
    // Records are read within the datagram only: the declared length is
    // the received one here.
    while (at + 4 <= length) {
      const uint32_t tag = ReadLE32(data + at);
      at += 4;
      if (tag == kTimingTagSkip) {
        continue;
      }
      if (tag != kTimingTagLevel || at + kTimingLevelRecordBytes > length) {
        break;
      }
      const uint32_t word0 = ReadLE32(data + at);
      const uint32_t word1 = ReadLE32(data + at + 4);
      const uint32_t word2 = ReadLE32(data + at + 8);
      // Each level record overwrites the sync words and the tagged level, so the last complete
      // record wins. Any nonzero word marks the frame tagged.
      frame.SetSyncWords(static_cast<int32_t>(word0), static_cast<int32_t>(word2), 2);
      taggedLevel = ReadLE32(data + at + 12);
      if (word0 != 0 || word1 != 0 || word2 != 0) {
        syncFlags |= kSyncFlagTagged;
      }
      at += kTimingLevelRecordBytes;
    }
    // The tagged pair is written even when no record arrived, with level 0. The count then reaches
    // past any unused standard pairs.
    frame.SetSyncPair(kTimingTaggedPair, taggedLevel, kTimingTaggedCode);
    filled = kTimingTaggedPair + 1;
  }
  frame.SetSyncPairCount(filled);
  frame.SetSyncFlags(syncFlags);
}

// ================================================================== CameraRev34

CameraRev34::CameraRev34() : CameraRev23(kRev34) {}

// Revision 34 compares a version stamp instead of checksums, and decides only on the FPGA image.
// It queues the FPGA step directly, so the firmware step is skipped, and the firmware upload flag
// stays as it was.
void CameraRev34::OnStatusReply(const uint8_t* data, int32_t length) {
  const sNetworkImages images = NetworkImages(mRow.Revision, false);
  const ImageRef builtIn =
      ResourceManager::Instance().Find(images.FPGARevision[0], images.FPGAVariant[0]);
  // The replacement file is compared when its first 16 bytes can be read,
  // else the built-in image.
  std::string file;
  if (FILE* replacement = std::fopen(images.FPGAFile[0], "rb")) {
    uint8_t head[kSyncFPGAImageStampOffset + kVersionStampBytes];
    if (std::fread(head, 1, sizeof(head), replacement) == sizeof(head)) {
      file = images.FPGAFile[0];
    }
    std::fclose(replacement);
  }
  // A reply too short for the stamp carries none: the image goes up.
  const bool differs = data == nullptr ||
                       length < kStatusSyncFPGAStampOffset + kVersionStampBytes ||
                       CameraRev29::StampDiffers(data + kStatusSyncFPGAStampOffset,
                                                 kSyncFPGAImageStampOffset, builtIn, file);
  // A stamp that differs, a missing stamp or a short reply means the FPGA image is sent in full.
  // Otherwise only the begin and end datagrams go.
  mUploadFPGAData.store(differs);
  QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
}

// With no status, the FPGA image always goes up in full.
void CameraRev34::OnStatusReply2() {
  mUploadFPGAData.store(true);
  QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
}

// Revision 34's end datagram names the image length and the chunks sent.
void CameraRev34::LoadFPGA() {
  UploadFPGA(true);
}

}  // namespace CameraLibrary
