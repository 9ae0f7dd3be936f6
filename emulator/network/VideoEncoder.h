#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace DeviceEmulator {

// How the colour cameras compress their video.
struct sVideoSettings {
  int Width = 0;
  int Height = 0;
  // x264's constant rate factor: lower is better (0 to 51).
  int ConstantRateFactor = 28;
  // Above 0: the bit rate the stream is held under, bits per second.
  int64_t MaximumBitRate = 0;
  bool operator==(const sVideoSettings&) const = default;
};

// An H.264 encoder (libx264 through FFmpeg) tuned for a live stream: no
// B-frames, no look-ahead, every frame out at once. Every frame is a key
// frame with the sequence and picture parameter sets before it, so that a
// decoder can join the stream at any frame and a viewer that decodes only
// the frames it shows still shows each one whole. Takes RGB pictures, gives
// one access unit (Annex B byte stream) per picture.
class cVideoEncoder {
 public:
  // Frames from one key frame to the next.
  static constexpr int kKeyFrameInterval = 1;

  cVideoEncoder();
  ~cVideoEncoder();
  cVideoEncoder(const cVideoEncoder&) = delete;
  cVideoEncoder& operator=(const cVideoEncoder&) = delete;

  // Whether FFmpeg offers the libx264 encoder.
  static bool Available();

  // Encodes rgb (settings.Width x settings.Height, 3 bytes a pixel, rows
  // packed) into unit; the encoder is made again when the settings change.
  // False when it cannot encode (no encoder, bad size).
  bool Encode(const sVideoSettings& settings, const uint8_t* rgb, std::vector<uint8_t>& unit);

 private:
  struct sDeleters {
    void operator()(AVCodecContext* context) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVPacket* packet) const;
    void operator()(SwsContext* scaler) const;
  };
  bool Open(const sVideoSettings& settings);

  sVideoSettings mSettings;
  bool mOpen = false;
  int64_t mNextPts = 0;
  std::unique_ptr<AVCodecContext, sDeleters> mContext;
  std::unique_ptr<AVFrame, sDeleters> mPicture;
  std::unique_ptr<AVPacket, sDeleters> mPacket;
  std::unique_ptr<SwsContext, sDeleters> mScaler;
};

}  // namespace DeviceEmulator
