/*
 * Builds the later imaging revisions from constant rows. Each constructor hands its row to
 * cLaterImagingCamera, which passes the row's imaging part to the family base, keeps a reference
 * to the row, and derives the starting window, the name and the image choice from it. The rows are
 * namespace-scope constants with static storage, which lets mLater stay a reference for the
 * camera's whole life. The template's members are defined here and instantiated for the revision
 * 29 and 31 bases only. Revisions 57 and 58 replace the shared settings and firmware upload step
 * with their own.
 */
#include "cameralibrary/devices/network/CameraRev49.h"

#include <cstdint>
#include <string>

#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"
#include "cameralibrary/transport/Input.h"

namespace CameraLibrary {

namespace {

// Announced variant bytes of the second hardware variant.
constexpr uint8_t kVariantZ = 16;
constexpr uint8_t kVariantZAlternate = 18;
// The announced model option that selects a revision's second model name
// (revision 55 has its own).
constexpr uint8_t kSecondModelOption = 2;
constexpr uint8_t kSecondModelOptionRev55 = 6;
// Base units carry this mark in their serial number, above its low 28 bits.
constexpr uint32_t kBaseUnitSerialMark = 0x40000000;
constexpr uint32_t kSerialNumberBits = 0x0FFFFFFF;

// The later revisions. Columns of the family's row: stored revision, image
// revision; sensor width, height; its size in mm; maximum, default and
// full-frame rates; MJPEG decimation; precision mode; light ring LEDs,
// single LED, fourth-power curve; filter switch from the variant, IR filter
// on; distortion: focal length, k1, k2, k3; blocking mask: width, height,
// block size; model name. Then: images by the variant flag, the second
// model's name and the model option that selects it, the whole-sensor
// window from construction on.
// clang-format off
constexpr sLaterRevision kRev49 = {
    {49, 49, 2048, 2048, 11.264, 11.264, 1000, 180, 1000, 1, false, 16, false, false, true, false,
     2170.0f, 0.1f, -0.24f, 0.0f, 2048, 2048, 4, kModelNameRev49},
    true, kModelNameRev49Model2, kSecondModelOption, false};
// Revisions 66 and 67 reuse revision 50's sensor and distortion values; only 67 starts with the
// whole-sensor window.
constexpr sLaterRevision kRev50 = {
    {50, 50, 2048, 1088, 11.264, 5.984, 1000, 360, 1000, 1, false, 16, false, false, true, false,
     1244.0f, 0.365f, -0.942f, 0.0f, 2048, 1088, 4, kModelNameRev50},
    true, kModelNameRev50Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev54 = {
    {54, 54, 2048, 2048, 11.264, 11.264, 1000, 180, 1000, 1, false, 16, false, false, true, false,
     2170.0f, 0.1f, -0.24f, 0.0f, 2048, 2048, 4, kModelNameRev54},
    true, kModelNameRev54Model2, kSecondModelOption, false};
// Revisions 55 and 56 share the larger sensor and an MJPEG decimation of 2, and both start with
// the whole-sensor window; only 55 uses its own model option.
constexpr sLaterRevision kRev55 = {
    {55, 55, 4096, 3072, 22.528, 16.896, 1000, 180, 1000, 2, false, 20, false, false, true, false,
     2170.0f, 0.1f, -0.24f, 0.0f, 4096, 3072, 8, kModelNameRev55},
    true, kModelNameRev55Model2, kSecondModelOptionRev55, true};
constexpr sLaterRevision kRev56 = {
    {56, 56, 4096, 3072, 22.528, 16.896, 1000, 180, 1000, 2, false, 20, false, false, true, false,
     2170.0f, 0.1f, -0.24f, 0.0f, 4096, 3072, 8, kModelNameRev56},
    true, kModelNameRev56Model2, kSecondModelOption, true};
constexpr sLaterRevision kRev60 = {
    {60, 60, 2048, 2048, 11.264, 11.264, 1000, 180, 1000, 1, false, 16, false, false, true, false,
     2170.0f, 0.1f, -0.24f, 0.0f, 2048, 2048, 4, kModelNameRev60},
    true, kModelNameRev60Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev66 = {
    {66, 66, 2048, 1088, 11.264, 5.984, 1000, 360, 1000, 1, false, 16, false, false, true, false,
     1244.0f, 0.365f, -0.942f, 0.0f, 2048, 1088, 4, kModelNameRev66},
    true, kModelNameRev66Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev67 = {
    {67, 67, 2048, 1088, 11.264, 5.984, 1000, 360, 1000, 1, false, 16, false, false, true, false,
     1244.0f, 0.365f, -0.942f, 0.0f, 2048, 1088, 4, kModelNameRev67},
    true, kModelNameRev67Model2, kSecondModelOption, true};
constexpr sLaterRevision kRev68 = {
    {68, 68, 2048, 2048, 11.264, 11.264, 1000, 180, 1000, 1, false, 16, false, false, true, false,
     2170.0f, 0.1f, -0.24f, 0.0f, 2048, 2048, 4, kModelNameRev68},
    true, kModelNameRev68Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev69 = {
    {69, 69, 2048, 2048, 11.264, 11.264, 1000, 180, 1000, 1, false, 16, false, false, true, false,
     2170.0f, 0.1f, -0.24f, 0.0f, 2048, 2048, 4, kModelNameRev69},
    true, kModelNameRev69Model2, kSecondModelOption, false};
// Rows 51, 52, 53, 57 and 58 set ImagesByVariant false, so VariantFlag is false for them whatever
// variant byte the device announces.
constexpr sLaterRevision kRev51 = {
    {51, 51, 1280, 1024, 6.144, 4.9152, 1000, 240, 1000, 1, true, 12, false, false, true, true,
     1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 1280, 1024, 2, kModelNameRev51},
    false, kModelNameRev51Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev52 = {
    {52, 52, 1280, 1024, 6.144, 4.9152, 1000, 240, 1000, 1, true, 12, false, false, true, true,
     760.265f, 0.0857678f, -0.0595748f, 8.27232e-06f, 1280, 1024, 2, kModelNameRev52},
    false, kModelNameRev52Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev53 = {
    {53, 53, 1280, 1024, 6.144, 4.9152, 1000, 240, 1000, 1, true, 1, true, false, true, true,
     1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 1280, 1024, 2, kModelNameRev53},
    false, kModelNameRev53Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev57 = {
    {57, 57, 1280, 1024, 6.144, 4.9152, 1000, 240, 1000, 1, true, 12, false, false, true, true,
     1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 1280, 1024, 2, kModelNameRev57},
    false, kModelNameRev57Model2, kSecondModelOption, false};
constexpr sLaterRevision kRev58 = {
    {58, 58, 1280, 1024, 6.144, 4.9152, 1000, 240, 1000, 1, true, 12, false, false, true, true,
     1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 1280, 1024, 2, kModelNameRev58},
    false, kModelNameRev58Model2, kSecondModelOption, false};
// clang-format on

}  // namespace

// Example: announced bytes 16 and 18 give true, while 17 or 0 give false.
bool LaterRevisionVariantFlag(uint8_t announcedVariant) {
  return announcedVariant == kVariantZ || announcedVariant == kVariantZAlternate;
}

// ================================================================== shared part

template <typename Base>
void cLaterImagingCamera<Base>::Construct() {
  // Example: a 4096 by 3072 sensor gives the window (0, 0, 4095, 3071); rows without
  // WindowAtConstruction keep the window the base made.
  if (mLater.WindowAtConstruction) {
    Window full;
    full.Set(0, 0, static_cast<uint16_t>(mLater.Imaging.Width - 1),
             static_cast<uint16_t>(mLater.Imaging.Height - 1));
    this->SetCurrentWindow(full);
  }
  // This runs from the template's constructor after mSecondModel is stored, so the call resolves
  // to this template's ModelName, and a variant 1 camera is named after the second model.
  this->SetName(ModelName());
}

template <typename Base>
bool cLaterImagingCamera<Base>::VariantFlag() const {
  // The announced byte counts only for rows with ImagesByVariant set.
  return mLater.ImagesByVariant && LaterRevisionVariantFlag(this->ModelVariant());
}

template <typename Base>
std::string cLaterImagingCamera<Base>::ModelName() const {
  // Builds a string from the row's second-model name while mSecondModel is set, and from the row's
  // own name otherwise.
  return mSecondModel.load() ? mLater.SecondModelName : mLater.Imaging.ModelName;
}

template <typename Base>
void cLaterImagingCamera<Base>::BeforeFirmwareUpload() {
  this->SkipFPGADataWithNewFirmware();
}

template <typename Base>
void cLaterImagingCamera<Base>::InitializeSettings() {
  // The model the device announces names the camera from now on.
  if (const cInputBase* input = this->Input()) {
    // With no input, the choice made at construction stands. With one, the announced option
    // replaces it: 6 selects revision 55's second name, and 2 selects it for every other row. It
    // is stored before Base::InitializeSettings, so ModelName already follows the announcement
    // while that runs.
    mSecondModel.store(input->AnnouncedModelOption() == mLater.SecondNameOption);
  }
  Base::InitializeSettings();
}

// The member definitions exist only in this file, so these lines make the instantiations that the
// header's extern declarations rely on; another base class would need its own line.
template class cLaterImagingCamera<CameraRev29>;
template class cLaterImagingCamera<CameraRev31>;

// ================================================================== revision 49 and descendants

CameraRev49::CameraRev49(int variant, int blockingSupport)
    : CameraRev49(kRev49, variant, blockingSupport) {}

// Any nonzero blockingSupport becomes true for the base; derived revisions reach this constructor
// with their own row.
CameraRev49::CameraRev49(const sLaterRevision& row, int variant, int blockingSupport)
    : cLaterImagingCamera<CameraRev29>(row, variant, blockingSupport != 0) {}

CameraRev50::CameraRev50(int variant, int blockingSupport)
    : CameraRev50(kRev50, variant, blockingSupport) {}

CameraRev50::CameraRev50(const sLaterRevision& row, int variant, int blockingSupport)
    : CameraRev49(row, variant, blockingSupport) {}

CameraRev54::CameraRev54(int variant, int blockingSupport)
    : CameraRev49(kRev54, variant, blockingSupport) {}

CameraRev55::CameraRev55(int variant, int blockingSupport)
    : CameraRev49(kRev55, variant, blockingSupport) {}

CameraRev56::CameraRev56(int variant, int blockingSupport)
    : CameraRev49(kRev56, variant, blockingSupport) {}

CameraRev68::CameraRev68(int variant, int blockingSupport)
    : CameraRev49(kRev68, variant, blockingSupport) {}

CameraRev69::CameraRev69(int variant, int blockingSupport)
    : CameraRev49(kRev69, variant, blockingSupport) {}

CameraRev66::CameraRev66(int variant, int blockingSupport)
    : CameraRev50(kRev66, variant, blockingSupport) {}

CameraRev67::CameraRev67(int variant, int blockingSupport)
    : CameraRev50(kRev67, variant, blockingSupport) {}

// Revision 60 builds on the template directly, without CameraRev49, and ignores its middle
// argument.
CameraRev60::CameraRev60(int variant, int /*unused*/, int blockingSupport)
    : cLaterImagingCamera<CameraRev29>(kRev60, variant, blockingSupport != 0) {}

// ================================================================== revision 51 and descendants

CameraRev51::CameraRev51() : CameraRev51(kRev51) {}

// Variant 0 is passed, so these cameras start under the row's own name, and no further arguments
// reach CameraRev31.
CameraRev51::CameraRev51(const sLaterRevision& row) : cLaterImagingCamera<CameraRev31>(row, 0) {}

CameraRev52::CameraRev52() : CameraRev51(kRev52) {}

CameraRev53::CameraRev53() : CameraRev51(kRev53) {}

CameraRev57::CameraRev57() : CameraRev51(kRev57) {
  // Revision 51 made a blocking-mask control; a base unit has none.
  SetBlockingMask(nullptr);
}

void CameraRev57::InitializeSettings() {
  CameraRev51::InitializeSettings();
  // Example: a serial of 0x1000ABCD becomes 0x4000ABCD, because the top four bits are cleared
  // before the mark is set. The name is built after SetSerial.
  SetSerial(kBaseUnitSerialMark | (Serial() & kSerialNumberBits));
  SetName(ModelName() + " " + SerialText());
}

CameraRev58::CameraRev58() : CameraRev51(kRev58) {}

void CameraRev58::BeforeFirmwareUpload() {
  // Replaces the template's step, so SkipFPGADataWithNewFirmware is not called here;
  // ClearFPGANeeded runs only while the skip flag is set.
  if (mSkipFPGA.load()) {
    ClearFPGANeeded();
  }
}

}  // namespace CameraLibrary
