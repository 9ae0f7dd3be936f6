// The build installed into a temporary prefix, and used from that prefix
// alone: what lands where, a one-file program compiled and linked with the
// flags pkg-config gives, and the outside example project built with
// find_package(CameraLibrary) and run against an emulated camera.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NetworkHarness.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

namespace fs = std::filesystem;
using Testing::RunProgram;

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mScratch.Made());
    mPrefix = mWork / "prefix";
    std::string output;
    ASSERT_EQ(
        RunProgram({"cmake", "--install", CAMLIB_BUILD_DIR, "--prefix", mPrefix.string()}, &output),
        0)
        << output;
  }

  const Testing::cScratchDirectory mScratch{"camlib-install"};
  const fs::path mWork = mScratch.Path();
  fs::path mPrefix;
};

TEST_F(InstallTest, PrefixHoldsLibraryHeadersPackageToolsAndRules) {
  const std::string lib = CAMLIB_INSTALL_LIBDIR;
  const std::vector<std::string> present = {
      lib + "/libcameralibrary.a",
      "include/cameralibrary/CameraLibrary.h",
      "include/cameralibrary/system/CameraManager.h",
      "include/cameralibrary/camera/Camera.h",
      "include/cameralibrary/frames/Frame.h",
      "include/cameralibrary/camera/CameraListener.h",
      "include/cameralibrary/camera/CameraModule.h",
      "include/cameralibrary/camera/Commands.h",
      lib + "/cmake/CameraLibrary/CameraLibraryConfig.cmake",
      lib + "/cmake/CameraLibrary/CameraLibraryConfigVersion.cmake",
      lib + "/cmake/CameraLibrary/CameraLibraryTargets.cmake",
      lib + "/pkgconfig/cameralibrary.pc",
      "bin/camera-list",
      "bin/frame-dump",
      "bin/camera-capture",
      "bin/viewer",
      std::string(CAMLIB_UDEV_RULES_DIR) + "/70-camera-viewbench.rules",
      "share/cameralibrary/images/R11.img",
      "share/cameralibrary/images/R7.img",
  };
  for (const std::string& file : present) {
    EXPECT_TRUE(fs::is_regular_file(mPrefix / file)) << file;
  }
  // The test tool and the library's internal headers stay out.
  const std::vector<std::string> absent = {
      "bin/device-emulator",
      "include/cameralibrary/transport/Input.h",
      "include/cameralibrary/camera/CameraDevice.h",
      "include/cameralibrary/platform/Internal.h",
      "include/cameralibrary/platform/Thread.h",
      "include/cameralibrary/transport/usb/LibUsbDriver.h",
      "include/cameralibrary/devices/network/CameraRev11.h",
  };
  for (const std::string& file : absent) {
    EXPECT_FALSE(fs::exists(mPrefix / file)) << file;
  }
  // Nothing installed points back into the build or the sources.
  std::ifstream config(mPrefix / lib / "cmake/CameraLibrary/CameraLibraryTargets.cmake");
  const std::string text((std::istreambuf_iterator<char>(config)), {});
  EXPECT_EQ(text.find(CAMLIB_BUILD_DIR), std::string::npos);
  EXPECT_EQ(text.find(CAMLIB_EXAMPLE_DIR), std::string::npos);
}

// pkg-config alone gives what compiles and links a program that brings up
// the library (and so every library it depends on).
// An installed program uploads the device images of its own prefix, and
// CAMLIB_IMAGES chooses another directory. A shortened image is announced
// with its length, which shows which file was read.
TEST_F(InstallTest, InstalledProgramsReadTheImagesOfTheirPrefix) {
  const fs::path images = mPrefix / "share/cameralibrary/images";
  const auto shorten = [](const fs::path& file, size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    text.resize(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  };
  shorten(images / "R7.img", 5);
  const std::string program = (mPrefix / "bin/camera-list").string();
  std::string output;
  ASSERT_EQ(RunProgram({program, "--simulate", "4", "--wait", "3"}, &output), 0) << output;
  EXPECT_NE(output.find("device image R7 has 5 bytes"), std::string::npos) << output;

  const fs::path chosen = mWork / "chosen";
  fs::create_directories(chosen);
  fs::copy_file(images / "R11.img", chosen / "R11.img");
  fs::copy_file(images / "R7.img", chosen / "R7.img");
  shorten(chosen / "R7.img", 3);
  output.clear();
  ASSERT_EQ(RunProgram({"env", "CAMLIB_IMAGES=" + chosen.string(), program, "--simulate", "4",
                        "--wait", "3"},
                       &output),
            0)
      << output;
  EXPECT_NE(output.find("device image R7 has 3 bytes"), std::string::npos) << output;
}

TEST_F(InstallTest, PkgConfigFlagsBuildAProgramOfTheLibrary) {
  const fs::path source = mWork / "hello.cpp";
  std::ofstream(source) << R"(#include <cstdio>
#include <cameralibrary/CameraLibrary.h>
int main() {
  auto& settings = CameraLibrary::cCameraLibraryStartupSettings::Instance();
  settings.NetworkEnabled = 0;
  settings.UsbDeviceFilter = 0;
  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
  std::printf("cameras %zu\n", manager.Cameras().size());
  manager.Shutdown();
  return 0;
}
)";
  const fs::path program = mWork / "hello";
  const std::string pcPath = (mPrefix / CAMLIB_INSTALL_LIBDIR / "pkgconfig").string();
  std::string output;
  ASSERT_EQ(
      RunProgram({"env", "PKG_CONFIG_PATH=" + pcPath, "sh", "-c",
                  std::string(CAMLIB_CXX_COMPILER) + " -std=c++20 " + source.string() + " -o " +
                      program.string() + " $(pkg-config --cflags --libs cameralibrary)"},
                 &output),
      0)
      << output;
  ASSERT_EQ(RunProgram({program.string()}, &output), 0) << output;
  EXPECT_NE(output.find("cameras 0\n"), std::string::npos) << output;

  // The flags name the prefix, wherever it was put.
  ASSERT_EQ(RunProgram({"env", "PKG_CONFIG_PATH=" + pcPath, "pkg-config", "--cflags",
                        "--libs-only-L", "cameralibrary"},
                       &output),
            0);
  EXPECT_NE(output.find(fs::canonical(mPrefix).string()), std::string::npos) << output;
}

// The example under examples/ built against the prefix only (its own CMake
// project, find_package(CameraLibrary)), run in a host namespace with the
// device emulator playing a camera: it lists the camera and prints ten
// frames of objects. The debug lines of discovery come with CAMLIB_LOG.
TEST_F(InstallTest, OutsideExampleListsTheCameraAndPrintsTenFramesOfObjects) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  const fs::path build = mWork / "example";
  std::string output;
  ASSERT_EQ(
      RunProgram({"cmake", "-S", CAMLIB_EXAMPLE_DIR, "-B", build.string(), "-G", CAMLIB_GENERATOR,
                  "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_CXX_COMPILER=" CAMLIB_CXX_COMPILER,
                  "-DCMAKE_PREFIX_PATH=" + mPrefix.string()},
                 &output),
      0)
      << output;
  ASSERT_EQ(RunProgram({"cmake", "--build", build.string(), "-j2"}, &output), 0) << output;

  Testing::cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  Testing::cEmulatorProcess emulator(network, {"--device", "revision=11,serial=E100"});
  ASSERT_TRUE(emulator.Ready());
  const int status =
      RunProgram({"ip", "netns", "exec", network.HostNamespace(), "env", "CAMLIB_LOG=discovery",
                  (build / "capture-objects").string(), "30"},
                 &output);
  ASSERT_EQ(status, 0) << output;

  EXPECT_NE(output.find("camera\tRev 11 Tracking Camera E100\tE100\tInitialized\n"),
            std::string::npos)
      << output;
  const std::regex frameLine(
      R"(^frame (\d+): (\d+) objects(( \([-0-9.]+, [-0-9.]+ r [0-9.]+\))*)$)");
  int frames = 0;
  int withObjects = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, frameLine)) {
      ++frames;
      const int count = std::stoi(match[2]);
      // As many positions as the count says.
      const std::string positions = match[3];
      EXPECT_EQ(static_cast<int>(std::count(positions.begin(), positions.end(), '(')), count)
          << line;
      withObjects += count > 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(frames, 10) << output;
  EXPECT_GT(withObjects, 0) << output;
  EXPECT_NE(output.find("cameralibrary: [discovery] announcement of E100"), std::string::npos)
      << output;
  EXPECT_NE(output.find("cameralibrary: [discovery] assigning "), std::string::npos) << output;
}

}  // namespace
}  // namespace CameraLibrary
