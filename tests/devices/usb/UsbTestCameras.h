#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/frames/Frame.h"
#include "support/FakeClock.h"
#include "support/TestCamera.h"
#include "usb/UsbPacketBuilder.h"

namespace CameraLibrary::Testing {

namespace Usb = Emulator::Usb;

// A camera started without a device dialogue, with the settings the frame
// path reads set directly: the library's USB camera with a packet format
// (the base devices' footer-checked layout unless told otherwise).
class cUsbTestCamera : public cTestCamera {
 public:
  explicit cUsbTestCamera(const cClock* clock = nullptr,
                          eUsbFrameFormat format = eUsbFrameFormat::FooterChecked)
      : cTestCamera(clock, format) {
    SetSensor(640, 480);
    SetStarted(true);
  }

  // Imager size, and the full sensor as requested and current window (a
  // single pixel for an unknown imager of size 0).
  void SetSensor(int width, int height) {
    SetImagerSize(width, height);
    Window window;
    window.Set(0, 0, static_cast<uint16_t>(std::max(width - 1, 0)),
               static_cast<uint16_t>(std::max(height - 1, 0)));
    SetRequestedWindow(window);
    SetCurrentWindow(window);
  }
  void SetStartedFlag(bool started) { SetStarted(started); }
  void SetKeepRawPackets(bool keep) { mKeepRawPackets = keep; }
  void SetFrameRateValue(int rate) { mFrameRate = rate; }
  void SetThresholdValue(int threshold) { mThreshold = threshold; }
  void SetGrayscaleDecimationValue(int decimation) { mGrayscaleDecimation = decimation; }

  // A packet as the data pipe hands it over.
  void Receive(const Usb::Bytes& packet) {
    ProcessFramePacket(packet.data(), static_cast<int32_t>(packet.size()), 11, 22);
  }
};

// A USB test camera of one packet format, as its device family wires it.
template <eUsbFrameFormat Format>
class cFormatCamera : public cUsbTestCamera {
 public:
  static constexpr eUsbFrameFormat kFormat = Format;
  explicit cFormatCamera(const cClock* clock = nullptr) : cUsbTestCamera(clock, Format) {}
};

// Layout 2 as the revision 7 family wires it (with MJPEG as from revision 12).
using cLongHeaderCamera = cFormatCamera<eUsbFrameFormat::LongHeader>;

// Layout 2 as the revision 21 family wires it.
class cLongHeader21Camera : public cFormatCamera<eUsbFrameFormat::LongHeader21> {
 public:
  explicit cLongHeader21Camera(const cClock* clock = nullptr) : cFormatCamera(clock) {
    SetSensor(1280, 1024);
  }
};

// Layout 3 as the revision 9 family wires it.
using cCompactCamera = cFormatCamera<eUsbFrameFormat::Compact>;

// The chunk stream of the oldest camera.
class cChunkStreamCamera : public cFormatCamera<eUsbFrameFormat::ChunkStream> {
 public:
  explicit cChunkStreamCamera(const cClock* clock = nullptr) : cFormatCamera(clock) {
    SetSensor(353, 288);
  }
};

// The frames a camera has queued, oldest first.
inline std::vector<std::shared_ptr<Frame>> QueuedFrames(Camera& camera) {
  std::vector<std::shared_ptr<Frame>> frames;
  while (std::shared_ptr<Frame> frame = camera.GetNextFrame()) {
    frames.push_back(std::move(frame));
  }
  return frames;
}

// A camera of the given class whose clock has left the health monitor's
// quiet period, so that every report counts.
template <typename CameraType>
struct sUsbRig {
  cFakeClock clock{100};
  CameraType camera{&clock};
  sUsbRig() { clock.Advance(10); }
  int Reports(int code) { return camera.Health().Condition(code).Count; }
  std::string Text(int code) { return camera.Health().Condition(code).Text; }
  // The one frame a packet gave.
  std::shared_ptr<Frame> Decode(const Usb::Bytes& packet) {
    camera.Receive(packet);
    auto frames = QueuedFrames(camera);
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? nullptr : frames.back();
  }
};

}  // namespace CameraLibrary::Testing
