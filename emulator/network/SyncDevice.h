#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DeviceEmulator {

// The device side of the network sync devices (revisions 23 and 34) and of
// the base unit (revision 38), played inside an emulated network device.
//
// A sync device takes its clock settings in one 48-byte command (type 51),
// drives its outputs as programmed, and once started sends one timing
// datagram (type 0x3000) per frame: frame counter, device time, input and
// time code fields, seven or nine level values, and on revision 34 tagged
// records after byte 72. The base unit relays orientation samples of two
// wireless devices (type 0x4000: one as Euler angles in degrees, one as a
// quaternion) and closes each frame with a base datagram (type 0x4001).
class cSyncDeviceModel {
 public:
  using Send = std::function<void(std::vector<uint8_t> datagram)>;
  using Lines = std::function<void(const std::string& line)>;

  // Whether the model plays this announced revision.
  static bool Plays(uint8_t revision);

  cSyncDeviceModel(uint8_t revision, std::string serial, Send send, Lines events, Lines truth);

  // A host command the model handles (sync settings, clock output, register
  // writes, the restart request); false for every other type. restart is
  // set when the device must restart.
  bool Execute(uint16_t type, int32_t code, const uint8_t* data, size_t length, bool& restart);

  // Revision 23 reports the checksums of the images it runs in bytes 4 to 7
  // of its status reply (firmware, then FPGA); none: zeros (blank flash).
  void SetRunningChecksums(std::optional<uint16_t> firmware, std::optional<uint16_t> fpga);
  void FillStatusReply(std::vector<uint8_t>& reply) const;

  // The frame of this counter, scheduled at deviceSeconds on the device's
  // clock.
  void SendFrame(uint32_t counter, double deviceSeconds);

  // What the last sync settings command programmed (all zero before one).
  struct sSettings {
    int32_t Mode = 0;
    int32_t Input = 0;
    int32_t InputLevel = 0;
    int32_t Divider = 0;
    int32_t Offset = 0;
    int32_t AuxInput = 0;
    int32_t AuxLevel = 0;
    int32_t InputParameter = 0;
    float InternalRate = 0;
    std::array<uint8_t, 8> Outputs{};
  };
  const sSettings& Settings() const { return mSettings; }

  // The checksum the revision 23 device keeps of an image.
  static uint16_t ImageChecksum(const std::vector<uint8_t>& bytes);

 private:
  void SyncSettings(const uint8_t* data, size_t length);
  void SendTiming(uint32_t counter, double deviceSeconds);
  void SendSamplesAndBase(uint32_t counter, double deviceSeconds);

  const uint8_t mRevision;
  const std::string mSerial;
  const Send mSend;
  const Lines mEvents;
  const Lines mTruth;
  sSettings mSettings;
  uint16_t mFirmwareChecksum = 0;
  uint16_t mFPGAChecksum = 0;
  uint32_t mSampleNumber = 0;
};

}  // namespace DeviceEmulator
