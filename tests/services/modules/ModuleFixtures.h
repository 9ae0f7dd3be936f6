#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Inputs and references made by independent tools (see
// tests/fixtures/make_module_fixtures.sh), generated on first use.
namespace CameraLibrary::Testing::ModuleFixtures {

// True once the fixture script has run successfully in this process.
inline bool Ready() {
  static const bool ready = [] {
    const std::string command =
        std::string("bash '") + MODULE_FIXTURE_SCRIPT + "' '" + MODULE_FIXTURE_DIR + "' tests";
    return std::system(command.c_str()) == 0;
  }();
  return ready;
}

inline std::filesystem::path Path(const std::string& name) {
  return std::filesystem::path(MODULE_FIXTURE_DIR) / name;
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(Path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct sGrayPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// A binary 8-bit PGM as djpeg writes it; empty when it is not one.
inline sGrayPicture ReadPgm(const std::string& name) {
  std::ifstream in(Path(name), std::ios::binary);
  std::string magic;
  int maxValue = 0;
  sGrayPicture picture;
  in >> magic >> picture.width >> picture.height >> maxValue;
  in.get();  // the single whitespace before the samples
  if (!in || magic != "P5" || maxValue != 255 || picture.width <= 0 || picture.height <= 0) {
    return {};
  }
  picture.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
  in.read(reinterpret_cast<char*>(picture.pixels.data()),
          static_cast<std::streamsize>(picture.pixels.size()));
  return in ? picture : sGrayPicture{};
}

}  // namespace CameraLibrary::Testing::ModuleFixtures
