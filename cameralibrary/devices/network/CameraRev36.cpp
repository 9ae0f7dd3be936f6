/*
 * Implements the two colour video revisions of the imaging family on top of revision 30.
 * CameraRev36 keeps its colour settings under one mutex: each public setter stores the value and
 * then queues a command object, while each Apply method builds a packet of the command Type plus
 * little-endian f32 values and sends it at once. Settings initialisation runs the base
 * initialisation, rewrites the serial's top bits and the name, resets the stored settings, sends
 * each colour command with the revision's constants, and ends with a full-sensor window.
 * CameraRev37 reruns that sequence with its own row and constants, adds an output resolution
 * index, IR-filter-dependent prescale factors and marker modes, and uploads FPGA image 1 before
 * image 0.
 */
#include "cameralibrary/devices/network/CameraRev36.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/devices/network/ColourCommands.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

// Columns as in the imaging family's table (CameraRev26.cpp). The sensor's
// size in millimetres is not known for these revisions: 0.
// clang-format off
constexpr sImagingRevision kRev36 = {
    36, 36, 960, 1080, 0.0, 0.0, 120, 120, 120, 2, false, 16, false, true, false, false,
    1193.0f, 0.14651f, -0.158273f, 2.20373e-05f, 960, 1080, 4, kModelNameRev36};
// Differs from revision 36 in its 1920 x 1080 sensor and mask, its rates (1000 maximum, 250
// default) and a filter switch taken from the announced variant.
constexpr sImagingRevision kRev37 = {
    37, 37, 1920, 1080, 0.0, 0.0, 1000, 250, 1000, 2, false, 16, false, true, true, false,
    1193.0f, 0.14651f, -0.158273f, 2.20373e-05f, 1920, 1080, 4, kModelNameRev37};
// clang-format on

// Colour commands (Type; the values follow from byte 4).
constexpr uint16_t kCommandColorMatrix = 70;
constexpr uint16_t kCommandColorGamma = 71;
constexpr uint16_t kCommandColorCompression = 72;
constexpr uint16_t kCommandColorEnhancement = 73;
constexpr uint16_t kCommandColorPrescalar = 76;
constexpr uint16_t kCommandColorResolution = 77;
constexpr int kColorValuesOffset = 4;
// The matrix command is the largest: 4 bytes before the values plus 12 values of 4 bytes each
// gives 52.
constexpr int kLargestColorCommandBytes = 52;

// Video mode numbers as this file compares them against VideoMode() and the mode arguments.
constexpr int kVideoModeSegments = 0;
constexpr int kVideoModeObjects = 2;
constexpr int kVideoModeVideo = 9;
constexpr int kVideoModeSoftwareObjects = 10;

// What settings initialisation gives the device.
constexpr int kInitialCompressionMode = 1;
constexpr float kInitialCompressionQuality = 0.2f;
constexpr float kInitialCompressionRate = 0.3f;
// 1 / 2.2 in single precision (bits 0x3EE8BA2E).
constexpr float kInitialGamma = 0.4545454f;
constexpr float kRev36Prescalar[4] = {1.298977f, 1.0f, 1.0f, 1.721727f};
constexpr float kRev36Matrix[CameraRev36::kMatrixValues] = {
    1.604846f,   -0.3141463f, -0.0700544f, -0.2536781f, 1.255985f, 0.1982266f,
    -0.0080678f, -0.8947041f, 1.928474f,   -0.01f,      -0.01f,    -0.01f};
// Revision 37's prescale factors with the IR filter off (also its initial
// ones) and on.
constexpr float kRev37Prescalar[4] = {1.308353f, 1.0f, 1.0f, 1.900629f};
constexpr float kRev37FilterOnPrescalar[4] = {1.0f, 1.035f, 1.035f, 1.041f};
constexpr float kRev37Matrix[CameraRev36::kMatrixValues] = {
    1.580156f,     -0.3093133f, -0.06897664f, -0.2497754f, 1.236662f, 0.195177f,
    -0.007943681f, -0.8809395f, 1.898806f,    -0.01f,      -0.01f,    -0.01f};

// The top four bits of the serial number tell the colour revisions apart.
constexpr uint32_t kSerialNumberMask = 0x0FFFFFFF;
constexpr uint32_t kRev36SerialBits = 0x20000000;
constexpr uint32_t kRev37SerialBits = 0x30000000;

// Revision 37's output resolutions: index, width, height.
constexpr int kResolutions[CameraRev37::kResolutionCount * 3] = {0, 1920, 1080, 1, 1280, 720,
                                                                 2, 960,  540,  3, 512,  272};

// Revision 37's frame assembler holds frames of up to this many bytes.
constexpr int32_t kRev37AssemblerBytes = 2097152;

}  // namespace

// ================================================================== CameraRev36

CameraRev36::CameraRev36(int blockingSupport) : CameraRev36(kRev36, blockingSupport != 0) {}

CameraRev36::CameraRev36(const sImagingRevision& row, bool blockingMask)
    : CameraRev30(row, blockingMask) {}

// Only plain video mode; CameraRev37 widens the set.
bool CameraRev36::IsVideoTypeSupported(int mode) const {
  return mode == kVideoModeVideo;
}

// The mode is ignored, so the size follows whatever window is current; after settings
// initialisation that is the whole sensor.
void CameraRev36::ImageSize(int /*mode*/, int& width, int& height, float& scale) const {
  const Window current = CurrentWindow();
  width = current.Width();
  height = current.Height();
  scale = 1.0f;
}

// ------------------------------------------------------------------ colour settings

void CameraRev36::StoreColorMatrix(const float* values12) {
  // values12 must hold at least 12 floats and must not be null; the callers check for null or pass
  // the constant tables.
  std::lock_guard<std::mutex> lock(mColourLock);
  std::copy(values12, values12 + kMatrixValues, mMatrix.begin());
}

void CameraRev36::StoreColorPrescalar(float a, float b, float c, float d) {
  std::lock_guard<std::mutex> lock(mColourLock);
  mPrescalar = {a, b, c, d};
}

// A null matrix is ignored: nothing is stored or queued. The value is stored before queueing, so
// the getters report it before the command goes out.
void CameraRev36::SetColorMatrix(const float* values12) {
  if (values12 == nullptr) {
    return;
  }
  StoreColorMatrix(values12);
  QueueCommand(std::make_shared<cCommand_SetColorMatrix>(values12));
}

void CameraRev36::SetColorGamma(float gamma) {
  {
    // The scoped block releases the lock before queueing, so the queue is never entered with the
    // colour lock held.
    std::lock_guard<std::mutex> lock(mColourLock);
    mGamma = gamma;
  }
  QueueCommand(std::make_shared<cCommand_SetColorGamma>(gamma));
}

void CameraRev36::SetColorPrescalar(float a, float b, float c, float d) {
  StoreColorPrescalar(a, b, c, d);
  QueueCommand(std::make_shared<cCommand_SetColorPrescalar>(a, b, c, d));
}

// The three values are stored together under one lock, so a reader never sees a mixed set.
void CameraRev36::SetColorCompression(int mode, float quality, float rate) {
  {
    std::lock_guard<std::mutex> lock(mColourLock);
    mCompressionMode = mode;
    mCompressionQuality = quality;
    mCompressionRate = rate;
  }
  QueueCommand(std::make_shared<cCommand_SetColorCompression>(mode, quality, rate));
}

void CameraRev36::SetColorEnhancement(const float* values6) {
  // A null pointer is ignored; otherwise six floats are copied and queued.
  if (values6 == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mColourLock);
    std::copy(values6, values6 + kEnhancementValues, mEnhancement.begin());
  }
  QueueCommand(std::make_shared<cCommand_SetColorEnhancement>(values6));
}

// Copies all 12 stored values; the caller's buffer must hold that many. Null is ignored.
void CameraRev36::ColorMatrix(float* values12) const {
  if (values12 == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(mColourLock);
  std::copy(mMatrix.begin(), mMatrix.end(), values12);
}

float CameraRev36::ColorGamma() const {
  std::lock_guard<std::mutex> lock(mColourLock);
  return mGamma;
}

// All four factors are read under one lock, so they come from the same store.
void CameraRev36::ColorPrescalar(float& a, float& b, float& c, float& d) const {
  std::lock_guard<std::mutex> lock(mColourLock);
  a = mPrescalar[0];
  b = mPrescalar[1];
  c = mPrescalar[2];
  d = mPrescalar[3];
}

int CameraRev36::ColorCompressionMode() const {
  std::lock_guard<std::mutex> lock(mColourLock);
  return mCompressionMode;
}

float CameraRev36::ColorCompressionQuality() const {
  std::lock_guard<std::mutex> lock(mColourLock);
  return mCompressionQuality;
}

float CameraRev36::ColorCompressionRate() const {
  std::lock_guard<std::mutex> lock(mColourLock);
  return mCompressionRate;
}

void CameraRev36::ColorEnhancement(float* values6) const {
  if (values6 == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(mColourLock);
  std::copy(mEnhancement.begin(), mEnhancement.end(), values6);
}

// ------------------------------------------------------------------ colour commands

void CameraRev36::SendFloatCommand(uint16_t type, const float* values, int count) {
  // The buffer is zero-filled, so bytes 2 and 3 after the Type stay zero. count must be at most 12
  // to fit; for example, gamma gives count 1 and a length of 4 + 4 = 8 bytes.
  uint8_t command[kLargestColorCommandBytes] = {};
  const int length = kColorValuesOffset + 4 * count;
  WriteLE16(command, type);
  for (int i = 0; i < count; ++i) {
    uint32_t bits;
    // memcpy takes the float's bit pattern without breaking aliasing rules; WriteLE32 then stores
    // it little-endian.
    std::memcpy(&bits, &values[i], sizeof(bits));
    WriteLE32(command + kColorValuesOffset + 4 * i, bits);
  }
  SendCommandPacket(command, length);
}

void CameraRev36::ApplyColorMatrix(const float* values12) {
  if (values12 != nullptr) {
    SendFloatCommand(kCommandColorMatrix, values12, kMatrixValues);
  }
}

void CameraRev36::ApplyColorGamma(float gamma) {
  SendFloatCommand(kCommandColorGamma, &gamma, 1);
}

void CameraRev36::ApplyColorPrescalar(float a, float b, float c, float d) {
  const float values[4] = {a, b, c, d};
  SendFloatCommand(kCommandColorPrescalar, values, 4);
}

void CameraRev36::ApplyColorCompression(int mode, float quality, float rate) {
  // The mode goes as an i32 in the first value's place.
  float values[3] = {0.0f, quality, rate};
  // The mode's integer bits replace the first float: mode 1 goes as bits 0x00000001, not as 1.0f.
  // The packet is 4 + 3 × 4 = 16 bytes.
  const auto bits = static_cast<uint32_t>(mode);
  std::memcpy(&values[0], &bits, sizeof(bits));
  SendFloatCommand(kCommandColorCompression, values, 3);
}

void CameraRev36::ApplyColorEnhancement(const float* values6) {
  if (values6 != nullptr) {
    SendFloatCommand(kCommandColorEnhancement, values6, kEnhancementValues);
  }
}

// ------------------------------------------------------------------ video pictures

bool CameraRev36::DecompressVideo(Frame& frame, uint8_t* pixels, int32_t width, int32_t height,
                                  int32_t length) {
  const int32_t stored = frame.CompressedSize();
  // A payload no longer than the header is refused. One of exactly the header's size passes, and
  // the modules get a length of 0.
  if (frame.CompressedData() == nullptr || stored < kFrameHeaderBytes || pixels == nullptr) {
    return false;
  }
  return DecompressToRGBAWithModules(frame.CompressedData() + kFrameHeaderBytes,
                                     stored - kFrameHeaderBytes, frame, width, height, pixels,
                                     length);
}

// Only video and software-object frames have a picture; any other mode, no data, or a frame
// shorter than its header gives 0.
int CameraRev36::JPEGFileSize(const Frame& frame) {
  const int mode = frame.VideoMode();
  if ((mode != kVideoModeVideo && mode != kVideoModeSoftwareObjects) ||
      frame.CompressedData() == nullptr || frame.CompressedSize() < kFrameHeaderBytes) {
    return 0;
  }
  return frame.CompressedSize() - kFrameHeaderBytes;
}

int CameraRev36::WriteJPEGFile(const Frame& frame, uint8_t* out, int32_t capacity) {
  const int size = JPEGFileSize(frame);
  // The whole picture or nothing: a buffer smaller than the picture gets no partial copy and 0 is
  // returned.
  if (size <= 0 || out == nullptr || capacity < size) {
    return 0;
  }
  std::memcpy(out, frame.CompressedData() + kFrameHeaderBytes, static_cast<size_t>(size));
  return size;
}

// ------------------------------------------------------------------ device

void CameraRev36::ApplyVideoType(int /*mode*/) {
  // The device streams video only: nothing to select.
}

void CameraRev36::ApplyIRFilter(bool /*on*/) {
  // No filter to switch.
}

void CameraRev36::BeforeFirmwareUpload() {
  // When new firmware is to be uploaded, the FPGA uploads that follow send only their begin and
  // end datagrams.
  SkipFPGADataWithNewFirmware();
}

void CameraRev36::InitializeSettings() {
  // The base runs first so that the colour settings sent below come after its own.
  CameraRev30::InitializeSettings();

  // Keeps the low 28 bits and puts 2 in the top four: serial 0x00001234 becomes 0x20001234, and
  // the name reads "<model> #4660".
  mSerial.store((mSerial.load() & kSerialNumberMask) | kRev36SerialBits);
  char name[kTextCapacity];
  // snprintf cuts a longer name to kTextCapacity bytes, terminator included.
  std::snprintf(name, sizeof(name), "%s #%u", ModelName().c_str(), Serial() & kSerialNumberMask);
  SetName(name);

  const float zeros[kEnhancementValues] = {};
  {
    std::lock_guard<std::mutex> lock(mColourLock);
    mEnhancement.fill(0.0f);
    mCompressionMode = kInitialCompressionMode;
    mCompressionQuality = kInitialCompressionQuality;
    mCompressionRate = kInitialCompressionRate;
  }
  // Uses revision 36's row directly, not mRow, so CameraRev37's initialisation first sends these
  // values and then replaces them.
  SetImagerSize(kRev36.Width, kRev36.Height);
  // Sent directly rather than queued; the stored values were set above to match.
  ApplyColorCompression(kInitialCompressionMode, kInitialCompressionQuality,
                        kInitialCompressionRate);
  ApplyColorEnhancement(zeros);
  {
    std::lock_guard<std::mutex> lock(mColourLock);
    mGamma = kInitialGamma;
  }
  ApplyColorGamma(kInitialGamma);
  StoreColorPrescalar(kRev36Prescalar[0], kRev36Prescalar[1], kRev36Prescalar[2],
                      kRev36Prescalar[3]);
  ApplyColorPrescalar(kRev36Prescalar[0], kRev36Prescalar[1], kRev36Prescalar[2],
                      kRev36Prescalar[3]);
  StoreColorMatrix(kRev36Matrix);
  ApplyColorMatrix(kRev36Matrix);

  // Corners (0, 0) and (Width − 1, Height − 1): for revision 36, (0, 0) to (959, 1079).
  Window window;
  window.Set(0, 0, static_cast<uint16_t>(kRev36.Width - 1),
             static_cast<uint16_t>(kRev36.Height - 1));
  SetCurrentWindow(window);
}

// ================================================================== CameraRev37

CameraRev37::CameraRev37() : CameraRev36(kRev37, true) {
  // Frames of up to 2097152 bytes (2 × 1024 × 1024) for the larger sensor. The filter starts off.
  ReplaceDefaultAssembler(kRev37AssemblerBytes);
  mIRFilter.store(false);
}

std::string CameraRev37::ModelName() const {
  // Variants with the filter switch report the filter model name.
  return IsFilterSwitchAvailable() ? kModelNameRev37Filter : kModelNameRev37;
}

bool CameraRev37::IsVideoTypeSupported(int mode) const {
  if (mode == kVideoModeVideo || mode == kVideoModeSoftwareObjects) {
    return true;
  }
  // The marker modes (segments, objects) need the filter switch; software objects and video are
  // always allowed.
  return (mode == kVideoModeSegments || mode == kVideoModeObjects) && IsFilterSwitchAvailable();
}

int CameraRev37::MaximumFrameRate() const {
  constexpr int kMarkerModeRate = 250;
  // Any mode but plain video counts here, software objects included: with the filter switch, mode
  // 10 gives 250, not the row's 1000.
  if (IsFilterSwitchAvailable() && VideoMode() != kVideoModeVideo) {
    return kMarkerModeRate;
  }
  return mRow.MaximumFrameRate;
}

void CameraRev37::ColorResolutionSize(int index, int& width, int& height) const {
  if (index < 0 || index >= kResolutionCount) {
    width = 0;
    height = 0;
    return;
  }
  // The table holds index, width, height triples: index 2 reads entries 7 and 8, giving 960 × 540.
  width = kResolutions[3 * index + 1];
  height = kResolutions[3 * index + 2];
}

const int* CameraRev37::ColorResolutionTable() const {
  return kResolutions;
}

void CameraRev37::SetColorResolution(int index) {
  // Stored and queued as given; ColorResolutionSize answers zeros for an index outside the table.
  mResolution.store(index);
  QueueCommand(std::make_shared<cCommand_SetCameraResolution>(index));
}

void CameraRev37::ApplyColorResolution(int index) {
  SendValueCommand(kCommandColorResolution, index);
}

// Video and software objects both select the video frame type. A marker mode without the filter
// switch, or any other mode, sends nothing.
void CameraRev37::ApplyVideoType(int mode) {
  if (mode == kVideoModeVideo || mode == kVideoModeSoftwareObjects) {
    SendValueCommand(kCommandVideoType, kFrameVideo);
  } else if (mode == kVideoModeSegments && IsFilterSwitchAvailable()) {
    SendValueCommand(kCommandVideoType, kFrameSegments);
  } else if (mode == kVideoModeObjects && IsFilterSwitchAvailable()) {
    SendValueCommand(kCommandVideoType, kFrameObjects);
  }
}

void CameraRev37::ApplyIRFilter(bool on) {
  // Without the switch nothing is sent and the prescale factors stay as they are.
  if (!IsFilterSwitchAvailable()) {
    return;
  }
  CameraRev11::ApplyIRFilter(on);
  // The factors follow IRFilter() as read after the base call, not the argument.
  const float* factors = IRFilter() ? kRev37FilterOnPrescalar : kRev37Prescalar;
  StoreColorPrescalar(factors[0], factors[1], factors[2], factors[3]);
  ApplyColorPrescalar(factors[0], factors[1], factors[2], factors[3]);
}

void CameraRev37::InitializeSettings() {
  // The filter state is reset before the base runs; the filter-off prescale factors sent below
  // match it.
  mIRFilter.store(false);
  // This sends revision 36's serial bits, name, sensor size, prescale factors, matrix and window;
  // each is replaced below with revision 37's.
  CameraRev36::InitializeSettings();

  // Same masking as revision 36 but with 3 in the top four bits: 0x20001234 becomes 0x30001234.
  mSerial.store((mSerial.load() & kSerialNumberMask) | kRev37SerialBits);
  char name[kTextCapacity];
  std::snprintf(name, sizeof(name), "%s #%u", ModelName().c_str(), Serial() & kSerialNumberMask);
  SetName(name);

  SetImagerSize(kRev37.Width, kRev37.Height);
  StoreColorPrescalar(kRev37Prescalar[0], kRev37Prescalar[1], kRev37Prescalar[2],
                      kRev37Prescalar[3]);
  ApplyColorPrescalar(kRev37Prescalar[0], kRev37Prescalar[1], kRev37Prescalar[2],
                      kRev37Prescalar[3]);
  StoreColorMatrix(kRev37Matrix);
  ApplyColorMatrix(kRev37Matrix);
  // Sent from here, not queued: settings initialisation runs on the command
  // thread already.
  mResolution.store(0);
  ApplyColorResolution(0);

  Window window;
  window.Set(0, 0, static_cast<uint16_t>(kRev37.Width - 1),
             static_cast<uint16_t>(kRev37.Height - 1));
  SetCurrentWindow(window);
}

void CameraRev37::LoadFPGA() {
  // Image 1 goes first; image 0 then initialises the settings.
  LoadFPGAImage(1);
  // A bring-up failure, a disconnect or a stop request ends the upload after image 1, so image 0
  // and the settings initialisation it triggers are skipped.
  if (!BringUpFailure().empty() || IsDisconnected() || CommandThreadStopRequested()) {
    return;
  }
  LoadFPGAImage(0);
}

void CameraRev37::DecodeVideoPacket(Frame& frame, const uint8_t* data, int32_t length) {
  // The base decodes first; the frame's mode is then overwritten, because the device streams the
  // same video for both modes.
  CameraRev36::DecodeVideoPacket(frame, data, length);
  // Software object mode streams the same video; its frames say so.
  if (VideoMode() == kVideoModeSoftwareObjects) {
    frame.SetVideoMode(kVideoModeSoftwareObjects);
  }
}

}  // namespace CameraLibrary
