#include "services/modules/ModuleIJGDecompressor.h"

namespace CameraLibrary {

cModuleIJGDecompressor::cModuleIJGDecompressor() = default;
cModuleIJGDecompressor::~cModuleIJGDecompressor() = default;

}  // namespace CameraLibrary
