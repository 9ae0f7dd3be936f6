/*
 * Models a USB camera on a simulated port. Host writes on the command endpoint go through OnWrite
 * and TakeCommand, which try the family handler first and then the base commands, changing
 * registers, upload and video state and queueing replies. A worker thread, started by Plugged and
 * joined by Unplugged or the destructor, sends queued replies first. When the device is streaming,
 * it paces frames by the frame-rate register and builds each one from a scene of moving discs that
 * is clipped to the programmed window and the blocking mask. All shared state sits under mLock;
 * the worker releases it around every call into the port, and the figure accessors take it for
 * each read.
 */
#include "usb/BaseUsbDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "cameralibrary/transport/usb/UsbStatus.h"
#include "cameralibrary/transport/usb/UsbVendors.h"
#include "usb/TruthFile.h"
#include "usb/UsbDeviceProtocol.h"

namespace Emulator::Usb {

using namespace Dialogue;
using CameraLibrary::kUsbOk;
using CameraLibrary::kUsbStatusStall;
using CameraLibrary::kUsbStatusTimeout;

namespace {

// Packet types of the footer-checked layout, by video mode.
constexpr uint8_t kTypeSegments = 0;
constexpr uint8_t kTypeGrayscale = 1;
constexpr uint8_t kTypeObjects = 2;
constexpr uint8_t kTypePrecision = 4;

// The scene: bright discs on a dark background.
constexpr int kDiscCount = 3;
constexpr int kDiscRadius = 6;

// A frame falls this far behind its slot before the schedule restarts
// from now instead of sending a burst to catch up.
constexpr int kMaxLateFrames = 4;

}  // namespace

cBaseUsbDevice::cBaseUsbDevice() : cBaseUsbDevice(sIdentity{}) {}

// The blocking mask is sized from the identity's imager width and height.
cBaseUsbDevice::cBaseUsbDevice(const sIdentity& identity) : mIdentity(identity) {
  ResetBlockingMask();
}

cBaseUsbDevice::~cBaseUsbDevice() {
  {
    // mStop and the cleared port are set under the lock before the wake, so the woken worker sees
    // the stop and leaves its loop.
    std::lock_guard<std::mutex> lock(mLock);
    mStop = true;
    mPort = nullptr;
  }
  mWake.notify_all();
  if (mWorker.joinable()) {
    mWorker.join();
  }
}

// ------------------------------------------------------------------ descriptors

uint16_t cBaseUsbDevice::VendorId() const {
  return mIdentity.VendorId != 0 ? mIdentity.VendorId : CameraLibrary::kPrimaryVendorId;
}

uint16_t cBaseUsbDevice::ProductId() const {
  return mIdentity.ProductId;
}

std::vector<uint8_t> cBaseUsbDevice::Endpoints() const {
  return {kCommandEndpoint, kControlEndpoint, kDataEndpoint};
}

// ------------------------------------------------------------------ plugging

void cBaseUsbDevice::Plugged(CameraLibrary::cSimulatedUsbPort& port) {
  // A thread left behind by an unplug from inside its own hook has ended
  // (or is ending): collect it before starting the next.
  if (mWorker.joinable()) {
    // Joining here is what keeps the worker from an earlier plug from running next to the new one.
    mWorker.join();
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    mPort = &port;
    mStop = false;
    // A device that loses power forgets its dialogue state and the FPGA
    // image it was sent.
    mVideoOn = false;
    mUploaded = false;
    mReplies.clear();
    ResetBlockingMask();
  }
  // The thread uses this object, so it must be joined before the object goes: by Unplugged, by the
  // next Plugged or by the destructor.
  mWorker = std::thread([this] { Run(); });
}

void cBaseUsbDevice::Unplugged() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mStop = true;
    mPort = nullptr;
    mVideoOn = false;
  }
  mWake.notify_all();
  // Unplugged from the model's own thread (the removal hook): that thread
  // ends as soon as the hook returns and is joined later.
  if (mWorker.joinable() && mWorker.get_id() != std::this_thread::get_id()) {
    mWorker.join();
  }
}

bool cBaseUsbDevice::IsPlugged() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mPort != nullptr;
}

// ------------------------------------------------------------------ commands

uint32_t cBaseUsbDevice::OnWrite(uint8_t endpoint, const uint8_t* data, uint32_t length) {
  int delayMs = 0;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Only command-endpoint writes are delayed; the delay is read under the lock and slept outside
    // it.
    delayMs = endpoint == kCommandEndpoint ? mFaults.WriteDelayMs : 0;
  }
  if (delayMs > 0) {
    // Not under the model's lock: its own thread keeps sending meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
  std::lock_guard<std::mutex> lock(mLock);
  // Writes to any other endpoint are refused like a stalled write. StallWrites is checked before
  // HangWrites, so a stall wins when both are set.
  if (mFaults.StallWrites || endpoint != kCommandEndpoint) {
    ++mWritesRefused;
    return kUsbStatusStall;
  }
  if (mFaults.HangWrites) {
    ++mWritesRefused;
    return kUsbStatusTimeout;
  }
  // A malformed command still answers OK to the host; only mMalformed records it.
  if (data == nullptr || length == 0 || !TakeCommand(data, length)) {
    ++mMalformed;
  }
  // Wakes the worker, since the command may have queued a reply or started video.
  mWake.notify_all();
  return kUsbOk;
}

bool cBaseUsbDevice::TakeCommand(const uint8_t* data, uint32_t length) {
  // Malformed from the family handler ends the attempt; NotMine passes the command to the base
  // handler; any other result counts as taken.
  const eTaken family = TakeFamilyCommand(data, length);
  if (family == eTaken::Malformed ||
      (family == eTaken::NotMine && !TakeBaseCommand(data, length))) {
    return false;
  }
  // Only accepted commands are counted (by their first byte) and logged.
  ++mCommands[data[0]];
  mCommandLog.emplace_back(data, data + length);
  return true;
}

bool cBaseUsbDevice::TakeBaseCommand(const uint8_t* data, uint32_t length) {
  const uint8_t command = data[0];
  switch (command) {
    case kCommandPreStartA:
    case kCommandPreStartB:
      break;  // readout preparation: nothing to model
    case kCommandVideo:
      if (length < kVideoCommandBytes) {
        return false;
      }
      // Only a change from off to on resets the schedule, so repeated video-on commands do not
      // restart the pacing. Other values in byte 1 change nothing, but the command is still
      // accepted.
      if (data[1] == kVideoOn && !mVideoOn) {
        mVideoOn = true;
        mNextFrame = std::chrono::steady_clock::now();
      } else if (data[1] == kVideoOff) {
        mVideoOn = false;
      }
      break;
    case kCommandThreshold:
      if (length < kThresholdCommandBytes) {
        return false;
      }
      mThreshold = data[1];
      break;
    case kCommandConfigRead:
      if (length < kConfigReadCommandBytes || data[1] != kConfigReadSelector) {
        return false;
      }
      QueueReply(ConfigurationRecord());
      break;
    case kCommandRegisterWrite: {
      if (length < kRegisterWriteCommandBytes) {
        return false;
      }
      // Value is big-endian in bytes 3 and 4, e.g. 0x01 0x2C gives 300. mRegisters keys it by
      // register and bank, while mLastByRegister keeps the last value by register number alone,
      // for register reads.
      const uint16_t value = static_cast<uint16_t>((data[3] << 8) | data[4]);
      mRegisters[{data[1], data[2]}] = value;
      mLastByRegister[data[1]] = value;
      // Applied after the store, so a word write combines the high bits in this value with the
      // data register stored by an earlier write.
      if (data[1] == kRegisterBlockingControl && data[2] == kBankBlockingMask) {
        WriteBlockingControl(value);
      }
      break;
    }
    case kCommandUploadStart:
      mUpload.clear();
      mUploadAccumulator = 0;
      // Set at the upload start even if no data follows: from then on, status reports the
      // accumulated checksum and the uploaded imager state.
      mUploaded = true;
      // Corruption is armed for each upload; NextUpload disarms itself after one upload, while
      // other modes stay set.
      mCorruptThisUpload = mFaults.CorruptUploadByte != eUploadCorruption::None;
      if (mFaults.CorruptUploadByte == eUploadCorruption::NextUpload) {
        mFaults.CorruptUploadByte = eUploadCorruption::None;
      }
      break;
    case kCommandUploadData: {
      // Byte 1 counts the image bytes after the header; a write shorter than header plus count is
      // rejected, and bytes beyond the count are ignored.
      if (length < kUploadDataHeaderBytes ||
          length - kUploadDataHeaderBytes < static_cast<uint32_t>(data[1])) {
        return false;
      }
      const uint8_t* image = data + kUploadDataHeaderBytes;
      const size_t first = mUpload.size();
      mUpload.insert(mUpload.end(), image, image + data[1]);
      // Only the first byte of the first non-empty chunk is flipped. The flip happens before the
      // checksum step, so the checksum covers the corrupted image.
      if (mCorruptThisUpload && data[1] > 0) {
        mUpload[first] ^= 0xFF;
        mCorruptThisUpload = false;
      }
      // The checksum is advanced only over this chunk's bytes, continuing from earlier chunks.
      for (size_t i = first; i < mUpload.size(); ++i) {
        mUploadAccumulator = ImageChecksumStep(mUploadAccumulator, mUpload[i]);
      }
      break;
    }
    case kCommandStatusRead:
    case kCommandImagerCheck:
      QueueReply(StatusRecord());
      break;
    case kCommandNumeric:
      if (length < kNumericCommandBytes) {
        return false;
      }
      // Any byte 1 other than kNumericOn turns the numeric display off.
      mNumericOn = data[1] == kNumericOn;
      mNumericValue = data[2];
      break;
    case kCommandRegisterRead: {
      if (length < kRegisterReadCommandBytes) {
        return false;
      }
      // Answers with the last value written to this register number in any bank, or 0 if none was
      // written.
      const auto found = mLastByRegister.find(data[1]);
      const uint16_t value = found == mLastByRegister.end() ? 0 : found->second;
      Bytes record(kRegisterReplyBytes, 0);
      record[0] = kClassStatus;
      record[kRegisterReplyNumber] = data[1];
      record[kRegisterReplyValue] = static_cast<uint8_t>(value >> 8);
      record[kRegisterReplyValue + 1] = static_cast<uint8_t>(value);
      // Truncation applies only to a length strictly between 0 and the full record.
      if (mFaults.RegisterReplyBytes > 0 && mFaults.RegisterReplyBytes < kRegisterReplyBytes) {
        record.resize(static_cast<size_t>(mFaults.RegisterReplyBytes));
      }
      QueueReply(std::move(record));
      break;
    }
    case kCommandTwoWire:
      if (length < kTwoWireCommandBytes) {
        return false;
      }
      break;  // imager bus writes: accepted, not modelled
    default:
      // Unknown commands return false, which TakeCommand turns into a malformed count.
      return false;
  }
  return true;
}

// Same schedule rule as the video command; the caller holds mLock.
void cBaseUsbDevice::SetVideoLocked(bool on) {
  if (on && !mVideoOn) {
    mNextFrame = std::chrono::steady_clock::now();
  }
  mVideoOn = on;
}

void cBaseUsbDevice::QueueReply(Bytes record) {
  Bytes reply;
  reply.reserve(record.size() + kReplyRecordOffset);
  // Each reply is one sequence byte, taken when queued, followed by the record.
  reply.push_back(mReplySequence++);
  reply.insert(reply.end(), record.begin(), record.end());
  mReplies.push_back(std::move(reply));
}

Bytes cBaseUsbDevice::ConfigurationRecord() const {
  Bytes record(kConfigRecordBytes, 0);
  record[0] = kClassConfiguration;
  record[kConfigHardwareRevision] = mIdentity.HardwareRevision;
  record[kConfigVariant] = mIdentity.Variant;
  // Serial is written as 24 bits, big-endian, e.g. 0x012345 gives 01 23 45; higher bits are
  // dropped.
  record[kConfigSerial] = static_cast<uint8_t>(mIdentity.Serial >> 16);
  record[kConfigSerial + 1] = static_cast<uint8_t>(mIdentity.Serial >> 8);
  record[kConfigSerial + 2] = static_cast<uint8_t>(mIdentity.Serial);
  record[kConfigRevision] = mIdentity.Revision;
  record[kConfigIdentityByte7] = mIdentity.IdentityByte7;
  record[kConfigInterfaceByte] = mIdentity.InterfaceByte;
  if (mFaults.ConfigRecordBytes > 0 && mFaults.ConfigRecordBytes < kConfigRecordBytes) {
    record.resize(static_cast<size_t>(mFaults.ConfigRecordBytes));
  }
  return record;
}

uint16_t cBaseUsbDevice::RunningChecksumLocked() const {
  // After an upload start, the low 16 bits of the accumulator replace the identity's checksum.
  return mUploaded ? static_cast<uint16_t>(mUploadAccumulator) : mIdentity.RunningChecksum;
}

Bytes cBaseUsbDevice::StatusRecord() const {
  Bytes record(kStatusRecordBytes, 0);
  const uint16_t checksum = RunningChecksumLocked();
  uint8_t imager = mIdentity.ImagerState;
  // After an upload, a fault value of 0 or more overrides the configured imager state.
  if (mUploaded) {
    imager = mFaults.ImagerStateAfterUpload >= 0
                 ? static_cast<uint8_t>(mFaults.ImagerStateAfterUpload)
                 : kImagerConfigured;
  }
  record[0] = kClassStatus;
  record[kStatusByte2] = mIdentity.StatusByte2;
  record[kStatusChecksum] = static_cast<uint8_t>(checksum >> 8);
  record[kStatusChecksum + 1] = static_cast<uint8_t>(checksum);
  record[kStatusImagerState] = imager;
  if (mFaults.StatusRecordBytes > 0 && mFaults.StatusRecordBytes < kStatusRecordBytes) {
    record.resize(static_cast<size_t>(mFaults.StatusRecordBytes));
  }
  return record;
}

// ------------------------------------------------------------------ blocking mask

int cBaseUsbDevice::BlockingWordsPerRow() const {
  // Columns are rounded up to whole blocks, then to whole words, with at least one word a row;
  // with 8-pixel blocks and 32 blocks a word, a 1000-pixel row gives 125 blocks and 4 words.
  const int columns = (mIdentity.ImagerWidth + kBlockPixels - 1) / kBlockPixels;
  return std::max((columns + kBlocksPerWord - 1) / kBlocksPerWord, 1);
}

void cBaseUsbDevice::ResetBlockingMask() {
  const int rows = (mIdentity.ImagerHeight + kBlockPixels - 1) / kBlockPixels;
  // The mask never grows past kBlockingWordCapacity; blocks beyond it read as not blocked.
  const int words = std::clamp(rows * BlockingWordsPerRow(), 0, kBlockingWordCapacity);
  mBlockingWords.assign(static_cast<size_t>(words), 0);
  mBlockingEnabled = true;
}

void cBaseUsbDevice::WriteBlockingControl(uint16_t value) {
  // Only the first match acts: the exact disable value, then the enable bit, clear bit and
  // word-write bit in that order.
  if (value == kBlockingDisable) {
    mBlockingEnabled = false;
  } else if (value & kBlockingEnable) {
    mBlockingEnabled = true;
  } else if (value & kBlockingClear) {
    std::fill(mBlockingWords.begin(), mBlockingWords.end(), 0);
  } else if (value & kBlockingWriteWord) {
    // The index comes from the value's low bits. The high 16 bits of the word come from the value
    // and the low 16 from the stored data register; an index outside the mask is ignored.
    const size_t index = value & kBlockingIndexMask;
    const uint32_t high = (value >> kBlockingHighShift) & kBlockingHighMask;
    const auto low = mRegisters.find({kRegisterBlockingData, kBankBlockingMask});
    const uint32_t word = (high << 16) | (low == mRegisters.end() ? 0u : low->second);
    if (index < mBlockingWords.size()) {
      mBlockingWords[index] = word;
    }
  }
}

bool cBaseUsbDevice::BlockBlockedLocked(int column, int row) const {
  if (column < 0 || row < 0) {
    return false;
  }
  const int perRow = BlockingWordsPerRow();
  const int wordInRow = column / kBlocksPerWord;
  if (wordInRow >= perRow) {
    return false;
  }
  // Words are stored row by row, BlockingWordsPerRow to a row.
  const size_t index = static_cast<size_t>(row) * perRow + wordInRow;
  if (index >= mBlockingWords.size()) {
    return false;
  }
  // The leftmost block of a word is its top bit.
  const int bit = kBlocksPerWord - 1 - column % kBlocksPerWord;
  return ((mBlockingWords[index] >> bit) & 1u) != 0;
}

bool cBaseUsbDevice::BlockingMaskEnabled() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mBlockingEnabled;
}

bool cBaseUsbDevice::BlockBlocked(int column, int row) const {
  std::lock_guard<std::mutex> lock(mLock);
  return BlockBlockedLocked(column, row);
}

// ------------------------------------------------------------------ faults and figures

void cBaseUsbDevice::SetFaults(const sFaults& faults) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mFaults = faults;
  }
  // A one-shot read failure is handed to the port by the model's thread.
  mWake.notify_all();
}

cBaseUsbDevice::sFaults cBaseUsbDevice::Faults() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mFaults;
}

int cBaseUsbDevice::CommandsReceived(uint8_t command) const {
  std::lock_guard<std::mutex> lock(mLock);
  return mCommands[command];
}

int cBaseUsbDevice::WritesRefused() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mWritesRefused;
}

int cBaseUsbDevice::MalformedCommands() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mMalformed;
}

int cBaseUsbDevice::RepliesSent() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mRepliesSent;
}

int cBaseUsbDevice::RepliesDropped() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mRepliesDropped;
}

int cBaseUsbDevice::FramesSent() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mFramesSent;
}

int cBaseUsbDevice::FramesDropped() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mFramesDropped;
}

uint16_t cBaseUsbDevice::Register(int reg, int bank) const {
  std::lock_guard<std::mutex> lock(mLock);
  const auto found = mRegisters.find({reg, bank});
  return found == mRegisters.end() ? 0 : found->second;
}

bool cBaseUsbDevice::VideoOn() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mVideoOn;
}

uint8_t cBaseUsbDevice::Threshold() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mThreshold;
}

std::vector<uint8_t> cBaseUsbDevice::UploadedImage() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mUpload;
}

uint16_t cBaseUsbDevice::RunningChecksum() const {
  std::lock_guard<std::mutex> lock(mLock);
  return RunningChecksumLocked();
}

std::vector<cBaseUsbDevice::sTruthFrame> cBaseUsbDevice::TruthLog() const {
  std::lock_guard<std::mutex> lock(mLock);
  // A copy of at most the last kTruthFrames frames.
  return {mTruth.begin(), mTruth.end()};
}

void cBaseUsbDevice::SetTruthFile(std::shared_ptr<cTruthFile> file) {
  std::lock_guard<std::mutex> lock(mLock);
  mTruthFile = std::move(file);
}

int cBaseUsbDevice::RegisterLocked(int reg, int bank, int fallback) const {
  // The caller holds mLock. Unlike the window edges, a stored 0 here counts as programmed.
  const auto found = mRegisters.find({reg, bank});
  return found == mRegisters.end() ? fallback : found->second;
}

std::vector<Bytes> cBaseUsbDevice::CommandLog() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mCommandLog;
}

void cBaseUsbDevice::ClearCommandLog() {
  std::lock_guard<std::mutex> lock(mLock);
  mCommandLog.clear();
}

// ------------------------------------------------------------------ frames

cBaseUsbDevice::sWindow cBaseUsbDevice::CurrentWindow() const {
  // The registers hold each edge plus one; 0 means not programmed, which
  // leaves that edge at the imager's.
  const auto edge = [this](int reg, int fallback, int limit) {
    const auto found = mRegisters.find({reg, kBankSettings});
    if (found == mRegisters.end() || found->second == 0) {
      return fallback;
    }
    // A register value of 101 gives edge 100, clamped into the imager.
    return std::clamp(static_cast<int>(found->second) - 1, 0, limit);
  };
  const int maxX = mIdentity.ImagerWidth - 1;
  const int maxY = mIdentity.ImagerHeight - 1;
  sWindow window;
  window.Left = edge(kRegisterWindowLeft, 0, maxX);
  // Right and Bottom never fall before Left and Top, so the window is at least one pixel each way.
  window.Right = std::max(window.Left, edge(kRegisterWindowRight, maxX, maxX));
  window.Top = edge(kRegisterWindowTop, 0, maxY);
  window.Bottom = std::max(window.Top, edge(kRegisterWindowBottom, maxY, maxY));
  return window;
}

int cBaseUsbDevice::Decimation() const {
  const auto found = mRegisters.find({kRegisterGrayscaleDecimation, kBankSettings});
  const int value = found == mRegisters.end() ? 0 : found->second;
  // Only 2 and 4 decimate; 0, an unset register or any other value means every pixel.
  return value == 2 || value == 4 ? value : 1;
}

std::chrono::nanoseconds cBaseUsbDevice::FramePeriod() const {
  // A rate of at least 1 avoids division by zero; 60 frames a second gives 16,666,666 ns after
  // integer division.
  const int rate = std::max(RegisterLocked(kRegisterFrameRate, kBankTiming, kDefaultFrameRate), 1);
  return std::chrono::nanoseconds(1'000'000'000LL / rate);
}

std::vector<cBaseUsbDevice::sDisc> cBaseUsbDevice::Discs(uint32_t frame,
                                                         const sWindow& window) const {
  // Each disc circles its own centre, spread across the window, at its own
  // speed; positions follow from the frame number alone.
  const int width = window.Right - window.Left + 1;
  const int height = window.Bottom - window.Top + 1;
  // Each disc gets a slot of width/kDiscCount; the orbit keeps it inside its slot and the height.
  // A 640 x 480 window gives min(106.7, 240) - 6 - 1 = 99.7 pixels, never below 0.
  const double orbit =
      std::max(0.0, std::min(width / (2.0 * kDiscCount), height / 2.0) - kDiscRadius - 1.0);
  std::vector<sDisc> discs;
  for (int i = 0; i < kDiscCount; ++i) {
    // Disc i turns 0.05 × (i + 1) radians a frame, starting 2i radians round, so the same frame
    // always gives the same scene.
    const double angle = frame * 0.05 * (i + 1) + i * 2.0;
    // Centres sit at 1/6, 3/6 and 5/6 of the window's width.
    const double centreX = window.Left + width * (2 * i + 1) / (2.0 * kDiscCount);
    const double centreY = window.Top + height / 2.0;
    discs.push_back({static_cast<int>(std::lround(centreX + orbit * std::cos(angle))),
                     static_cast<int>(std::lround(centreY + orbit * std::sin(angle))),
                     kDiscRadius});
  }
  return discs;
}

cBaseUsbDevice::sSceneFrame cBaseUsbDevice::Scene(uint32_t frame, const sWindow& window) const {
  sSceneFrame scene;
  scene.Window = window;
  for (const sDisc& disc : Discs(frame, window)) {
    // A disc whose centre lies on a blocked block is hidden whole.
    if (mBlockingEnabled && BlockBlockedLocked(disc.X / kBlockPixels, disc.Y / kBlockPixels)) {
      continue;
    }
    int pixels = 0;
    for (sRun run : Disc(disc.X, disc.Y, disc.Radius)) {
      // Runs are clipped to the window; pixels counts only what remains, and a disc with none left
      // is not in the truth.
      run.First = std::max(run.First, window.Left);
      run.Last = std::min(run.Last, window.Right);
      if (run.Row < window.Top || run.Row > window.Bottom || run.First > run.Last) {
        continue;
      }
      scene.Runs.push_back(run);
      pixels += run.Last - run.First + 1;
    }
    if (pixels > 0) {
      scene.Discs.push_back({disc.X, disc.Y, disc.Radius, pixels});
    }
  }
  // The imager reads out row by row, left to right.
  std::sort(scene.Runs.begin(), scene.Runs.end(), [](const sRun& a, const sRun& b) {
    return a.Row != b.Row ? a.Row < b.Row : a.First < b.First;
  });
  return scene;
}

std::vector<Bytes> cBaseUsbDevice::BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const {
  const sWindow window = CurrentWindow();
  const sSceneFrame scene = Scene(frame, window);
  const std::vector<sRun>& runs = scene.Runs;
  std::vector<sObjectRecord> objects;
  for (const sTruthDisc& disc : scene.Discs) {
    objects.push_back(ObjectAt(disc.X, disc.Y, static_cast<uint16_t>(disc.Pixels)));
  }
  truth.Discs = scene.Discs;

  const int mode = RegisterLocked(kRegisterVideoMode, kBankVideo);
  truth.VideoMode = mode;
  sHeader header;
  header.FrameCounter = frame;
  Bytes payload;
  switch (mode) {
    case kTypeGrayscale: {
      header.Type = kTypeGrayscale;
      const int step = Decimation();
      // Sizes round down, e.g. 641 columns with step 2 give 320; only pixels whose offset from the
      // window edge is a multiple of the step are kept.
      const int width = (window.Right - window.Left + 1) / step;
      const int height = (window.Bottom - window.Top + 1) / step;
      payload.assign(static_cast<size_t>(width) * height, kBackground);
      for (const sRun& run : runs) {
        const int y = (run.Row - window.Top) / step;
        if ((run.Row - window.Top) % step != 0 || y >= height) {
          continue;
        }
        for (int x = run.First; x <= run.Last; ++x) {
          const int column = (x - window.Left) / step;
          if ((x - window.Left) % step == 0 && column < width) {
            payload[static_cast<size_t>(y) * width + column] = kDiscLevel;
          }
        }
      }
      break;
    }
    case kTypeObjects:
      header.Type = kTypeObjects;
      payload = ObjectPayload(objects);
      break;
    case kTypePrecision:
      // This layout's precision packet carries only a 24-bit frame counter.
      header.Type = kTypePrecision;
      payload = {static_cast<uint8_t>(frame >> 16), static_cast<uint8_t>(frame >> 8),
                 static_cast<uint8_t>(frame)};
      break;
    default:
      // Segments, also for modes this camera does not have.
      header.Type = kTypeSegments;
      payload = SegmentPayload(eSegmentCoding::FooterChecked, runs);
      break;
  }
  // Every mode goes out as one packet, the single transfer of the frame.
  Bytes packet = Packet(eLayout::FooterChecked, header, payload);
  if (mFaults.BadFrameCheck) {
    packet[2] ^= 0xFF;  // the header check byte
  }
  // Truth records 0 when segments were sent for an unknown mode, so it names what the packet
  // carries.
  truth.VideoMode = header.Type == kTypeSegments ? 0 : mode;
  return {std::move(packet)};
}

// ------------------------------------------------------------------ the model's thread

bool cBaseUsbDevice::SendFromWorker(std::unique_lock<std::mutex>& lock, uint8_t endpoint,
                                    const Bytes& data) {
  CameraLibrary::cSimulatedUsbPort* port = mPort;
  // The port and fault are read under the lock; the hook is moved out under the lock, so it runs
  // at most once.
  const bool armed = static_cast<bool>(mFaults.UnplugDuringTransfer);
  std::function<void()> hook;
  lock.unlock();
  // The port stays valid while the lock is released: Unplugged clears it
  // only after this thread has been told to stop, and joins it.
  if (armed && port->PendingReads(endpoint) > 0) {
    lock.lock();
    hook = std::move(mFaults.UnplugDuringTransfer);
    mFaults.UnplugDuringTransfer = nullptr;
    lock.unlock();
  }
  bool sent = false;
  if (hook) {
    hook();
  } else {
    sent = port->Send(endpoint, data.data(), static_cast<uint32_t>(data.size()));
  }
  // The lock is held again on return, but state may have changed meanwhile, which is why Run
  // checks mStop after sends.
  lock.lock();
  return sent;
}

void cBaseUsbDevice::Run() {
  std::unique_lock<std::mutex> lock(mLock);
  while (!mStop) {
    // A one-shot read failure goes to the port before anything else, outside the lock.
    if (mFaults.FailNextReadStatus != 0) {
      const uint32_t status = mFaults.FailNextReadStatus;
      const uint8_t endpoint = mFaults.FailReadEndpoint;
      mFaults.FailNextReadStatus = 0;
      CameraLibrary::cSimulatedUsbPort* port = mPort;
      lock.unlock();
      port->FailNextRead(endpoint, status);
      lock.lock();
      continue;
    }
    // Replies go before frames, so no reply waits behind a frame.
    if (!mReplies.empty()) {
      Bytes reply = std::move(mReplies.front());
      mReplies.pop_front();
      // A dropped reply keeps the sequence number it took when queued, so the host sees a gap.
      if (mFaults.DropReplies > 0) {
        --mFaults.DropReplies;
        ++mRepliesDropped;
        continue;
      }
      if (mFaults.StrayReplies > 0) {
        --mFaults.StrayReplies;
        // The stray reply takes a fresh sequence number, carries only the fault's type byte, and
        // goes just before the real one.
        Bytes stray(kReplyRecordOffset + 8, 0);
        stray[0] = mReplySequence++;
        stray[kReplyRecordOffset] = mFaults.StrayReplyType;
        SendFromWorker(lock, kControlEndpoint, stray);
      }
      const bool twice = mFaults.DuplicateReplies > 0;
      if (twice) {
        --mFaults.DuplicateReplies;
      }
      // Only the first copy of a duplicated reply is counted.
      if (SendFromWorker(lock, kControlEndpoint, reply)) {
        ++mRepliesSent;
      }
      if (twice) {
        SendFromWorker(lock, kControlEndpoint, reply);
      }
      continue;
    }
    if (!Streaming()) {
      mWake.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < mNextFrame) {
      // Any notify ends the wait early; the loop checks replies and the schedule again.
      mWake.wait_until(lock, mNextFrame);
      continue;
    }
    const auto period = FramePeriod();
    // The schedule advances from the slot, not from now, to hold the rate. If it is more than
    // kMaxLateFrames periods behind, it restarts from now: with a 10 ms period and now 60 ms past
    // the slot, the next slot is now + 10 ms.
    mNextFrame += period;
    if (now - mNextFrame > kMaxLateFrames * period) {
      mNextFrame = now + period;
    }
    sTruthFrame truth;
    truth.Counter = mFrameNumber;
    // The frame counter advances whether or not the frame is sent.
    const std::vector<Bytes> transfers = BuildFrameTransfers(mFrameNumber++, truth);
    if (mTruthFile) {
      mTruthFile->Write(mIdentity.Serial, truth);
    }
    mTruth.push_back(std::move(truth));
    if (mTruth.size() > kTruthFrames) {
      mTruth.pop_front();
    }
    bool sent = !transfers.empty();
    for (size_t index = 0; index < transfers.size(); ++index) {
      // The send is evaluated first, so every transfer is attempted; the frame counts as sent only
      // if all of them went out.
      sent = SendFromWorker(lock, TransferEndpoint(index), transfers[index]) && sent;
      // Stops between transfers once unplugged or destroyed, leaving the frame counted as dropped.
      if (mStop) {
        break;
      }
    }
    if (sent) {
      ++mFramesSent;
    } else {
      ++mFramesDropped;
    }
  }
}

}  // namespace Emulator::Usb
