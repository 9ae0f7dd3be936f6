// Debug lines by category: what CAMLIB_LOG values turn on, and a program of
// the library run with and without the variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetworkHarness.h"
#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {
namespace {

// ORs each category's bits into one mask; an empty list gives 0. Because it is constexpr, masks
// can be built inside the case table.
constexpr uint32_t Bits(std::initializer_list<eLogCategory> categories) {
  uint32_t mask = 0;
  for (const eLogCategory category : categories) {
    mask |= static_cast<uint32_t>(category);
  }
  return mask;
}

TEST(LogTest, CategoriesFromTheVariable) {
  constexpr uint32_t kAll = 0xFFFFFFFFu;
  struct sCase {
    const char* Value;
    uint32_t Mask;
    const char* Unknown;
  };
  // The cases check several rules. Unset, empty or separators-only values give 0. "debug" or "all"
  // anywhere enables every bit, in any case. Names are trimmed and case-insensitive. Unknown names
  // are reported comma-joined in their input order, while known names beside them still count.
  const sCase cases[] = {
      {nullptr, 0, ""},
      {"", 0, ""},
      {",, ,", 0, ""},
      {"debug", kAll, ""},
      {"all", kAll, ""},
      {"discovery", Bits({eLogCategory::Discovery}), ""},
      {"discovery,usb,frames",
       Bits({eLogCategory::Discovery, eLogCategory::Usb, eLogCategory::Frames}), ""},
      {" USB , Frames ", Bits({eLogCategory::Usb, eLogCategory::Frames}), ""},
      {"network,nonsense,usb2", Bits({eLogCategory::Network}), "nonsense,usb2"},
      {"frames,Debug", kAll, ""},
  };
  for (const sCase& c : cases) {
    std::string unknown;
    EXPECT_EQ(ParseLogCategories(c.Value, &unknown), c.Mask) << (c.Value ? c.Value : "(unset)");
    EXPECT_EQ(unknown, c.Unknown) << (c.Value ? c.Value : "(unset)");
  }
}

// camera-list with a simulated USB camera: the arrival is a discovery line,
// written only when CAMLIB_LOG asks for discovery; the default is quiet.
TEST(LogTest, CameraListWritesDebugLinesOnlyForTheCategoriesAsked) {
  struct sCase {
    const char* Value;  // nullptr: unset
    bool Discovery;
    const char* AlsoExpected;
  };
  const sCase cases[] = {
      {nullptr, false, nullptr},
      {"", false, nullptr},
      {"frames,usb", false, nullptr},
      {"discovery", true, nullptr},
      {"debug", true, nullptr},
      {"discovery,bogus", true, "cameralibrary: CAMLIB_LOG: no such category: bogus"},
  };
  for (const sCase& c : cases) {
    // env -u clears any inherited CAMLIB_LOG, so the unset case really runs without the variable.
    std::vector<std::string> argv = {"env", "-u", "CAMLIB_LOG"};
    if (c.Value != nullptr) {
      argv.push_back(std::string("CAMLIB_LOG=") + c.Value);
    }
    argv.insert(argv.end(), {CAMERA_LIST_PROGRAM, "--simulate", "5", "--wait", "1"});
    std::string output;
    ASSERT_EQ(Testing::RunProgram(argv, &output), 0) << output;
    const std::string label = c.Value ? c.Value : "(unset)";
    // Confirms the simulated camera came up, so a missing discovery line cannot come from there
    // being no camera.
    EXPECT_NE(output.find("\tInitialized\t"), std::string::npos) << label << "\n" << output;
    EXPECT_EQ(output.find("cameralibrary: [discovery] USB device found: ") != std::string::npos,
              c.Discovery)
        << label << "\n"
        << output;
    // No bracketed category line may appear at all, so the frames and usb categories must also
    // stay silent during this run.
    if (!c.Discovery) {
      EXPECT_EQ(output.find("cameralibrary: ["), std::string::npos) << label << "\n" << output;
    }
    // An unknown name is warned about, while the known category beside it still turns on.
    if (c.AlsoExpected != nullptr) {
      EXPECT_NE(output.find(c.AlsoExpected), std::string::npos) << label << "\n" << output;
    }
  }
}

}  // namespace
}  // namespace CameraLibrary
