#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

#include "cameralibrary/devices/usb/UsbFrameFormat.h"

namespace CameraLibrary {

class cUsbCamera;
class Frame;
struct Segment;

// The payload decoders of USB frame packets: segments, grayscale, objects,
// interleaved grayscale, weighted segments and MJPEG, in the variants of the
// packet layouts and revision families. The Decode functions do the header
// decoding of their layout and then call the camera's payload parser slot
// (ParseSegments, CopyGrayscaleImage, ParseObjects), so that a revision
// overrides the part its hardware changes; the Parse functions take the
// payload alone.
//
// Payload bytes are untrusted: counts and offsets are checked against the
// bytes present, and nothing is written outside the frame's arrays and
// buffers or the camera's interleaved image.
class cUsbPayloadDecoder {
 public:
  // ---- segments (type 0)
  static void DecodeSegmentPacket(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                  int32_t length, eUsbFrameFormat format);
  // Whole 4-byte entries only, at most Frame::kMaxSegments of them; then the
  // objects are built (half-pixel rule for the footer-checked and
  // long-header entries, plain rule otherwise).
  static void ParseSegments(cUsbCamera& camera, Frame& frame, const uint8_t* payload,
                            int32_t length, eUsbFrameFormat format);
  // One 4-byte entry as a segment of the format (the revision 21 family adds
  // the window origin). False for an entry outside the sensor: its end
  // before its start, a first column of -1, or coordinates beyond 16 bits.
  static bool DecodeSegmentEntry(eUsbFrameFormat format, const uint8_t* entry, int windowLeft,
                                 int windowTop, Segment& segment);

  // ---- grayscale (type 1)
  // After the size check, a long-header camera without transport adopts the
  // decimation the size shows before the image is copied.
  static void DecodeGrayscalePacket(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                    int32_t length, eUsbFrameFormat format);
  // Reports "Grayscale Packet Size Fail" when the packet length is not one
  // the layout accepts.
  static bool CheckGrayscalePacketSize(cUsbCamera& camera, const uint8_t* packet, int32_t length,
                                       eUsbFrameFormat format);
  // The current window's bytes, which the payload must hold (else the frame
  // is corrupt, without image); the revision 21 family's whole sensor, which
  // a payload of another size does not replace (the packet is dropped).
  static void CopyGrayscaleImage(cUsbCamera& camera, Frame& frame, const uint8_t* payload,
                                 int32_t length, eUsbFrameFormat format);

  // ---- objects (type 2)
  static void DecodeObjectPacket(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                 int32_t length, eUsbFrameFormat format);
  // Hardware object lists with their merge records, or the revision 21
  // family's position records. A list whose length does not match its
  // counts, or with a negative count, marks the frame corrupt.
  static void ParseObjects(cUsbCamera& camera, Frame& frame, const uint8_t* payload, int32_t length,
                           eUsbFrameFormat format);

  // ---- interleaved grayscale (type 3): compact layout and revision 21 family
  static void DecodeMode3Packet(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                int32_t length, eUsbFrameFormat format);
  // Zeroes the camera's interleaved image (the revision 21 family does so
  // when its window changes).
  static void ClearInterleavedImage(cUsbCamera& camera);

  // ---- weighted segments (type 5): compact layout; the footer-checked
  // default only decodes the header
  static void DecodeMode5Packet(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                int32_t length, eUsbFrameFormat format);

  // ---- MJPEG (types 6 and 7): revision 12 line (LongHeader) and revision
  // 21 family. The camera's modules are asked first, then the camera's own
  // decompressor.
  static void DecodeMJPEGPacket(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                int32_t length, eUsbFrameFormat format);
  // DecompressMJPEG: decodes the packet a frame kept while the camera
  // decompresses on demand; nothing when it keeps none.
  // It runs on the application's thread and does not take the decoding
  // lock.
  static void DecompressMJPEG(cUsbCamera& camera, Frame& frame);
};

}  // namespace CameraLibrary
