#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Blobs.h"
#include "ColourDevice.h"
#include "DeviceMask.h"
#include "DeviceProtocol.h"
#include "DeviceRevisions.h"
#include "FragmentFaults.h"
#include "ImageUpload.h"
#include "LinkFaults.h"
#include "PacketCodec.h"
#include "Picture.h"
#include "Scene.h"
#include "SyncDevice.h"

namespace DeviceEmulator {

// Who a device is.
struct sDeviceConfig {
  uint8_t Revision = 11;
  std::string Serial;  // at most 16 characters
  uint8_t Variant = 0;
  uint8_t Option = 0;
  uint8_t ModelOption = 0;
  MAC Address{};
  // Revisions 29 to 33 boot from their own flash and report the version
  // stamps of what they run. True: the stamps of the images the host
  // carries (it uploads nothing); false: other stamps (it uploads both).
  bool StampsMatch = true;
};

// Misbehaviour on request, shared by every emulated device.
struct sFaults {
  // Share of acknowledgements (0 to 100 percent) dropped, and delayed by
  // DelayMilliseconds. The first acknowledgement is the first one hit.
  int DropAckPercent = 0;
  int DelayAckPercent = 0;
  int DelayMilliseconds = 0;
  // Acknowledgements of commands of this type are held back by
  // DelayAckOfTypeMilliseconds (their reply data is not); negative: none.
  int DelayAckOfType = -1;
  int DelayAckOfTypeMilliseconds = 0;
  // Seconds after taking an address when the device stops sending to its
  // host (status reports, acknowledgements, replies); negative: never.
  double SilentAfterSeconds = -1;
  // The device ignores every assignment.
  bool NeverAccept = false;
  // After the host's start-up reset, the device asks this many times for a
  // reset, IntervalMilliseconds apart.
  int ResetBurstCount = 0;
  int ResetBurstIntervalMilliseconds = 0;
  // Announcements are cut short.
  bool ShortAnnounce = false;
  // Commands of this type are answered with reply data before their
  // acknowledgement; negative: none.
  int ReplyType = -1;
  // The reply data of commands of this type goes out once more, late: right
  // before the answers to the next new command; negative: none.
  int LateReplyOfType = -1;
  // The device acknowledges (and answers) only this many commands after
  // taking an address, then none; negative: every command.
  int AcknowledgedCommands = -1;
  // What happens to frame fragments on their way.
  sFragmentFaults Fragments;
  // What happens to every datagram on the command path, both ways.
  sLinkFaults Link;
  uint64_t FaultSeed = 1;
};

// The settings of the imaging family's commands as the device keeps them.
struct sFamilySettings {
  // Light ring: A0, B0, A1, B1, A2, B2, and per LED of the device the code
  // of each channel (0 off, 1 full, 2 level A, 3 level B).
  std::array<int32_t, 6> RingLevels{};
  std::vector<std::array<uint8_t, 3>> RingCodes;
  bool RingWhileStopped = false;
  int32_t RevisionValueA = 0;
  int32_t StrobeOffset = 0;
  int32_t ShutterDelay = 0;
  bool FrameLocked = false;
  int32_t FrameLockValue = 0;
};

// How devices stream.
struct sStreamOptions {
  // Where the images are that uploads are checked against (NAME.img); empty:
  // nothing is checked.
  std::string ImageDirectory;
  // Frames follow each other as fast as the emulator can make them.
  bool MaxRate = false;
  // Above 0: frames per second whatever rate the host programs.
  double FrameRate = 0;
  // The MJPEG quality code sent in byte 36 (0 to 3 for 25, 50, 75, 100).
  uint8_t MJPEGQualityCode = 1;
};

// A datagram a device sends from its port 13013.
struct sOutgoing {
  MAC SourceMAC{};
  uint32_t SourceIP = 0;  // 0 while the device has no address
  uint32_t DestinationIP = 0;
  uint16_t DestinationPort = 0;
  std::vector<uint8_t> Payload;
  double SendAt = 0;  // seconds, on the emulator's clock
};

// One network device: it announces itself until a host assigns it an
// address, then acknowledges commands and reports its status every second.
// It takes image uploads and checks them, keeps the settings the host sends,
// answers status requests, and once started streams frames of its scene to
// the host port in the current video mode. Time comes in as seconds from the
// caller, so the device is a plain state machine; what it sends goes to a
// sink, what happens to an event sink as one line each, and the ground truth
// of each frame sent to a truth sink (when there is one).
class cEmulatedDevice {
 public:
  using Sink = std::function<void(sOutgoing datagram)>;
  using EventSink = std::function<void(const std::string& line)>;

  cEmulatedDevice(sDeviceConfig config, const sFaults& faults, Sink sink, EventSink events,
                  const sStreamOptions& stream = {}, EventSink truth = {});

  void Start(double now);
  // Power-cycles the device: it forgets its address, uploads and settings,
  // and announces itself again.
  void Restart(double now, const char* why) { Reboot(now, why); }
  // A datagram for port 13013, broadcast or addressed to this device.
  void OnDatagram(double now, uint32_t sourceIP, uint32_t destinationIP, const uint8_t* data,
                  size_t length);
  // Runs the timers.
  void Tick(double now);
  // When Tick has something to do next.
  double NextDue() const;

  uint32_t Address() const { return mAddress; }
  const MAC& HardwareAddress() const { return mConfig.Address; }
  const std::string& Serial() const { return mConfig.Serial; }
  bool Streaming() const { return mStreaming; }
  uint16_t FrameType() const { return mFrameType; }
  float FrameRate() const { return mFrameRate; }
  int32_t Exposure() const { return mExposure; }
  int32_t Intensity() const { return mIntensity; }
  int32_t Threshold() const { return mThreshold; }
  uint32_t NextFrameCounter() const { return mFrameCounter; }
  const sRevisionProfile& Profile() const { return mProfile; }
  // The sensor window frames are taken from (inclusive).
  const sBox& Window() const { return mWindow; }
  const sFamilySettings& Family() const { return mFamily; }
  // The colour part of a colour video camera; none on other revisions.
  const cColourDevice* Colour() const { return mColour.get(); }

  // The name of a video mode's frame type in event and truth lines:
  // segments, grayscale, objects, precision, mjpeg, labelled; empty for
  // other codes.
  static const char* ModeName(uint16_t frameType);

 private:
  void Announce(double now, uint8_t flags, uint32_t destination);
  void Reboot(double now, const char* why);
  void HandleDiscovery(double now, uint32_t sourceIP, int32_t code, const uint8_t* data,
                       size_t length);
  void HandleCommand(double now, const uint8_t* data, size_t length);
  // A new host, or none: no command counts as heard any more.
  void ForgetCommands();
  void SendAnswers(double now);
  // Carries out a command's effect; reply data for it, if it has any.
  std::vector<uint8_t> Execute(double now, uint16_t type, int32_t code, uint8_t sequence,
                               const uint8_t* data, size_t length);
  // The imaging family's own commands; false for a type it does not know.
  bool ExecuteFamily(double now, uint16_t type, int32_t code, uint8_t sequence, const uint8_t* data,
                     size_t length, std::vector<uint8_t>& reply);
  void SetLightRing(const uint8_t* data, size_t length);
  void SetWindow(int32_t code, const uint8_t* data, size_t length);
  std::vector<uint8_t> HardwareTimeReply(double now, uint8_t sequence, int32_t code,
                                         const uint8_t* data, size_t length);
  // What the device runs after power-up: nothing for revision 11; the
  // images of its flash for the family.
  void PowerUpImages();
  void HandleUpload(cImageUpload& upload, const uint8_t* data, size_t length);
  std::vector<uint8_t> StatusReply(uint8_t sequence) const;
  void StartStreaming(double now);
  void StopStreaming();
  double FramePeriod() const;
  void SendFrame(double now);
  void WriteTruth(uint32_t counter, const std::vector<sBlob>& blobs);
  void SendToHost(double now, std::vector<uint8_t> payload, double delay = 0);
  bool Silent(double now) const;
  bool HitsShare(int percent, int& accumulator);
  std::array<uint8_t, kSerialBytes> SerialField() const;
  void Event(const std::string& line) { mEvents(line); }

  const sDeviceConfig mConfig;
  const sRevisionProfile mProfile;
  const sFaults mFaults;
  const Sink mSink;
  const EventSink mEvents;
  const sStreamOptions mStream;
  const EventSink mTruth;

  uint32_t mAddress = 0;
  uint32_t mHostIP = 0;
  uint16_t mHostPort = 0;
  double mAssignedAt = 0;
  double mNextAnnounce = 0;
  double mNextStatus = 0;

  // The last command executed and what it was answered with.
  bool mHasLast = false;
  uint8_t mLastSequence = 0;
  std::vector<std::vector<uint8_t>> mLastAnswers;
  // A copy of a reply held back for LateReplyOfType; empty when none.
  std::vector<uint8_t> mLateReply;
  // Sequence numbers of the latest commands executed for this host: a copy
  // of one of them arriving late is acknowledged, not executed again.
  std::deque<uint8_t> mRecentSequences;
  int mCommandsExecuted = 0;
  int mDropAccumulator = 0;
  int mDelayAccumulator = 0;

  bool mBurstStarted = false;
  int mBurstRemaining = 0;
  double mNextBurst = 0;

  // Uploads and what they left behind.
  cImageUpload mFirmwareUpload;
  cImageUpload mFPGAUpload;
  cImageUpload mFileUpload;
  // The second FPGA image of revision 37.
  cImageUpload mSecondFPGAUpload;
  std::array<uint8_t, kStampBytes> mSecondFPGAStamp{};
  bool mFirmwareLoaded = false;
  bool mFPGAConfigured = false;
  std::array<uint8_t, kStampBytes> mFirmwareStamp{};
  std::array<uint8_t, kStampBytes> mFPGAStamp{};

  // Settings as the host sent them.
  float mFrameRate;
  int32_t mExposure;
  int32_t mIntensity;
  int32_t mThreshold;
  uint16_t mFrameType;
  sBox mWindow;
  sFamilySettings mFamily;

  // The stream.
  bool mStreaming = false;
  double mNextFrame = 0;
  uint32_t mFrameCounter = 0;
  cScene mScene;
  // The blocking mask the host gave the device.
  cDeviceMask mMask;
  sPicture mPicture;
  // The picture shrunk for MJPEG when the revision decimates.
  sPicture mDecimated;
  std::vector<uint8_t> mScan;
  cFragmentFaults mFragmentFaults;
  bool mCorruptWindowToggle = false;
  // The sync device or base unit this device plays, if it is one; what it
  // sends goes out at mSyncNow.
  std::unique_ptr<cSyncDeviceModel> mSync;
  double mSyncNow = 0;
  std::unique_ptr<cColourDevice> mColour;
  std::vector<uint8_t> mVideoUnit;
};

}  // namespace DeviceEmulator
