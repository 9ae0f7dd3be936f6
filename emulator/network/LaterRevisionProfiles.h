#pragma once

#include <cstdint>

#include "DeviceRevisions.h"

namespace DeviceEmulator {

// The later imaging cameras and base units (announced revisions 49 to 73):
// members of the imaging family with larger and faster sensors whose
// second hardware variant (announced variant 16 or 18) runs other images.
// False for a revision that is not one of them.
bool LaterRevisionProfile(uint8_t revision, uint8_t variant, sRevisionProfile& profile);

}  // namespace DeviceEmulator
