#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>

#include "cameralibrary/devices/usb/UsbFrameFormat.h"

namespace CameraLibrary {

class cUsbCamera;
class Frame;

// Precision mode (packet type 4): runs of raw pixel values around bright
// spots become a sparse image, thresholded segments, objects, and centroids
// refined over the image with a per-intensity weight table. Variants by
// format: LongHeader (revision 7 family), LongHeader21 (revisions 21 and
// 27), Compact (revision 9 family); FooterChecked decodes the header only.
//
// A frame that last held a clean precision image of the same size is
// cleared along its recorded runs only; any other frame is cleared whole.
class cUsbPrecisionDecoder {
 public:
  static void DecodePrecisionPacket(cUsbCamera& camera, Frame& frame, const uint8_t* packet,
                                    int32_t length, eUsbFrameFormat format);

  // The weight of a pixel value in the centroid refinement: 0 up to 32, then
  // rising to 255 at 255. PixelWeight of the precision-mode revisions.
  static int PixelWeight(int value);
};

}  // namespace CameraLibrary
