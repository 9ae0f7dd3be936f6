#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "cameralibrary/devices/network/CameraRev11.h"

namespace CameraLibrary {

// One entry of a code map: a settings value and the code the device takes.
struct sSyncCode {
  int32_t From;
  int32_t To;
};

// A settings value's code: the entry's code, else Otherwise.
struct sSyncCodeMap {
  std::span<const sSyncCode> Entries;
  int32_t Otherwise;
  int32_t Code(int32_t value) const;
};

// What tells the two network sync devices apart: the codes of their sync
// settings command, their outputs and the level codes of their timing
// datagrams. One row per revision, read by the family's code.
struct sSyncDeviceRevision {
  int Revision;
  sSyncCodeMap Mode1Input;
  sSyncCodeMap Mode2Input;
  sSyncCodeMap AuxInput;
  sSyncCodeMap OutputSource;
  // Outputs the command programs (1 and 2, or 1 to 5).
  int OutputCount;
  // The output byte of every output in video lock mode.
  uint8_t VideoLockOutput;
  // Level codes of the timing datagram's pairs, in order.
  std::span<const int32_t> LevelCodes;
  // Tagged records after the levels, and the tenth pair they fill.
  bool TaggedRecords;
  const char* ModelName;
};

// The network sync device of revision 23 and the base of revision 34:
// devices without an imager that make or follow the system frame clock from
// the camera manager's sync settings, drive sync outputs, and send one
// timing datagram per frame, which becomes a frame holding only the sync
// block.
class CameraRev23 : public CameraRev11 {
 public:
  CameraRev23();

  // ---- characteristics
  bool IsCamera() const override { return false; }
  bool IsSyncDevice() const override { return true; }
  bool IsVideoTypeSupported(int mode) const override { return mode == kSyncVideoMode; }
  bool SupportsHardwareTimeInfo() const override { return true; }

  // ---- settings
  void SetFrameRate(int rate) override;
  void SetFrameRateLocked(bool locked) override { mFrameRateSetByUser.store(locked); }
  bool FrameRateLocked() const override { return mFrameRateSetByUser.load(); }
  // "syncout1" or "syncout2" (any letter case) set to "high", "low" or
  // "exposure"; anything else is refused and nothing is sent.
  bool SetTextParameter(const std::string& name, const std::string& value) override;
  void ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                         const CameraLibrary::SyncSettings& previous) override;
  // Sends the stored frame rate and the exposure that fits in its period,
  // every time (nothing is cached).
  void ApplyTiming() override;
  void ApplyClockOutput(bool on, int value) override;

  // The sync settings command for a record.
  std::array<uint8_t, 48> SyncSettingsCommand(const CameraLibrary::SyncSettings& settings) const;
  // The output byte of a source and its invert flag.
  uint8_t OutputCode(int32_t source, int32_t invert) const;
  // Whether the record makes the device follow a clock from outside.
  static bool IsExternallySynchronized(const CameraLibrary::SyncSettings& settings);

  // ---- bring-up
  void OnStatusReply(const uint8_t* data, int32_t length) override;
  void OnStatusReply2() override;
  void LoadFirmware() override;
  void LoadFPGA() override;
  void InitializeSettings() override;
  // A 16-bit sum over the bytes, each step mixing in the byte shifted left
  // by four.
  uint32_t ImageChecksum(const uint8_t* data, int32_t length) const override;

  bool UploadsFPGA() const { return mUploadFPGAData.load(); }
  bool UploadsFirmware() const { return mUploadFirmwareData.load(); }

  // ---- frames
  void ProcessFramePacket(const uint8_t* data, int32_t length, uint64_t firstTicks,
                          uint64_t lastTicks) override;
  void DecodeTimingPacket(Frame& frame, const uint8_t* data, int32_t length) override;
  bool ShouldDeliverFrame(const Frame& frame) const override;
  void BuildFrame(const uint8_t* packet, int32_t length) override;

  static constexpr int kSyncVideoMode = 99;

 protected:
  explicit CameraRev23(const sSyncDeviceRevision& row);

  std::string ModelName() const override { return mRow.ModelName; }
  int ImageRevision() const override { return mRow.Revision; }
  // Uploads the FPGA image: its chunks when the status check asked for
  // them; the end datagram carries the totals when endTotals is set.
  void UploadFPGA(bool endTotals);

  const sSyncDeviceRevision& mRow;
  std::atomic<bool> mUploadFPGAData{true};
  std::atomic<bool> mUploadFirmwareData{true};

 private:
  // Decodes a timing datagram and delivers its frame.
  void TakeTimingFrame(const uint8_t* data, int32_t length, uint64_t firstTicks,
                       uint64_t lastTicks);

  std::atomic<bool> mFrameRateSetByUser{false};
};

// The network sync device of revision 34: five outputs, its own codes and
// tagged records in its timing datagrams; only an FPGA image to upload.
class CameraRev34 : public CameraRev23 {
 public:
  CameraRev34();

  void OnStatusReply(const uint8_t* data, int32_t length) override;
  void OnStatusReply2() override;
  void LoadFPGA() override;
};

}  // namespace CameraLibrary
