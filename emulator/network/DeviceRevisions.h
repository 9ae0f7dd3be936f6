#pragma once

#include <cstddef>
#include <cstdint>

namespace DeviceEmulator {

// What tells the network camera revisions apart on the device side: the
// sensor, the modes it streams, the commands it knows and the images it
// runs. Revision 11 is the base camera; revisions 29 to 33 are the imaging
// family, which boots from its own flash, reports version stamps in its
// status reply and knows the family's commands (light ring, window, shutter
// timing, frame lock, hardware time).
struct sRevisionProfile {
  uint8_t Revision = 11;
  bool Family = false;
  int SensorWidth = 832;
  int SensorHeight = 832;
  // The blocking mask holds one bit per block of this many pixels square;
  // mask runs name block rows and columns.
  int MaskBlockSize = 1;
  // MJPEG frames carry the window shrunk by this factor in both directions.
  int MJPEGDecimation = 1;
  bool Precision = true;         // frame type 0x1002
  bool LabelledObjects = false;  // frame type 0x1015
  int LightRingLEDs = 0;
  // The images uploads are checked against (NAME.img in the image
  // directory), null when none; the version stamp is the 8 bytes at the
  // offset of each image.
  const char* FirmwareImage = nullptr;
  size_t FirmwareStampOffset = 0;
  const char* FPGAImage = nullptr;
  size_t FPGAStampOffset = 0;
  // An FPGA begin carries the small-image mark for images up to this size.
  size_t FPGASmallImageLimitBytes = 0;
  // The device runs images from its own flash after power-up (the family
  // and the sync devices), reporting their stamps or checksums.
  bool FlashImages = false;
  // The end of an upload names its total and chunk count (revision 23
  // leaves those fields zero).
  bool UploadEndTotals = true;
  // Colour video cameras (revisions 36 and 37): compressed colour video
  // (frame type 0x1007) and the colour commands. Revision 37 also has a
  // choice of output resolutions, a second FPGA image (Code image 1, its
  // stamp in bytes 24-31 of the status reply), and marker modes on the
  // variants with a filter switch (bit 1 of the variant).
  bool ColourVideo = false;
  bool ColourResolutions = false;
  const char* SecondFPGAImage = nullptr;
  bool FilterSwitchFromVariant = false;
};

// Revisions 23 and 34 are the network sync devices and 38 the base unit
// (SyncDevice.h): no sensor frames, their own datagrams.
// The profile of a revision and its announced variant byte (which selects
// the images of the later revisions' second hardware variant). Revisions
// the emulator does not model are played as revision 11 without images to
// check uploads against.
sRevisionProfile RevisionProfile(uint8_t revision, uint8_t variant = 0);

// Whether a device of the profile streams frames of this type.
bool SupportsFrameType(const sRevisionProfile& profile, uint16_t frameType);
// The same for a device of the profile that announces this variant.
bool SupportsFrameType(const sRevisionProfile& profile, uint8_t variant, uint16_t frameType);

}  // namespace DeviceEmulator
