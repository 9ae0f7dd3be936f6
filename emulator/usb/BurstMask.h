#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Emulator::Usb {

// The blocking mask of a USB device that takes its mask as bursts of run
// records: each record is 32 bits, big-endian, with the block row in bits
// 31-22, the first block column in bits 21-11 and the last in bits 10-0.
// Clearing empties the plane; records only add blocks.
class cBurstMask {
 public:
  cBurstMask(int columns, int rows);

  void Clear();
  // The data of one burst: whole records only; false (nothing applied) when
  // the length is not a multiple of 4.
  bool ApplyRecords(const uint8_t* data, size_t length);

  bool IsBlocked(int column, int row) const;
  size_t BlockedCount() const;

 private:
  int mColumns;
  int mRows;
  std::vector<bool> mPlane;
};

}  // namespace Emulator::Usb
