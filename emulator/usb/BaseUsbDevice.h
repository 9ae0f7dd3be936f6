#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "usb/UsbPacketBuilder.h"

namespace Emulator::Usb {

class cTruthFile;

// A model of the base USB camera (device kind 0) for the simulated USB
// driver. It has one OUT pipe for commands and two IN pipes: control
// (replies) and data (frame packets). Each command written to the OUT pipe
// is parsed; a request is answered once on the control pipe with a sequence
// byte, a class byte and the record, and nothing is sent unsolicited. The
// registers written are kept; while video is on, a thread of the model's
// own streams footer-checked frame packets of the programmed video mode,
// window and frame rate, showing a few discs that move on circles.
//
// Every reply and frame goes out from that thread, never from OnWrite, so
// the host's writing thread never re-enters the driver through the model.
//
// The device families' models derive from it: they take the commands their
// hardware adds (TakeFamilyCommand), build the frames of their packet layout
// (BuildFrameTransfers) and pace them (FramePeriod); the dialogue, the
// upload, the registers, the blocking mask and the scene are shared. Every
// hook runs with the model's lock held.
class cBaseUsbDevice : public CameraLibrary::cSimulatedUsbDevice {
 public:
  static constexpr uint8_t kCommandEndpoint = 0x01;  // pipe 0, OUT
  static constexpr uint8_t kControlEndpoint = 0x81;  // pipe 1, IN
  static constexpr uint8_t kDataEndpoint = 0x82;     // pipe 2, IN
  static constexpr uint16_t kProductId = 0x0100;     // in no row of the kind table
  static constexpr int kDefaultFrameRate = 100;      // until register 32 is written

  struct sIdentity {
    uint16_t VendorId = 0;  // 0: the primary vendor
    uint16_t ProductId = kProductId;
    uint8_t HardwareRevision = 1;
    uint8_t Variant = 0;
    uint32_t Serial = 1;  // 24 bits
    uint8_t Revision = 1;
    uint8_t IdentityByte7 = 0;
    uint8_t InterfaceByte = 0;
    int ImagerWidth = 353;
    int ImagerHeight = 288;
    // Checksum of the FPGA image running at power-up (low 16 bits), until
    // an upload replaces it, and the imager state of status records.
    uint16_t RunningChecksum = 0;
    uint8_t ImagerState = 2;
    // Status record byte 2 (the hubs report 1 once their image runs).
    uint8_t StatusByte2 = 0;
  };

  // What a frame showed, for comparison with what the host decoded: the
  // frame counter the packets carried, the video mode, and each disc that
  // was not hidden by the blocking mask, with its centre and the pixels it
  // covered inside the window.
  struct sTruthDisc {
    int X = 0;
    int Y = 0;
    int Radius = 0;
    int Pixels = 0;
  };
  struct sTruthFrame {
    uint32_t Counter = 0;
    int VideoMode = 0;
    std::vector<sTruthDisc> Discs;
  };
  // How many of the latest frames the truth log keeps.
  static constexpr size_t kTruthFrames = 512;

  // Which uploads arrive with one byte flipped (as if damaged on the way).
  enum class eUploadCorruption { None, NextUpload, EveryUpload };

  // Fault switches; SetFaults replaces them while the model runs.
  struct sFaults {
    // The next n replies are made (and take a sequence number) but not sent.
    int DropReplies = 0;
    // The next n replies are sent twice.
    int DuplicateReplies = 0;
    // Before each of the next n replies, a reply nobody asked for: a record
    // of StrayReplyType (its first byte) and eight bytes in all.
    int StrayReplies = 0;
    uint8_t StrayReplyType = 0x50;
    // Frame packets carry a wrong header check byte.
    bool BadFrameCheck = false;
    // Writes fail with a stall, or hang until the host's time limit; the
    // command is not taken.
    bool StallWrites = false;
    bool HangWrites = false;
    // Every write on the command endpoint is taken only after this many
    // milliseconds (a slow device; the host's writer waits meanwhile).
    int WriteDelayMs = 0;
    // When non-zero, the host's next read on FailReadEndpoint fails with
    // this status (one-shot: taken when the model passes it to the port).
    uint32_t FailNextReadStatus = 0;
    uint8_t FailReadEndpoint = kDataEndpoint;
    // Records are cut to this many bytes (0: whole): the configuration
    // record, status records, and register read replies.
    int ConfigRecordBytes = 0;
    int StatusRecordBytes = 0;
    int RegisterReplyBytes = 0;
    // The first image byte of an upload is flipped; NextUpload is one-shot
    // (taken by the next upload start).
    eUploadCorruption CorruptUploadByte = eUploadCorruption::None;
    // The imager state status records report after an upload; -1: the
    // upload configures the imager (state 2).
    int ImagerStateAfterUpload = -1;
    // One-shot: called instead of the next send on an endpoint on which the
    // host has a read pending, so a test can unplug the model in the middle
    // of a transfer. It runs on the model's thread; it may unplug the model
    // but must not drop the last reference to it.
    std::function<void()> UnplugDuringTransfer;
  };

  cBaseUsbDevice();
  explicit cBaseUsbDevice(const sIdentity& identity);
  ~cBaseUsbDevice() override;
  cBaseUsbDevice(const cBaseUsbDevice&) = delete;
  cBaseUsbDevice& operator=(const cBaseUsbDevice&) = delete;

  // ---- cSimulatedUsbDevice
  uint16_t VendorId() const override;
  uint16_t ProductId() const override;
  std::vector<uint8_t> Endpoints() const override;
  void Plugged(CameraLibrary::cSimulatedUsbPort& port) override;
  void Unplugged() override;
  uint32_t OnWrite(uint8_t endpoint, const uint8_t* data, uint32_t length) override;

  void SetFaults(const sFaults& faults);
  sFaults Faults() const;

  // ---- what a test can read
  // Commands taken, by first byte.
  int CommandsReceived(uint8_t command) const;
  // Writes refused by StallWrites or HangWrites, and malformed commands.
  int WritesRefused() const;
  int MalformedCommands() const;
  int RepliesSent() const;
  int RepliesDropped() const;
  int FramesSent() const;
  // Frames the port had no room for.
  int FramesDropped() const;
  // The last value written to (reg, bank); 0 when never written.
  uint16_t Register(int reg, int bank) const;
  bool VideoOn() const;
  uint8_t Threshold() const;
  // The image bytes uploaded since the last upload start.
  std::vector<uint8_t> UploadedImage() const;
  // The running image's checksum as status records report it.
  uint16_t RunningChecksum() const;
  // Every command taken, in order, as written.
  std::vector<Bytes> CommandLog() const;
  void ClearCommandLog();
  // The blocking mask: whether it is enabled, and whether the block at
  // block column and block row is set in the plane.
  bool BlockingMaskEnabled() const;
  bool BlockBlocked(int column, int row) const;
  bool IsPlugged() const;
  // The latest frames sent (at most kTruthFrames), oldest first.
  std::vector<sTruthFrame> TruthLog() const;
  // Also writes what each frame showed to a file (none: stop).
  void SetTruthFile(std::shared_ptr<cTruthFile> file);

 protected:
  // ---- hooks of the families (each called with the lock held)
  enum class eTaken { NotMine, Taken, Malformed };
  // A command of the family's own, or one it treats differently: Taken or
  // Malformed when the family handled it, NotMine to leave it to the base
  // camera's dialogue.
  virtual eTaken TakeFamilyCommand(const uint8_t* /*data*/, uint32_t /*length*/) {
    return eTaken::NotMine;
  }
  // The transfers that carry frame number frame, in sending order, and what
  // they show (truth). The base camera sends one footer-checked packet.
  virtual std::vector<Bytes> BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const;
  // Time between frames at the programmed rate.
  virtual std::chrono::nanoseconds FramePeriod() const;
  // The data pipe frames go out on.
  virtual uint8_t FrameEndpoint() const { return kDataEndpoint; }
  // The pipe the transfer at index of a frame goes out on (composite units
  // send each imager's packets on its own pipe).
  virtual uint8_t TransferEndpoint(size_t /*index*/) const { return FrameEndpoint(); }
  // Whether frames are being sent: while video is on, unless the family
  // starts its imagers by registers of its own.
  virtual bool Streaming() const { return mVideoOn; }
  virtual Bytes StatusRecord() const;
  virtual Bytes ConfigurationRecord() const;

  struct sWindow {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
  };
  struct sDisc {
    int X = 0;
    int Y = 0;
    int Radius = 0;
  };

  // What a frame of the scene holds inside the window: the runs of the
  // visible discs and, per disc, its truth entry.
  struct sSceneFrame {
    sWindow Window;
    std::vector<sRun> Runs;
    std::vector<sTruthDisc> Discs;
  };

  const sIdentity& Identity() const { return mIdentity; }
  // The lock the hooks run under, for a family's own accessors.
  std::mutex& ModelLock() const { return mLock; }
  // The last value written to (reg, bank), or fallback when never written.
  int RegisterLocked(int reg, int bank, int fallback = 0) const;
  // Queues a reply record (class byte first) for the control pipe.
  void QueueReply(Bytes record);
  uint16_t RunningChecksumLocked() const;
  bool UploadedLocked() const { return mUploaded; }
  // The faults in force.
  const sFaults& FaultsLocked() const { return mFaults; }
  // Starts or stops the frame stream, as the video command does, for
  // families that switch video through a register.
  void SetVideoLocked(bool on);
  sWindow CurrentWindow() const;
  int Decimation() const;
  // The scene of frame number frame in window: discs hidden by the blocking
  // mask left out, runs clipped to the window.
  sSceneFrame Scene(uint32_t frame, const sWindow& window) const;
  // The scene's pixels: background, discs at kDiscLevel.
  static constexpr uint8_t kBackground = 16;
  static constexpr uint8_t kDiscLevel = 220;

 private:
  // Parses one command; returns false when it is malformed. Under mLock.
  bool TakeCommand(const uint8_t* data, uint32_t length);
  bool TakeBaseCommand(const uint8_t* data, uint32_t length);
  // Acts on a write of the blocking mask's control register.
  void WriteBlockingControl(uint16_t value);
  int BlockingWordsPerRow() const;
  bool BlockBlockedLocked(int column, int row) const;
  // Forgets the mask: an empty plane, enabled (as at power-up).
  void ResetBlockingMask();

  std::vector<sDisc> Discs(uint32_t frame, const sWindow& window) const;

  void Run();
  // Sends one transfer from the model's thread, with the lock released;
  // false when the send did not happen (the hook ran instead, or no room).
  bool SendFromWorker(std::unique_lock<std::mutex>& lock, uint8_t endpoint, const Bytes& data);

  const sIdentity mIdentity;

  mutable std::mutex mLock;
  std::condition_variable mWake;
  CameraLibrary::cSimulatedUsbPort* mPort = nullptr;
  bool mStop = false;
  std::thread mWorker;

  sFaults mFaults;
  std::deque<Bytes> mReplies;  // records waiting for the model's thread
  uint8_t mReplySequence = 0;

  std::map<std::pair<int, int>, uint16_t> mRegisters;
  std::map<int, uint16_t> mLastByRegister;  // what a register read returns
  bool mVideoOn = false;
  uint8_t mThreshold = 0;
  bool mNumericOn = false;
  uint8_t mNumericValue = 0;
  std::vector<uint8_t> mUpload;
  uint32_t mUploadAccumulator = 0;
  bool mUploaded = false;
  bool mCorruptThisUpload = false;
  std::vector<Bytes> mCommandLog;

  std::vector<uint32_t> mBlockingWords;
  bool mBlockingEnabled = true;

  uint32_t mFrameNumber = 0;
  std::deque<sTruthFrame> mTruth;
  std::shared_ptr<cTruthFile> mTruthFile;
  std::chrono::steady_clock::time_point mNextFrame;

  std::array<int, 256> mCommands{};
  int mWritesRefused = 0;
  int mMalformed = 0;
  int mRepliesSent = 0;
  int mRepliesDropped = 0;
  int mFramesSent = 0;
  int mFramesDropped = 0;
};

}  // namespace Emulator::Usb
