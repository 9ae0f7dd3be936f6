/*
 * Drives a revision 11 network camera: it attaches the input, uploads firmware and FPGA images as
 * datagrams, initialises settings, and turns setting changes into small little-endian command
 * packets. AttachInput records the announced revision, variant and serial, queues an open command
 * plus either firmware loading (revisions 11 and 22) or a status read, and starts the command
 * thread. Bring-up then runs in a fixed order: LoadFirmware waits for acknowledgement before
 * queueing FPGA initialisation, LoadFPGA waits again before InitializeSettings, and only
 * acknowledged settings mark the camera initialised. Rate, exposure and intensity share
 * mTimingLock and are sent only when they differ from the values last sent.
 */
#include "cameralibrary/devices/network/CameraRev11.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/camera/CommandLoop.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/services/blockcontrol/BlockControlRLE.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/InputEthernet.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

// Defaults the settings initialisation gives a revision 11 camera.
constexpr int kDefaultIntensity = 15;
constexpr int kDefaultThreshold = 200;
constexpr int kDefaultExposure = 500;
constexpr int kDefaultFrameRate = 120;
constexpr int kDefaultIlluminationPercent = 25;
constexpr int kDefaultVideoMode = 2;
constexpr int kColourVideoMode = 9;
constexpr int kModeMJPEG = 6;

// Bring-up waits: how often the input's queue is looked at, and the command
// thread's heartbeat meanwhile. How long a failed bring-up stays shown is the
// camera base's.
constexpr auto kAcknowledgementPoll = std::chrono::milliseconds(2);
constexpr int kConditionAlive = 0;
constexpr double kAliveSeconds = 0.5;

// Frame type codes of the video modes (command 17).
uint16_t FrameTypeOf(int mode) {
  switch (mode) {
    case 1:
      return kFrameGrayscale;
    case 2:
      return kFrameObjects;
    case 4:
      return kFramePrecision;
    case 6:
      return kFrameMJPEG;
    case 98:
      return kFrameLabelledObjects;
    default:
      return kFrameSegments;
  }
}

// Reinterprets the float's bits unchanged, so a frame rate travels as its IEEE bit pattern in a
// 32-bit value field.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

CameraRev11::CameraRev11(int blockingSupport)
    : mBlockingSupport(blockingSupport),
      mDefaultAssembler(std::make_unique<cFrameAssembler>(kAssemblerCapacity)) {
  // The revision number is stored here so it holds even when the input announces revision 0.
  SetImagerSize(kSensorSize, kSensorSize);
  mHardwareRevision.store(11);
  if (mBlockingSupport != 0) {
    // One block per pixel of the sensor, sent as runs.
    SetBlockingMask(std::make_unique<cBlockControlRLE>(
        std::make_unique<cCameraLibraryBridge>(*this), kSensorSize, kSensorSize, 1));
  }
}

void CameraRev11::UpdateBlockingMask() {
  if (BlockingMask() == nullptr) {
    return;
  }
  // The device applies no mask to grayscale images: in grayscale mode the
  // mask is cleared before it is sent.
  constexpr int kGrayscaleMode = 1;
  // Mode 1 is grayscale: an empty mask is sent so no blocks apply to those images.
  if (VideoMode() == kGrayscaleMode) {
    BlockingMask()->ClearMask();
  }
  BlockingMask()->UpdateMask();
}

bool CameraRev11::IsVideoTypeSupported(int mode) const {
  return mode == 0 || mode == 1 || mode == 2 || mode == 4 || mode == 6;
}

// The longest exposure one frame period allows, less 200 us. Example: 120 fps gives 1000000 / 120
// - 200 = 8133. A rate of 0 or less is treated as 1.
int CameraRev11::MaximumExposure() const {
  const int rate = std::max(FrameRate(), 1);
  return 1000000 / rate - 200;
}

int CameraRev11::MJPEGDecimation(bool /*flag*/) const {
  return 1;
}

std::string CameraRev11::ModelName() const {
  return kModelNameRev11;
}

bool CameraRev11::GetDistortionModel(float* parameters, int32_t count) const {
  // Model 1: focal length in x and y, principal point, three radial terms.
  constexpr int kParameters = 8;
  // At least eight slots are needed; with fewer, or with none, nothing is written.
  if (parameters == nullptr || count < kParameters) {
    return false;
  }
  // The principal point is the imager centre, halved with integer division before the conversion.
  const float values[kParameters] = {1.0f,
                                     776.0f,
                                     776.0f,
                                     static_cast<float>(ImagerWidth() / 2),
                                     static_cast<float>(ImagerHeight() / 2),
                                     0.12066932f,
                                     -0.15053783f,
                                     0.0049657f};
  std::copy(values, values + kParameters, parameters);
  return true;
}

void CameraRev11::ImageSize(int mode, int& width, int& height, float& scale) const {
  const Window current = CurrentWindow();
  width = current.Width();
  height = current.Height();
  scale = 1.0f;
  // kNoVideoMode asks for the size in the current mode.
  if (mode == kNoVideoMode) {
    mode = VideoMode();
  }
  // Only MJPEG (mode 6) is scaled. With MJPEGDecimation returning 1 here, the width and height
  // stay the window's and the scale stays 1.
  if (mode == 6) {
    const int decimation = std::max(MJPEGDecimation(false), 1);
    width /= decimation;
    height /= decimation;
    scale = static_cast<float>(decimation);
  }
}

// ------------------------------------------------------------------ attach and bring-up

void CameraRev11::AttachInput(cInputBase* input) {
  if (input == nullptr) {
    return;
  }
  AdoptInput(input);
  // Revision 29 is treated as 26 from here on, including the choice of bring-up command below.
  int revision = input->AnnouncedRevision();
  if (revision == 29) {
    revision = 26;
  }
  mAnnouncedRevision.store(revision);
  // A revision of 0 leaves the hardware revision at 11, as set by the constructor.
  if (revision != 0) {
    mHardwareRevision.store(static_cast<uint8_t>(revision));
  }
  SetModelVariant(input->AnnouncedVariant());

  // The serial text is one or two letters and a decimal number; a single L
  // marks the devices whose serial carries bits 28 and 30.
  const std::string text = input->SerialString();
  if (text.size() > 2) {
    // A second letter means a two-letter prefix. Example: "L12345" skips 1 and reads 12345, then
    // gains bits 28 and 30; "LX123" skips 2 and reads 123 unchanged. Digits are read until the
    // first non-digit, and text of two characters or fewer sets no serial number.
    const size_t skip = std::isalpha(static_cast<unsigned char>(text[1])) ? 2 : 1;
    uint32_t number = 0;
    for (size_t i = skip; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
      number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (text[0] == 'L' && skip == 1) {
      number |= 0x50000000u;
    }
    SetSerial(number);
  }
  SetSerialText(text);

  QueueCommand(std::make_shared<cCommand_Open>(0));
  // Revisions 11 and 22 need firmware uploaded before anything else; the others only have their
  // status read.
  if (revision == 11 || revision == 22) {
    QueueCommand(std::make_shared<cCommand_LoadFirmware>());
  } else {
    QueueCommand(std::make_shared<cCommand_ReadCameraStatus>());
  }
  StartCommandThread();
}

void CameraRev11::CommandThread(const std::atomic<bool>& stop) {
  cCommandLoop::RunNetwork(*this, CommandQueue(), stop);
}

void CameraRev11::Upload(uint16_t type, const std::string& bytes, const sUploadForm& form) {
  const int32_t total = static_cast<int32_t>(bytes.size());
  // Each datagram's code word carries the image index in bits 8 and up and the phase (begin, data
  // or end) in the low byte.
  auto code = [&](int32_t phase) { return static_cast<uint32_t>((form.ImageIndex << 8) | phase); };
  uint8_t begin[20] = {};
  WriteLE16(begin, type);
  WriteLE32(begin + 4, code(kUploadBegin));
  // Begin and end datagrams are 8 bytes, 16 for firmware, and 20 for FPGA images. Only the FPGA
  // begin datagram marks images no longer than form.SmallImageBytes.
  int beginBytes = 8;
  if (type == kCommandFirmwareUpload) {
    beginBytes = 16;
  } else if (type == kCommandFPGAUpload) {
    beginBytes = 20;
    WriteLE32(begin + 8, total <= form.SmallImageBytes ? kSmallImageMarker : 0);
  }
  SendCommandPacket(begin, beginBytes);

  int32_t chunks = 0;
  if (form.SendChunks) {
    std::vector<uint8_t> data(16 + kUploadChunkBytes);
    // Chunks are at most kUploadChunkBytes long, with a 16-byte header holding the chunk's length
    // at offset 12. A total of 2.5 chunks' worth goes out as two full chunks and a half one, so
    // the count is 3.
    for (int32_t offset = 0; offset < total; offset += kUploadChunkBytes) {
      const int32_t n = std::min(kUploadChunkBytes, total - offset);
      std::fill(data.begin(), data.begin() + 16, 0);
      WriteLE16(data.data(), type);
      WriteLE32(data.data() + 4, code(kUploadData));
      WriteLE32(data.data() + 12, static_cast<uint32_t>(n));
      std::memcpy(data.data() + 16, bytes.data() + offset, static_cast<size_t>(n));
      SendCommandPacket(data.data(), 16 + n);
      ++chunks;
    }
  }

  // The end datagram names the image's whole length even when no chunk
  // went out; the chunk count says what was sent.
  uint8_t end[20] = {};
  WriteLE16(end, type);
  WriteLE32(end + 4, code(kUploadEnd));
  int endBytes = 8;
  if (type == kCommandFirmwareUpload) {
    endBytes = 16;
    if (form.EndCarriesTotals) {
      WriteLE32(end + 8, static_cast<uint32_t>(total));
      WriteLE32(end + 12, static_cast<uint32_t>(chunks));
    }
  } else if (type == kCommandFPGAUpload) {
    endBytes = 20;
    if (form.EndCarriesTotals) {
      WriteLE32(end + 12, static_cast<uint32_t>(total));
      WriteLE32(end + 16, static_cast<uint32_t>(chunks));
    }
  }
  SendCommandPacket(end, endBytes);
}

void CameraRev11::LoadFirmware() {
  StoreStateQuietly(kStateLoadingFirmware);
  // The upload source is resolved by ImageRevision: a replacement file in the working directory if
  // one is readable, otherwise the built-in image.
  const sNetworkImages images = NetworkImages(ImageRevision(), false);
  const sUploadImage upload =
      ChooseUploadImage(ResourceManager::Named(images.Firmware), images.FirmwareFile);
  LogMessage("uploading camera firmware (%zu bytes%s) to %s", upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  Upload(kCommandFirmwareUpload, upload.Bytes);
  // The FPGA upload follows only once the device has taken the firmware.
  if (AwaitAcknowledgements("camera firmware upload")) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  }
}

void CameraRev11::LoadFPGA() {
  // Replacement statistics are kept only when a file replaced the built-in image, and are never
  // cleared here.
  SetState(kStateInitializingFPGA);
  const sNetworkImages images = NetworkImages(ImageRevision(), false);
  const ImageRef builtIn =
      ResourceManager::Instance().Find(images.FPGARevision[0], images.FPGAVariant[0]);
  const sUploadImage upload = ChooseUploadImage(builtIn, images.FPGAFile[0]);
  if (upload.Replaced) {
    mCustomBitstream.store(true);
    mCustomBitstreamRatio.store(upload.Ratio);
  }
  LogMessage("uploading FPGA configuration (%zu bytes%s) to %s", upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  Upload(kCommandFPGAUpload, upload.Bytes);
  if (!AwaitAcknowledgements("FPGA configuration upload")) {
    return;
  }
  // Settings are sent only after the device acknowledged the FPGA configuration; a stalled upload
  // returns early and leaves the camera uninitialised.
  InitializeSettings();
  // Initialized means the device runs with these settings, not that they
  // were queued for it.
  if (AwaitAcknowledgements("settings")) {
    MarkInitialized();
  }
}

bool CameraRev11::AwaitAcknowledgements(const char* step) {
  cSteadyClock clock;
  cStopwatch sinceProgress(clock);
  // fewest only ever decreases. The stall clock restarts only when the pending count drops below
  // its lowest value so far, so a queue that refills without draining still counts as stalled.
  int32_t fewest = -1;
  while (true) {
    cInputBase* input = Input();
    // Each pass checks first for a missing input, a disconnection or a stop request, so a shutdown
    // ends the wait without recording a failure.
    if (input == nullptr || IsDisconnected() || CommandThreadStopRequested()) {
      return false;  // shut down or lost: nothing to report
    }
    // The input sends its commands one at a time and drops each from its
    // queue once the device has acknowledged it: an empty queue means the
    // device has acknowledged everything sent so far.
    const int32_t pending = input->PendingCommands();
    if (pending == 0) {
      return true;
    }
    if (fewest < 0 || pending < fewest) {
      fewest = pending;
      sinceProgress.Restart();
    } else if (sinceProgress.Seconds() > kBringUpStallSeconds) {
      break;
    }
    // The command thread is busy here, not dead.
    Health().Report(kConditionAlive, kAliveSeconds, "Alive");
    std::this_thread::sleep_for(kAcknowledgementPoll);
  }
  {
    std::lock_guard<std::mutex> lock(mBringUpLock);
    // The failing step is kept under mBringUpLock so that BringUpFailure can read it from another
    // thread.
    mBringUpFailure = step;
  }
  LogMessage("network camera %s acknowledged nothing of its %s for %.0f seconds; giving it up",
             SerialText().c_str(), step, kBringUpStallSeconds);
  Health().Report(kConditionBringUpFailed, kBringUpFailedSeconds, "Device Bring-Up Failed");
  // Like a device that stopped answering: the camera is lost, and its
  // manager lets it go.
  OnInputLost();
  return false;
}

std::string CameraRev11::BringUpFailure() const {
  std::lock_guard<std::mutex> lock(mBringUpLock);
  return mBringUpFailure;
}

bool CameraRev11::LoadFirmwareFile(const std::string& path) {
  std::string bytes;
  // A file that cannot be opened throws std::runtime_error naming the path; an empty file still
  // uploads zero bytes and requests a restart.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    char message[512];
    std::snprintf(message, sizeof(message), "Unable to locate firmware file: %s", path.c_str());
    throw std::runtime_error(message);
  }
  char buffer[65536];
  size_t got;
  // The file is read in 64 KiB pieces until fread returns 0.
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes.append(buffer, got);
  }
  std::fclose(file);
  StoreStateQuietly(kStateLoadingFirmware);
  // Uploaded with the default upload form, then the device is told to restart; the result is
  // always true.
  Upload(kCommandFirmwareFileUpload, bytes);
  RequestRestart();
  return true;
}

void CameraRev11::InitializeSettings() {
  cCameraDevice::InitializeSettings();  // state 3, frame pool reset
  // The manager's current sync settings win when a manager exists. Comparing them against the
  // default without a manager makes any external source register as changed.
  CameraLibrary::SyncSettings settings = CameraLibrary::SyncSettings::Default(Manager());
  if (Manager() != nullptr) {
    settings = Manager()->CurrentSyncSettings();
  }
  ApplySyncSettings(settings, CameraLibrary::SyncSettings::Default(nullptr));

  SetImagerSize(ImagerWidth(), ImagerHeight());
  mHasCameraIDFlag.store(false);
  mExposure.store(kDefaultExposure);
  mFrameRate.store(kDefaultFrameRate);
  {
    std::lock_guard<std::mutex> lock(mTimingLock);
    // Resetting the last-sent values to -1 makes the next SendTiming send rate, exposure and
    // intensity all over again.
    mLastSentExposure = -1.0f;
    mLastSentIntensity = -1;
    mLastSentRate = -1.0f;
  }
  mSentVideoMode.store(kNoVideoMode);
  SetName(ModelName() + " " + SerialText());

  ApplyIntensity(kDefaultIntensity);
  ApplyThreshold(kDefaultThreshold);
  ApplyExposure(kDefaultExposure);
  ApplyFrameRate(kDefaultFrameRate);
  SetIlluminationLevel(kDefaultIlluminationPercent);

  // Colour cameras start in mode 9 and the others in mode 2; the mode is stored before
  // ApplyVideoType so the stored mode is already the new one when it runs.
  const int mode = IsColorCamera() ? kColourVideoMode : kDefaultVideoMode;
  StoreVideoMode(mode);
  ApplyVideoType(mode);

  // The option is sent as on when the startup setting is 0.
  ApplyEthernetOptionA(cCameraLibraryStartupSettings::Instance().EthernetOptionA == 0);
  if (cInputBase* input = Input()) {
    mOptionByte.store(input->AnnouncedOption());
  }
  ApplyContinuousIR(false);
  RevisionOperationG();

  const sObjectModeSettings defaults;
  StoreObjectModeSettings(defaults);
  ApplyObjectModeSettings(defaults);
  ApplyIRFilter(IRFilter());

  // The whole sensor of the revision: descendants with larger sensors get
  // their full window here too, so that later mode changes keep it.
  Window full;
  full.Set(0, 0, static_cast<uint16_t>(ImagerWidth() - 1),
           static_cast<uint16_t>(ImagerHeight() - 1));
  SetRequestedWindow(full);
  SetCurrentWindow(full);
  DiscardQueuedFrames();
}

void CameraRev11::Start() {
  SendValueCommand(kCommandStartStop, 1);
  SetStarted(true);
  RestartFrameTimer();
}

void CameraRev11::Stop(bool /*flag*/) {
  SendValueCommand(kCommandStartStop, 0);
  SetStarted(false);
  mHasCameraIDFlag.store(false);
}

uint64_t CameraRev11::CommandResends() const {
  // The input is only read while the camera holds it: a network input is
  // destroyed only after its camera has let go of it (shut down or lost).
  if (!IsInitialized()) {
    return 0;
  }
  // A non-Ethernet input, or a camera that is not yet initialised, reports 0 resends.
  const auto* input = dynamic_cast<const cInputEthernet*>(Input());
  return input != nullptr ? input->Retransmissions() : 0;
}

void CameraRev11::Shutdown() {
  // Read before the base class shuts down, so the withdrawal depends on whether the camera had a
  // transport on entry.
  const bool hadTransport = !HasNoTransport();
  cCameraDevice::Shutdown();
  if (hadTransport) {
    WithdrawFromManager();
  }
}

void CameraRev11::OnInputLost() {
  const bool hadTransport = !HasNoTransport();
  // A camera that was already disconnected is neither logged nor withdrawn a second time.
  const bool wasDisconnected = IsDisconnected();
  cCameraDevice::OnInputLost();
  if (hadTransport && !wasDisconnected) {
    LogMessage("lost network camera %s", SerialText().c_str());
    WithdrawFromManager();
  }
}

void CameraRev11::WithdrawFromManager() {
  // The rate this camera asked the sync devices for no longer counts.
  if (cCameraHost* manager = Manager()) {
    manager->WithdrawSyncRate(*this);
  }
}

void CameraRev11::OnLinkValue(float value) {
  // A value equal to zero, including -0.0, is stored as 0.0; every other value is stored as given.
  mLinkValue.store(value != 0.0f ? value : 0.0f);
}

// ------------------------------------------------------------------ commands

int CameraRev11::SendCommandPacket(const uint8_t* data, int32_t length) {
  return SendToInput(data, length);
}

void CameraRev11::SendValueCommand(uint16_t type, int32_t value) {
  uint8_t command[8] = {};
  WriteLE16(command, type);
  WriteLE32(command + 4, static_cast<uint32_t>(value));
  SendCommandPacket(command, sizeof(command));
}

// Lowers the intensity until exposure time × rate × power(n) is at most 1700, then caps it by a
// limit derived from rate and exposure (at most 100). Example: 120 fps, 500 us and 100 give a
// product of 0.06; 100 is lowered to 88, the cap is 100, and the result is 88.
int CameraRev11::LimitIntensity(float rate, int exposureUs, int intensity) const {
  auto power = [](int n) -> float {
    if (n == 0) {
      return 0.0f;
    }
    const float level = static_cast<float>(n);
    return (153.28f * level + 49004.0f) * (4.018f * level + 98.734f) / 1000.0f;
  };
  int n = std::max(intensity, 0);
  const float exposureSeconds = static_cast<float>(exposureUs) / 1000000.0f;
  // power is 0 at n 0, so the loop always ends by n 0.
  while (n > 0 && exposureSeconds * rate * power(n) > 1700.0f) {
    --n;
  }
  const float exposure = static_cast<float>(std::max(exposureUs, 1));
  const float limit = (std::pow(rate, 0.1985f) * -70.316f * std::log(exposure) +
                       std::pow(rate, 0.0754f) * 1156.7f - 98.734f) /
                      4.018f;
  // A limit below 1 allows nothing; the limit is truncated to an integer after the cap of 100.
  const int allowed = limit < 1.0f ? 0 : static_cast<int>(std::min(limit, 100.0f));
  return std::min(allowed, n);
}

void CameraRev11::ApplyTiming() {
  int changedRate = 0;
  {
    std::lock_guard<std::mutex> lock(mTimingLock);
    // SendTiming runs under the lock so that the last-sent values and the packets stay consistent
    // between threads.
    changedRate = SendTiming();
  }
  // The manager is told outside the timing lock: it calls cameras, and a
  // camera's sync settings take that lock (a lock-order inversion).
  if (changedRate != 0 && !HasNoTransport()) {
    if (cCameraHost* manager = Manager()) {
      manager->RequestSyncRate(*this, changedRate);
    }
  }
}

int CameraRev11::SendTiming() {
  int changedRate = 0;
  int storedRate = FrameRate();
  // In MJPEG the stored frame rate itself is lowered to MaximumFullFrameRate, so the cap persists
  // after the mode is left unless a new rate is applied.
  if (VideoMode() == 6 && storedRate > MaximumFullFrameRate()) {
    storedRate = MaximumFullFrameRate();
    mFrameRate.store(storedRate);
  }
  const float rate = static_cast<float>(std::max(storedRate, 1));
  // Exposure is capped to the frame period less 200 us, as in MaximumExposure.
  const float exposureUs = std::min(1000000.0f / rate - 200.0f, static_cast<float>(Exposure()));
  const int exposure = static_cast<int>(exposureUs);
  const int level = Intensity();
  int intensity =
      LimitIntensity(rate, exposure, static_cast<int>(static_cast<float>(level) * 6.733333f));
  // A nonzero level never goes out as 0: the limit would otherwise turn the light off entirely.
  if (level >= 1 && intensity == 0) {
    intensity = 1;
  }
  // Only values that differ from the last sent ones are sent. A changed rate is also returned, so
  // ApplyTiming can ask the manager for it.
  if (rate != mLastSentRate) {
    mLastSentRate = rate;
    SendValueCommand(kCommandFrameRate, static_cast<int32_t>(FloatBits(rate)));
    changedRate = storedRate;
  }
  if (exposureUs != mLastSentExposure) {
    mLastSentExposure = exposureUs;
    SendValueCommand(kCommandExposure, exposure);
  }
  if (intensity != mLastSentIntensity) {
    mLastSentIntensity = intensity;
    SendValueCommand(kCommandIntensity, intensity);
  }
  return changedRate;
}

void CameraRev11::ApplyExposure(int value) {
  mExposure.store(value);
  ApplyTiming();
}

void CameraRev11::ApplyFrameRate(int rate) {
  mFrameRate.store(rate);
  ApplyTiming();
}

void CameraRev11::ApplyIntensity(int value) {
  // Values outside 0 to 15 are clamped, not rejected.
  mIntensity.store(std::clamp(value, 0, 15));
  ApplyTiming();
}

void CameraRev11::IlluminationOff() {
  SendValueCommand(kCommandIntensity, 0);
}

void CameraRev11::ApplyThreshold(int value) {
  mThreshold.store(value);
  SendValueCommand(kCommandThreshold, value);
}

void CameraRev11::ApplyNumeric(bool on, int value) {
  SendValueCommand(kCommandNumeric, on ? value : 0);
}

void CameraRev11::ApplyIRFilter(bool on) {
  if (cCameraLibraryStartupSettings::Instance().IRFilterCommands != 0) {
    SendValueCommand(kCommandIRFilter, on ? 1 : 0);
  }
}

void CameraRev11::ApplyVideoType(int mode) {
  // MJPEG caps the frame rate: the rate is sent again before entering that
  // mode and after leaving it. Entering and leaving are judged against the
  // mode the device was last given: the stored mode is already the new one
  // when this runs (SetVideoType stores it before queueing the command).
  const int previous = mSentVideoMode.exchange(mode);
  const bool entering = mode == kModeMJPEG && previous != kModeMJPEG;
  const bool leaving = previous == kModeMJPEG && mode != kModeMJPEG;
  if (entering) {
    // Reapplying the rate before entering lets SendTiming apply the MJPEG cap before the mode
    // changes.
    ApplyFrameRate(FrameRate());
  }
  SendValueCommand(kCommandVideoType, FrameTypeOf(mode));
  if (leaving) {
    {
      // Sent again even when the capped rate is the one the device has.
      std::lock_guard<std::mutex> lock(mTimingLock);
      mLastSentRate = -1.0f;
    }
    ApplyFrameRate(FrameRate());
  }
  UpdateWindow();
}

// The network devices take neither decimation nor windows by command: the
// camera keeps the requested window so that frames are sized from it.
void CameraRev11::ApplyFrameDecimation(int /*value*/) {
  mFrameDecimation.store(0);
}

void CameraRev11::ApplyGrayscaleDecimation(int /*value*/) {}

void CameraRev11::ApplyWindow(int left, int top, int right, int bottom) {
  RequestClippedWindow(left, top, right, bottom);
  UpdateWindow();
}

void CameraRev11::ApplyObjectModeSettings(const sObjectModeSettings& s) {
  // The i-th value goes to the i-th command type of kCommandObjectModeSettings, in this order. F11
  // is doubled and truncated, so 2.5 is sent as 5.
  const int32_t values[11] = {s.F1,
                              s.F2,
                              s.F3,
                              s.F4,
                              s.F5,
                              s.F6,
                              s.F9,
                              s.F7,
                              s.F8,
                              s.F10,
                              static_cast<int32_t>(s.F11 * 2.0f)};
  for (int i = 0; i < 11; ++i) {
    SendValueCommand(kCommandObjectModeSettings[i], values[i]);
  }
}

void CameraRev11::ApplyContinuousIR(bool on) {
  mContinuousIR.store(on);
  SendValueCommand(kCommandContinuousIR, on ? 1 : 0);
}

void CameraRev11::ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                                    const CameraLibrary::SyncSettings& previous) {
  // The internal clock is the default source.
  const bool external = settings.Mode != 0;
  const bool wasExternal = previous.Mode != 0;
  // A command goes out only when the source switches between internal and external, or, while
  // external, when its mode or source changes.
  const bool changed =
      external != wasExternal ||
      (external && (settings.Mode != previous.Mode || settings.Source != previous.Source));
  if (changed) {
    SendValueCommand(kCommandSyncSource, external ? 1 : 0);
  }
  // On the internal clock the timing is reapplied, since the camera's own rate drives frames
  // again.
  if (!external) {
    ApplyTiming();
  }
}

void CameraRev11::ApplyEthernetOptionA(bool on) {
  SendValueCommand(kCommandEthernetOption, on ? 1 : 0);
}

void CameraRev11::RevisionOperationG() {
  SendValueCommand(kCommandStartupValue, StartupOption() ? 1 : 0);
}

void CameraRev11::ApplyActivePatternBitDepth(int depth) {
  // Depths are clamped to 2 to 32 and sent less one. Example: 8 is sent as 7, 1 as 1, 40 as 31.
  SendValueCommand(kCommandPatternBitDepth, std::clamp(depth, 2, 32) - 1);
}

void CameraRev11::ApplyActiveTagFlags(int a, int b) {
  uint8_t command[12] = {};
  WriteLE16(command, kCommandActiveTagFlags);
  WriteLE32(command + 4, static_cast<uint32_t>(a));
  WriteLE32(command + 8, static_cast<uint32_t>(b));
  SendCommandPacket(command, sizeof(command));
}

void CameraRev11::ApplyExternalSyncRateDivisor(int divisor) {
  SendValueCommand(kCommandSyncDivisor, divisor);
}

void CameraRev11::ApplyPayloadSuppression(bool on) {
  SendValueCommand(kCommandPayloadSuppression, on ? 1 : 0);
}

void CameraRev11::WriteRegister(int reg, int /*bank*/, int value) {
  uint8_t command[12] = {};
  WriteLE16(command, kCommandWriteRegister);
  // Only the low 8 bits of reg are written; the bank is not sent.
  WriteLE32(command + 4, static_cast<uint8_t>(reg));
  WriteLE32(command + 8, static_cast<uint32_t>(value));
  SendCommandPacket(command, sizeof(command));
}

int CameraRev11::ReadRegister(int reg) {
  // Only the request is sent; the method returns 0 without waiting for a reply.
  SendValueCommand(kCommandReadRegister, reg);
  return 0;
}

void CameraRev11::RequestCameraStatus() {
  uint8_t command[kStatusRequestBytes] = {};
  WriteLE16(command, kCommandStatus);
  SendCommandPacket(command, sizeof(command));
}

namespace {

void SendRestart(CameraRev11& camera, int32_t code, const std::string& serial) {
  uint8_t command[kRestartBytes] = {};
  WriteLE16(command, kCommandRestart);
  WriteLE32(command + 4, static_cast<uint32_t>(code));
  // At most 16 serial bytes are copied at offset 8; shorter serials leave the rest of the packet
  // zero.
  std::memcpy(command + 8, serial.data(), std::min<size_t>(serial.size(), 16));
  camera.SendCommandPacket(command, sizeof(command));
}

}  // namespace

void CameraRev11::RequestRestart() {
  SendRestart(*this, kRestartCode, SerialText());
}

void CameraRev11::ApplySoftReset() {
  SendRestart(*this, kSoftResetCode, SerialText());
}

void CameraRev11::SendNumericRequest(int value) {
  uint8_t command[12] = {};
  WriteLE16(command, kCommandNumericRequest);
  WriteLE32(command + 4, static_cast<uint32_t>(value));
  SendCommandPacket(command, sizeof(command));
}

void CameraRev11::SetIlluminationLevel(int percent) {
  // Percent maps to four codes: up to 25 gives 0, up to 50 gives 1, up to 75 gives 2, and above
  // that 3. The default of 25 sends 0.
  int code = 3;
  if (percent <= 25) {
    code = 0;
  } else if (percent <= 50) {
    code = 1;
  } else if (percent <= 75) {
    code = 2;
  }
  mIlluminationPercent.store(percent);
  mIlluminationCode.store(code);
  // The command is sent from the command thread; the stored values change right away.
  OnCommandThread([this, code] { SendValueCommand(kCommandIlluminationLevel, code); });
}

// Blocking-mask commands (type 16): 1 begin, 2 data, 3 end, 4 enable,
// 5 disable, 6 clear.
void CameraRev11::ClearBlockingMask() {
  SendValueCommand(kCommandBlockingMask, 6);
}
void CameraRev11::EnableBlockingMask() {
  SendValueCommand(kCommandBlockingMask, 4);
}
void CameraRev11::DisableBlockingMask() {
  SendValueCommand(kCommandBlockingMask, 5);
}

void CameraRev11::SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                                          int32_t last) {
  // Chunk 0 is preceded by a begin command and a nonzero last is followed by an end command, so a
  // one-chunk mask is sent as begin, data, end.
  if (chunk == 0) {
    SendValueCommand(kCommandBlockingMask, 1);
  }
  // Data longer than one upload chunk is cut to kUploadChunkBytes; a negative length sends an
  // empty data packet.
  length = std::clamp(length, 0, kUploadChunkBytes);
  std::vector<uint8_t> command(8 + static_cast<size_t>(length));
  WriteLE16(command.data(), kCommandBlockingMask);
  WriteLE32(command.data() + 4, 2);
  if (length > 0 && data != nullptr) {
    std::memcpy(command.data() + 8, data, static_cast<size_t>(length));
  }
  SendCommandPacket(command.data(), static_cast<int32_t>(command.size()));
  if (last != 0) {
    SendValueCommand(kCommandBlockingMask, 3);
  }
}

// ------------------------------------------------------------------ other settings

void CameraRev11::SetCameraID(int id) {
  // Setting the ID it already has does nothing and queues no command.
  if (HasCameraID() && id == CameraID()) {
    return;
  }
  mCameraIDValue.store(id);
  mHasCameraIDFlag.store(true);
  QueueCommand(std::make_shared<cCommand_SetCameraID>(id));
}

void CameraRev11::ApplyCameraID(int /*id*/) {
  // The ID is not sent to the device; only the camera's listeners would be
  // told, and none are attached by the library.
}

void CameraRev11::SetContinuousIR(bool on) {
  mContinuousIR.store(on);
  QueueCommand(std::make_shared<cCommand_SetContinuousIR>(on ? 1 : 0));
}

void CameraRev11::SetSendFramePayload(bool send) {
  const bool suppress = !send;
  // exchange returns the previous suppression, so a command is queued only when it actually
  // changes.
  if (mPayloadSuppression.exchange(suppress) != suppress) {
    QueueCommand(std::make_shared<cCommand_SetPayloadSuppression>(suppress ? 1 : 0));
  }
}

void CameraRev11::SetExternalSyncRateDivisor(int divisor) {
  // An unchanged divisor returns early. A new one quiets Health() for 5.0 before it is stored and
  // queued.
  if (mExternalSyncRateDivisor.load() == divisor) {
    return;
  }
  Health().Quiet(5.0);
  mExternalSyncRateDivisor.store(divisor);
  QueueCommand(std::make_shared<cCommand_SetExternalSyncRateDivisor>(divisor));
}

void CameraRev11::OnExtendedInfo(const uint8_t* data, int32_t length) {
  std::lock_guard<std::mutex> lock(mInfoLock);
  mExtendedInfo.clear();
  // The first 4 bytes are skipped. A length of 4 or less, or null data, leaves the info empty.
  if (data != nullptr && length > 4) {
    mExtendedInfo.assign(data + 4, data + length);
  }
}

std::string CameraRev11::ExtendedInfo() const {
  std::lock_guard<std::mutex> lock(mInfoLock);
  return std::string(mExtendedInfo.begin(), mExtendedInfo.end());
}

void CameraRev11::ReportTestText(const std::string& text) {
  // Any other text is ignored.
  if (text == "PacketTestedSuccess") {
    ++mTestSuccess;
  } else if (text == "PacketTestedFail") {
    ++mTestFail;
  }
}

int CameraRev11::JPEGFileSize(const Frame& frame) {
  // Only MJPEG frames whose compressed data extends past kMJPEGDataOffset yield a file; the size
  // drops the device's leading bytes and adds the decompressor's framing.
  if (frame.VideoMode() != 6 || frame.CompressedSize() <= kMJPEGDataOffset) {
    return 0;
  }
  return frame.CompressedSize() + cModuleIJGDecompressor::kFramingSize - kMJPEGDataOffset;
}

int CameraRev11::WriteJPEGFile(const Frame& frame, uint8_t* out, int32_t capacity) {
  const int size = JPEGFileSize(frame);
  // Nothing is written when the frame yields no file, there is no buffer, or capacity is below the
  // full size.
  if (size == 0 || out == nullptr || capacity < size) {
    return 0;
  }
  // The revision 11 tables: four quality bands.
  cModuleIJGDecompressor::BuildHeader(out, 11, frame.MJPEGQuality(), frame.Width(), frame.Height());
  const int32_t data = frame.CompressedSize() - kMJPEGDataOffset;
  std::memcpy(out + cModuleIJGDecompressor::kHeaderSize, frame.CompressedData() + kMJPEGDataOffset,
              static_cast<size_t>(data));
  // The JPEG end-of-image marker closes the data.
  out[cModuleIJGDecompressor::kHeaderSize + data] = 0xFF;
  out[cModuleIJGDecompressor::kHeaderSize + data + 1] = 0xD9;
  return size;
}

bool CameraRev11::CheckFrameTiming(int /*frameIdByte*/) {
  // A rate of 0 means no timing is expected.
  if (FrameRate() == 0) {
    return false;
  }
  // More than 0.1 s without a packet counts as a stall, except in grayscale mode 1 or without a
  // transport, and reports condition 13 for 0.5 s.
  if (SecondsSinceLastPacket() > 0.1 && VideoMode() != 1 && !HasNoTransport()) {
    Health().Report(13, 0.5, "Camera Stalled");
    return false;
  }
  return true;
}

}  // namespace CameraLibrary
