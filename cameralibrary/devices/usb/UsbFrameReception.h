#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

#include "cameralibrary/devices/usb/UsbFrameFormat.h"

namespace CameraLibrary {

class cUsbCamera;
class Frame;

// Turns the frame packets a USB camera receives into delivered frames: the
// layout checks, the dispatch by packet type to the camera's decoders, frame
// and camera IDs, the chunk stream of the oldest cameras, raw-packet keeping
// and the health reports for bad packets.
//
// Every byte handed in comes from a device: lengths are tested before any
// byte is read, and nothing is read outside the bytes received. The camera's
// decoding lock is held while a packet is decoded and delivered, so two
// reader threads may deliver to one camera.
class cUsbFrameReception {
 public:
  // ProcessFramePacket of the checked layouts. FooterChecked and LongHeader
  // share the Camera default path; LongHeader21 adds the stale-frame drop,
  // the synchronisation toggle and packet type 7; Compact reads its type
  // from byte 2, feeds no data-rate sample and keeps the interleaved image
  // only across packets of type 3.
  static void ProcessFramePacket(cUsbCamera& camera, eUsbFrameFormat format, const uint8_t* packet,
                                 int32_t length, uint64_t arrivalTicks, uint64_t arrivalTicks2);

  // ProcessFramePacket of the chunk stream: one transfer of 64-byte chunks
  // whose segment entries fill the frame under construction; an all-zero
  // entry completes it.
  static void ProcessChunkTransfer(cUsbCamera& camera, const uint8_t* data, int32_t length,
                                   uint64_t arrivalTicks, uint64_t arrivalTicks2);

  // CheckPacketCRC of a layout: the header check byte, and the footer check
  // (footer-checked) or the length trailer (long header, compact). Reports
  // the failed check to the camera's health (not for the compact layout).
  // A packet too short to hold the checked bytes fails without a report.
  // The chunk stream has no check.
  static bool CheckPacket(cUsbCamera& camera, eUsbFrameFormat format, const uint8_t* packet,
                          int32_t length);

  // FrameIDOffset of the long-header layout at a frame rate.
  static int LongHeaderFrameIDOffset(int frameRate);

  // SetCameraID of the revision 7 family: tells the camera's modules, in a
  // text notice and an event, of the first camera ID the unit reports after
  // construction or Stop, and of every change.
  static void ReportCameraID(cUsbCamera& camera, int id);

  // The header decoding every decoder starts with: the sending unit's camera
  // ID (long header), a reset frame with the video mode and the frame ID of
  // the layout (long header: 24-bit counter + FrameIDOffset). Returns the
  // payload.
  static sUsbPayload DecodeHeader(cUsbCamera& camera, Frame& frame, eUsbFrameFormat format,
                                  const uint8_t* packet, int32_t length, int videoMode);

  // The 24-bit counter of packet bytes 4 to 6; 0 when the packet is shorter.
  static uint32_t Counter24(const uint8_t* packet, int32_t length);
};

}  // namespace CameraLibrary
