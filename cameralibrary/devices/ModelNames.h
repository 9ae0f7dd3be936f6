#pragma once

namespace CameraLibrary {

// Display names of the device models, as a revision class names its camera
// once the device has identified itself ("name #serial").
constexpr char kModelNameRev7[] = "Rev 7 Tracking Camera";
constexpr char kModelNameRev7Variant2[] = "Rev 7 Tracking Camera (Variant 2)";
constexpr char kModelNameRev8[] = "Rev 8 Tracking Camera";
constexpr char kModelNameRev12[] = "Rev 12 Tracking Camera";
constexpr char kModelNameRev12Filter[] = "Rev 12 Tracking Camera with Filter Switch";
constexpr char kModelNameRev14[] = "Rev 14 Tracking Camera";
constexpr char kModelNameRev14Variant5[] = "Rev 14 Tracking Camera (Variant 5)";
constexpr char kModelNameRev25[] = "Rev 25 Tracking Camera";
constexpr char kModelNameRev11[] = "Rev 11 Tracking Camera";
constexpr char kModelNameRev29[] = "Rev 29 Imaging Camera";
constexpr char kModelNameRev30[] = "Rev 30 Imaging Camera";
constexpr char kModelNameRev31[] = "Rev 31 Imaging Camera";
constexpr char kModelNameRev32[] = "Rev 32 Imaging Camera";
constexpr char kModelNameRev33[] = "Rev 33 Imaging Camera";
constexpr char kModelNameRev36[] = "Rev 36 Colour Camera";
constexpr char kModelNameRev37[] = "Rev 37 Colour Camera";
constexpr char kModelNameRev37Filter[] = "Rev 37 Colour Camera with Filter Switch";
// The compact-packet USB family (revision 35 carries revision 9's name).
constexpr char kModelNameRev9[] = "Rev 9 Tracking Camera";
constexpr char kModelNameRev18[] = "Rev 18 Tracking Camera";

// The oldest USB tracking cameras and the USB sync hubs (revision 13 has a
// second name for its variant 1).
constexpr char kModelNameRev5[] = "Rev 5 Tracking Camera";
constexpr char kModelNameRev6[] = "Rev 6 Tracking Camera";
constexpr char kModelNameRev13[] = "Rev 13 Sync Hub";
constexpr char kModelNameRev13Variant1[] = "Rev 13 Sync Hub Lite";
constexpr char kModelNameRev24[] = "Rev 24 Sync Hub";

// The multi-imager units (each imager's name adds its letter) and their I/O
// sub-device.
constexpr char kModelNameRev16[] = "Rev 16 Tracking Camera";
constexpr char kModelNameRev17[] = "Rev 17 Tracking Camera";
constexpr char kModelNameRev39[] = "Rev 39 I/O Device";
// The revision 21 family.
constexpr char kModelNameRev21[] = "Rev 21 Tracking Camera";
constexpr char kModelNameRev21Filter[] = "Rev 21 Tracking Camera with Filter Switch";
constexpr char kModelNameRev27[] = "Rev 27 Tracking Camera";

// The later imaging revisions, each with a second model chosen by the
// announced model option, and the base units.
constexpr char kModelNameRev49[] = "Rev 49 Imaging Camera";
constexpr char kModelNameRev49Model2[] = "Rev 49 Imaging Camera (Model 2)";
constexpr char kModelNameRev50[] = "Rev 50 Imaging Camera";
constexpr char kModelNameRev50Model2[] = "Rev 50 Imaging Camera (Model 2)";
constexpr char kModelNameRev51[] = "Rev 51 Imaging Camera";
constexpr char kModelNameRev51Model2[] = "Rev 51 Imaging Camera (Model 2)";
constexpr char kModelNameRev52[] = "Rev 52 Imaging Camera";
constexpr char kModelNameRev52Model2[] = "Rev 52 Imaging Camera (Model 2)";
constexpr char kModelNameRev53[] = "Rev 53 Imaging Camera";
constexpr char kModelNameRev53Model2[] = "Rev 53 Imaging Camera (Model 2)";
constexpr char kModelNameRev54[] = "Rev 54 Imaging Camera";
constexpr char kModelNameRev54Model2[] = "Rev 54 Imaging Camera (Model 2)";
constexpr char kModelNameRev55[] = "Rev 55 Imaging Camera";
constexpr char kModelNameRev55Model2[] = "Rev 55 Imaging Camera (Model 2)";
constexpr char kModelNameRev56[] = "Rev 56 Imaging Camera";
constexpr char kModelNameRev56Model2[] = "Rev 56 Imaging Camera (Model 2)";
constexpr char kModelNameRev60[] = "Rev 60 Imaging Camera";
constexpr char kModelNameRev60Model2[] = "Rev 60 Imaging Camera (Model 2)";
constexpr char kModelNameRev66[] = "Rev 66 Imaging Camera";
constexpr char kModelNameRev66Model2[] = "Rev 66 Imaging Camera (Model 2)";
constexpr char kModelNameRev67[] = "Rev 67 Imaging Camera";
constexpr char kModelNameRev67Model2[] = "Rev 67 Imaging Camera (Model 2)";
constexpr char kModelNameRev68[] = "Rev 68 Imaging Camera";
constexpr char kModelNameRev68Model2[] = "Rev 68 Imaging Camera (Model 2)";
constexpr char kModelNameRev69[] = "Rev 69 Imaging Camera";
constexpr char kModelNameRev69Model2[] = "Rev 69 Imaging Camera (Model 2)";
constexpr char kModelNameRev57[] = "Rev 57 Base Unit";
constexpr char kModelNameRev57Model2[] = "Rev 57 Base Unit (Model 2)";
constexpr char kModelNameRev58[] = "Rev 58 Base Unit";
constexpr char kModelNameRev58Model2[] = "Rev 58 Base Unit (Model 2)";

}  // namespace CameraLibrary
