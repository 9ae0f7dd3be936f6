#pragma once

#include "services/modules/CameraModule.h"

namespace CameraLibrary {

class cModuleIJGDecompressor : public cCameraModule {
 public:
  cModuleIJGDecompressor();
  ~cModuleIJGDecompressor() override;
};

}  // namespace CameraLibrary
