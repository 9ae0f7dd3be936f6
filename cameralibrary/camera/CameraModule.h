#pragma once

#include <cstdint>
#include <memory>

namespace CameraLibrary {

class Bitmap;
class Camera;
class Frame;

// Pixel formats of DecompressToBuffer. The numbers are this interface's own
// and stay fixed; decoders map them to their library's formats by name.
constexpr int32_t kPixelFormatRGB24 = 2;  // bytes R, G, B
constexpr int32_t kPixelFormatBGR24 = 3;  // bytes B, G, R
constexpr int32_t kPixelFormatGray8 = 8;  // one byte
constexpr int32_t kPixelFormatRGBA = 28;  // bytes R, G, B, A (any other value too)

// A plug-in a camera consults in attachment order: decompression of image
// payloads and hooks on the frame path. Every operation defaults to doing
// nothing (or answering false).
class cCameraModule {
 public:
  virtual ~cCameraModule();

  // After the camera has drawn its status text over a frame.
  virtual void DrawOverlay(Camera& camera, const Frame& frame, Bitmap& bitmap);
  // A frame was decoded, before it is offered for delivery.
  virtual void OnFrameBuilt(Camera& camera, Frame& frame);
  // True when the module takes the frame; the camera then does not queue it.
  virtual bool ConsumeFrame(Camera& camera, const std::shared_ptr<Frame>& frame);
  // Decompresses data into the frame's image; true when done.
  virtual bool Decompress(Camera& camera, const uint8_t* data, int32_t length, Frame& frame,
                          int32_t width, int32_t height);
  virtual bool DecompressToBuffer(Camera& camera, const uint8_t* data, int32_t length, Frame& frame,
                                  int32_t width, int32_t height, uint8_t* buffer,
                                  int32_t bufferLength, int32_t pixelFormat);
  virtual bool DecompressToRGBA(Camera& camera, const uint8_t* data, int32_t length, Frame& frame,
                                int32_t width, int32_t height, uint8_t* buffer,
                                int32_t bufferLength);
  virtual bool Reserved8();
  // A device notice or a text the camera composed.
  virtual void OnCameraNotice(Camera& camera, const uint8_t* notice, int32_t length);
  // Before each command the camera executes, and after some device events.
  virtual void OnCameraEvent(Camera& camera);
  virtual void OnAttach(Camera& camera);
  virtual void Reserved12();
  // The camera found no free frame for an incoming packet.
  virtual void OnFrameQueueOverflow(Camera& camera);
  // Raw traffic, offered only while the camera observes raw data.
  virtual void OnDataPacket(Camera& camera, const uint8_t* data, int32_t length);
  virtual void OnControlPacket(Camera& camera, const uint8_t* data, int32_t length);
  virtual void OnOutgoingPacket(Camera& camera, const uint8_t* data, int32_t length);
};

}  // namespace CameraLibrary
