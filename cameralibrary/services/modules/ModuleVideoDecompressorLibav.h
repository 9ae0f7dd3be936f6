#pragma once

#include "services/modules/CameraModule.h"

namespace CameraLibrary {

class cModuleVideoDecompressorLibav : public cCameraModule {
 public:
  cModuleVideoDecompressorLibav();
  ~cModuleVideoDecompressorLibav() override;
};

}  // namespace CameraLibrary
