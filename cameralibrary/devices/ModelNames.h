#pragma once

namespace CameraLibrary {

// Display names of the device models, as a revision class names its camera
// once the device has identified itself ("name #serial").
constexpr char kModelNameRev11[] = "Rev 11 Tracking Camera";
constexpr char kModelNameRev29[] = "Rev 29 Imaging Camera";
constexpr char kModelNameRev30[] = "Rev 30 Imaging Camera";
constexpr char kModelNameRev31[] = "Rev 31 Imaging Camera";
constexpr char kModelNameRev32[] = "Rev 32 Imaging Camera";
constexpr char kModelNameRev33[] = "Rev 33 Imaging Camera";
constexpr char kModelNameRev37[] = "Rev 37 Colour Camera";

// The oldest USB tracking cameras and the USB sync hubs (revision 13 has a
// second name for its variant 1).
constexpr char kModelNameRev5[] = "Rev 5 Tracking Camera";
constexpr char kModelNameRev6[] = "Rev 6 Tracking Camera";
constexpr char kModelNameRev13[] = "Rev 13 Sync Hub";
constexpr char kModelNameRev13Variant1[] = "Rev 13 Sync Hub Lite";
constexpr char kModelNameRev24[] = "Rev 24 Sync Hub";

}  // namespace CameraLibrary
