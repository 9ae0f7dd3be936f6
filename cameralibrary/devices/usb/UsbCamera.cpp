/*
 * Implements the base USB camera: it routes incoming control packets, builds the byte commands it
 * sends, drives the FPGA part of bring-up, and hands frame decoding to the shared decoders. At
 * construction the frame format picks one row of kFormats. That row then decides which decoder
 * variant each payload kind uses, and whether interleaved grayscale, MJPEG, camera IDs, pixel
 * weights and long-header frame IDs apply. During bring-up, a status reply or a validate reply
 * compares the running image's checksum with the built-in image's. The result leads to an upload,
 * to initialisation, or, after kUploadAttempts failures, to abandoning the camera.
 */
#include "cameralibrary/devices/usb/UsbCamera.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/usb/UsbFrameReception.h"
#include "cameralibrary/devices/usb/UsbPayloadDecoder.h"
#include "cameralibrary/devices/usb/UsbPrecisionDecoder.h"
#include "cameralibrary/devices/usb/UsbProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

namespace {

using namespace UsbProtocol::Dialogue;
using Format = eUsbFrameFormat;

}  // namespace

// What each packet format decodes, and with which variant of each decoder.
// A decoder of "FooterChecked" is the base devices' one; the families of a
// format decode the rest of their payloads as the base devices do.
struct cUsbCamera::sFormatRow {
  // Each Format field names the decoder variant used for that payload kind. Packets also serves as
  // the key that RowOf searches by.
  Format Packets;
  Format Grayscale;
  Format Segments;
  Format Objects;
  Format Precision;
  Format WeightedSegments;
  bool InterleavedGrayscale;
  bool MJPEG;
  // The sending unit's camera ID travels in the header (long header).
  bool ReportsCameraID;
  // Precision centroids weight pixels by intensity.
  bool WeightedPixels;
  // Frame IDs run on from the 24-bit counter by the frame-rate offset.
  bool LongHeaderFrameIDs;
};

namespace {

using sFormatRow = cUsbCamera::sFormatRow;

// One row per packet format, keyed by the first column. In the Compact row, for example, segments,
// precision and weighted segments decode as Compact, while grayscale and objects use the
// FooterChecked variant.
constexpr sFormatRow kFormats[] = {
    // packets           grayscale            segments             objects
    // precision           weighted segs        interl. MJPEG  camID  weights offset
    {Format::FooterChecked, Format::FooterChecked, Format::FooterChecked, Format::FooterChecked,
     Format::FooterChecked, Format::FooterChecked, false, false, false, false, false},
    {Format::LongHeader, Format::LongHeader, Format::LongHeader, Format::LongHeader,
     Format::LongHeader, Format::FooterChecked, false, true, true, true, true},
    {Format::LongHeader21, Format::LongHeader21, Format::LongHeader21, Format::LongHeader21,
     Format::LongHeader21, Format::FooterChecked, true, true, true, true, false},
    {Format::Compact, Format::FooterChecked, Format::Compact, Format::FooterChecked,
     Format::Compact, Format::Compact, true, false, false, false, false},
    {Format::ChunkStream, Format::FooterChecked, Format::FooterChecked, Format::FooterChecked,
     Format::FooterChecked, Format::FooterChecked, false, false, false, false, false},
};

// A linear search on the Packets column. A format with no row falls back to the first,
// FooterChecked, row, so a camera always gets a row.
const sFormatRow& RowOf(Format format) {
  for (const sFormatRow& row : kFormats) {
    if (row.Packets == format) {
      return row;
    }
  }
  return kFormats[0];
}

}  // namespace

// mRow refers into the static table, so it stays valid for the camera's whole life and is fixed
// once built.
cUsbCamera::cUsbCamera(eUsbFrameFormat format) : mFormat(format), mRow(RowOf(format)) {}

// ------------------------------------------------------------------ input callbacks

void cUsbCamera::OnControlReceived(const uint8_t* data, int32_t length) {
  // The base class sees every packet first, including those dropped below.
  cCameraDevice::OnControlReceived(data, length);
  if (data == nullptr || length <= 1) {
    return;
  }
  // The packet class is the high nibble of byte 1. For example, byte 1 = 0x3A gives class 3.
  const int packetClass = data[1] >> 4;
  if (packetClass == kClassNone) {
    return;
  }
  if (packetClass == kClassFramePacket) {
    // Frame packets on this path get a single tick as both arrival times.
    const uint64_t now = HighResolutionTicks();
    ProcessFramePacket(data, length, now, now);
    CountPacket(length);
    return;
  }
  // Replies go on without byte 0, so the queue sees the former byte 1 as the first byte.
  CommandQueue().DeliverReplyUSB(data + 1, length - 1);
}

// ------------------------------------------------------------------ start, stop

void cUsbCamera::Start() {
  // Readout is prepared and the stored intensity is reapplied before video is switched on. Stop
  // undoes this in reverse order: video off, then illumination off.
  StartReadout();
  ApplyIntensity(Intensity());
  VideoOn();
  cCameraDevice::Start();
}

// A true flag also switches the numeric display off. The reported camera ID is marked unknown only
// after the base Stop.
void cUsbCamera::Stop(bool flag) {
  ApplyTurnVideoOff(1);
  IlluminationOff();
  if (flag) {
    ApplyNumeric(false, 0);
  }
  StartReadout();
  cCameraDevice::Stop(flag);
  mReportedCameraIDKnown.store(false);
}

// ------------------------------------------------------------------ requests

void cUsbCamera::WriteRegister(int reg, int bank, int value) {
  // The value goes as 16 bits, high byte first: 0x1234 is sent as 0x12, 0x34, and any higher bits
  // are dropped.
  const uint8_t command[5] = {kCommandRegisterWrite, static_cast<uint8_t>(reg),
                              static_cast<uint8_t>(bank), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value)};
  SendControlData(command, sizeof(command));
}

void cUsbCamera::RequestRegister(int reg) {
  const uint8_t command[2] = {kCommandRegisterRead, static_cast<uint8_t>(reg)};
  SendControlData(command, sizeof(command));
}

void cUsbCamera::VideoOn() {
  const uint8_t command[2] = {kCommandVideo, 0x00};
  SendControlData(command, sizeof(command));
}

void cUsbCamera::ApplyTurnVideoOff(int /*value*/) {
  const uint8_t command[2] = {kCommandVideo, 0x01};
  SendControlData(command, sizeof(command));
}

// The two pre-start codes go as separate one-byte transfers, always A before B.
void cUsbCamera::StartReadout() {
  const uint8_t first = kCommandPreStartA;
  const uint8_t second = kCommandPreStartB;
  SendControlData(&first, 1);
  SendControlData(&second, 1);
}

void cUsbCamera::ApplyNumeric(bool on, int value) {
  // On is sent as mode 1 and off as mode 2. Only the low byte of value goes out.
  const uint8_t command[3] = {kCommandNumeric, static_cast<uint8_t>(on ? 1 : 2),
                              static_cast<uint8_t>(value)};
  SendControlData(command, sizeof(command));
}

// Video is turned off and pre-start A is sent before Stop(true). Stop itself turns video and
// illumination off again and sends both pre-start codes. The configuration read, with argument 1,
// is sent last.
void cUsbCamera::RequestConfigData() {
  ApplyTurnVideoOff(1);
  const uint8_t preStart = kCommandPreStartA;
  SendControlData(&preStart, 1);
  Stop(true);
  const uint8_t command[2] = {kCommandConfigRead, 0x01};
  SendControlData(command, sizeof(command));
}

void cUsbCamera::RequestCameraStatus() {
  StartReadout();
  const uint8_t command = kCommandStatusRead;
  SendControlData(&command, 1);
}

// ------------------------------------------------------------------ identification and FPGA

void cUsbCamera::OnConfigReply(const uint8_t* record, int32_t length) {
  // A record shorter than kConfigRecordBytes is logged and dropped, and the identity already
  // stored stays as it was.
  if (record == nullptr || length < kConfigRecordBytes) {
    LogMessage("ignored a configuration record of %d bytes", length);
    return;
  }
  mHardwareRevision.store(record[1]);
  mModelVariant.store(record[2]);
  // The serial is 24 bits, big-endian, in bytes 3 to 5. For example, 0x06, 0x1D, 0x1B gives
  // 400667.
  SetSerial((static_cast<uint32_t>(record[3]) << 16) | (record[4] << 8) | record[5]);
  SetSerialText(std::to_string(Serial()));
  mRevision.store(record[6]);
  mIdentityByte7.store(record[7]);
  // The interface byte is optional: a record that ends at or before kConfigInterfaceByte stores 0.
  mInterfaceByte.store(length > kConfigInterfaceByte ? record[kConfigInterfaceByte] : 0);
  // A generic name is set first. IdentifyModel runs only after every identity field above has been
  // stored.
  SetName("Camera #" + std::to_string(Serial()));
  IdentifyModel();
}

int cUsbCamera::FPGAChunkBytes() const {
  return kFPGAChunkBytes;
}

ImageRef cUsbCamera::BuiltInFPGAImage() const {
  const sFPGAImageKey key = FPGAImageKey();
  return ResourceManager::Instance().Find(key.Revision, key.Variant);
}

// The chunk size is clamped to 1..kMaxFPGAChunkBytes so that each slice fits in command. For
// example, 10000 bytes at chunk 64 go as 156 full chunks and a last chunk of 16.
void cUsbCamera::UploadFPGAImage(const uint8_t* image, size_t length, int chunk) {
  // The count travels in one byte.
  uint8_t command[kUploadDataHeaderBytes + kMaxFPGAChunkBytes];
  chunk = std::clamp(chunk, 1, kMaxFPGAChunkBytes);
  for (size_t offset = 0; offset < length; offset += static_cast<size_t>(chunk)) {
    // Checked before each chunk, so an unplug or a stop of the command thread ends the upload part
    // way, and the caller is not told.
    if (IsDisconnected() || CommandThreadStopRequested()) {
      return;
    }
    const size_t n = std::min(length - offset, static_cast<size_t>(chunk));
    command[0] = kCommandFPGAUploadData;
    command[1] = static_cast<uint8_t>(n);
    std::memcpy(command + kUploadDataHeaderBytes, image + offset, n);
    SendControlData(command, static_cast<int32_t>(n + kUploadDataHeaderBytes));
  }
}

sUploadImage cUsbCamera::ChooseFPGAImage(const ImageRef& builtIn) {
  // A replacement file in the working directory is uploaded instead of the
  // built-in image; how much it differs is shown with the frames.
  sUploadImage upload = ChooseUploadImage(builtIn, BitstreamFileName());
  // Only a replacement sets the custom-bitstream state. Choosing the built-in image leaves
  // whatever was stored before.
  if (upload.Replaced) {
    mCustomBitstreamRatio.store(upload.Ratio);
    mCustomBitstream.store(true);
  }
  return upload;
}

void cUsbCamera::UploadFPGA(const ImageRef& builtIn) {
  const sUploadImage upload = ChooseFPGAImage(builtIn);
  LogMessage("uploading FPGA image (%zu bytes%s) to camera %s", upload.Bytes.size(),
             upload.Replaced ? ", replacement file" : "", SerialText().c_str());
  UploadFPGAImage(reinterpret_cast<const uint8_t*>(upload.Bytes.data()), upload.Bytes.size(),
                  FPGAChunkBytes());
}

void cUsbCamera::LoadFPGA() {
  // The start command opens the upload, then the image is sent, and FinishFPGAUpload decides what
  // comes next.
  SetState(kStateInitializingFPGA);
  const uint8_t start = kCommandFPGAUploadStart;
  SendControlData(&start, 1);
  UploadFPGA(BuiltInFPGAImage());
  FinishFPGAUpload();
}

void cUsbCamera::FinishFPGAUpload() {
  // Devices that validate after an upload leave the rest to the queued validate command. The
  // others mark the FPGA ready, ask for status, run the imager check and queue initialisation,
  // with no checksum comparison.
  if (ValidatesFPGAAfterUpload()) {
    QueueCommand(std::make_shared<cCommand_ValidateFPGA>());
    return;
  }
  WriteRegister(kRegisterFPGAReady, kBankTiming, kFPGAReadyValue);
  RequestCameraStatus();
  const uint8_t check = kCommandImagerCheck;
  SendControlData(&check, 1);
  QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
}

bool cUsbCamera::IsWholeStatusRecord(const uint8_t* record, int32_t length) {
  return record != nullptr && length >= kStatusRecordBytes;
}

// Reads a big-endian 16-bit value at kStatusChecksumByte. Callers check the record is whole first.
uint32_t cUsbCamera::RunningChecksum(const uint8_t* record) {
  return static_cast<uint32_t>((record[kStatusChecksumByte] << 8) |
                               record[kStatusChecksumByte + 1]);
}

bool cUsbCamera::ValidateFPGA(const uint8_t* record, int32_t length) {
  // A replacement image cannot match the built-in image's checksum, so any running image is
  // accepted.
  if (CustomBitstream()) {
    return true;
  }
  // A record too short to carry the checksum says nothing of the running
  // image: it is taken as not the expected one.
  if (!IsWholeStatusRecord(record, length)) {
    return false;
  }
  const ImageRef image = BuiltInFPGAImage();
  // Only the low 16 bits are compared, as the record carries two bytes.
  const uint32_t expected = ImageChecksum(image.Data, image.Length) & 0xFFFF;
  return RunningChecksum(record) == expected;
}

void cUsbCamera::OnStatusReply(const uint8_t* record, int32_t length) {
  // A short record leaves the running image unknown: the image is uploaded
  // rather than the bring-up left with nothing queued.
  const bool whole = IsWholeStatusRecord(record, length);
  if (whole) {
    mRunningChecksum.store(RunningChecksum(record));
  } else {
    LogMessage("camera %s sent a status record of %d bytes; its FPGA image is taken as unknown",
               SerialText().c_str(), length);
  }
  // An imager byte above 1 counts as a valid configuration. A short record always counts as
  // invalid.
  const bool imagerValid = whole && record[kStatusImagerByte] > 1;
  mImagerConfigValid.store(imagerValid);
  // There are three outcomes: an unexpected image is uploaded; an expected image with a valid
  // imager is initialised with true; otherwise QueueInitializeCamera runs. With a custom
  // bitstream, even a short record reaches that last branch.
  if (!ValidateFPGA(record, length)) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else if (imagerValid) {
    QueueCommand(std::make_shared<cCommand_InitializeCamera>(true));
  } else {
    QueueInitializeCamera();
  }
}

void cUsbCamera::OnFPGAValidateResult(const uint8_t* record, int32_t length) {
  const bool whole = IsWholeStatusRecord(record, length);
  if (whole) {
    mRunningChecksum.store(RunningChecksum(record));
  }
  mImagerConfigValid.store(whole && record[kStatusImagerByte] > 1);
  if (ValidateFPGA(record, length)) {
    QueueInitializeCamera();
  } else if (++mFPGARetries < kUploadAttempts) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else {
    GiveUpBringUp("FPGA Image Validation Failed");
  }
}

void cUsbCamera::OnImagerValidateResult(const uint8_t* record, int32_t length) {
  const bool valid = IsWholeStatusRecord(record, length) && record[kStatusImagerByte] > 1;
  mImagerConfigValid.store(valid);
  if (valid) {
    QueueInitializeCameraAgain();
  } else if (++mImagerRetries < kUploadAttempts) {
    QueueCommand(std::make_shared<cCommand_InitializeFPGA>());
  } else {
    GiveUpBringUp("Imager Validation Failed");
  }
}

void cUsbCamera::GiveUpBringUp(const char* reason) {
  LogMessage("USB camera %s (%s): %s after %d uploads; the camera is given up",
             SerialText().c_str(), Name().c_str(), reason, kUploadAttempts);
  AbandonBringUp(reason);
}

// ------------------------------------------------------------------ settings registers

void cUsbCamera::ApplyThreshold(int value) {
  cCameraDevice::ApplyThreshold(value);
  // The value is sent as one byte, followed by fixed 0x01 and 0x00. The base class sees the value
  // first.
  const uint8_t command[4] = {kCommandThreshold, static_cast<uint8_t>(value), 0x01, 0x00};
  SendControlData(command, sizeof(command));
}

void cUsbCamera::ApplyIntensity(int /*value*/) {
  // The argument is ignored: the register takes the stored Intensity().
  WriteRegister(kRegisterIntensity, kBankSettings, Intensity());
}

void cUsbCamera::IlluminationOff() {
  WriteRegister(kRegisterIntensity, kBankSettings, 0);
}

void cUsbCamera::ApplyVideoType(int mode) {
  // The register gets VideoMode() rather than mode, and is written before the base class handles
  // mode.
  WriteRegister(kRegisterVideoMode, kBankVideo, VideoMode());
  cCameraDevice::ApplyVideoType(mode);
}

void cUsbCamera::ApplyFrameRate(int rate) {
  // The device runs at 25, 50 or 100 frames per second, or below 25 as asked.
  int steps = rate;
  // Worked cases: -5 gives 25, 0 stays 0, 30 gives 50, and 60 gives 100.
  if (rate < 0) {
    steps = 25;
  } else if (rate > 50) {
    steps = 100;
  } else if (rate > 25) {
    steps = 50;
  }
  WriteRegister(kRegisterFrameRate, kBankTiming, steps);
}

void cUsbCamera::ApplyFrameDecimation(int value) {
  cCameraDevice::ApplyFrameDecimation(value);
  // The base class keeps the value, but the device register is always written 0.
  WriteRegister(kRegisterFrameDecimation, kBankSettings, 0);
}

void cUsbCamera::ApplyGrayscaleDecimation(int value) {
  StoreGrayscaleDecimation(value);
  // The register takes GrayscaleDecimation() as read back after storing, not value itself.
  WriteRegister(kRegisterGrayscaleDecimation, kBankSettings, GrayscaleDecimation());
}

void cUsbCamera::ApplyWindow(int left, int top, int right, int bottom) {
  const Window requested = RequestClippedWindow(left, top, right, bottom);
  // The registers are 1-based, so a left edge of 0 is written as 1. UpdateWindow runs after all
  // four writes.
  WriteRegister(kRegisterWindowLeft, kBankSettings, requested.Left + 1);
  WriteRegister(kRegisterWindowRight, kBankSettings, requested.Right + 1);
  WriteRegister(kRegisterWindowTop, kBankSettings, requested.Top + 1);
  WriteRegister(kRegisterWindowBottom, kBankSettings, requested.Bottom + 1);
  UpdateWindow();
}

// ------------------------------------------------------------------ blocking mask

void cUsbCamera::ApplyBlockingMaskChunk(int32_t index, int32_t bits) {
  using namespace UsbProtocol::BlockingMask;
  // The low kDataBits go to the data register first. The high bits travel with the index in the
  // control word that follows.
  WriteRegister(kRegisterData, kBank, bits & kDataMask);
  const int high = (bits >> kDataBits) & kHighBitsMask;
  WriteRegister(kRegisterControl, kBank,
                kControlWriteWord | (high << kControlHighBitsShift) | (index & kControlIndexMask));
}

void cUsbCamera::ClearBlockingMask() {
  using namespace UsbProtocol::BlockingMask;
  WriteRegister(kRegisterControl, kBank, kControlClear);
  // The device clears its plane before it takes the next write.
  std::this_thread::sleep_for(kClearMilliseconds);
}

void cUsbCamera::EnableBlockingMask() {
  using namespace UsbProtocol::BlockingMask;
  WriteRegister(kRegisterControl, kBank, kControlEnable);
}

void cUsbCamera::DisableBlockingMask() {
  using namespace UsbProtocol::BlockingMask;
  WriteRegister(kRegisterControl, kBank, kControlDisable);
}

// ------------------------------------------------------------------ frame path

void cUsbCamera::ProcessFramePacket(const uint8_t* packet, int32_t length, uint64_t arrivalTicks,
                                    uint64_t arrivalTicks2) {
  // The chunk stream has its own reception path; every other format goes through the per-packet
  // path with its format.
  if (mFormat == Format::ChunkStream) {
    cUsbFrameReception::ProcessChunkTransfer(*this, packet, length, arrivalTicks, arrivalTicks2);
  } else {
    cUsbFrameReception::ProcessFramePacket(*this, mFormat, packet, length, arrivalTicks,
                                           arrivalTicks2);
  }
}

bool cUsbCamera::CheckPacketCRC(const uint8_t* packet, int32_t length) {
  if (mFormat == Format::ChunkStream) {
    return true;  // the chunk stream carries no check
  }
  return cUsbFrameReception::CheckPacket(*this, mFormat, packet, length);
}

bool cUsbCamera::CheckGrayscalePacketSize(const uint8_t* packet, int32_t length) {
  return cUsbPayloadDecoder::CheckGrayscalePacketSize(*this, packet, length, mRow.Grayscale);
}

int cUsbCamera::FrameIDOffset() const {
  // Only rows with long-header frame IDs derive the offset from the frame rate; the others keep
  // the base offset.
  return mRow.LongHeaderFrameIDs ? cUsbFrameReception::LongHeaderFrameIDOffset(FrameRate())
                                 : cCameraDevice::FrameIDOffset();
}

void cUsbCamera::SetCameraID(int id) {
  // The ID is ignored unless the row's format carries the sending unit's camera ID.
  if (mRow.ReportsCameraID) {
    cUsbFrameReception::ReportCameraID(*this, id);
  }
}

void cUsbCamera::DecodeSegmentPacket(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeSegmentPacket(*this, frame, packet, length, mRow.Segments);
}

void cUsbCamera::ParseSegments(Frame& frame, const uint8_t* payload, int32_t length) {
  cUsbPayloadDecoder::ParseSegments(*this, frame, payload, length, mRow.Segments);
}

void cUsbCamera::DecodeGrayscalePacket(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeGrayscalePacket(*this, frame, packet, length, mRow.Grayscale);
}

void cUsbCamera::CopyGrayscaleImage(Frame& frame, const uint8_t* payload, int32_t length) {
  cUsbPayloadDecoder::CopyGrayscaleImage(*this, frame, payload, length, mRow.Grayscale);
}

void cUsbCamera::DecodeObjectPacket(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeObjectPacket(*this, frame, packet, length, mRow.Objects);
}

void cUsbCamera::ParseObjects(Frame& frame, const uint8_t* payload, int32_t length) {
  cUsbPayloadDecoder::ParseObjects(*this, frame, payload, length, mRow.Objects);
}

void cUsbCamera::DecodePrecisionPacket(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPrecisionDecoder::DecodePrecisionPacket(*this, frame, packet, length, mRow.Precision);
}

void cUsbCamera::DecodeMode3Packet(Frame& frame, const uint8_t* packet, int32_t length) {
  // Formats without interleaved grayscale ignore mode 3 packets.
  if (mRow.InterleavedGrayscale) {
    cUsbPayloadDecoder::DecodeMode3Packet(*this, frame, packet, length, mFormat);
  }
}

void cUsbCamera::DecodeMode5Packet(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeMode5Packet(*this, frame, packet, length, mRow.WeightedSegments);
}

void cUsbCamera::DecodeMJPEGPacket(Frame& frame, const uint8_t* packet, int32_t length) {
  // Formats without MJPEG ignore these packets, and DecompressMJPEG below does nothing for them.
  if (mRow.MJPEG) {
    cUsbPayloadDecoder::DecodeMJPEGPacket(*this, frame, packet, length, mFormat);
  }
}

void cUsbCamera::DecompressMJPEG(Frame& frame) {
  if (mRow.MJPEG) {
    cUsbPayloadDecoder::DecompressMJPEG(*this, frame);
  }
}

int cUsbCamera::PixelWeight(int value) const {
  // Intensity weighting applies only where the row sets WeightedPixels.
  return mRow.WeightedPixels ? cUsbPrecisionDecoder::PixelWeight(value)
                             : Camera::PixelWeight(value);
}

void cUsbCamera::DecompressScan(Frame& frame, const uint8_t* scan, int32_t length, int width,
                                int height) {
  // Modules are asked without the decoder's lock: a module may take locks
  // of its own, or of the camera.
  if (!DecompressWithModules(scan, length, frame, width, height)) {
    std::lock_guard<std::mutex> lock(mMJPEGLock);
    mMJPEG.Decompress(*this, scan, length, frame, width, height);
  }
  frame.SetImageCleared(false);
}

}  // namespace CameraLibrary
