#include "LaterRevisionProfiles.h"

#include "DeviceProtocol.h"

namespace DeviceEmulator {

namespace {

// The models of the later revisions: what the device runs and what it sees.
struct sLaterModel {
  int Width;
  int Height;
  int MaskBlockSize;
  int MJPEGDecimation;
  bool Precision;
  int LightRingLEDs;
  // FPGA image, and the one the second hardware variant runs (null: the
  // same).
  const char* FPGA;
  const char* FPGAVariant;
  // Camera firmware, likewise, and where its version stamp lies in each.
  const char* Firmware;
  const char* FirmwareVariant;
  size_t StampOffset;
  size_t StampOffsetVariant;
};

// clang-format off
constexpr sLaterModel kSquare      = {2048, 2048, 4, 1, false, 16, "X49", "X49z", "F49", "F49z", 84, 120};
constexpr sLaterModel kWide        = {2048, 1088, 4, 1, false, 16, "X49", "X49z", "F49", "F49z", 84, 120};
// One firmware image for both variants; the second reads its stamp further in.
constexpr sLaterModel kSquarePlain = {2048, 2048, 4, 1, false, 16, "X49", "X49z", "F49", nullptr, 84, 120};
constexpr sLaterModel kLarge       = {4096, 3072, 8, 2, false, 20, "X55", nullptr, "F55", nullptr, 120, 120};
constexpr sLaterModel kWideX66     = {2048, 1088, 4, 1, false, 16, "X66", nullptr, "F49", "F49z", 84, 120};
constexpr sLaterModel kSquareX68   = {2048, 2048, 4, 1, false, 16, "X68", nullptr, "F49", "F49z", 84, 120};
constexpr sLaterModel kSmall       = {1280, 1024, 2, 1, true, 12, "X51", nullptr, "F51", nullptr, 84, 84};
constexpr sLaterModel kSmallOneLED = {1280, 1024, 2, 1, true, 1, "X51", nullptr, "F51", nullptr, 84, 84};
constexpr sLaterModel kBaseUnit    = {1280, 1024, 2, 1, true, 12, "X57", nullptr, "F58", nullptr, 84, 84};
// clang-format on

const sLaterModel* ModelOf(uint8_t revision) {
  switch (revision) {
    case 49:
    case 59:
    case 60:
    case 62:
      return &kSquare;
    case 50:
    case 63:
      return &kWide;
    case 54:
    case 61:
      return &kSquarePlain;
    case 55:
    case 56:
    case 64:
    case 65:
      return &kLarge;
    case 66:
    case 70:
      return &kWideX66;
    case 68:
    case 69:
    case 72:
    case 73:
      return &kSquareX68;
    case 51:
    case 52:
    case 57:  // the first base unit runs the small cameras' images
      return &kSmall;
    case 53:
      return &kSmallOneLED;
    case 58:
      return &kBaseUnit;
    default:
      return nullptr;
  }
}

constexpr uint8_t kSecondVariant = 16;
constexpr uint8_t kSecondVariantAlternate = 18;

}  // namespace

bool LaterRevisionProfile(uint8_t revision, uint8_t variant, sRevisionProfile& profile) {
  const sLaterModel* model = ModelOf(revision);
  if (model == nullptr) {
    return false;
  }
  const bool second = variant == kSecondVariant || variant == kSecondVariantAlternate;
  profile = sRevisionProfile();
  profile.Revision = revision;
  profile.Family = true;
  profile.SensorWidth = model->Width;
  profile.SensorHeight = model->Height;
  profile.MaskBlockSize = model->MaskBlockSize;
  profile.MJPEGDecimation = model->MJPEGDecimation;
  profile.Precision = model->Precision;
  profile.LabelledObjects = true;
  profile.LightRingLEDs = model->LightRingLEDs;
  profile.FirmwareImage =
      second && model->FirmwareVariant != nullptr ? model->FirmwareVariant : model->Firmware;
  profile.FirmwareStampOffset = second ? model->StampOffsetVariant : model->StampOffset;
  profile.FPGAImage = second && model->FPGAVariant != nullptr ? model->FPGAVariant : model->FPGA;
  profile.FPGAStampOffset = 8;
  profile.FPGASmallImageLimitBytes = kFamilyFPGASmallImageLimitBytes;
  profile.FlashImages = true;
  return true;
}

}  // namespace DeviceEmulator
