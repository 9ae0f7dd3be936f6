#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace CameraLibrary::Testing {

// A directory of its own under /tmp for one test, removed with everything in
// it when the test is done. Path() is empty when it could not be made.
class cScratchDirectory {
 public:
  // name becomes part of the directory's name, to tell whose it is.
  explicit cScratchDirectory(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      mPath = pattern;
    }
  }
  ~cScratchDirectory() {
    if (!mPath.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(mPath, ignored);
    }
  }
  cScratchDirectory(const cScratchDirectory&) = delete;
  cScratchDirectory& operator=(const cScratchDirectory&) = delete;

  bool Made() const { return !mPath.empty(); }
  const std::string& Path() const { return mPath; }
  // The path of a file in the directory.
  std::string File(const std::string& name) const { return mPath + "/" + name; }
  // Writes a file of the directory with these bytes; its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = File(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // The bytes of a file of the directory (none when it cannot be read).
  std::vector<uint8_t> Read(const std::string& name) const {
    std::ifstream file(File(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
  }

 private:
  std::string mPath;
};

// A scratch directory that is the working directory while it lives, for the
// files the library looks for in the working directory; the previous working
// directory comes back at the end.
class cWorkingDirectory : public cScratchDirectory {
 public:
  explicit cWorkingDirectory(const std::string& name)
      : cScratchDirectory(name), mPrevious(std::filesystem::current_path()) {
    if (Made()) {
      std::filesystem::current_path(Path());
    }
  }
  ~cWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(mPrevious, ignored);
  }

 private:
  std::filesystem::path mPrevious;
};

}  // namespace CameraLibrary::Testing
