/*
 * Wraps an FFmpeg H.264 decoder that is opened on first use, fed one access unit per call and
 * asked for at most one picture back. A completed picture is converted by a cached swscale context
 * into the caller's buffer, whose width comes from the buffer length, the height and the target
 * format rather than from the stream. Decompress picks that format from the frame's bytes per
 * pixel, while DecompressToRGBA always uses RGBA. A decode error flushes the decoder so that the
 * next access unit starts from empty state.
 */
#include "cameralibrary/services/modules/ModuleVideoDecompressorLibav.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "cameralibrary/frames/Frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace CameraLibrary {

namespace {

// FFmpeg's formats for our pixel-format numbers, looked up by name so that
// nothing depends on the numbering of the FFmpeg build.
struct sDestinationFormats {
  // av_get_pix_fmt answers AV_PIX_FMT_NONE for a name the build does not know, and
  // DecompressToBuffer refuses that case.
  AVPixelFormat gray = av_get_pix_fmt("gray");
  AVPixelFormat rgb24 = av_get_pix_fmt("rgb24");
  AVPixelFormat bgr24 = av_get_pix_fmt("bgr24");
  AVPixelFormat rgba = av_get_pix_fmt("rgba");
};

const sDestinationFormats& DestinationFormats() {
  static const sDestinationFormats formats;
  return formats;
}

// Any number other than RGB24, BGR24 and Gray8 maps to rgba, which matches BytesPerPixel's default
// of 4.
AVPixelFormat DestinationFormat(int32_t pixelFormat) {
  const sDestinationFormats& formats = DestinationFormats();
  switch (pixelFormat) {
    case kPixelFormatRGB24:
      return formats.rgb24;
    case kPixelFormatBGR24:
      return formats.bgr24;
    case kPixelFormatGray8:
      return formats.gray;
    default:
      return formats.rgba;
  }
}

int32_t BytesPerPixel(int32_t pixelFormat) {
  switch (pixelFormat) {
    case kPixelFormatRGB24:
    case kPixelFormatBGR24:
      return 3;
    case kPixelFormatGray8:
      return 1;
    default:
      return 4;
  }
}

void ClearBuffer(uint8_t* buffer, int32_t bufferLength) {
  if (buffer != nullptr && bufferLength > 0) {
    std::memset(buffer, 0, static_cast<size_t>(bufferLength));
  }
}

}  // namespace

void cModuleVideoDecompressorLibav::sCodecContextDeleter::operator()(
    AVCodecContext* context) const {
  avcodec_free_context(&context);
}
void cModuleVideoDecompressorLibav::sFrameDeleter::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}
void cModuleVideoDecompressorLibav::sPacketDeleter::operator()(AVPacket* packet) const {
  av_packet_free(&packet);
}
void cModuleVideoDecompressorLibav::sScalerDeleter::operator()(SwsContext* scaler) const {
  sws_freeContext(scaler);
}

cModuleVideoDecompressorLibav::cModuleVideoDecompressorLibav() = default;
cModuleVideoDecompressorLibav::~cModuleVideoDecompressorLibav() = default;

// Decoder, picture and packet are built in locals and moved into members only when all of them
// succeed, so a failure leaves the module uninitialised and the next call tries again.
bool cModuleVideoDecompressorLibav::Initialise() {
  // Opening decoders is serialised across every module of the process.
  static std::mutex openLock;
  const std::lock_guard<std::mutex> guard(openLock);
  if (mInitialised) {
    return true;
  }

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    return false;
  }
  std::unique_ptr<AVCodecContext, sCodecContextDeleter> decoder(avcodec_alloc_context3(codec));
  if (!decoder) {
    return false;
  }
  decoder->ticks_per_frame = 1;
  // One thread and low delay: every access unit sent gives its picture back
  // before the next call, instead of after a frame-threading delay.
  decoder->thread_count = 1;
  decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return false;
  }
  std::unique_ptr<AVFrame, sFrameDeleter> picture(av_frame_alloc());
  std::unique_ptr<AVPacket, sPacketDeleter> packet(av_packet_alloc());
  if (!picture || !packet) {
    return false;
  }

  mDecoder = std::move(decoder);
  mPicture = std::move(picture);
  mPacket = std::move(packet);
  mInitialised = true;
  return true;
}

bool cModuleVideoDecompressorLibav::Decompress(Camera& camera, const uint8_t* data, int32_t length,
                                               Frame& frame, int32_t width, int32_t height) {
  const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
  // The image size is divided by the pixel count in integer division. At 640 x 480, 921600 bytes
  // gives 3 (RGB24), 307200 gives 1 (gray) and 1228800 gives 4 (RGBA); a quotient of 2 also goes
  // to RGB24. Fewer than two pixels, including zero or negative sizes, counts as 1.
  const int64_t bytesPerPixel = pixels >= 2 ? frame.ImageSize() / pixels : 1;
  int32_t format = kPixelFormatRGBA;
  if (bytesPerPixel <= 1) {
    format = kPixelFormatGray8;
  } else if (bytesPerPixel <= 3) {
    format = kPixelFormatRGB24;
  }
  return DecompressToBuffer(camera, data, length, frame, width, height, frame.Image(),
                            frame.ImageSize(), format);
}

bool cModuleVideoDecompressorLibav::DecompressToRGBA(Camera& camera, const uint8_t* data,
                                                     int32_t length, Frame& frame, int32_t width,
                                                     int32_t height, uint8_t* buffer,
                                                     int32_t bufferLength) {
  return DecompressToBuffer(camera, data, length, frame, width, height, buffer, bufferLength,
                            kPixelFormatRGBA);
}

// Camera, frame and width are not used: the output width is taken from bufferLength instead.
bool cModuleVideoDecompressorLibav::DecompressToBuffer(Camera& /*camera*/, const uint8_t* data,
                                                       int32_t length, Frame& /*frame*/,
                                                       int32_t /*width*/, int32_t height,
                                                       uint8_t* buffer, int32_t bufferLength,
                                                       int32_t pixelFormat) {
  // Each failure before decoding zeroes the buffer, so the caller gets a blank picture rather than
  // the previous one.
  if (!mInitialised && !Initialise()) {
    ClearBuffer(buffer, bufferLength);
    return false;
  }
  if (data == nullptr || length <= 0) {
    ClearBuffer(buffer, bufferLength);
    return false;
  }

  // The decoder may read a little past the end of its input, so the access
  // unit goes into our own buffer with zeroed padding after it.
  const size_t size = static_cast<size_t>(length);
  mInput.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(mInput.data(), data, size);
  std::memset(mInput.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  mPacket->data = mInput.data();
  mPacket->size = length;
  // A send error other than EAGAIN flushes the decoder and drops its buffered state; the receive
  // below still runs.
  const int sent = avcodec_send_packet(mDecoder.get(), mPacket.get());
  if (sent < 0 && sent != AVERROR(EAGAIN)) {
    avcodec_flush_buffers(mDecoder.get());
  }

  const int received = avcodec_receive_frame(mDecoder.get(), mPicture.get());
  if (received == AVERROR(EAGAIN)) {
    // No picture completed yet; the decoder keeps what it has.
    return true;
  }
  // Any other receive error, end of stream included, flushes the decoder and still answers true
  // with the buffer untouched.
  if (received < 0) {
    avcodec_flush_buffers(mDecoder.get());
    return true;
  }

  // The picture goes back to the decoder's pool however this call ends.
  struct sUnref {
    AVFrame* picture;
    ~sUnref() { av_frame_unref(picture); }
  } const release{mPicture.get()};

  const int32_t bytesPerPixel = BytesPerPixel(pixelFormat);
  // These checks come after a picture was received, so the picture is still released; height > 0
  // also guards the division below.
  if (buffer == nullptr || bufferLength <= 0 || height <= 0) {
    return false;
  }
  // RGBA into 1228800 bytes at height 480 gives 1228800 / 480 / 4 = 640; bytes that cannot hold a
  // whole pixel are dropped.
  const int32_t destinationWidth = bufferLength / height / bytesPerPixel;
  if (destinationWidth <= 0) {
    return false;
  }
  const AVPixelFormat destinationFormat = DestinationFormat(pixelFormat);
  if (destinationFormat == AV_PIX_FMT_NONE) {
    return false;
  }

  // release() hands ownership to sws_getCachedContext. It returns the same context when all
  // parameters match; otherwise it frees that context and returns a new one, or null on failure.
  mScaler.reset(sws_getCachedContext(mScaler.release(), mPicture->width, mPicture->height,
                                     static_cast<AVPixelFormat>(mPicture->format), destinationWidth,
                                     height, destinationFormat, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr));
  if (!mScaler) {
    return false;
  }

  // Allocated once and reused; it only points into the caller's buffer and never owns image
  // memory.
  if (!mDestination) {
    mDestination.reset(av_frame_alloc());
    if (!mDestination) {
      return false;
    }
  }
  mDestination->width = destinationWidth;
  mDestination->height = height;
  mDestination->format = destinationFormat;
  if (av_image_fill_arrays(mDestination->data, mDestination->linesize, buffer, destinationFormat,
                           destinationWidth, height, 1) < 0) {
    return false;
  }

  // A picture with no plane data leaves the buffer as it was.
  if (mPicture->data[0] == nullptr) {
    return true;
  }
  sws_scale(mScaler.get(), mPicture->data, mPicture->linesize, 0, mPicture->height,
            mDestination->data, mDestination->linesize);
  return true;
}

}  // namespace CameraLibrary
