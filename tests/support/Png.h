#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CameraLibrary {
class Bitmap;
}

namespace CameraLibrary::Testing {

// An 8-bit RGB picture, row-major.
struct sRgbImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;
  bool operator==(const sRgbImage&) const = default;
};

// The colours a 32-bit bitmap holds (bytes B, G, R, A per pixel).
sRgbImage FromBitmap(const Bitmap& bitmap);

// Writes a PNG file (8-bit RGB, no interlace).
bool WritePng(const sRgbImage& image, const std::string& path);
// Reads a PNG file written by WritePng (8-bit RGB, filters of any kind);
// false for anything else.
bool ReadPng(const std::string& path, sRgbImage& image);

}  // namespace CameraLibrary::Testing
