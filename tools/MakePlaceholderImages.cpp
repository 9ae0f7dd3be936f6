// Writes a deterministic placeholder of exactly the right size for every
// device image the library knows into an image directory, so that every
// upload path runs without the real device data. Files already there (real
// images a user put in, or placeholders of an earlier build) are left alone.
//
//   make-placeholder-images DIRECTORY
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cameralibrary/devices/ResourceManager.h"

namespace {

// The bytes of the placeholder named name: a xorshift64* stream seeded by
// the name's FNV-1a hash. The emulator computes the same to check uploads.
std::vector<uint8_t> Placeholder(const char* name, int32_t size) {
  uint64_t state = 0xcbf29ce484222325ULL;
  for (const char* c = name; *c != '\0'; ++c) {
    state = (state ^ static_cast<uint8_t>(*c)) * 0x100000001b3ULL;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); i += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t word = state * 0x2545F4914F6CDD1DULL;
    for (size_t k = 0; k < 8 && i + k < bytes.size(); ++k) {
      bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
  }
  return bytes;
}

// Revision 21's image is shipped as a ZIP archive whose member
// "bitstream.dat" is the FPGA image: its placeholder is such an archive of
// the image's size, the member stored (uncompressed) with placeholder bytes.
constexpr char kArchivedImage[] = "R21";
constexpr char kArchiveMember[] = "bitstream.dat";

bool WriteArchive(const std::string& path, const std::vector<uint8_t>& member) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    return false;
  }
  zip_fileinfo info{};
  bool ok = zipOpenNewFileInZip(zip, kArchiveMember, &info, nullptr, 0, nullptr, 0, nullptr, 0,
                                0) == ZIP_OK;
  ok =
      ok && zipWriteInFileInZip(zip, member.data(), static_cast<unsigned>(member.size())) == ZIP_OK;
  ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Whether the file holds exactly these bytes (an archived image's
// placeholder from before it was archived is replaced).
bool HoldsBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  std::vector<uint8_t> contents(bytes.size() + 1);
  const size_t n = std::fread(contents.data(), 1, contents.size(), file);
  std::fclose(file);
  return n == bytes.size() && std::equal(bytes.begin(), bytes.end(), contents.begin());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  mkdir(directory.c_str(), 0755);
  int written = 0;
  for (const CameraLibrary::sImageInfo& image : CameraLibrary::ResourceManager::AllImages()) {
    const std::string path = directory + "/" + image.Name + ".img";
    const std::vector<uint8_t> bytes = Placeholder(image.Name, image.Size);
    const bool archived = std::strcmp(image.Name, kArchivedImage) == 0;
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && !(archived && HoldsBytes(path, bytes))) {
      continue;
    }
    const std::string temporary = path + ".part";
    if (archived) {
      // The archive's framing takes a fixed number of bytes: measured once,
      // then the member is cut to leave the archive at the image's size.
      struct stat archiveStat;
      const bool measured =
          WriteArchive(temporary, bytes) && stat(temporary.c_str(), &archiveStat) == 0;
      const int64_t framing =
          measured ? static_cast<int64_t>(archiveStat.st_size) - image.Size : -1;
      const std::vector<uint8_t> member =
          framing >= 0 && framing < image.Size
              ? Placeholder(image.Name, static_cast<int32_t>(image.Size - framing))
              : bytes;
      if (!measured || !WriteArchive(temporary, member)) {
        std::fprintf(stderr, "make-placeholder-images: cannot write %s\n", temporary.c_str());
        return 1;
      }
      std::rename(temporary.c_str(), path.c_str());
      ++written;
      continue;
    }
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      std::fprintf(stderr, "make-placeholder-images: cannot write %s\n", temporary.c_str());
      if (file != nullptr) {
        std::fclose(file);
      }
      return 1;
    }
    std::fclose(file);
    std::rename(temporary.c_str(), path.c_str());
    ++written;
  }
  std::printf("make-placeholder-images: %d written in %s\n", written, directory.c_str());
  return 0;
}
