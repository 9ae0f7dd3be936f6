/*
 * Minimal PNG support for test images, built on zlib. WritePng stores an sRgbImage as 8-bit RGB
 * with one compressed data chunk and no row filtering. ReadPng accepts only 8-bit RGB,
 * non-interlaced files; it joins all image data chunks, inflates them and undoes the five standard
 * row filters. FromBitmap takes bytes 2, 1 and 0 of each four-byte Bitmap pixel as red, green and
 * blue, producing the packed three-byte rows that both functions use.
 */
#include "support/Png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cameralibrary/imaging/Bitmap.h"

namespace CameraLibrary::Testing {

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t kSignatureBytes = 8;

// Chunk lengths, CRCs and the IHDR sizes are big-endian, most significant byte first.
void AppendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

uint32_t ReadBigEndian(const std::string& in, size_t at) {
  // Each char goes through uint8_t first so that bytes above 0x7F do not sign-extend into the high
  // bits.
  return (static_cast<uint32_t>(static_cast<uint8_t>(in[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(in[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(in[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(in[at + 3]));
}

void AppendChunk(std::string& out, const char* type, const std::string& data) {
  // The length counts only the data, while the CRC covers the type and the data.
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  AppendBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size()))));
}

// Picks whichever of left, above and upper-left is closest to left + above - upper-left, with ties
// going to left and then to above.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) {
    return static_cast<uint8_t>(a);
  }
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

sRgbImage FromBitmap(const Bitmap& bitmap) {
  sRgbImage image;
  image.Width = bitmap.Width();
  image.Height = bitmap.Height();
  // Three bytes per pixel with no padding, unlike the bitmap rows, which are read through Stride.
  image.Rgb.resize(static_cast<size_t>(image.Width) * image.Height * 3);
  for (int y = 0; y < image.Height; ++y) {
    const uint8_t* row = bitmap.Data() + static_cast<size_t>(y) * bitmap.Stride();
    uint8_t* out = image.Rgb.data() + static_cast<size_t>(y) * image.Width * 3;
    for (int x = 0; x < image.Width; ++x) {
      out[3 * x] = row[4 * x + 2];
      out[3 * x + 1] = row[4 * x + 1];
      out[3 * x + 2] = row[4 * x];
    }
  }
  return image;
}

bool WritePng(const sRgbImage& image, const std::string& path) {
  std::string raw;
  const size_t rowBytes = static_cast<size_t>(image.Width) * 3;
  for (int y = 0; y < image.Height; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(image.Rgb.data()) + y * rowBytes, rowBytes);
  }
  // compressBound gives room for the worst case; compress2 then sets packedSize to the real
  // length, which the resize below uses.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);

  std::string header;
  AppendBigEndian(header, static_cast<uint32_t>(image.Width));
  AppendBigEndian(header, static_cast<uint32_t>(image.Height));
  // Bit depth 8 and color type 2, then the compression, filter and interlace methods, all 0.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png(kSignature, kSignatureBytes);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", "");
  std::ofstream file(path, std::ios::binary);
  file.write(png.data(), static_cast<std::streamsize>(png.size()));
  // The stream state after the write tells whether both the open and the write succeeded.
  return static_cast<bool>(file);
}

bool ReadPng(const std::string& path, sRgbImage& image) {
  std::ifstream file(path, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // An unopenable file gives an empty string and fails here.
  if (png.size() < kSignatureBytes || png.compare(0, kSignatureBytes, kSignature) != 0) {
    return false;
  }
  std::string packed;
  size_t at = kSignatureBytes;
  // Every chunk takes 12 bytes beyond its data: length, type and CRC.
  while (at + 12 <= png.size()) {
    const uint32_t length = ReadBigEndian(png, at);
    if (at + 12 + length > png.size()) {
      return false;
    }
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    if (type == "IHDR") {
      // data[8] is the bit depth, data[9] the color type and data[12] the interlace method.
      if (length < 13 || data[8] != 8 || data[9] != 2 || data[12] != 0) {
        return false;  // only 8-bit RGB without interlace
      }
      image.Width = static_cast<int>(ReadBigEndian(data, 0));
      image.Height = static_cast<int>(ReadBigEndian(data, 4));
    } else if (type == "IDAT") {
      packed += data;
    }
    // Moves past the data and the four CRC bytes to the next chunk's length.
    at += 12 + length;
  }
  const size_t rowBytes = static_cast<size_t>(image.Width) * 3;
  // Each row is preceded by one filter byte, hence rowBytes + 1.
  std::string raw((rowBytes + 1) * image.Height, '\0');
  uLongf rawSize = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                 reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      rawSize != raw.size()) {
    return false;
  }
  image.Rgb.assign(rowBytes * image.Height, 0);
  for (int y = 0; y < image.Height; ++y) {
    const uint8_t filter = static_cast<uint8_t>(raw[y * (rowBytes + 1)]);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(raw.data()) + y * (rowBytes + 1) + 1;
    uint8_t* out = image.Rgb.data() + y * rowBytes;
    // Rows are rebuilt in order into the output, so the row above is already unfiltered when it is
    // used.
    const uint8_t* above = y > 0 ? out - rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; ++i) {
      // a, b and c are the same channel one pixel to the left, above and above-left, or 0 beyond
      // the image edge.
      const int a = i >= 3 ? out[i - 3] : 0;
      const int b = above != nullptr ? above[i] : 0;
      const int c = (above != nullptr && i >= 3) ? above[i - 3] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          // The average rounds down: a = 3 and b = 4 predict 3.
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = Paeth(a, b, c);
          break;
        default:
          return false;
      }
      // The sum wraps modulo 256 through the cast: an input of 200 with a prediction of 100 gives
      // 44.
      out[i] = static_cast<uint8_t>(in[i] + predicted);
    }
  }
  return true;
}

}  // namespace CameraLibrary::Testing
