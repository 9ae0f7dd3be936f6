#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cameralibrary/camera/CameraModule.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace CameraLibrary {

// Decodes the H.264 stream of video cameras with FFmpeg: one access unit in,
// its picture out, converted and scaled into the caller's buffer.
class cModuleVideoDecompressorLibav : public cCameraModule {
 public:
  cModuleVideoDecompressorLibav();
  ~cModuleVideoDecompressorLibav() override;
  cModuleVideoDecompressorLibav(const cModuleVideoDecompressorLibav&) = delete;
  cModuleVideoDecompressorLibav& operator=(const cModuleVideoDecompressorLibav&) = delete;

  // Decodes into the frame's image in the format its size suggests: one,
  // three or four bytes per width x height pixel.
  bool Decompress(Camera& camera, const uint8_t* data, int32_t length, Frame& frame, int32_t width,
                  int32_t height) override;
  // Decodes one access unit and, when it completes a picture, scales that
  // picture into buffer: height rows of bufferLength / height bytes, as wide
  // as that row holds pixels of pixelFormat. False when nothing could be
  // decoded (decoder unavailable, no data, no destination); true otherwise,
  // the buffer left alone when no picture came out.
  bool DecompressToBuffer(Camera& camera, const uint8_t* data, int32_t length, Frame& frame,
                          int32_t width, int32_t height, uint8_t* buffer, int32_t bufferLength,
                          int32_t pixelFormat) override;
  bool DecompressToRGBA(Camera& camera, const uint8_t* data, int32_t length, Frame& frame,
                        int32_t width, int32_t height, uint8_t* buffer,
                        int32_t bufferLength) override;

 private:
  struct sCodecContextDeleter {
    void operator()(AVCodecContext* context) const;
  };
  struct sFrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  struct sPacketDeleter {
    void operator()(AVPacket* packet) const;
  };
  struct sScalerDeleter {
    void operator()(SwsContext* scaler) const;
  };

  bool Initialise();

  bool mInitialised = false;
  std::unique_ptr<SwsContext, sScalerDeleter> mScaler;
  std::unique_ptr<AVFrame, sFrameDeleter> mPicture;
  std::unique_ptr<AVFrame, sFrameDeleter> mDestination;
  std::unique_ptr<AVCodecContext, sCodecContextDeleter> mDecoder;
  std::unique_ptr<AVPacket, sPacketDeleter> mPacket;
  // The current access unit followed by the zero padding FFmpeg reads past
  // its input.
  std::vector<uint8_t> mInput;
};

}  // namespace CameraLibrary
