#include "services/modules/ModuleVideoDecompressorLibav.h"

namespace CameraLibrary {

cModuleVideoDecompressorLibav::cModuleVideoDecompressorLibav() = default;
cModuleVideoDecompressorLibav::~cModuleVideoDecompressorLibav() = default;

}  // namespace CameraLibrary
