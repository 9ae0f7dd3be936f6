#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Picture.h"

namespace DeviceEmulator {

// Encodes pictures the way the cameras send MJPEG: baseline, grayscale,
// one quantization table chosen by the quality code, the standard Huffman
// tables, no restart markers; only the entropy-coded scan goes on the wire
// (from after the SOS segment to before the EOI marker). A host puts a fixed
// header with the same tables in front and decodes it.
class cMJPEGEncoder {
 public:
  // The scan of the window of picture; false (scan empty) on failure.
  static bool Encode(const sPicture& picture, const sBox& window, uint8_t qualityCode,
                     std::vector<uint8_t>& scan);

  // The luminance table of the JPEG standard (T.81 Table K.1), row by row.
  static const std::array<uint8_t, 64>& StandardTable();
  // The table of a quality code, row by row: code 3 (quality 100) is K.1
  // scaled to 35 %, code 2 (75) K.1 halved and rounded down, code 1 (50)
  // scaled to 65 %, code 0 (25) scaled to 75 %; scaling rounds
  // (k * percent + 50) / 100. Other codes are taken as code 1.
  static std::array<uint8_t, 64> QuantTable(uint8_t qualityCode);
};

}  // namespace DeviceEmulator
