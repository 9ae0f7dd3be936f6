/*
 * Plays one network device end to end: it announces itself until a host assigns an address, then
 * sends status every second, carries out host commands and streams frames built from its scene.
 * OnDatagram handles discovery and reset datagrams and passes commands sent to the assigned
 * address to HandleCommand. HandleCommand filters out repeats, calls Execute and sends back the
 * stored answers. Tick, called at or after NextDue, sends whatever is due: announcements, status,
 * reset-request bursts and frames. Fault settings shape many steps, and every outgoing datagram
 * ends in mSink.
 */
#include "EmulatedDevice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Blobs.h"
#include "Fragmenter.h"
#include "FramePayloads.h"
#include "MJPEGEncoder.h"
#include "Sha256.h"

namespace DeviceEmulator {

namespace {

constexpr double kAnnounceIntervalSeconds = 1.0;
constexpr double kStatusIntervalSeconds = 1.0;
constexpr float kLinkValue = 1.0f;
constexpr uint8_t kStatusLevel = 1;
constexpr size_t kReplyPayloadBytes = 8;
// How many executed commands a device remembers to recognise late copies.
// Hosts send one command at a time, so only a few can still be on their way.
constexpr size_t kRememberedSequences = 32;

// Settings of a device that has just started.
constexpr float kDefaultFrameRate = 100.0f;
constexpr int32_t kDefaultExposure = 500;
constexpr int32_t kDefaultIntensity = 15;
constexpr int32_t kDefaultThreshold = 200;
constexpr uint16_t kDefaultFrameType = kFrameObjects;
// Colour video: never faster than this, and paced to what the encoder does
// on the machine (the period at least this many times a frame's work).
constexpr double kFastestVideoRate = 30.0;
// Example: if the last frame took 0.04 s to draw and encode, the period is at least 0.06 s, about
// 16 frames a second, even when the host asks for 100.
constexpr double kVideoWorkShare = 1.5;

// Colour cameras power up in video mode, the one mode every colour profile accepts. All other
// devices power up in objects mode.
uint16_t PowerUpFrameType(const sRevisionProfile& profile) {
  return profile.ColourVideo ? kFrameVideo : kDefaultFrameType;
}
// Frames due at once when the loop was late; further behind than this the
// stream skips ahead instead of catching up.
constexpr int kMostFramesPerTick = 4;
constexpr double kLongestLagSeconds = 0.1;
// How many pixels of whole pictures (grayscale, MJPEG) a device sends per
// second at most, whatever rate the host programs.
constexpr double kPicturePixelsPerSecond = 64e6;

// Mixes each byte of the serial into a 64-bit value. Its only use is seeding the fragment faults,
// so under one fault seed, devices with different serials get different but repeatable fault
// patterns.
uint64_t SerialHash(const std::string& serial) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : serial) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

// File uploads have no stamp offset (0). The expected image is loaded from the stream's image
// directory under the name that the revision, kind and variant call for.
cImageUpload MakeUpload(eUploadKind kind, const sRevisionProfile& profile, uint8_t variant,
                        const sStreamOptions& stream) {
  const size_t stampOffset = kind == eUploadKind::Firmware ? profile.FirmwareStampOffset
                             : kind == eUploadKind::FPGA   ? profile.FPGAStampOffset
                                                           : 0;
  return cImageUpload(
      kind,
      LoadImageFile(stream.ImageDirectory, ExpectedImageName(profile.Revision, kind, variant)),
      stampOffset, profile.FPGASmallImageLimitBytes, profile.UploadEndTotals);
}

// Blocks of size pixels needed to cover length pixels.
int Blocks(int length, int size) {
  // Rounds up: 10 pixels in blocks of 4 need 3 blocks, so the last partial block of the sensor is
  // covered too. Revision 33's 1280 x 1024 sensor with blocks of 2 gives a 640 x 512 mask.
  return (length + size - 1) / size;
}

// A stamp no image of the build carries: every bit of the right one turned.
std::array<uint8_t, kStampBytes> OtherStamp(std::array<uint8_t, kStampBytes> stamp) {
  // Flipping each byte means no byte of the result equals the same byte of the stamp it came from.
  for (uint8_t& byte : stamp) {
    byte = static_cast<uint8_t>(~byte);
  }
  return stamp;
}

// The window of picture shrunk by factor: each pixel the mean of a factor x
// factor block, starting at the window's corner; a part block at the right
// or bottom edge is left out.
void Decimate(const sPicture& picture, const sBox& window, int factor, sPicture& out) {
  // Example: a 1664-pixel-wide window with factor 2 gives 832 columns, and so does a
  // 1665-pixel-wide window, whose last column is left out. The output is reallocated only when its
  // size changes, and its regions are always cleared.
  const int width = window.Width() / factor;
  const int height = window.Height() / factor;
  if (out.Width != width || out.Height != height) {
    out = BlankPicture(width, height);
  }
  out.Regions.clear();
  const int area = factor * factor;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int dy = 0; dy < factor; ++dy) {
        const uint8_t* source =
            picture.Row(window.Top + y * factor + dy) + window.Left + x * factor;
        for (int dx = 0; dx < factor; ++dx) {
          sum += source[dx];
        }
      }
      // Rounds to the nearest value: with factor 2, a sum of 10 over 4 pixels gives (10 + 2) / 4 =
      // 3.
      row[x] = static_cast<uint8_t>((sum + area / 2) / area);
    }
  }
}

std::string FloatText(double value) {
  char text[32];
  // Rounding to float first, then printing 9 significant digits, gives text that reads back to the
  // same float value.
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(static_cast<float>(value)));
  return text;
}

// The address is held in network byte order, the order it travels in, so it goes into s_addr
// unchanged.
std::string IPText(uint32_t address) {
  in_addr value{};
  value.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &value, text, sizeof(text));
  return text;
}

std::vector<uint8_t> Header(uint16_t type, uint8_t flags, uint8_t sequence, int32_t code,
                            size_t length) {
  // The datagram is never shorter than the header. Bytes past the header start as zeros, so
  // callers fill in only the fields they use.
  std::vector<uint8_t> datagram(std::max(length, kHeaderBytes), 0);
  PutLE16(datagram.data(), type);
  datagram[2] = flags;
  datagram[3] = sequence;
  PutLE32(datagram.data() + 4, static_cast<uint32_t>(code));
  return datagram;
}

}  // namespace

// These initialisers read mConfig and mProfile, so those two must be declared before the uploads,
// scene and mask, since members initialise in declaration order. The second FPGA upload uses image
// index 1 and always expects end totals. The fragment-fault generator is seeded with the fault
// seed mixed with the serial's hash.
cEmulatedDevice::cEmulatedDevice(sDeviceConfig config, const sFaults& faults, Sink sink,
                                 EventSink events, const sStreamOptions& stream, EventSink truth)
    : mConfig(std::move(config)),
      mProfile(RevisionProfile(mConfig.Revision, mConfig.Variant)),
      mFaults(faults),
      mSink(std::move(sink)),
      mEvents(std::move(events)),
      mStream(stream),
      mTruth(std::move(truth)),
      // The first acknowledgement of a non-zero share is the first one hit.
      mDropAccumulator(100 - std::clamp(faults.DropAckPercent, 0, 100)),
      mDelayAccumulator(100 - std::clamp(faults.DelayAckPercent, 0, 100)),
      mFirmwareUpload(MakeUpload(eUploadKind::Firmware, mProfile, mConfig.Variant, stream)),
      mFPGAUpload(MakeUpload(eUploadKind::FPGA, mProfile, mConfig.Variant, stream)),
      mFileUpload(MakeUpload(eUploadKind::File, mProfile, mConfig.Variant, stream)),
      mSecondFPGAUpload(
          eUploadKind::FPGA,
          LoadImageFile(stream.ImageDirectory,
                        mProfile.SecondFPGAImage != nullptr ? mProfile.SecondFPGAImage : ""),
          mProfile.FPGAStampOffset, mProfile.FPGASmallImageLimitBytes, true, 1),
      mFrameRate(kDefaultFrameRate),
      mExposure(kDefaultExposure),
      mIntensity(kDefaultIntensity),
      mThreshold(kDefaultThreshold),
      mFrameType(PowerUpFrameType(mProfile)),
      mWindow{0, 0, mProfile.SensorWidth - 1, mProfile.SensorHeight - 1},
      mScene(mProfile.SensorWidth, mProfile.SensorHeight),
      mMask(Blocks(mProfile.SensorWidth, mProfile.MaskBlockSize),
            Blocks(mProfile.SensorHeight, mProfile.MaskBlockSize)),
      mFragmentFaults(faults.Fragments, faults.FaultSeed ^ SerialHash(mConfig.Serial)) {
  // Sync devices and the base unit get a sync model. Its datagrams go out through SendToHost,
  // timed at mSyncNow, which SendFrame sets before each of their frames.
  if (cSyncDeviceModel::Plays(mConfig.Revision)) {
    mSync = std::make_unique<cSyncDeviceModel>(
        mConfig.Revision, mConfig.Serial,
        [this](std::vector<uint8_t> datagram) { SendToHost(mSyncNow, std::move(datagram)); },
        mEvents, mTruth);
  }
  if (mProfile.ColourVideo) {
    mColour = std::make_unique<cColourDevice>(mProfile.SensorWidth, mProfile.SensorHeight,
                                              mProfile.ColourResolutions);
  }
  // Called last, after mColour exists, because PowerUpImages resets the colour settings.
  PowerUpImages();
}

void cEmulatedDevice::PowerUpImages() {
  mFirmwareStamp.fill(0);
  mFPGAStamp.fill(0);
  mSecondFPGAStamp.fill(0);
  if (mColour) {
    mColour->Reset();
  }
  // Flash devices count as loaded and configured at once. Devices without flash images start with
  // nothing loaded and with zero stamps.
  mFirmwareLoaded = mProfile.FlashImages;
  mFPGAConfigured = mProfile.FlashImages;
  mFamily = sFamilySettings{};
  mFamily.RingCodes.assign(static_cast<size_t>(mProfile.LightRingLEDs), {});
  mWindow = sBox{0, 0, mProfile.SensorWidth - 1, mProfile.SensorHeight - 1};
  if (!mProfile.FlashImages) {
    return;
  }
  // Each checksum is passed only when stamps should match and the expected image was loaded;
  // otherwise the sync model is given none.
  if (mSync) {
    // Revision 23 knows its images by checksum; blank flash when they are
    // not the host's.
    auto checksum = [this](const cImageUpload& upload) -> std::optional<uint16_t> {
      if (!mConfig.StampsMatch || !upload.Expected()) {
        return std::nullopt;
      }
      return cSyncDeviceModel::ImageChecksum(*upload.Expected());
    };
    mSync->SetRunningChecksums(checksum(mFirmwareUpload), checksum(mFPGAUpload));
  }
  // Without the images the device cannot know their stamps: it reports
  // zeros either way.
  if (const auto& image = mFirmwareUpload.Expected()) {
    mFirmwareStamp = StampOf(*image, mProfile.FirmwareStampOffset);
    if (!mConfig.StampsMatch) {
      mFirmwareStamp = OtherStamp(mFirmwareStamp);
    }
  }
  if (const auto& image = mFPGAUpload.Expected()) {
    mFPGAStamp = StampOf(*image, mProfile.FPGAStampOffset);
    if (!mConfig.StampsMatch) {
      mFPGAStamp = OtherStamp(mFPGAStamp);
    }
  }
  if (const auto& image = mSecondFPGAUpload.Expected()) {
    mSecondFPGAStamp = StampOf(*image, mProfile.FPGAStampOffset);
    if (!mConfig.StampsMatch) {
      mSecondFPGAStamp = OtherStamp(mSecondFPGAStamp);
    }
  }
}

// These names appear in event and truth lines; an unknown type gives an empty name.
const char* cEmulatedDevice::ModeName(uint16_t frameType) {
  switch (frameType) {
    case kFrameSegments:
      return "segments";
    case kFrameGrayscale:
      return "grayscale";
    case kFrameObjects:
      return "objects";
    case kFramePrecision:
      return "precision";
    case kFrameMJPEG:
      return "mjpeg";
    case kFrameLabelledObjects:
      return "labelled";
    case kFrameVideo:
      return "video";
    default:
      return "";
  }
}

// A serial longer than 16 bytes is cut, and a shorter one is padded with zero bytes. This is the
// form compared against discovery and reset datagrams.
std::array<uint8_t, kSerialBytes> cEmulatedDevice::SerialField() const {
  std::array<uint8_t, kSerialBytes> field{};
  std::memcpy(field.data(), mConfig.Serial.data(), std::min(mConfig.Serial.size(), kSerialBytes));
  return field;
}

// The first announcement is due at once.
void cEmulatedDevice::Start(double now) {
  mNextAnnounce = now;
}

// Before an address, only announcements count here; after one, only status. Bursts and frames can
// bring the time earlier. Frames count only while streaming with an address, the same condition
// Tick uses.
double cEmulatedDevice::NextDue() const {
  double due = mAddress == 0 ? mNextAnnounce : mNextStatus;
  if (mBurstRemaining > 0) {
    due = std::min(due, mNextBurst);
  }
  if (mStreaming && mAddress != 0) {
    due = std::min(due, mNextFrame);
  }
  return due;
}

void cEmulatedDevice::Tick(double now) {
  if (mAddress == 0 && now >= mNextAnnounce) {
    Announce(now, kResponse, kBroadcastIP);
    mNextAnnounce = now + kAnnounceIntervalSeconds;
  }
  if (mAddress != 0 && now >= mNextStatus) {
    // Status goes through SendToHost, so a silent device, or one without a host port, sends none.
    std::vector<uint8_t> status = Header(kTypeStatus, kResponse, 0, 0, kStatusBytes);
    status[kStatusFlagOffset] = 1;
    uint32_t link;
    // The link field carries the bit pattern of the f32 1.0.
    std::memcpy(&link, &kLinkValue, sizeof(link));
    PutLE32(status.data() + kStatusLinkOffset, link);
    status[kStatusLevelOffset] = kStatusLevel;
    SendToHost(now, std::move(status));
    mNextStatus = now + kStatusIntervalSeconds;
  }
  // The burst request goes straight to mSink as a broadcast, bypassing SendToHost, so it is sent
  // even without a host port or while silent. Each next request is timed from the previous due
  // time, not from now.
  if (mBurstRemaining > 0 && now >= mNextBurst) {
    std::vector<uint8_t> request =
        Header(kTypeDiscovery, kResponse, 0, kCodeResetRequest, kDiscoveryBytes);
    const auto key = SerialField();
    std::memcpy(request.data() + kSerialOffset, key.data(), key.size());
    sOutgoing out{mConfig.Address, mAddress, kBroadcastIP, kDevicePort, std::move(request), now};
    mSink(std::move(out));
    --mBurstRemaining;
    mNextBurst += mFaults.ResetBurstIntervalMilliseconds / 1000.0;
  }
  if (mStreaming && mAddress != 0 && !Silent(now)) {
    // With MaxRate, one frame goes out on each Tick once one is due; setting mNextFrame to now
    // keeps a frame due on the next Tick.
    if (mStream.MaxRate) {
      if (now >= mNextFrame) {
        SendFrame(now);
        mNextFrame = now;
      }
    } else {
      const double period = FramePeriod();
      // Example: with a period of 0.01 s and the loop 0.5 s late, four frames go out and
      // mNextFrame is still 0.46 s behind. It then jumps to now + 0.01, and the other missed
      // frames are never sent.
      for (int made = 0; now >= mNextFrame && made < kMostFramesPerTick; ++made) {
        SendFrame(now);
        mNextFrame += period;
      }
      if (now - mNextFrame > kLongestLagSeconds) {
        mNextFrame = now + period;
      }
    }
  }
}

// Sent straight to mSink with the device's current address, which is 0 before assignment. The
// short-announce fault cuts the datagram to 20 bytes after it has been filled.
void cEmulatedDevice::Announce(double now, uint8_t flags, uint32_t destination) {
  std::vector<uint8_t> announcement =
      Header(kTypeDiscovery, flags, 0, kCodeAnnounce, kDiscoveryBytes);
  const auto serial = SerialField();
  std::memcpy(announcement.data() + kSerialOffset, serial.data(), serial.size());
  announcement[kRevisionOffset] = mConfig.Revision;
  announcement[kVariantOffset] = mConfig.Variant;
  announcement[kOptionOffset] = mConfig.Option;
  announcement[kModelOptionOffset] = mConfig.ModelOption;
  std::memcpy(announcement.data() + kMACOffset, mConfig.Address.data(), mConfig.Address.size());
  if (mFaults.ShortAnnounce) {
    announcement.resize(kShortAnnounceBytes);
  }
  sOutgoing out{mConfig.Address, mAddress, destination, kDevicePort, std::move(announcement), now};
  mSink(std::move(out));
  Event("announce " + mConfig.Serial);
}

// Clears the address first, so SendToHost sends nothing further to the old host, and schedules a
// new announcement at once. Flushing the fragment faults drops frame pieces still held back, and
// aborting drops every unfinished upload.
void cEmulatedDevice::Reboot(double now, const char* why) {
  mAddress = 0;
  mHostIP = 0;
  mHostPort = 0;
  ForgetCommands();
  mNextAnnounce = now;
  // Power-up state: nothing loaded, default settings, no stream.
  mStreaming = false;
  mFragmentFaults.Flush();
  mFirmwareUpload.Abort();
  mFPGAUpload.Abort();
  mFileUpload.Abort();
  mSecondFPGAUpload.Abort();
  PowerUpImages();
  mFrameRate = kDefaultFrameRate;
  mExposure = kDefaultExposure;
  mIntensity = kDefaultIntensity;
  mThreshold = kDefaultThreshold;
  mFrameType = PowerUpFrameType(mProfile);
  mFrameCounter = 0;
  Event("reset " + mConfig.Serial + " " + why);
}

// Called on each reboot and each new assignment. This stops sequence numbers from before making a
// fresh command look like a repeat, and stops stored answers reaching a new host.
void cEmulatedDevice::ForgetCommands() {
  mHasLast = false;
  mLastAnswers.clear();
  mLateReply.clear();
  mRecentSequences.clear();
  mCommandsExecuted = 0;
}

void cEmulatedDevice::OnDatagram(double now, uint32_t sourceIP, uint32_t destinationIP,
                                 const uint8_t* data, size_t length) {
  // Anything shorter than a header is ignored. Discovery and reset datagrams are handled before
  // the address check, so they reach a device with no address and datagrams sent to the broadcast
  // address.
  if (data == nullptr || length < kHeaderBytes) {
    return;
  }
  const uint16_t type = GetLE16(data);
  const auto code = static_cast<int32_t>(GetLE32(data + 4));
  if (type == kTypeDiscovery) {
    HandleDiscovery(now, sourceIP, code, data, length);
    return;
  }
  if (type == kTypeReset) {
    // Only a sync device addressed directly sees the reset type as a command. If it asks for a
    // restart, the device reboots and handling ends; otherwise the startup and device resets below
    // are still checked.
    if (mSync && mAddress != 0 && destinationIP == mAddress) {
      bool restart = false;
      mSync->Execute(type, code, data, length, restart);
      if (restart) {
        Event("restart-request " + mConfig.Serial);
        Reboot(now, "restart-request");
        return;
      }
    }
    if (length < kResetBytes) {
      return;
    }
    const uint8_t* key = data + kResetKeyOffset;
    std::array<uint8_t, kSerialBytes> startup{};
    // The key field is 16 bytes: the startup text without its terminator, padded with zeros, must
    // match all of them.
    std::memcpy(startup.data(), kStartupResetText, sizeof(kStartupResetText) - 1);
    const auto serial = SerialField();
    if (code == kCodeStartupReset && std::memcmp(key, startup.data(), kSerialBytes) == 0) {
      Reboot(now, "startup");
      // Only the first startup reset starts the reset-request burst; later ones reboot without
      // starting another.
      if (!mBurstStarted && mFaults.ResetBurstCount > 0) {
        mBurstStarted = true;
        mBurstRemaining = mFaults.ResetBurstCount;
        mNextBurst = now;
      }
    } else if (code == kCodeDeviceReset && std::memcmp(key, serial.data(), kSerialBytes) == 0) {
      Reboot(now, "device");
    }
    return;
  }
  if (mAddress != 0 && destinationIP == mAddress) {
    HandleCommand(now, data, length);
  }
}

void cEmulatedDevice::HandleDiscovery(double now, uint32_t sourceIP, int32_t code,
                                      const uint8_t* data, size_t length) {
  if (code == kCodeQuery) {
    // A device with an address answers the asking host; one without can
    // only broadcast.
    Announce(now, kResponse | kHasData, mAddress != 0 && sourceIP != 0 ? sourceIP : kBroadcastIP);
    return;
  }
  // An assignment needs a full 44-byte datagram. The NeverAccept fault ignores every assignment.
  if (code != kCodeAssign || length < kDiscoveryBytes || mFaults.NeverAccept) {
    return;
  }
  const auto serial = SerialField();
  if (std::memcmp(data + kSerialOffset, serial.data(), kSerialBytes) != 0) {
    return;
  }
  uint32_t address;
  std::memcpy(&address, data + kAddressOffset, sizeof(address));
  // The host port is read as a u32, and only its low 16 bits are kept.
  const auto port = static_cast<uint16_t>(GetLE32(data + kHostPortOffset));
  if (address == 0 || sourceIP == 0) {
    return;
  }
  // A repeated assignment with the same address, port and host keeps the command history and the
  // status timing; any change restarts both.
  if (address != mAddress || port != mHostPort || sourceIP != mHostIP) {
    mAddress = address;
    mHostPort = port;
    mHostIP = sourceIP;
    mAssignedAt = now;
    mNextStatus = now + kStatusIntervalSeconds;
    ForgetCommands();
    Event("assigned " + mConfig.Serial + " " + IPText(address) + " " + std::to_string(port));
  }
  // Accepted from the new address, also when the host repeats itself.
  std::vector<uint8_t> accept = Header(kTypeDiscovery, kResponse, 0, kCodeAccept, kDiscoveryBytes);
  std::memcpy(accept.data() + kAddressOffset, &address, sizeof(address));
  std::memcpy(accept.data() + kSerialOffset, serial.data(), serial.size());
  // The accept is sent from the address just assigned, to the host's IP at the device port rather
  // than the host's port.
  sOutgoing out{mConfig.Address, mAddress, mHostIP, kDevicePort, std::move(accept), now};
  mSink(std::move(out));
}

void cEmulatedDevice::HandleCommand(double now, const uint8_t* data, size_t length) {
  const uint16_t type = GetLE16(data);
  const uint8_t sequence = data[3];
  const auto code = static_cast<int32_t>(GetLE32(data + 4));
  const std::string description = mConfig.Serial + " " + std::to_string(type) + " " +
                                  std::to_string(code) + " " + std::to_string(sequence);
  // Example: after sequence 7 has run, a second 7 resends the stored reply and acknowledgement,
  // which go through the drop and delay faults again.
  if (mHasLast && sequence == mLastSequence) {
    // The host did not hear the answer: it gets the same one again, and the
    // command is not carried out twice.
    Event("repeat " + description);
    SendAnswers(now);
    return;
  }
  // Sequences are one byte and 32 are remembered, so a sequence number last seen more than 32
  // commands ago is carried out again.
  if (std::find(mRecentSequences.begin(), mRecentSequences.end(), sequence) !=
      mRecentSequences.end()) {
    // A late copy of an earlier command: the host has moved on, so an
    // acknowledgement is all it could want.
    Event("repeat " + description);
    SendToHost(now, Header(type, kAckFlags, sequence, code, kHeaderBytes));
    return;
  }
  Event("command " + description);
  if (!mLateReply.empty()) {
    // Overtaken on the way by this command: the host has moved on.
    SendToHost(now, std::move(mLateReply));
    mLateReply.clear();
  }
  // The command is recorded before it runs, and mLastAnswers is emptied so that a later repeat
  // gets only this command's answers.
  mHasLast = true;
  mLastSequence = sequence;
  mRecentSequences.push_back(sequence);
  if (mRecentSequences.size() > kRememberedSequences) {
    mRecentSequences.pop_front();
  }
  mLastAnswers.clear();
  ++mCommandsExecuted;
  std::vector<uint8_t> reply = Execute(now, type, code, sequence, data, length);
  // Example: with AcknowledgedCommands set to 3, the fourth and every later command run but get
  // neither reply nor acknowledgement; a negative value turns this off. mLastAnswers stays empty,
  // so repeats of such a command get nothing either.
  if (mFaults.AcknowledgedCommands >= 0 && mCommandsExecuted > mFaults.AcknowledgedCommands) {
    // Carried out, but the host never hears of it.
    return;
  }
  // Under the ReplyType fault, the command's own reply, if any, is replaced by one that echoes up
  // to 8 bytes after the header, padded with zeros when the command is shorter.
  if (mFaults.ReplyType >= 0 && type == mFaults.ReplyType) {
    reply = Header(type, kReplyFlags, sequence, code, kHeaderBytes + kReplyPayloadBytes);
    const size_t echoed = std::min(length - kHeaderBytes, kReplyPayloadBytes);
    std::memcpy(reply.data() + kHeaderBytes, data + kHeaderBytes, echoed);
  }
  if (!reply.empty()) {
    // The LateReplyOfType fault keeps a copy, which is sent once more when the next new command
    // arrives; the reply also goes out now.
    if (mFaults.LateReplyOfType >= 0 && type == mFaults.LateReplyOfType) {
      mLateReply = reply;
    }
    mLastAnswers.push_back(std::move(reply));
  }
  // Every executed command gets its acknowledgement last, after any reply.
  mLastAnswers.push_back(Header(type, kAckFlags, sequence, code, kHeaderBytes));
  SendAnswers(now);
}

std::vector<uint8_t> cEmulatedDevice::Execute(double now, uint16_t type, int32_t code,
                                              uint8_t sequence, const uint8_t* data,
                                              size_t length) {
  bool restart = false;
  // A sync device takes the commands it knows and gives no reply here.
  if (mSync && mSync->Execute(type, code, data, length, restart)) {
    return {};
  }
  switch (type) {
    case kCommandStart:
      // Start and stop act only on a change, so a repeated start does not reset the frame timing.
      if (code == kCodeStart && !mStreaming) {
        StartStreaming(now);
      } else if (code == kCodeStop && mStreaming) {
        StopStreaming();
      }
      break;
    case kCommandFrameRate: {
      float rate;
      // The Code carries the bits of the f32 rate. A rate that is not finite and positive is
      // ignored.
      const auto bits = static_cast<uint32_t>(code);
      std::memcpy(&rate, &bits, sizeof(rate));
      if (std::isfinite(rate) && rate > 0) {
        mFrameRate = rate;
        // A faster rate takes effect at once, not after the old period.
        mNextFrame = std::min(mNextFrame, now + FramePeriod());
      }
      break;
    }
    case kCommandExposure:
      mExposure = code;
      break;
    case kCommandIntensity:
      mIntensity = code;
      break;
    case kCommandThreshold:
      mThreshold = code;
      break;
    case kCommandVideoType: {
      const auto frameType = static_cast<uint16_t>(code);
      // Codes that do not fit in 16 bits are refused, along with types the profile and variant do
      // not stream.
      if (code != frameType || !SupportsFrameType(mProfile, mConfig.Variant, frameType)) {
        // The device keeps streaming what it streamed.
        Event("unsupported-mode " + mConfig.Serial + " " + std::to_string(code));
      } else if (frameType != mFrameType) {
        mFrameType = frameType;
        if (mStreaming) {
          Event("streaming " + mConfig.Serial + " " + ModeName(mFrameType));
        }
      }
      break;
    }
    case kCommandFirmwareUpload:
      HandleUpload(mFirmwareUpload, data, length);
      break;
    case kCommandFPGAUpload:
      // The Code's bits above its low byte name the image.
      if (mProfile.SecondFPGAImage != nullptr && (code >> kFPGAImageShift) == 1) {
        HandleUpload(mSecondFPGAUpload, data, length);
      } else {
        HandleUpload(mFPGAUpload, data, length);
      }
      break;
    case kCommandFileUpload:
      HandleUpload(mFileUpload, data, length);
      break;
    case kCommandBlockingMask: {
      // The offset is clamped so that a datagram holding just the header passes an empty run list
      // instead of one that starts past its end.
      const size_t offset = std::min(length, kMaskDataOffset);
      if (!mMask.Apply(code, data + offset, length - offset)) {
        Event("mask-error " + mConfig.Serial + " code " + std::to_string(code));
      } else if (code == kMaskEnd || code == kMaskClear) {
        // The plane's digest lets a host compare the mask with its own.
        const std::vector<uint8_t> plane = mMask.PackedPlane();
        Event("mask " + mConfig.Serial + " " + std::to_string(mMask.BlockedCount()) +
              " pixels blocked " + cSha256::HexOf(plane.data(), plane.size()));
      }
      break;
    }
    case kCommandStatus:
      return StatusReply(sequence);
    default:
      // Sync devices answer the hardware time query here, since they never reach the family
      // commands.
      if (mSync && type == kCommandHardwareTime) {
        return HardwareTimeReply(now, sequence, code, data, length);
      }
      // Colour commands are tried before the family ones, because colour cameras are also of the
      // family.
      if (mColour && mColour->Execute(type, code, data, length, mConfig.Serial,
                                      [this](const std::string& line) { Event(line); })) {
        break;
      }
      if (mProfile.Family) {
        std::vector<uint8_t> reply;
        // Only the hardware time query fills a reply; family commands that are unknown or refused
        // return none.
        ExecuteFamily(now, type, code, sequence, data, length, reply);
        return reply;
      }
      break;
  }
  return {};
}

// Each known command logs one event line, or an error line when a value is refused, and the result
// says only whether the type was recognised. Refused values leave the settings as they were.
bool cEmulatedDevice::ExecuteFamily(double now, uint16_t type, int32_t code, uint8_t sequence,
                                    const uint8_t* data, size_t length,
                                    std::vector<uint8_t>& reply) {
  const std::string serial = mConfig.Serial;
  switch (type) {
    case kCommandLightRing:
      SetLightRing(data, length);
      return true;
    case kCommandRevisionValueA:
      if (code < 0 || code > kRevisionValueAHighest) {
        Event("revisionvaluea-error " + serial + " range " + std::to_string(code));
      } else {
        mFamily.RevisionValueA = code;
        Event("revisionvaluea " + serial + " " + std::to_string(code));
      }
      return true;
    case kCommandStrobeOffset:
      mFamily.StrobeOffset = code;
      Event("shutter " + serial + " strobe " + std::to_string(code));
      return true;
    case kCommandShutterDelay:
      mFamily.ShutterDelay = code;
      Event("shutter " + serial + " delay " + std::to_string(code));
      return true;
    case kCommandRingWhileStopped:
      mFamily.RingWhileStopped = code != 0;
      Event("ringwhilestopped " + serial + " " + std::to_string(code != 0 ? 1 : 0));
      return true;
    case kCommandWindow:
      SetWindow(code, data, length);
      return true;
    case kCommandFrameLock: {
      // The length is checked before the value is read. A Code other than 0 or 1 is refused before
      // anything changes.
      if (length < kFrameLockBytes) {
        Event("framelock-error " + serial + " short " + std::to_string(length));
        return true;
      }
      const auto value = static_cast<int32_t>(GetLE32(data + kFrameLockValueOffset));
      if (code != 0 && code != 1) {
        Event("framelock-error " + serial + " code " + std::to_string(code));
        return true;
      }
      mFamily.FrameLocked = code == 1;
      // Unlocking stores 0, whatever value the host sent.
      mFamily.FrameLockValue = mFamily.FrameLocked ? value : 0;
      Event("framelock " + serial + " " + std::to_string(code) + " " + std::to_string(value));
      return true;
    }
    case kCommandHardwareTime:
      reply = HardwareTimeReply(now, sequence, code, data, length);
      return true;
    default:
      return false;
  }
}

// Every field is checked into a copy that is committed at the end, so a bad level or code leaves
// the previous ring settings as they were.
void cEmulatedDevice::SetLightRing(const uint8_t* data, size_t length) {
  const std::string serial = mConfig.Serial;
  if (length < kLightRingBytes) {
    Event("lightring-error " + serial + " short " + std::to_string(length));
    return;
  }
  // The Code is read from the datagram itself, not passed in.
  const auto code = static_cast<int32_t>(GetLE32(data + 4));
  if (code != 1) {
    Event("lightring-error " + serial + " code " + std::to_string(code));
    return;
  }
  // Only the device's own LEDs are read: the sender need not fill the
  // code bytes of LEDs a ring does not have.
  sFamilySettings next = mFamily;
  std::string line = "lightring " + serial;
  for (size_t i = 0; i < next.RingLevels.size(); ++i) {
    next.RingLevels[i] = static_cast<int32_t>(GetLE32(data + kLightRingLevelsOffset + 4 * i));
    if (next.RingLevels[i] < 0 || next.RingLevels[i] > 255) {
      Event("lightring-error " + serial + " level " + std::to_string(next.RingLevels[i]));
      return;
    }
    line += " " + std::to_string(next.RingLevels[i]);
  }
  // Example: LED 2, channel 1 reads byte 32 + 3 * 2 + 1 = 39. With at most 20 LEDs, the last byte
  // read is 91, inside the 92 bytes already required.
  for (size_t led = 0; led < next.RingCodes.size() && led < kLightRingMostLEDs; ++led) {
    line += ' ';
    for (size_t channel = 0; channel < kLightRingChannels; ++channel) {
      const uint8_t value = data[kLightRingCodesOffset + kLightRingChannels * led + channel];
      if (value > kLightRingHighestCode) {
        Event("lightring-error " + serial + " led-code " + std::to_string(value));
        return;
      }
      next.RingCodes[led][channel] = value;
      // The event line gets one digit per channel, three digits per LED, after the levels.
      line += static_cast<char>('0' + value);
    }
  }
  mFamily = std::move(next);
  Event(line);
}

void cEmulatedDevice::SetWindow(int32_t code, const uint8_t* data, size_t length) {
  const std::string serial = mConfig.Serial;
  if (length < kWindowCommandBytes) {
    Event("window-error " + serial + " short " + std::to_string(length));
    return;
  }
  const uint8_t* field = data + kWindowCommandOffset;
  // The edges are u16, so they are never negative; only the right and bottom edges need the sensor
  // check.
  const sBox window{GetLE16(field), GetLE16(field + 2), GetLE16(field + 4), GetLE16(field + 6)};
  const std::string text = std::to_string(window.Left) + " " + std::to_string(window.Top) + " " +
                           std::to_string(window.Right) + " " + std::to_string(window.Bottom);
  // A window the sensor cannot give is refused; frames keep the old one.
  if (code != kCodeWindow || window.Empty() || window.Right >= mProfile.SensorWidth ||
      window.Bottom >= mProfile.SensorHeight) {
    Event("window-error " + serial + " " + std::to_string(code) + " " + text);
    return;
  }
  mWindow = window;
  Event("window " + serial + " " + text);
}

std::vector<uint8_t> cEmulatedDevice::HardwareTimeReply(double now, uint8_t sequence, int32_t code,
                                                        const uint8_t* data, size_t length) {
  if (length < kHardwareTimeBytes) {
    Event("hardwaretime-error " + mConfig.Serial + " short " + std::to_string(length));
    return {};
  }
  std::vector<uint8_t> reply =
      Header(kCommandHardwareTime, kReplyFlags, sequence, code, kHardwareTimeBytes);
  // Example: a time of 2.5 s gives 2,500,000 ticks; negative times count as 0.
  const auto ticks = static_cast<uint64_t>(std::max(0.0, now) * kHardwareTicksPerSecond);
  PutLE64(reply.data() + kHardwareTimeTicksOffset, ticks);
  PutLE32(reply.data() + kHardwareTimeRateOffset, kHardwareTicksPerSecond);
  // Bytes 20 to 39 are copied back. The last four are the value a host uses to pair this reply
  // with its query.
  std::memcpy(reply.data() + kHardwareTimeEchoOffset, data + kHardwareTimeEchoOffset,
              kHardwareTimeBytes - kHardwareTimeEchoOffset);
  Event("hardwaretime " + mConfig.Serial + " " + std::to_string(code) + " " +
        std::to_string(static_cast<int32_t>(GetLE32(data + kHardwareTimeBytes - 4))));
  return reply;
}

void cEmulatedDevice::HandleUpload(cImageUpload& upload, const uint8_t* data, size_t length) {
  std::vector<std::string> problems;
  // Problems are logged whether or not a result comes back; without a result nothing else changes.
  const std::optional<sUploadResult> result = upload.Handle(data, length, problems);
  // A second FPGA image is named with its index: fpga1.
  const std::string prefix =
      mConfig.Serial + " " + UploadKindName(upload.Kind()) +
      (upload.ImageIndex() != 0 ? std::to_string(upload.ImageIndex()) : std::string());
  for (const std::string& problem : problems) {
    Event("upload-error " + prefix + " " + problem);
  }
  if (!result) {
    return;
  }
  if (result->Skipped) {
    // The host found the device's image current: it keeps running it.
    if (result->Checked && !result->Matches) {
      Event("upload-differs " + prefix + " " + std::to_string(result->ExpectedBytes) + " " +
            std::to_string(result->Total));
    }
    Event("upload-skipped " + prefix + " " + std::to_string(result->Total));
    return;
  }
  // An image that differs is still taken: the device counts as loaded or configured and reports
  // the stamp of what it received.
  if (result->Checked && !result->Matches) {
    Event("upload-differs " + prefix + " " + std::to_string(result->ExpectedBytes) + " " +
          std::to_string(result->FirstDifference));
  }
  // File uploads change no device state; they are only logged.
  if (upload.Kind() == eUploadKind::Firmware) {
    mFirmwareLoaded = true;
    mFirmwareStamp = result->Stamp;
  } else if (upload.Kind() == eUploadKind::FPGA && upload.ImageIndex() == 1) {
    mSecondFPGAStamp = result->Stamp;
  } else if (upload.Kind() == eUploadKind::FPGA) {
    mFPGAConfigured = true;
    mFPGAStamp = result->Stamp;
  }
  Event("upload " + prefix + " " + std::to_string(result->Bytes) + " " + result->Sha256);
}

std::vector<uint8_t> cEmulatedDevice::StatusReply(uint8_t sequence) const {
  std::vector<uint8_t> reply = Header(kCommandStatus, kReplyFlags, sequence, 0, kStatusReplyBytes);
  std::memcpy(reply.data() + kStatusReplyFirmwareStampOffset, mFirmwareStamp.data(), kStampBytes);
  std::memcpy(reply.data() + kStatusReplyFPGAStampOffset, mFPGAStamp.data(), kStampBytes);
  uint8_t state = 0;
  state |= mFirmwareLoaded ? kStateFirmwareLoaded : 0;
  state |= mFPGAConfigured ? kStateFPGAConfigured : 0;
  state |= mStreaming ? kStateStreaming : 0;
  if (mProfile.SecondFPGAImage != nullptr) {
    // A device with two FPGA images reports the second one's stamp where
    // the others report their state.
    std::memcpy(reply.data() + kStatusReplyStateOffset, mSecondFPGAStamp.data(), kStampBytes);
    return reply;
  }
  // The frame type and counter are written after the sync model's fill, so they replace anything
  // it put in those bytes.
  reply[kStatusReplyStateOffset] = state;
  reply[kStatusReplyRevisionOffset] = mConfig.Revision;
  if (mSync) {
    mSync->FillStatusReply(reply);
  }
  PutLE16(reply.data() + kStatusReplyFrameTypeOffset, mFrameType);
  PutLE32(reply.data() + kStatusReplyCounterOffset, mFrameCounter);
  return reply;
}

void cEmulatedDevice::StartStreaming(double now) {
  mStreaming = true;
  // The first frame is due at once.
  mNextFrame = now;
  Event("streaming " + mConfig.Serial + " " + ModeName(mFrameType));
}

void cEmulatedDevice::StopStreaming() {
  mStreaming = false;
  // Fragments held back by faults are dropped on stop.
  mFragmentFaults.Flush();
  Event("stopped " + mConfig.Serial);
}

double cEmulatedDevice::FramePeriod() const {
  // A stream rate set in the options overrides both the host's rate and every limit below.
  if (mStream.FrameRate > 0) {
    return 1.0 / mStream.FrameRate;
  }
  double period = 1.0 / mFrameRate;
  if (mColour && mFrameType == kFrameVideo) {
    return std::max(
        {period, 1.0 / kFastestVideoRate, kVideoWorkShare * mColour->LastFrameSeconds()});
  }
  // Whole pictures cost the device time by the pixel: the largest sensors
  // send grayscale and MJPEG at a few frames per second, and the emulator
  // keeps up with every other device meanwhile.
  if (mFrameType == kFrameGrayscale || mFrameType == kFrameMJPEG) {
    // Example: a 2048 x 2048 window is 4,194,304 pixels, so the period is at least 0.066 s, about
    // 15 frames a second.
    const double pixels = static_cast<double>(mWindow.Width()) * mWindow.Height();
    period = std::max(period, pixels / kPicturePixelsPerSecond);
  }
  return period;
}

void cEmulatedDevice::SendFrame(double now) {
  if (mSync) {
    // Stamped with the time the frame was due, so that the device clock
    // keeps the programmed period.
    mSyncNow = now;
    // The counter advances for sync frames too. The time passed is mNextFrame, which Tick advances
    // only after this call.
    mSync->SendFrame(mFrameCounter++, mNextFrame);
    return;
  }
  const uint32_t counter = mFrameCounter++;
  // The mask works in the device: a marker whose centre it blocks is not
  // seen at all.
  mScene.Render(counter, mPicture, [this](const sMarker& marker) {
    const int block = mProfile.MaskBlockSize;
    return mMask.IsBlocked(static_cast<int>(marker.X) / block, static_cast<int>(marker.Y) / block);
  });
  sFrameHeader header;
  header.Window = mWindow;
  header.Counter = counter;
  header.DeviceTime = static_cast<uint64_t>(std::max(0.0, now) * 1e6);
  header.TimeValid = true;
  const int threshold = std::clamp(mThreshold, 0, 255);
  std::vector<sBlob> blobs;
  // Blobs are found in the object modes and whenever a truth sink is set, so truth lines list
  // markers in the picture modes as well.
  if (mFrameType == kFrameObjects || mFrameType == kFrameLabelledObjects || mTruth) {
    blobs = FindBlobs(mPicture, mWindow, threshold);
    // Hosts drop records at or below this sum; the device does not send them.
    std::erase_if(blobs,
                  [](const sBlob& blob) { return blob.BrightnessSum < kMinimumBrightnessSum; });
  }
  std::vector<uint8_t> frame;
  switch (mFrameType) {
    case kFrameSegments:
      frame = BuildSegmentFrame(header, mPicture, threshold);
      break;
    case kFrameGrayscale:
      frame = BuildGrayscaleFrame(header, mPicture);
      break;
    case kFramePrecision:
      frame = BuildPrecisionFrame(header, mPicture, threshold);
      break;
    case kFrameMJPEG: {
      // The device shrinks the window by its decimation factor; the header
      // keeps the sensor window. A window narrower or lower than the factor
      // leaves no picture to send.
      bool encoded = false;
      if (mProfile.MJPEGDecimation > 1) {
        Decimate(mPicture, mWindow, mProfile.MJPEGDecimation, mDecimated);
        encoded =
            !mDecimated.Whole().Empty() &&
            cMJPEGEncoder::Encode(mDecimated, mDecimated.Whole(), mStream.MJPEGQualityCode, mScan);
      } else {
        encoded = cMJPEGEncoder::Encode(mPicture, mWindow, mStream.MJPEGQualityCode, mScan);
      }
      // When encoding fails, nothing is sent, but the counter has already advanced, so the next
      // frame's counter skips one.
      if (!encoded) {
        return;
      }
      frame = BuildMJPEGFrame(header, mStream.MJPEGQualityCode, mScan);
      break;
    }
    case kFrameLabelledObjects:
      frame = BuildLabelledObjectFrame(header, blobs);
      break;
    case kFrameVideo:
      if (!mColour || !mColour->EncodeFrame(mScene, counter, mVideoUnit)) {
        return;
      }
      frame = BuildVideoFrame(header, mVideoUnit);
      break;
    default:
      frame = BuildObjectFrame(header, blobs);
      break;
  }
  // Truth is written before faults touch the frame, so it describes what was built, not what
  // reaches the host.
  WriteTruth(counter, blobs);
  // Example: with window 0, 0, 99, 49, the first hit sends a left edge of 100 against a right edge
  // of 99; the next hit sends a bottom edge equal to the sensor height.
  if (mFragmentFaults.Hit(mFaults.Fragments.CorruptWindow)) {
    // Alternately a left edge past the right one and a bottom edge below
    // the sensor; the payload stays as built.
    mCorruptWindowToggle = !mCorruptWindowToggle;
    if (mCorruptWindowToggle) {
      OverwriteWindow(frame, static_cast<uint16_t>(mWindow.Right + 1),
                      static_cast<uint16_t>(mWindow.Top), static_cast<uint16_t>(mWindow.Right),
                      static_cast<uint16_t>(mWindow.Bottom));
    } else {
      OverwriteWindow(frame, static_cast<uint16_t>(mWindow.Left),
                      static_cast<uint16_t>(mWindow.Top), static_cast<uint16_t>(mWindow.Right),
                      static_cast<uint16_t>(mProfile.SensorHeight));
    }
  }
  // The fault stage may delay each fragment, and each one goes to the host with its own delay.
  for (sDelayedDatagram& datagram : mFragmentFaults.Apply(FragmentFrame(frame))) {
    SendToHost(now, std::move(datagram.Bytes), datagram.DelaySeconds);
  }
}

void cEmulatedDevice::WriteTruth(uint32_t counter, const std::vector<sBlob>& blobs) {
  if (!mTruth) {
    return;
  }
  // Each line holds the serial, counter, mode name and blob count, then x, y, roundness and
  // brightness sum for each blob.
  std::string line = mConfig.Serial + " " + std::to_string(counter) + " " + ModeName(mFrameType) +
                     " " + std::to_string(blobs.size());
  for (const sBlob& blob : blobs) {
    line += " " + FloatText(blob.X) + " " + FloatText(blob.Y) + " " + FloatText(blob.Roundness) +
            " " + std::to_string(blob.BrightnessSum);
  }
  mTruth(line);
}

void cEmulatedDevice::SendAnswers(double now) {
  for (const std::vector<uint8_t>& answer : mLastAnswers) {
    // Acknowledgements are told apart from replies by their flags byte, 0x28 against 0xA0, so only
    // acknowledgements are ever dropped or delayed.
    const bool acknowledgement = answer[2] == kAckFlags;
    if (acknowledgement && HitsShare(mFaults.DropAckPercent, mDropAccumulator)) {
      continue;
    }
    double delay = 0;
    // The share delay and the per-type delay add up when both apply.
    if (acknowledgement && HitsShare(mFaults.DelayAckPercent, mDelayAccumulator)) {
      delay = mFaults.DelayMilliseconds / 1000.0;
    }
    if (acknowledgement && mFaults.DelayAckOfType >= 0 &&
        GetLE16(answer.data()) == mFaults.DelayAckOfType) {
      delay += mFaults.DelayAckOfTypeMilliseconds / 1000.0;
    }
    SendToHost(now, answer, delay);
  }
}

// Example: 30 percent starting at 70: the first call reaches 100 and hits; the next three reach
// 30, 60 and 90 and miss; the fifth reaches 120 and hits, leaving 20. Shares above 100 count as
// 100.
bool cEmulatedDevice::HitsShare(int percent, int& accumulator) {
  if (percent <= 0) {
    return false;
  }
  accumulator += std::min(percent, 100);
  if (accumulator >= 100) {
    accumulator -= 100;
    return true;
  }
  return false;
}

bool cEmulatedDevice::Silent(double now) const {
  // A negative setting never silences. Otherwise silence starts that many seconds after the last
  // assignment and lasts until an assignment changes the address, port or host.
  return mFaults.SilentAfterSeconds >= 0 && now - mAssignedAt >= mFaults.SilentAfterSeconds;
}

void cEmulatedDevice::SendToHost(double now, std::vector<uint8_t> payload, double delay) {
  // Nothing goes out before both an address and a host port are known, or while the device is
  // silent. The delay shifts only the send time.
  if (mAddress == 0 || mHostPort == 0 || Silent(now)) {
    return;
  }
  sOutgoing out{mConfig.Address, mAddress, mHostIP, mHostPort, std::move(payload), now + delay};
  mSink(std::move(out));
}

}  // namespace DeviceEmulator
