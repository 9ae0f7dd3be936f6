#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Frame.h"
#include "devices/usb/UsbFrameReception.h"
#include "devices/usb/UsbPayloadDecoder.h"
#include "devices/usb/UsbPrecisionDecoder.h"
#include "services/modules/ModuleIJGDecompressor.h"
#include "support/FakeClock.h"
#include "support/TestCamera.h"
#include "usb/UsbPacketBuilder.h"

namespace CameraLibrary::Testing {

namespace Usb = Emulator::Usb;

// A camera started without a device dialogue, with the settings the frame
// path reads set directly. As constructed it is the Camera default: the
// footer-checked layout and its decoders.
class cUsbTestCamera : public cTestCamera {
 public:
  explicit cUsbTestCamera(const cClock* clock = nullptr) : cTestCamera(clock) {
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

// The decoders that layout 2 cameras share, for the layout's format.
template <eUsbFrameFormat Format>
class cLongHeaderFamilyCamera : public cUsbTestCamera {
 public:
  static constexpr eUsbFrameFormat kFormat = Format;
  using cUsbTestCamera::cUsbTestCamera;

  bool CheckPacketCRC(const uint8_t* packet, int32_t length) override {
    return cUsbFrameReception::CheckPacket(*this, kFormat, packet, length);
  }
  bool CheckGrayscalePacketSize(const uint8_t* packet, int32_t length) override {
    return cUsbPayloadDecoder::CheckGrayscalePacketSize(*this, packet, length, kFormat);
  }
  void SetCameraID(int id) override { cUsbFrameReception::ReportCameraID(*this, id); }
  void DecodeSegmentPacket(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeSegmentPacket(*this, frame, packet, length, kFormat);
  }
  void ParseSegments(Frame& frame, const uint8_t* payload, int32_t length) override {
    cUsbPayloadDecoder::ParseSegments(*this, frame, payload, length, kFormat);
  }
  void DecodeGrayscalePacket(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeGrayscalePacket(*this, frame, packet, length, kFormat);
  }
  void CopyGrayscaleImage(Frame& frame, const uint8_t* payload, int32_t length) override {
    cUsbPayloadDecoder::CopyGrayscaleImage(*this, frame, payload, length, kFormat);
  }
  void DecodeObjectPacket(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeObjectPacket(*this, frame, packet, length, kFormat);
  }
  void ParseObjects(Frame& frame, const uint8_t* payload, int32_t length) override {
    cUsbPayloadDecoder::ParseObjects(*this, frame, payload, length, kFormat);
  }
  void DecodePrecisionPacket(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPrecisionDecoder::DecodePrecisionPacket(*this, frame, packet, length, kFormat);
  }
  void DecodeMJPEGPacket(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeMJPEGPacket(*this, frame, packet, length, kFormat, mMJPEG);
  }
  void DecompressMJPEG(Frame& frame) override {
    cUsbPayloadDecoder::DecompressMJPEG(*this, frame, mMJPEG);
  }
  int PixelWeight(int value) const override { return cUsbPrecisionDecoder::PixelWeight(value); }

 private:
  cModuleIJGDecompressor mMJPEG;
};

// Layout 2 as the revision 7 family wires it (with MJPEG as from revision 12).
class cLongHeaderCamera : public cLongHeaderFamilyCamera<eUsbFrameFormat::LongHeader> {
 public:
  using cLongHeaderFamilyCamera::cLongHeaderFamilyCamera;

  int FrameIDOffset() const override {
    return cUsbFrameReception::LongHeaderFrameIDOffset(FrameRate());
  }
};

// Layout 2 as the revision 21 family wires it.
class cLongHeader21Camera : public cLongHeaderFamilyCamera<eUsbFrameFormat::LongHeader21> {
 public:
  explicit cLongHeader21Camera(const cClock* clock = nullptr) : cLongHeaderFamilyCamera(clock) {
    SetSensor(1280, 1024);
  }

  void ProcessFramePacket(const uint8_t* packet, int32_t length, uint64_t ticks,
                          uint64_t ticks2) override {
    cUsbFrameReception::ProcessFramePacket(*this, kFormat, packet, length, ticks, ticks2);
  }
  void DecodeMode3Packet(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeMode3Packet(*this, frame, packet, length, kFormat);
  }
};

// Layout 3 as the revision 9 family wires it.
class cCompactCamera : public cUsbTestCamera {
 public:
  static constexpr eUsbFrameFormat kFormat = eUsbFrameFormat::Compact;
  using cUsbTestCamera::cUsbTestCamera;

  void ProcessFramePacket(const uint8_t* packet, int32_t length, uint64_t ticks,
                          uint64_t ticks2) override {
    cUsbFrameReception::ProcessFramePacket(*this, kFormat, packet, length, ticks, ticks2);
  }
  bool CheckPacketCRC(const uint8_t* packet, int32_t length) override {
    return cUsbFrameReception::CheckPacket(*this, kFormat, packet, length);
  }
  void DecodeSegmentPacket(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeSegmentPacket(*this, frame, packet, length, kFormat);
  }
  void ParseSegments(Frame& frame, const uint8_t* payload, int32_t length) override {
    cUsbPayloadDecoder::ParseSegments(*this, frame, payload, length, kFormat);
  }
  void DecodeMode3Packet(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeMode3Packet(*this, frame, packet, length, kFormat);
  }
  void DecodePrecisionPacket(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPrecisionDecoder::DecodePrecisionPacket(*this, frame, packet, length, kFormat);
  }
  void DecodeMode5Packet(Frame& frame, const uint8_t* packet, int32_t length) override {
    cUsbPayloadDecoder::DecodeMode5Packet(*this, frame, packet, length, kFormat);
  }
};

// The chunk stream of the oldest camera.
class cChunkStreamCamera : public cUsbTestCamera {
 public:
  explicit cChunkStreamCamera(const cClock* clock = nullptr) : cUsbTestCamera(clock) {
    SetSensor(353, 288);
  }
  void ProcessFramePacket(const uint8_t* packet, int32_t length, uint64_t ticks,
                          uint64_t ticks2) override {
    cUsbFrameReception::ProcessChunkTransfer(*this, packet, length, ticks, ticks2);
  }
  bool CheckPacketCRC(const uint8_t* /*packet*/, int32_t /*length*/) override { return true; }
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
