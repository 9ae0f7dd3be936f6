#pragma once

#include <cstdint>

namespace CameraLibrary {

class Frame;
class cBlockingMask;

// What a frame asks of the camera that fills it: the identity and
// capabilities a new frame copies, the size and time stamp a decoder's
// frame takes, on-demand decompression, the mask that drops objects and
// the delivery rule. Cameras implement it; a frame keeps no reference to
// its camera, since frames may outlive the camera that made them.
class cFrameSource {
 public:
  // Identity and capabilities of the camera, copied into each new frame.
  struct sFrameOrigin {
    uint32_t Serial = 0;
    uint32_t ModelByte = 0;
    // 0 when the camera has no camera ID.
    uint32_t CameraID = 0;
    bool IsCamera = false;
    bool IsSyncDevice = false;
    bool IsMultiImager = false;
    bool IsColorCamera = false;
    bool IsBaseUnit = false;
    bool IsFilterSwitchAvailable = false;
    bool IsSynchronizedMode = false;
    bool SupportsHardwareTimeInfo = false;
  };

  virtual sFrameOrigin FrameOrigin() const = 0;
  // Size of the frames the camera sends in its current video mode.
  virtual void FrameImageSize(int& width, int& height) const = 0;
  // Seconds on the clock that stamps frames.
  virtual double FrameClockNow() const = 0;
  // Whether MJPEG payloads are kept and decoded only when the image is
  // asked for, and that decoding.
  virtual bool DecompressesOnDemand() const = 0;
  virtual void DecompressMJPEG(Frame& frame) = 0;
  // The mask whose blocked pixels drop objects; none when the camera has no
  // mask or does not filter.
  virtual const cBlockingMask* ObjectFilterMask() const = 0;
  // Whether the camera hands the frame to the application.
  virtual bool ShouldDeliverFrame(const Frame& frame) const = 0;
  // The weight of an image value in software object building.
  virtual int PixelWeight(int value) const = 0;

 protected:
  ~cFrameSource() = default;
};

}  // namespace CameraLibrary
