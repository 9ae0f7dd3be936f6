#include "services/blockcontrol/BlockControlBase.h"

namespace CameraLibrary {

cBlockControlBase::~cBlockControlBase() = default;

bool cBlockControlBase::IsPixelBlocked(uint32_t /*x*/, uint32_t /*y*/) const {
  return false;
}

}  // namespace CameraLibrary
