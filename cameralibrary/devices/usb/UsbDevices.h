#pragma once

#include "cameralibrary/platform/Internal.h"

namespace CameraLibrary {

class cRevisionFactory;

// Adds the USB device kinds and the builders of the USB revision classes
// to the factory: the base camera, the revision 5 and 6 cameras, the
// revision 7, 9 and 21 families, the sync hubs and the multi-imager units.
void RegisterUsbDevices(cRevisionFactory& factory);

}  // namespace CameraLibrary
