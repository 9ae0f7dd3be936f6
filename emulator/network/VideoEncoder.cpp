/*
 * Encodes packed RGB pictures into H.264 access units with libx264 through FFmpeg. Encode calls
 * Open whenever no encoder is open or the settings differ from the ones last opened; Open drops
 * the old codec context, picture and scaler, rebuilds them, and sets mOpen only after every step
 * has succeeded. Each Encode then converts the RGB picture to YUV 4:2:0 with the scaler, stamps it
 * with the next presentation time, sends it to the codec and gathers every packet that comes back
 * into one unit.
 */
#include "VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace DeviceEmulator {

namespace {

// Available and Open look the encoder up by this same name, so Available answers whether Open can
// find it.
constexpr char kEncoderName[] = "libx264";
// The encoder's clock: one tick a frame.
constexpr int kTimeBase = 30;

}  // namespace

// FFmpeg's free functions take the pointer's address and null it; here that only nulls the
// parameter copy, which is enough because unique_ptr drops its own pointer.
void cVideoEncoder::sDeleters::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}
void cVideoEncoder::sDeleters::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}
void cVideoEncoder::sDeleters::operator()(AVPacket* packet) const {
  av_packet_free(&packet);
}
void cVideoEncoder::sDeleters::operator()(SwsContext* scaler) const {
  sws_freeContext(scaler);
}

cVideoEncoder::cVideoEncoder() = default;
cVideoEncoder::~cVideoEncoder() = default;

bool cVideoEncoder::Available() {
  return avcodec_find_encoder_by_name(kEncoderName) != nullptr;
}

bool cVideoEncoder::Open(const sVideoSettings& settings) {
  // Everything is dropped first, so any early return below leaves mOpen false and the next Encode
  // tries to open again.
  mOpen = false;
  mContext.reset();
  mPicture.reset();
  mScaler.reset();
  // 4:2:0 sampling needs even sides.
  if (settings.Width < 2 || settings.Height < 2 || settings.Width % 2 != 0 ||
      settings.Height % 2 != 0) {
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(kEncoderName);
  if (codec == nullptr) {
    return false;
  }
  // The encoder's statistics would fill the event stream's neighbour.
  av_log_set_level(AV_LOG_ERROR);
  mContext.reset(avcodec_alloc_context3(codec));
  if (!mContext) {
    return false;
  }
  AVCodecContext* context = mContext.get();
  context->width = settings.Width;
  context->height = settings.Height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, kTimeBase};
  context->framerate = AVRational{kTimeBase, 1};
  // With kKeyFrameInterval at 1 every frame is a key frame; no B-frames keeps output order equal
  // to input order.
  context->gop_size = kKeyFrameInterval;
  context->max_b_frames = 0;
  context->thread_count = 1;
  // No global header: the parameter sets travel in the stream, before every
  // key frame.
  if (settings.MaximumBitRate > 0) {
    context->rc_max_rate = settings.MaximumBitRate;
    // rc_buffer_size is in bits, so half the maximum rate is half a second of stream, e.g.
    // 4,000,000 bits per second gives a 2,000,000-bit buffer.
    context->rc_buffer_size = static_cast<int>(settings.MaximumBitRate / 2);
  }
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  av_opt_set(context->priv_data, "crf", std::to_string(settings.ConstantRateFactor).c_str(), 0);
  // repeat-headers puts the parameter sets before each key frame; scenecut=0 stops the encoder
  // from placing key frames on its own.
  av_opt_set(context->priv_data, "x264-params", "repeat-headers=1:scenecut=0", 0);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    mContext.reset();
    return false;
  }
  mPicture.reset(av_frame_alloc());
  mPacket.reset(av_packet_alloc());
  if (!mPicture || !mPacket) {
    return false;
  }
  mPicture->format = AV_PIX_FMT_YUV420P;
  mPicture->width = settings.Width;
  mPicture->height = settings.Height;
  if (av_frame_get_buffer(mPicture.get(), 0) < 0) {
    return false;
  }
  mScaler.reset(sws_getContext(settings.Width, settings.Height, AV_PIX_FMT_RGB24, settings.Width,
                               settings.Height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                               nullptr));
  if (!mScaler) {
    return false;
  }
  mSettings = settings;
  // A new encoder starts its presentation times again from 0.
  mNextPts = 0;
  mOpen = true;
  return true;
}

bool cVideoEncoder::Encode(const sVideoSettings& settings, const uint8_t* rgb,
                           std::vector<uint8_t>& unit) {
  unit.clear();
  if (rgb == nullptr) {
    return false;
  }
  // The defaulted operator== compares all four fields, so changing only the rate factor also
  // rebuilds the encoder.
  if ((!mOpen || !(settings == mSettings)) && !Open(settings)) {
    return false;
  }
  // The codec may still hold references to the last picture's buffers; this gives the frame
  // buffers of its own before the scaler overwrites them.
  if (av_frame_make_writable(mPicture.get()) < 0) {
    return false;
  }
  const uint8_t* source[1] = {rgb};
  // Rows are packed, e.g. 640 pixels wide gives 1920 bytes a row.
  const int stride[1] = {3 * settings.Width};
  sws_scale(mScaler.get(), source, stride, 0, settings.Height, mPicture->data, mPicture->linesize);
  mPicture->pts = mNextPts++;
  if (avcodec_send_frame(mContext.get(), mPicture.get()) < 0) {
    return false;
  }
  // Without delay every picture comes out at once, as one packet.
  while (avcodec_receive_packet(mContext.get(), mPacket.get()) == 0) {
    unit.insert(unit.end(), mPacket->data, mPacket->data + mPacket->size);
    av_packet_unref(mPacket.get());
  }
  // False also when the codec returned no packet for this picture.
  return !unit.empty();
}

}  // namespace DeviceEmulator
