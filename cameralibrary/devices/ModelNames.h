#pragma once

namespace CameraLibrary {

// Display names of the device models, as a revision class names its camera
// once the device has identified itself ("name #serial").
constexpr char kModelNameRev11[] = "Rev 11 Tracking Camera";
constexpr char kModelNameRev37[] = "Rev 37 Colour Camera";

}  // namespace CameraLibrary
