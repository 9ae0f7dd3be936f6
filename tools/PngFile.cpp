/*
 * Writes an 8-bit grayscale or RGB pixel buffer to a PNG file through libpng's simplified
 * png_image interface, after checking that the sizes, channels and stride fit together.
 */
#include "PngFile.h"

#include <png.h>

namespace Tools {

bool WritePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels,
              int stride, std::string& error) {
  // A row must hold at least width times channels bytes; for example, 640 RGB pixels need a stride
  // of 1920 or more.
  if (width <= 0 || height <= 0 || pixels == nullptr || (channels != 1 && channels != 3) ||
      stride < width * channels) {
    error = "no picture to write to " + path;
    return false;
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // With 8-bit samples, the stride in bytes equals libpng's row stride in components.
  if (png_image_write_to_file(&image, path.c_str(), 0, pixels, stride, nullptr) == 0) {
    error = "cannot write " + path + ": " + image.message;
    // image.message is copied into error before png_image_free releases the image.
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace Tools
