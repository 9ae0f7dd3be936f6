#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstdint>
#include <string>
#include <vector>

#include "cameralibrary/platform/Singleton.h"

namespace CameraLibrary {

// A device image: read-only bytes, or none (null, 0).
struct ImageRef {
  const uint8_t* Data = nullptr;
  int32_t Length = 0;
};

// One image the library knows: its name in the image directory (the file is
// "<name>.img") and its size in bytes.
struct sImageInfo {
  const char* Name;
  int32_t Size;
};

// The FPGA configuration images of the older revisions, by hardware
// revision and variant. Revisions 37 and 49 to 73 are answered by
// ResourceManagerXSeries.
//
// The images are device data shipped with the devices. Their bytes are read
// from the image directory (build/images beside the programs, or the
// directory the build configured), where the build puts deterministic
// placeholders of exactly the right sizes; a user with real images puts
// them there. Each image is read once, on first use.
class ResourceManager : public Singleton<ResourceManager> {
 public:
  ImageRef Find(int revision, int variant) const;

  // Every image of the library: FPGA images of both tables and the camera
  // firmware images of the network revisions.
  static std::vector<sImageInfo> AllImages();
  // Where the images are read from.
  static std::string ImageDirectory();
  // The bytes of a named image (none when it is unknown or cannot be read).
  static ImageRef Named(const char* name);

 private:
  friend class Singleton<ResourceManager>;
  ResourceManager() = default;
};

class ResourceManagerXSeries : public Singleton<ResourceManagerXSeries> {
 public:
  ImageRef Find(int revision, int variant) const;

 private:
  friend class Singleton<ResourceManagerXSeries>;
  ResourceManagerXSeries() = default;
};

// What a network revision uploads: its FPGA images (one, or two for
// revision 37) and its camera firmware, each with the file in the working
// directory that replaces it. z is the variant flag (announced variant byte
// 16 or 18).
struct sNetworkImages {
  int FPGACount = 0;
  int FPGARevision[2] = {0, 0};  // lookup keys (revision, variant) of the FPGA images
  int FPGAVariant[2] = {0, 0};
  const char* FPGAFile[2] = {nullptr, nullptr};
  const char* Firmware = nullptr;  // image name; none when the device boots by itself
  int32_t FirmwareSize = 0;
  const char* FirmwareFile = nullptr;
  int VersionStampOffset = -1;  // -1: compared otherwise
};
sNetworkImages NetworkImages(int revision, bool z);

// The bytes to upload: the replacement file when it exists and can be read,
// else the built-in image. For a replacement, replaced is set and ratio is
// the share of bytes that differ from the built-in image: (differing bytes
// over the common length + the length difference) / the common length, and
// 1.0 against an empty built-in image.
struct sUploadImage {
  std::string Bytes;
  bool Replaced = false;
  double Ratio = 0;
};
sUploadImage ChooseUploadImage(const ImageRef& builtIn, const char* replacementFile);

// Whether the replacement file (none when null) opens for reading in the
// working directory.
bool ReplacementFileExists(const char* replacementFile);

// The 8-byte version stamp at offset; false when the image is too short to
// hold it (a stamp that cannot be read differs from every device's).
bool ReadVersionStamp(const ImageRef& image, int offset, uint8_t stamp[8]);

}  // namespace CameraLibrary
