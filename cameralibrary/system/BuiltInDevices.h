#pragma once

#include "cameralibrary/platform/Internal.h"

#include "cameralibrary/devices/RevisionFactory.h"

namespace CameraLibrary {

// A revision factory with every device family the library has, USB and
// network.
cRevisionFactory BuiltInRevisionFactory();

}  // namespace CameraLibrary
