/*
 * Keeps a columns-by-rows plane of blocked flags, stored row by row in one vector of bools. Burst
 * records can only set flags and only Clear resets them. ApplyRecords decodes each record into a
 * row and a column span and marks that span; IsBlocked and BlockedCount read the plane back.
 */
#include "usb/BurstMask.h"

#include <algorithm>

namespace Emulator::Usb {

cBurstMask::cBurstMask(int columns, int rows)
    : mColumns(std::max(columns, 0)),
      mRows(std::max(rows, 0)),
      mPlane(static_cast<size_t>(mColumns) * static_cast<size_t>(mRows), false) {}

void cBurstMask::Clear() {
  std::fill(mPlane.begin(), mPlane.end(), false);
}

bool cBurstMask::ApplyRecords(const uint8_t* data, size_t length) {
  // An empty burst passes this check and returns true with nothing marked.
  if (length % 4 != 0) {
    return false;
  }
  for (size_t i = 0; i < length; i += 4) {
    const uint32_t record = (static_cast<uint32_t>(data[i]) << 24) | (data[i + 1] << 16) |
                            (data[i + 2] << 8) | data[i + 3];
    const int row = static_cast<int>(record >> 22);
    const int first = static_cast<int>((record >> 11) & 0x7FF);
    // The last column is cut to the plane, and a first column beyond it leaves the loop empty, so
    // no write leaves its row: with 640 columns, a span of 600..2047 marks 600..639.
    const int last = std::min(static_cast<int>(record & 0x7FF), mColumns - 1);
    // Rows decode to 0..1023, so only rows past the plane's height are skipped.
    if (row >= mRows) {
      continue;
    }
    for (int column = first; column <= last; ++column) {
      mPlane[static_cast<size_t>(row) * static_cast<size_t>(mColumns) +
             static_cast<size_t>(column)] = true;
    }
  }
  return true;
}

bool cBurstMask::IsBlocked(int column, int row) const {
  if (column < 0 || row < 0 || column >= mColumns || row >= mRows) {
    return false;
  }
  return mPlane[static_cast<size_t>(row) * static_cast<size_t>(mColumns) +
                static_cast<size_t>(column)];
}

size_t cBurstMask::BlockedCount() const {
  return static_cast<size_t>(std::count(mPlane.begin(), mPlane.end(), true));
}

}  // namespace Emulator::Usb
