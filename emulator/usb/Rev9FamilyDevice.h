#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "usb/BaseUsbDevice.h"

namespace Emulator::Usb {

// A model of the compact-packet USB cameras (device kinds 6, 15 and 30:
// revisions 9, 18 and 35) for the simulated USB driver. On top of the base
// camera's dialogue it answers the one-byte configuration read and the
// firmware version request, keeps the two-wire (imager bus) writes and the
// output-bits command, takes its video mode from register 3 of bank 16 and
// streams compact packets (4-byte header, length trailer) of the scene at
// the programmed rate, 120 frames per second until register 32 of bank 16
// is written:
//   mode 0  segment entries of the scene's runs;
//   mode 3  one phase of the interleaved image per packet, the phases in
//           turn (PhaseOfFrame), so that a host filling its image from
//           successive packets has the whole picture after 192 of them;
//   mode 4  precision runs: each run of a disc with two background pixels
//           on either side;
//   mode 5  weighted segments: each run with the intensity sum of its
//           column offsets and its intensity total.
// Modes the family does not have are sent as segments.
class cRev9FamilyDevice : public cBaseUsbDevice {
 public:
  static constexpr int kImagerWidth = 640;
  static constexpr int kImagerHeight = 480;
  static constexpr int kDefaultFrameRate = 120;
  // Interleaved phases: 64 column phases times 3 row phases.
  static constexpr int kColumnPhases = 64;
  static constexpr int kRowPhases = 3;
  static constexpr int kPhases = kColumnPhases * kRowPhases;
  // The scene's pixel levels, for tests that rebuild its images.
  static constexpr uint8_t kBackgroundLevel = kBackground;
  static constexpr uint8_t kDiscPixelLevel = kDiscLevel;
  // Background pixels on either side of a precision run.
  static constexpr int kPrecisionMargin = 2;

  // The firmware version record the device answers with by default.
  static constexpr uint8_t kFirmwareClass = 0x50;
  static constexpr uint8_t kFirmwareSupported = 3;

  // The identity of a device of the revision (9, 18 or 35) with the serial:
  // its product ID, revision bytes and imager.
  static sIdentity IdentityOf(int revision, uint32_t serial);
  // A device of the revision; its identity as IdentityOf unless given.
  cRev9FamilyDevice(int revision, const sIdentity& identity);
  cRev9FamilyDevice(int revision, uint32_t serial);

  int RevisionNumber() const { return mRevision; }

  // The interleaved phase a frame shows: column phase and row phase.
  static std::pair<int, int> PhaseOfFrame(uint32_t frame);

  // The record (class byte first) the next firmware version requests are
  // answered with; an empty record leaves them unanswered.
  void SetFirmwareRecord(const Bytes& record);
  // The last value c written to imager device a, register b; -1 if none.
  int TwoWire(int a, int b) const;
  // The exposure the two-wire writes set (-1 before any): revisions 9 and
  // 18 take it from the high and low byte registers of device 0x42,
  // revision 35 from the whole-value pair of device 0x3B.
  int Exposure() const;
  // The last output-bits command's arguments (two bytes); empty if none.
  Bytes OutputBitsCommand() const;

 protected:
  eTaken TakeFamilyCommand(const uint8_t* data, uint32_t length) override;
  std::vector<Bytes> BuildFrameTransfers(uint32_t frame, sTruthFrame& truth) const override;
  std::chrono::nanoseconds FramePeriod() const override;

 private:
  Bytes InterleavedFrame(uint32_t frame, const sSceneFrame& scene) const;
  static Bytes PrecisionFrame(const sSceneFrame& scene);
  static Bytes WeightedFrame(const sSceneFrame& scene);

  const int mRevision;

  // The family's own state: a leaf lock, taken inside the hooks (under the
  // base model's lock) and alone by the accessors.
  mutable std::mutex mFamilyLock;
  Bytes mFirmwareRecord = {kFirmwareClass, kFirmwareSupported, 1};
  std::map<std::pair<int, int>, int> mTwoWire;
  Bytes mOutputBits;
};

}  // namespace Emulator::Usb
