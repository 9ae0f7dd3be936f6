/*
 * Builds the device-side profile of each hardware revision from three shared starting points: the
 * base camera, the imaging family and the sync devices, with per-revision changes applied on top.
 * A profile from LaterRevisionProfile takes precedence over all of them. SupportsFrameType reads a
 * profile to decide which video modes a device accepts. For colour cameras with a filter switch,
 * the announced variant byte also adds marker modes.
 */
#include "DeviceRevisions.h"

#include "ColourDevice.h"
#include "DeviceProtocol.h"
#include "LaterRevisionProfiles.h"

namespace DeviceEmulator {

namespace {

sRevisionProfile Revision11() {
  sRevisionProfile profile;
  profile.FirmwareImage = "F11";
  profile.FPGAImage = "R11";
  profile.FPGASmallImageLimitBytes = kFPGASmallImageLimitBytes;
  return profile;
}

// What revisions 29 to 33 share; the caller sets the sensor and the rest.
sRevisionProfile Family(uint8_t revision, int width, int height) {
  sRevisionProfile profile;
  profile.Revision = revision;
  profile.Family = true;
  profile.SensorWidth = width;
  profile.SensorHeight = height;
  profile.MaskBlockSize = 4;
  profile.MJPEGDecimation = 2;
  profile.Precision = false;
  profile.LabelledObjects = true;
  profile.LightRingLEDs = 16;
  // One camera firmware for the whole family, its stamp at offset 8.
  profile.FirmwareImage = "F29";
  profile.FirmwareStampOffset = 8;
  profile.FPGAImage = "R30";
  profile.FPGAStampOffset = 8;
  profile.FPGASmallImageLimitBytes = kFamilyFPGASmallImageLimitBytes;
  profile.FlashImages = true;
  return profile;
}

// The sync devices and the base unit: no sensor, images in flash.
sRevisionProfile SyncDevice(uint8_t revision) {
  sRevisionProfile profile;
  profile.Revision = revision;
  profile.Precision = false;
  profile.FlashImages = true;
  profile.FPGASmallImageLimitBytes = kFPGASmallImageLimitBytes;
  // RevisionProfile sends only 23, 34 and 38 here, so the default case is revision 38. Revision 34
  // gets no firmware image to check uploads against and 38 no FPGA image. Revision 23 expects zero
  // totals in the end datagram of an upload.
  switch (revision) {
    case 23:
      profile.FirmwareImage = "F23";
      profile.FPGAImage = "R23";
      profile.UploadEndTotals = false;
      break;
    case 34:
      profile.FPGAImage = "R34";
      profile.FPGAStampOffset = 8;
      break;
    default:
      profile.FirmwareImage = "F38";
      profile.FirmwareStampOffset = 16;
      break;
  }
  return profile;
}

}  // namespace

sRevisionProfile RevisionProfile(uint8_t revision, uint8_t variant) {
  // When LaterRevisionProfile fills a profile for this revision and variant, that profile is
  // returned as it is and none of the cases below are consulted.
  if (sRevisionProfile later; LaterRevisionProfile(revision, variant, later)) {
    return later;
  }
  switch (revision) {
    case 11:
      return Revision11();
    case 29: {
      sRevisionProfile profile = Family(revision, 2048, 2048);
      profile.MJPEGDecimation = 4;
      return profile;
    }
    case 30:
      return Family(revision, 1664, 1088);
    case 23:
    case 34:
    case 38:
      return SyncDevice(revision);
    case 31:
    case 32:
    case 33: {
      sRevisionProfile profile = Family(revision, 1280, 1024);
      profile.MaskBlockSize = 2;
      profile.Precision = true;
      // Revision 33 gets a single light-ring LED and revisions 31 and 32 get twelve, so the light
      // ring command reads one or twelve triples of code bytes.
      profile.LightRingLEDs = revision == 33 ? 1 : 12;
      profile.FPGAImage = "R31";
      return profile;
    }
    case 36:
    case 37: {
      // The family's bring-up, light ring and commands, with colour video.
      sRevisionProfile profile = Family(revision, revision == 36 ? 960 : 1920, 1080);
      profile.Precision = false;
      profile.LabelledObjects = false;
      profile.ColourVideo = true;
      profile.FirmwareImage = revision == 36 ? "F36" : "F37";
      profile.FirmwareStampOffset = 84;
      profile.FPGAImage = "R36";
      if (revision == 37) {
        profile.ColourResolutions = true;
        profile.SecondFPGAImage = "X37";
        profile.FilterSwitchFromVariant = true;
      }
      return profile;
    }
    // An unmodelled revision keeps revision 11's sensor and modes but reports its own number. Its
    // image names are null, so its uploads have nothing to be checked against.
    default: {
      sRevisionProfile profile = Revision11();
      profile.Revision = revision;
      profile.FirmwareImage = nullptr;
      profile.FPGAImage = nullptr;
      return profile;
    }
  }
}

// A colour camera always accepts video. It accepts segments and objects only when its profile
// takes the filter switch from the variant and bit 1 of the variant is set: revision 37 with
// variant 0x02 or 0x03, but not 0x01. Grayscale, MJPEG, precision and labelled objects are never
// accepted.
bool SupportsFrameType(const sRevisionProfile& profile, uint8_t variant, uint16_t frameType) {
  if (!profile.ColourVideo) {
    return SupportsFrameType(profile, frameType);
  }
  if (frameType == kFrameVideo) {
    return true;
  }
  // Markers need the filter switched out of the way.
  constexpr uint8_t kFilterSwitchBit = 0x02;
  return profile.FilterSwitchFromVariant && (variant & kFilterSwitchBit) != 0 &&
         (frameType == kFrameSegments || frameType == kFrameObjects);
}

// This overload ignores the variant, so colour cameras get video only. Other devices always get
// segments, grayscale, objects and MJPEG, and get precision and labelled objects as their profile
// says.
bool SupportsFrameType(const sRevisionProfile& profile, uint16_t frameType) {
  if (profile.ColourVideo) {
    return frameType == kFrameVideo;
  }
  switch (frameType) {
    case kFrameSegments:
    case kFrameGrayscale:
    case kFrameObjects:
    case kFrameMJPEG:
      return true;
    case kFramePrecision:
      return profile.Precision;
    case kFrameLabelledObjects:
      return profile.LabelledObjects;
    default:
      return false;
  }
}

}  // namespace DeviceEmulator
