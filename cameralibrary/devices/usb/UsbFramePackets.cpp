// The Camera default frame path: footer-checked packets (layout 1) and the
// decoders of its payloads. Revisions with other layouts override these slots
// and call the same reception and decoding code with their own format.
#include "core/Camera.h"
#include "core/Frame.h"
#include "devices/usb/UsbFrameReception.h"
#include "devices/usb/UsbPayloadDecoder.h"
#include "devices/usb/UsbPrecisionDecoder.h"

namespace CameraLibrary {

namespace {
// Every slot below passes this layout, so the shared reception and decoders use the header, check
// and payload positions of layout 1 (footer-checked packets) for this camera.
constexpr eUsbFrameFormat kDefaultFormat = eUsbFrameFormat::FooterChecked;
}

void Camera::ProcessFramePacket(const uint8_t* packet, int32_t length, uint64_t arrivalTicks,
                                uint64_t arrivalTicks2) {
  // The shared reception calls back into this object's CheckPacketCRC and decode slots through
  // virtual calls, so a subclass that overrides one slot changes only that step of the path.
  cUsbFrameReception::ProcessFramePacket(*this, kDefaultFormat, packet, length, arrivalTicks,
                                         arrivalTicks2);
}

bool Camera::CheckPacketCRC(const uint8_t* packet, int32_t length) {
  // False for a packet under eight bytes, without a health report; a failed header or footer check
  // also gives false and reports its health condition.
  return cUsbFrameReception::CheckPacket(*this, kDefaultFormat, packet, length);
}

bool Camera::CheckGrayscalePacketSize(const uint8_t* packet, int32_t length) {
  return cUsbPayloadDecoder::CheckGrayscalePacketSize(*this, packet, length, kDefaultFormat);
}

void Camera::DecodeSegmentPacket(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeSegmentPacket(*this, frame, packet, length, kDefaultFormat);
}

void Camera::ParseSegments(Frame& frame, const uint8_t* payload, int32_t length) {
  cUsbPayloadDecoder::ParseSegments(*this, frame, payload, length, kDefaultFormat);
}

void Camera::DecodeGrayscalePacket(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeGrayscalePacket(*this, frame, packet, length, kDefaultFormat);
}

void Camera::CopyGrayscaleImage(Frame& frame, const uint8_t* payload, int32_t length) {
  cUsbPayloadDecoder::CopyGrayscaleImage(*this, frame, payload, length, kDefaultFormat);
}

void Camera::DecodeObjectPacket(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeObjectPacket(*this, frame, packet, length, kDefaultFormat);
}

void Camera::ParseObjects(Frame& frame, const uint8_t* payload, int32_t length) {
  cUsbPayloadDecoder::ParseObjects(*this, frame, payload, length, kDefaultFormat);
}

void Camera::DecodePrecisionPacket(Frame& frame, const uint8_t* packet, int32_t length) {
  // The precision decoder is a separate class; Dispatch does not pre-mark these frames as
  // undecoded, because this decoder reads the frame's previous mode first.
  cUsbPrecisionDecoder::DecodePrecisionPacket(*this, frame, packet, length, kDefaultFormat);
}

void Camera::DecodeMode5Packet(Frame& frame, const uint8_t* packet, int32_t length) {
  cUsbPayloadDecoder::DecodeMode5Packet(*this, frame, packet, length, kDefaultFormat);
}

// The base camera owns no MJPEG decompressor and decodes no MJPEG packets.
void Camera::DecompressMJPEG(Frame& /*frame*/) {}

}  // namespace CameraLibrary
