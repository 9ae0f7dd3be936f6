#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/frames/Frame.h"

// After <cstdio> and <cstddef>: libjpeg's headers use FILE and size_t.
#include <jerror.h>
#include <jpeglib.h>

namespace CameraLibrary {

namespace {

using QuantTable = std::array<uint8_t, 64>;

// Natural (row-major) index of each coefficient in JPEG zigzag order.
constexpr std::array<uint8_t, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The standard luminance quantization table (ITU-T T.81 Table K.1), natural
// order.
constexpr std::array<uint8_t, 64> kStandardLuminanceQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The standard luminance Huffman tables (Tables K.3 and K.5): code counts
// per length 1..16, then the symbols.
constexpr std::array<uint8_t, 16> kDcLuminanceBits = {0, 1, 5, 1, 1, 1, 1, 1,
                                                      1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<uint8_t, 12> kDcLuminanceValues = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<uint8_t, 16> kAcLuminanceBits = {0, 2, 1, 3, 3, 2, 4, 3,
                                                      5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr std::array<uint8_t, 162> kAcLuminanceValues = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// Table K.1 with every entry passed through entry(), in zigzag order as a
// DQT segment holds it.
template <typename Entry>
constexpr QuantTable ZigzagLuminanceTable(Entry entry) {
  QuantTable table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<uint8_t>(entry(kStandardLuminanceQuant[kZigzagToNatural[i]]));
  }
  return table;
}

// Table K.1 scaled by percent, rounded as libjpeg scales tables.
constexpr QuantTable ScaledLuminanceTable(int percent) {
  return ZigzagLuminanceTable([percent](int k) { return (k * percent + 50) / 100; });
}

constexpr QuantTable kHeaderQuantTable = ZigzagLuminanceTable([](int k) { return k / 2; });
// Finer and coarser tables for the quality bands of the devices.
constexpr QuantTable kFineQuantTable = ScaledLuminanceTable(35);
constexpr QuantTable kCoarseQuantTable = ScaledLuminanceTable(65);
constexpr QuantTable kCoarsestQuantTable = ScaledLuminanceTable(75);

// Where the header holds the quantization entries and the picture size.
constexpr size_t kQuantTableOffset = 25;
constexpr size_t kHeightOffset = 94;
constexpr size_t kWidthOffset = 96;
constexpr int kHeaderWidth = 640;
constexpr int kHeaderHeight = 480;

struct sHeader {
  std::array<uint8_t, cModuleIJGDecompressor::kHeaderSize> bytes{};
  size_t length = 0;

  constexpr void Put(std::initializer_list<int> values) {
    for (int value : values) {
      bytes[length++] = static_cast<uint8_t>(value);
    }
  }
  template <size_t N>
  constexpr void Put(const std::array<uint8_t, N>& values) {
    for (uint8_t value : values) {
      bytes[length++] = value;
    }
  }
};

constexpr sHeader BuildHeader() {
  sHeader header;
  header.Put({0xFF, 0xD8});  // SOI
  // APP0: JFIF 1.1, no density units, 1 x 1, no thumbnail.
  header.Put({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
              0x01, 0x00, 0x00});
  // DQT: one 8-bit table, number 0.
  header.Put({0xFF, 0xDB, 0x00, 0x43, 0x00});
  header.Put(kHeaderQuantTable);
  // SOF0: 8-bit samples, height, width, one component (id 1, 1x1, table 0).
  header.Put({0xFF, 0xC0, 0x00, 0x0B, 0x08, kHeaderHeight >> 8, kHeaderHeight & 0xFF,
              kHeaderWidth >> 8, kHeaderWidth & 0xFF, 0x01, 0x01, 0x11, 0x00});
  // DHT: DC table 0.
  header.Put({0xFF, 0xC4, 0x00, 0x1F, 0x00});
  header.Put(kDcLuminanceBits);
  header.Put(kDcLuminanceValues);
  // DHT: AC table 0.
  header.Put({0xFF, 0xC4, 0x00, 0xB5, 0x10});
  header.Put(kAcLuminanceBits);
  header.Put(kAcLuminanceValues);
  // SOS: component 1 with tables 0/0, coefficients 0..63, no approximation.
  header.Put({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  return header;
}

constexpr sHeader kHeader = BuildHeader();
static_assert(kHeader.length == cModuleIJGDecompressor::kHeaderSize);
static_assert(kHeader.bytes[kQuantTableOffset - 5] == 0xFF &&
              kHeader.bytes[kQuantTableOffset - 4] == 0xDB);
static_assert(kHeader.bytes[kHeightOffset - 5] == 0xFF && kHeader.bytes[kHeightOffset - 4] == 0xC0);
static_assert(cModuleIJGDecompressor::kMaxBufferSize % cModuleIJGDecompressor::kBufferStep == 0);

// The quantization table for a payload, or none to keep the header's own.
// Revisions 11, 21 and 26 onwards have four quality bands, the others two.
const QuantTable* SelectQuantTable(int hardwareRevision, int quality) {
  const bool fourBands = hardwareRevision == 11 || hardwareRevision == 21 || hardwareRevision >= 26;
  if (fourBands) {
    if (quality > 75) {
      return &kFineQuantTable;
    }
    if (quality > 50) {
      return nullptr;
    }
    if (quality > 25) {
      return &kCoarseQuantTable;
    }
    return &kCoarsestQuantTable;
  }
  return quality > 50 ? &kFineQuantTable : nullptr;
}

void PutBigEndian16(uint8_t* at, int32_t value) {
  at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

// ---- libjpeg decode of one block
//
// libjpeg reports failures through callbacks that must not return; they
// jump back into DecodeBlock. Everything that lives across that jump is
// plain data inside sDecodeState, so no destructor is skipped.

struct sDecodeState {
  jpeg_decompress_struct decoder;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  std::jmp_buf abort;
  const uint8_t* block;
  size_t blockLength;
  uint8_t* image;
  size_t capacity;
};

sDecodeState& StateOf(j_common_ptr decoder) {
  return *static_cast<sDecodeState*>(decoder->client_data);
}

// An error, and equally any warning libjpeg would print: the picture is not
// trusted past this point, so decoding ends at once.
[[noreturn]] void AbortDecode(j_common_ptr decoder) {
  std::longjmp(StateOf(decoder).abort, 1);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The whole block is in memory from the start: asking for more is an error.
boolean FillInputBuffer(j_decompress_ptr decoder) {
  ERREXIT(decoder, JERR_INPUT_EOF);
  return FALSE;
}

void SkipInputData(j_decompress_ptr decoder, long count) {
  if (count <= 0) {
    return;
  }
  jpeg_source_mgr& source = *decoder->src;
  const size_t skipped = std::min(static_cast<size_t>(count), source.bytes_in_buffer);
  source.next_input_byte += skipped;
  source.bytes_in_buffer -= skipped;
}

// Decodes state.block into state.image, one row after another; rows written
// before a failure stay.
void DecodeBlock(sDecodeState& state) {
  jpeg_decompress_struct& decoder = state.decoder;
  decoder.err = jpeg_std_error(&state.errors);
  state.errors.error_exit = AbortDecode;
  state.errors.output_message = AbortDecode;
  decoder.client_data = &state;

  if (setjmp(state.abort) != 0) {
    jpeg_destroy_decompress(&state.decoder);
    return;
  }
  jpeg_create_decompress(&decoder);

  state.source.next_input_byte = state.block;
  state.source.bytes_in_buffer = state.blockLength;
  state.source.init_source = InitSource;
  state.source.fill_input_buffer = FillInputBuffer;
  state.source.skip_input_data = SkipInputData;
  state.source.resync_to_restart = jpeg_resync_to_restart;
  state.source.term_source = TermSource;
  decoder.src = &state.source;

  jpeg_read_header(&decoder, TRUE);
  jpeg_start_decompress(&decoder);

  const char* refusal = nullptr;
  if (decoder.out_color_space == JCS_GRAYSCALE) {
    if (decoder.output_components != 1) {
      refusal = "Grayscale JPEG at other than 8bps\n";
    }
  } else if (decoder.out_color_space == JCS_RGB) {
    if (decoder.output_components != 3) {
      refusal = "Color JPG at other than 24bps\n";
    }
  } else {
    refusal = "Unsupported JPG colorspace\n";
  }
  const size_t rowBytes =
      static_cast<size_t>(decoder.output_components) * static_cast<size_t>(decoder.output_width);
  if (refusal == nullptr && rowBytes * decoder.output_height > state.capacity) {
    refusal = "out of memory\n";
  }
  if (refusal != nullptr) {
    std::fputs(refusal, stdout);
    jpeg_destroy_decompress(&decoder);
    return;
  }

  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW row = state.image + static_cast<size_t>(decoder.output_scanline) * rowBytes;
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  // Devices may append a few bytes after the scan (a length trailer). libjpeg
  // meets them only here, looking for the end marker after the last row, and
  // warns about extraneous data: that ends the decode with the picture whole.
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
}

}  // namespace

cModuleIJGDecompressor::cModuleIJGDecompressor()
    : mBuffer(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBufferStep))) {}

cModuleIJGDecompressor::~cModuleIJGDecompressor() = default;

std::span<const uint8_t, cModuleIJGDecompressor::kHeaderSize>
cModuleIJGDecompressor::MJPEGHeaderTemplate() {
  return kHeader.bytes;
}

void cModuleIJGDecompressor::BuildHeader(uint8_t* out, int hardwareRevision, int quality, int width,
                                         int height) {
  std::memcpy(out, kHeader.bytes.data(), kHeaderSize);
  if (const QuantTable* table = SelectQuantTable(hardwareRevision, quality)) {
    std::memcpy(out + kQuantTableOffset, table->data(), table->size());
  }
  PutBigEndian16(out + kHeightOffset, height);
  PutBigEndian16(out + kWidthOffset, width);
}

bool cModuleIJGDecompressor::Decompress(Camera& camera, const uint8_t* data, int32_t length,
                                        Frame& frame, int32_t width, int32_t height) {
  if (length < 0 || (data == nullptr && length > 0)) {
    return false;
  }

  const int64_t needed = static_cast<int64_t>(length) + kFramingSize;
  if (needed > mCapacity) {
    int32_t capacity = mCapacity;
    while (capacity < needed && capacity < kMaxBufferSize) {
      capacity += kBufferStep;
    }
    if (capacity != mCapacity) {
      mBuffer.reset();
      mBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
      mCapacity = capacity;
    }
  }
  uint8_t* block = mBuffer.get();
  std::memcpy(block, kHeader.bytes.data(), kHeaderSize);
  if (needed > mCapacity) {
    return false;
  }
  if (length > 0) {
    std::memcpy(block + kHeaderSize, data, static_cast<size_t>(length));
  }
  BuildHeader(block, camera.HardwareRevision(), frame.MJPEGQuality(), width, height);
  block[kHeaderSize + length] = 0xFF;
  block[kHeaderSize + length + 1] = 0xD9;

  // The picture is width x height bytes; the frame's image is made at least
  // that large, and the decoder never writes past what it holds.
  const int64_t pictureBytes =
      width > 0 && height > 0 ? static_cast<int64_t>(width) * static_cast<int64_t>(height) : 0;
  if (pictureBytes > frame.ImageSize() && pictureBytes <= std::numeric_limits<int32_t>::max()) {
    frame.AllocateImage(static_cast<int32_t>(pictureBytes), false);
  }

  sDecodeState state{};
  state.block = block;
  state.blockLength = static_cast<size_t>(needed);
  state.image = frame.Image();
  state.capacity = static_cast<size_t>(std::min<int64_t>(pictureBytes, frame.ImageSize()));
  DecodeBlock(state);
  return true;
}

}  // namespace CameraLibrary
