#pragma once

#include "cameralibrary/platform/Internal.h"

namespace CameraLibrary {

class cRevisionFactory;

// Adds the network device kinds and the builders of the network revision
// classes to the factory: revision 11, the imaging family (29 to 33), the
// colour video cameras (36, 37), the sync devices and the base unit (23,
// 34, 38) and the later imaging revisions (49 to 69).
void RegisterNetworkDevices(cRevisionFactory& factory);

}  // namespace CameraLibrary
