/*
 * Maps device revisions and variants to named device images and loads those images from a
 * directory found at run time. It also lists which FPGA and firmware images each network revision
 * boots with. Named goes through a process-wide store that reads each listed image at most once.
 * Find sends revision 37 and revisions 49 to 73 to the X-series manager, and every other revision
 * to the older table. ChooseUploadImage lets a replacement file override a built-in image and
 * measures how far it differs. ReadVersionStamp takes 8 bytes at a firmware's stamp offset.
 */
#include "cameralibrary/devices/ResourceManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "cameralibrary/platform/Log.h"
#include "cameralibrary/platform/Paths.h"

namespace CameraLibrary {

namespace {

// ---- the images and their sizes

constexpr sImageInfo kImages[] = {
    // FPGA images of the older revisions.
    {"R5", 72745},
    {"R6", 72745},
    {"R7", 169289},
    {"R9", 36076},
    {"R11", 994312},
    {"R12a", 587356},
    {"R12b", 587356},
    {"R12", 153859},
    {"R13", 36884},
    {"R14a", 152619},
    {"R14b", 587356},
    {"R14c", 587356},
    {"R14", 151613},
    {"R15", 154955},
    {"R16", 267788},
    {"R18", 36145},
    {"R21", 520074},
    {"R23", 318440},
    {"R30", 1708624},
    {"R31", 1681256},
    {"R34", 876616},
    {"R36", 4092540},
    // FPGA images of revision 37 and the later revisions.
    {"X37", 3708028},
    {"X49z", 4556968},
    {"X49", 3958140},
    {"X51", 2704060},
    {"X55", 15771084},
    {"X57", 2704060},
    {"X58", 2704060},
    {"X66", 2321904},
    {"X68", 4556968},
    // Camera firmware of the network revisions.
    {"F11", 71528},
    {"F23", 56160},
    {"F38", 64},
    {"F29", 471520},
    {"F36", 204148},
    {"F37", 204148},
    {"F49", 253300},
    {"F49z", 355096},
    {"F51", 204148},
    {"F55", 383824},
    {"F58", 1},
};

// Where the images are looked for, chosen by the build: its own images, and
// where an install puts them (relative to the prefix, and in the configured
// prefix).
#ifndef CAMLIB_IMAGE_DIR
#define CAMLIB_IMAGE_DIR "images"
#endif
#ifndef CAMLIB_INSTALLED_IMAGE_SUBDIR
#define CAMLIB_INSTALLED_IMAGE_SUBDIR "share/cameralibrary/images"
#endif
#ifndef CAMLIB_INSTALLED_IMAGE_DIR
// Adjacent string literals join, so the default here is "/usr/local/share/cameralibrary/images".
#define CAMLIB_INSTALLED_IMAGE_DIR "/usr/local/" CAMLIB_INSTALLED_IMAGE_SUBDIR
#endif

// Images read so far, kept for the life of the process: references handed
// out stay valid.
class cImageStore {
 public:
  // The function-local static is built once, on first use, and C++11 makes that initialization
  // thread-safe.
  static cImageStore& Instance() {
    static cImageStore store;
    return store;
  }

  // The lock is held across Load, so two first requests for one name read the file only once. A
  // failed load is stored as null and never retried, and every later request for that name gets an
  // empty ImageRef.
  ImageRef Get(const char* name) {
    std::lock_guard<std::mutex> lock(mLock);
    auto found = mImages.find(name);
    if (found == mImages.end()) {
      found = mImages.emplace(name, Load(name)).first;
    }
    const std::string* bytes = found->second.get();
    if (bytes == nullptr) {
      return ImageRef();
    }
    // The pointer refers into the string the map owns; that string is never erased, so the data
    // stays in place.
    return {reinterpret_cast<const uint8_t*>(bytes->data()), static_cast<int32_t>(bytes->size())};
  }

 private:
  // Only names listed in kImages reach the file system; "R11" is read from "<directory>/R11.img".
  static std::unique_ptr<std::string> Load(const char* name) {
    const auto info =
        std::find_if(std::begin(kImages), std::end(kImages),
                     [name](const sImageInfo& i) { return std::strcmp(i.Name, name) == 0; });
    if (info == std::end(kImages)) {
      return nullptr;
    }
    const std::string path = ResourceManager::ImageDirectory() + "/" + name + ".img";
    auto bytes = std::make_unique<std::string>();
    if (!ReadWholeFile(path, *bytes)) {
      LogMessage("device image %s is missing (%s)", name, path.c_str());
      return nullptr;
    }
    // A size that differs from the table is only logged, and the bytes read are still returned.
    if (static_cast<int64_t>(bytes->size()) != info->Size) {
      LogMessage("device image %s has %zu bytes, %d expected; it is used as it is", name,
                 bytes->size(), info->Size);
    }
    return bytes;
  }

  std::mutex mLock;
  std::map<std::string, std::unique_ptr<std::string>> mImages;
};

// The variant matters only for revisions 12 and 14: revision 14 with variant 3 gives "R14c", with
// variant 4 it gives "R14", and unknown revisions give null.
const char* OlderRevisionImage(int revision, int variant) {
  switch (revision) {
    case 5:
      return "R5";
    case 6:
      return "R6";
    case 7:
      return "R7";
    case 9:
      return "R9";
    case 11:
      return "R11";
    case 12:
      return variant == 1 ? "R12a" : variant == 2 ? "R12b" : "R12";
    case 13:
      return "R13";
    case 14:
      return variant == 1 ? "R14a" : variant == 2 ? "R14b" : variant == 3 ? "R14c" : "R14";
    case 15:
      return "R15";
    case 16:
      return "R16";
    case 18:
      return "R18";
    case 21:
      return "R21";
    case 23:
      return "R23";
    case 30:
      return "R30";
    case 31:
      return "R31";
    case 34:
      return "R34";
    case 36:
      return "R36";
    default:
      return nullptr;
  }
}

// Only the revision 49 group looks at the variant: variant 1 picks "X49z", and any other variant
// picks "X49".
const char* XSeriesImage(int revision, int variant) {
  switch (revision) {
    case 37:
      return "X37";
    case 49:
    case 50:
    case 54:
    case 59:
    case 60:
    case 61:
    case 62:
    case 63:
      return variant == 1 ? "X49z" : "X49";
    case 51:
      return "X51";
    case 55:
    case 56:
    case 64:
    case 65:
      return "X55";
    case 57:
      return "X57";
    case 58:
      return "X58";
    case 66:
    case 67:
    case 70:
    case 71:
      return "X66";
    case 68:
    case 69:
    case 72:
    case 73:
      return "X68";
    default:
      return nullptr;
  }
}

// This range includes revisions such as 52 and 53 that have no X image, so Find returns an empty
// reference for them instead of trying the older table.
bool IsXSeries(int revision) {
  return revision == 37 || (revision >= 49 && revision <= 73);
}

}  // namespace

std::string ResourceManager::ImageDirectory() {
  // CAMLIB_IMAGES when set; else the first directory that holds the images:
  // beside the programs of a build (bin/../images), in the data directory of
  // the prefix the program is installed in, in the configured install
  // prefix's; else the build's.
  const char* chosen = std::getenv("CAMLIB_IMAGES");
  // An empty CAMLIB_IMAGES counts as unset.
  if (chosen != nullptr && chosen[0] != '\0') {
    return chosen;
  }
  const std::string programs = ExecutableDirectory();
  const std::string candidates[] = {programs + "/../images",
                                    programs + "/../" CAMLIB_INSTALLED_IMAGE_SUBDIR,
                                    CAMLIB_INSTALLED_IMAGE_DIR};
  for (const std::string& directory : candidates) {
    // A directory qualifies only if it holds a readable R11.img; candidates are tried in order,
    // and the first match wins.
    if (FileReadable(directory + "/R11.img")) {
      return directory;
    }
  }
  // The build's directory is the fallback and is returned without checking for files.
  return CAMLIB_IMAGE_DIR;
}

std::vector<sImageInfo> ResourceManager::AllImages() {
  return std::vector<sImageInfo>(std::begin(kImages), std::end(kImages));
}

// A null name, which the revision lookups return for unknown revisions, gives an empty reference
// and adds nothing to the store.
ImageRef ResourceManager::Named(const char* name) {
  return name != nullptr ? cImageStore::Instance().Get(name) : ImageRef();
}

ImageRef ResourceManager::Find(int revision, int variant) const {
  if (IsXSeries(revision)) {
    return ResourceManagerXSeries::Instance().Find(revision, variant);
  }
  return Named(OlderRevisionImage(revision, variant));
}

ImageRef ResourceManagerXSeries::Find(int revision, int variant) const {
  return ResourceManager::Named(XSeriesImage(revision, variant));
}

sNetworkImages NetworkImages(int revision, bool z) {
  sNetworkImages images;
  // Each fpga call appends one entry to the FPGA arrays, while each firmware call overwrites the
  // single firmware slot, so the last firmware call wins.
  auto fpga = [&](int key, int variant, const char* file) {
    images.FPGARevision[images.FPGACount] = key;
    images.FPGAVariant[images.FPGACount] = variant;
    images.FPGAFile[images.FPGACount] = file;
    ++images.FPGACount;
  };
  auto firmware = [&](const char* name, int32_t size, const char* file, int offset) {
    images.Firmware = name;
    images.FirmwareSize = size;
    images.FirmwareFile = file;
    images.VersionStampOffset = offset;
  };
  // The z flag becomes the FPGA variant only for revisions 49, 50, 54 and 60; the other revisions
  // always store variant 0.
  const int zv = z ? 1 : 0;
  switch (revision) {
    case 11:
      fpga(11, 0, "camerarev11.ebit");
      firmware("F11", 71528, "camerarev11.ebin", -1);
      break;
    case 23:
      fpga(23, 0, "camerarev23.ebit");
      firmware("F23", 56160, "camerarev23.ebin", -1);
      break;
    case 34:
      fpga(34, 0, "camerarev34.ebit");
      break;
    case 38:
      firmware("F38", 64, "camerarev38.ebin", 16);
      break;
    case 29:
      // Revision 29 lists FPGA key 30 and shares firmware name F29 with revisions 30 to 33, each
      // with its own file.
      fpga(30, 0, "camerarev29.ebit");
      firmware("F29", 471520, "camerarev29.ebin", 8);
      break;
    case 30:
      fpga(30, 0, "camerarev30.ebit");
      firmware("F29", 471520, "camerarev30.ebin", 8);
      break;
    case 31:
    case 32:
    case 33:
      fpga(31, 0, "camerarev31.ebit");
      firmware("F29", 471520, "camerarev31.ebin", 8);
      break;
    case 36:
      fpga(36, 0, "camerarev36.ebit");
      firmware("F36", 204148, "camerarev36.ebin", 84);
      break;
    case 37:
      // Revision 37 lists two FPGA entries, key 36 first and then key 37.
      fpga(36, 0, "camerarev36.ebit");
      fpga(37, 0, "camerarev37.ebit");
      firmware("F37", 204148, "camerarev37.ebin", 84);
      break;
    case 49:
    case 60:
    case 54:
      fpga(revision == 54 ? 54 : 49, zv, z ? "camerarev49zu3.ebit" : "camerarev49.ebit");
      firmware(z ? "F49z" : "F49", z ? 355096 : 253300,
               z ? "camerarev49zu3.ebin" : "camerarev49.ebin", z ? 120 : 84);
      // With z set, this second call keeps the zu3 file and offset 120 but sets the name F49 and
      // size 253300.
      if (revision == 54) {
        // Revision 54 carries only the plain firmware image.
        firmware("F49", 253300, z ? "camerarev49zu3.ebin" : "camerarev49.ebin", z ? 120 : 84);
      }
      break;
    case 50:
      fpga(50, zv, z ? "camerarev50zu3.ebit" : "camerarev50.ebit");
      firmware(z ? "F49z" : "F49", z ? 355096 : 253300,
               z ? "camerarev50zu3.ebin" : "camerarev50.ebin", z ? 120 : 84);
      break;
    case 51:
    case 52:
    case 53:
    case 57:
      fpga(51, 0, "camerarev51.ebit");
      firmware("F51", 204148, "camerarev51.ebin", 84);
      break;
    case 55:
      fpga(55, 0, "camerarev55.ebit");
      firmware("F55", 383824, "camerarev55.ebin", 120);
      break;
    case 56:
      fpga(56, 0, "CameraRev55.ebit");
      firmware("F55", 383824, "camerarev55.ebin", 120);
      break;
    case 58:
      // Revision 58 lists FPGA key 57.
      fpga(57, 0, "camerarev58.ebit");
      firmware("F58", 1, "camerarev58.ebin", 84);
      break;
    case 66:
      fpga(66, 0, "camerarev66.ebit");
      firmware(z ? "F49z" : "F49", z ? 355096 : 253300, "camerarev66.ebin", z ? 120 : 84);
      break;
    case 67:
      fpga(67, 0, "CameraRev66.ebit");
      firmware(z ? "F49z" : "F49", z ? 355096 : 253300, "CameraRev66.ebin", z ? 120 : 84);
      break;
    case 68:
      fpga(68, 0, "CameraRev68.ebit");
      firmware(z ? "F49z" : "F49", z ? 355096 : 253300, "CameraRev68.ebin", z ? 120 : 84);
      break;
    case 69:
      fpga(69, 0, "CameraRev69.ebit");
      firmware(z ? "F49z" : "F49", z ? 355096 : 253300, "CameraRev69.ebin", z ? 120 : 84);
      break;
    default:
      break;  // revisions 26 and 38 boot by themselves; others have no images
  }
  return images;
}

// A readable replacement file always wins. Ratio is the number of differing bytes in the common
// prefix, plus the length difference, over the common length. For a 100-byte built-in and a
// 110-byte replacement with 5 differing bytes, it is (5 + 10) / 100 = 0.15, and it can exceed 1.
sUploadImage ChooseUploadImage(const ImageRef& builtIn, const char* replacementFile) {
  sUploadImage upload;
  if (replacementFile != nullptr && ReadWholeFile(replacementFile, upload.Bytes)) {
    upload.Replaced = true;
    const size_t builtInLength = builtIn.Data != nullptr ? static_cast<size_t>(builtIn.Length) : 0;
    const size_t common = std::min(builtInLength, upload.Bytes.size());
    const size_t lengthDifference = std::max(builtInLength, upload.Bytes.size()) - common;
    // With no common bytes, Ratio is 1 when either side has bytes and 0 when both are empty.
    if (common == 0) {
      // Nothing to compare with: every byte of the replacement differs.
      upload.Ratio = lengthDifference > 0 ? 1.0 : 0.0;
    } else {
      size_t differing = 0;
      for (size_t i = 0; i < common; ++i) {
        differing += static_cast<uint8_t>(upload.Bytes[i]) != builtIn.Data[i] ? 1 : 0;
      }
      upload.Ratio =
          static_cast<double>(differing + lengthDifference) / static_cast<double>(common);
    }
    return upload;
  }
  // Without a replacement, Replaced is left untouched and Bytes copies the built-in image; Bytes
  // stays empty when there is no built-in image.
  if (builtIn.Data != nullptr && builtIn.Length > 0) {
    upload.Bytes.assign(reinterpret_cast<const char*>(builtIn.Data),
                        static_cast<size_t>(builtIn.Length));
  }
  return upload;
}

bool ReplacementFileExists(const char* replacementFile) {
  if (replacementFile == nullptr) {
    return false;
  }
  // The file counts only if it can be opened for reading, not merely if it exists.
  std::FILE* file = std::fopen(replacementFile, "rb");
  if (file == nullptr) {
    return false;
  }
  std::fclose(file);
  return true;
}

bool ReadVersionStamp(const ImageRef& image, int offset, uint8_t stamp[8]) {
  // The 64-bit sum cannot overflow; in a 64-byte image, offset 16 reads bytes 16 to 23, while
  // offset 57 fails because 57 + 8 > 64.
  if (image.Data == nullptr || offset < 0 || static_cast<int64_t>(offset) + 8 > image.Length) {
    return false;
  }
  std::memcpy(stamp, image.Data + offset, 8);
  return true;
}

}  // namespace CameraLibrary
