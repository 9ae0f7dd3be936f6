#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DeviceEmulator {

// The blocking mask a network device keeps: one bit per pixel of its
// sensor, built from the runs the host sends between a begin and an end
// command and put in force at the end. At power-up the mask is enabled and
// blocks nothing. The device does not report a marker whose centre lies on
// a blocked pixel while the mask is enabled.
class cDeviceMask {
 public:
  cDeviceMask(int width, int height);

  // One blocking-mask command: its code and, for data, the run values (the
  // datagram's bytes after the header). Returns false for a code the device
  // does not know or data it cannot read as whole values.
  bool Apply(int32_t code, const uint8_t* data, size_t length);

  bool Enabled() const { return mEnabled; }
  bool IsBlocked(int x, int y) const;
  // Blocked pixels of the mask in force.
  size_t BlockedCount() const;
  // The mask in force as a bit plane: bit (x mod 8) of byte
  // y * ((width + 7) / 8) + x / 8 for pixel (x, y).
  std::vector<uint8_t> PackedPlane() const;

 private:
  void Mark(std::vector<bool>& plane, int row, int first, int last) const;

  int mWidth;
  int mHeight;
  bool mEnabled = true;
  std::vector<bool> mActive;
  std::vector<bool> mPending;
  // The row the next run values belong to; negative before the first row.
  int mRow = -1;
  // A run's first column waiting for its last; negative when none.
  int mRunStart = -1;
};

}  // namespace DeviceEmulator
