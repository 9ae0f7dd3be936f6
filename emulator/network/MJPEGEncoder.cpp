/*
 * Compresses a window of a grayscale picture with libjpeg and keeps only its entropy-coded scan.
 * Encode turns the quality code into a table through QuantTable, sets up libjpeg's error handler
 * and a destination that writes into a vector, and runs CompressRows, which configures the encoder
 * and feeds it the window row by row. ExtractScan then walks the finished stream's segment headers
 * and cuts out the bytes between the SOS segment and the EOI marker. A fatal libjpeg error
 * longjmps back into CompressRows, which destroys the compressor and reports false.
 */
#include "MJPEGEncoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace DeviceEmulator {

namespace {

// The base table that QuantTable scales for every quality code and StandardTable returns
// unchanged.
constexpr std::array<uint8_t, 64> kStandardTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Marker codes of the JPEG stream.
constexpr uint8_t kMarkerStart = 0xFF;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;
// The first size of the output vector; GrowDestination doubles it each time libjpeg fills it.
constexpr size_t kInitialOutputBytes = 65536;

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the encoding function.
struct sErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Return;
};

// Casting err back to sErrorManager works because Base is its first member; the jump lands in
// CompressRows's setjmp with the value 1.
void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<sErrorManager*>(info->err)->Return, 1);
}

void OnMessage(j_common_ptr, int) {}

// The compressed stream goes into a growing vector.
struct sDestination {
  jpeg_destination_mgr Base;
  std::vector<uint8_t>* Out;
};

void InitDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<sDestination*>(info->dest);
  destination->Out->resize(kInitialOutputBytes);
  destination->Base.next_output_byte = destination->Out->data();
  destination->Base.free_in_buffer = destination->Out->size();
}

// libjpeg calls this only when free_in_buffer is zero, so the whole vector is already written:
// 65536 bytes become 131072, and writing resumes at offset 65536.
boolean GrowDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<sDestination*>(info->dest);
  const size_t used = destination->Out->size();
  destination->Out->resize(used * 2);
  destination->Base.next_output_byte = destination->Out->data() + used;
  destination->Base.free_in_buffer = destination->Out->size() - used;
  return TRUE;
}

// Trims the unused tail, so the vector holds exactly the compressed stream.
void TermDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<sDestination*>(info->dest);
  destination->Out->resize(destination->Out->size() - destination->Base.free_in_buffer);
}

// Only plain data lives here, as longjmp skips destructors.
bool CompressRows(jpeg_compress_struct& info, sErrorManager& errors, sDestination& destination,
                  const uint8_t* firstRow, size_t stride, int width, int height,
                  const unsigned int* table) {
  // A longjmp from OnError returns here a second time with a nonzero value, so the compressor is
  // torn down and false is returned.
  if (setjmp(errors.Return) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  info.dest = &destination.Base;
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // Defaults come first and the fields after them override them, giving baseline coding with the
  // standard Huffman tables and no restart markers.
  jpeg_set_defaults(&info);
  info.dct_method = JDCT_ISLOW;
  info.optimize_coding = FALSE;
  info.restart_interval = 0;
  info.restart_in_rows = 0;
  // The table as it is: scale 100 % keeps every entry.
  jpeg_add_quant_table(&info, 0, table, 100, TRUE);
  info.comp_info[0].quant_tbl_no = 0;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows are stride bytes apart, so each scanline starts one picture row further on from the
    // window's top-left byte.
    JSAMPROW row = const_cast<JSAMPROW>(firstRow + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

uint16_t GetBE16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The entropy-coded data of a whole JPEG stream: after the SOS segment, up
// to the EOI marker at the end.
bool ExtractScan(const std::vector<uint8_t>& stream, std::vector<uint8_t>& scan) {
  // Each segment is FF, a marker byte and a big-endian length that counts itself but not the
  // marker, hence the step of 2 + length; a one-component SOS of length 8 moves position 10 bytes,
  // onto the first scan byte.
  size_t position = 2;  // past SOI
  while (position + 4 <= stream.size()) {
    if (stream[position] != kMarkerStart) {
      return false;
    }
    const uint8_t marker = stream[position + 1];
    const size_t length = GetBE16(stream.data() + position + 2);
    position += 2 + length;
    if (marker != kStartOfScan) {
      continue;
    }
    // The stream's last two bytes must be EOI; they are left out of scan.
    if (position + 2 > stream.size() || stream[stream.size() - 2] != kMarkerStart ||
        stream[stream.size() - 1] != kEndOfImage) {
      return false;
    }
    scan.assign(stream.begin() + static_cast<ptrdiff_t>(position), stream.end() - 2);
    return true;
  }
  return false;
}

}  // namespace

const std::array<uint8_t, 64>& cMJPEGEncoder::StandardTable() {
  return kStandardTable;
}

// Traced for the first entry, 16: code 3 gives (560 + 50) / 100 = 6, code 2 gives 8, code 0 gives
// 12, and any other code gives 10; the largest entry, 121, stays below 255 under every code.
std::array<uint8_t, 64> cMJPEGEncoder::QuantTable(uint8_t qualityCode) {
  std::array<uint8_t, 64> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    const int k = kStandardTable[i];
    int value;
    switch (qualityCode) {
      case 3:
        value = (k * 35 + 50) / 100;
        break;
      case 2:
        value = k / 2;
        break;
      case 0:
        value = (k * 75 + 50) / 100;
        break;
      default:
        value = (k * 65 + 50) / 100;
        break;
    }
    table[i] = static_cast<uint8_t>(value);
  }
  return table;
}

bool cMJPEGEncoder::Encode(const sPicture& picture, const sBox& window, uint8_t qualityCode,
                           std::vector<uint8_t>& scan) {
  scan.clear();
  // Rejects an empty window, or one reaching beyond the picture's last column or row, before any
  // libjpeg work starts.
  if (window.Empty() || window.Left < 0 || window.Top < 0 || window.Right >= picture.Width ||
      window.Bottom >= picture.Height) {
    return false;
  }
  const std::array<uint8_t, 64> table = QuantTable(qualityCode);
  unsigned int entries[64];
  for (size_t i = 0; i < table.size(); ++i) {
    entries[i] = table[i];
  }
  std::vector<uint8_t> stream;
  jpeg_compress_struct info{};
  sErrorManager errors{};
  info.err = jpeg_std_error(&errors.Base);
  errors.Base.error_exit = OnError;
  errors.Base.emit_message = OnMessage;
  sDestination destination{};
  destination.Base.init_destination = InitDestination;
  destination.Base.empty_output_buffer = GrowDestination;
  destination.Base.term_destination = TermDestination;
  destination.Out = &stream;
  const uint8_t* first = picture.Row(window.Top) + window.Left;
  // The picture's width serves as the stride, so its rows are taken to lie Width bytes apart.
  if (!CompressRows(info, errors, destination, first, static_cast<size_t>(picture.Width),
                    window.Width(), window.Height(), entries)) {
    return false;
  }
  return ExtractScan(stream, scan);
}

}  // namespace DeviceEmulator
