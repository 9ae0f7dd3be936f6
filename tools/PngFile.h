#pragma once

#include <cstdint>
#include <string>

namespace Tools {

// Writes an 8-bit grayscale (channels 1) or RGB (channels 3) picture of
// width x height pixels, rows stride bytes apart, as a PNG file through
// libpng. False with error set when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels,
              int stride, std::string& error);

}  // namespace Tools
