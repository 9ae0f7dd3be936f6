#include "cameralibrary/platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

// Replacement images are read by these from the working directory, where
// anything may carry an image's name.
TEST(PathsTest, OnlyRegularFilesAreReadWhole) {
  Testing::cScratchDirectory scratch("paths-test");
  ASSERT_TRUE(scratch.Made());
  const std::string file = scratch.Write("image.bit", {0x00, 0x01, 0xFF, 'i', 'm', 'a', 'g', 'e'});
  std::string contents = "stale";
  EXPECT_TRUE(FileReadable(file));
  ASSERT_TRUE(ReadWholeFile(file, contents));
  EXPECT_EQ(contents, std::string("\x00\x01\xFFimage", 8));

  // A directory of an image's name is no image: refused, not thrown over.
  const std::string directory = scratch.File("camerarev7.bit");
  std::filesystem::create_directory(directory);
  EXPECT_FALSE(FileReadable(directory));
  EXPECT_FALSE(ReadWholeFile(directory, contents));

  EXPECT_FALSE(FileReadable(scratch.File("missing")));
  EXPECT_FALSE(ReadWholeFile(scratch.File("missing"), contents));

  // Files of /proc report no size and are read to their end.
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", contents));
  EXPECT_NE(contents.find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace CameraLibrary
