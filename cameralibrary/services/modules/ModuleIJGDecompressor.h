#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "cameralibrary/camera/CameraModule.h"

namespace CameraLibrary {

// Decodes the MJPEG payloads of grayscale cameras. A device sends only the
// entropy-coded scan of a baseline JPEG picture; the module puts a fixed
// header before it (quantization table chosen from the camera's hardware
// revision and the frame's quality setting, the picture size from the
// caller), an end marker after it, and decodes the block with libjpeg.
class cModuleIJGDecompressor : public cCameraModule {
 public:
  // Bytes of the header put before every payload, and of the whole block
  // around a payload (header plus end marker).
  static constexpr int32_t kHeaderSize = 328;
  static constexpr int32_t kFramingSize = kHeaderSize + 2;
  // The working buffer starts at this size and grows in steps of it ...
  static constexpr int32_t kBufferStep = 65536;
  // ... up to this size; longer payloads are refused.
  static constexpr int32_t kMaxBufferSize = 0x200000;

  cModuleIJGDecompressor();
  ~cModuleIJGDecompressor() override;
  cModuleIJGDecompressor(const cModuleIJGDecompressor&) = delete;
  cModuleIJGDecompressor& operator=(const cModuleIJGDecompressor&) = delete;

  // Decodes a width x height scan into the frame's image (grown to
  // width x height bytes when smaller). False only when the payload was not
  // decoded at all (too long, or missing); a decode that stops on damaged
  // data keeps the rows it finished and still answers true.
  bool Decompress(Camera& camera, const uint8_t* data, int32_t length, Frame& frame, int32_t width,
                  int32_t height) override;

  // The header as kept: SOI, JFIF, the default quantization table, a
  // 640 x 480 one-component SOF0, the standard luminance Huffman tables and
  // the SOS of the single scan.
  static std::span<const uint8_t, kHeaderSize> MJPEGHeaderTemplate();

  // Writes the header for a picture into out: the template with the table
  // chosen by hardware revision and quality, and the picture's size.
  static void BuildHeader(uint8_t* out, int hardwareRevision, int quality, int width, int height);

  // Current size of the working buffer.
  int32_t BufferCapacity() const { return mCapacity; }

 private:
  std::unique_ptr<uint8_t[]> mBuffer;
  int32_t mCapacity = kBufferStep;
};

}  // namespace CameraLibrary
