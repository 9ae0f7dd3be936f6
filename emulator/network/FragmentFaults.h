#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace DeviceEmulator {

// Shares (0 to 1) of frame fragments that go wrong on their way, for every
// device.
struct sFragmentFaults {
  double Drop = 0;       // never sent
  double Duplicate = 0;  // sent twice in a row
  double Reorder = 0;    // sent after the fragment that follows it
  double Delay = 0;      // held back by DelaySeconds
  double DelaySeconds = 0.05;
  double Truncate = 0;       // cut shorter than its fragment header
  double CorruptWindow = 0;  // share of frames with an impossible window

  bool Any() const { return Drop > 0 || Duplicate > 0 || Reorder > 0 || Delay > 0 || Truncate > 0; }
};

// A datagram on its way out, with how long it waits first.
struct sDelayedDatagram {
  std::vector<uint8_t> Bytes;
  double DelaySeconds = 0;
};

// Applies sFragmentFaults to a device's fragments, drawing from a seeded
// pseudo-random stream, so that a run can be repeated. A reordered fragment
// goes out after the next fragment, which may be the first of the next
// frame.
class cFragmentFaults {
 public:
  cFragmentFaults(const sFragmentFaults& faults, uint64_t seed);

  // The datagrams to send for one frame's fragments, in order.
  std::vector<sDelayedDatagram> Apply(std::vector<std::vector<uint8_t>> fragments);
  // Forgets a fragment held back for reordering (the stream stopped).
  void Flush() { mHeld.reset(); }
  // Draws whether an event of the given share happens.
  bool Hit(double share);

 private:
  uint64_t Next();
  void Emit(std::vector<uint8_t> fragment, std::vector<sDelayedDatagram>& out);

  const sFragmentFaults mFaults;
  uint64_t mState;
  std::optional<std::vector<uint8_t>> mHeld;
};

}  // namespace DeviceEmulator
