// camera-list's command line and its USB permission check.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CameraListOptions.h"
#include "UsbAccessCheck.h"
#include "cameralibrary/transport/usb/UsbDriver.h"
#include "cameralibrary/transport/usb/UsbStatus.h"

namespace {

using Tools::ParseCameraListOptions;
using Tools::sCameraListOptions;

// The empty case pins the defaults: wait 5.0, no JSON, no kinds, no stats, not once, mode 2.
// Repeating --simulate appends to the list, so "0" twice gives {0, 0}, the same as "0,0". --mode
// takes a name such as mjpeg (6) or a number such as "1".
TEST(CameraListOptionsTest, AcceptsTheOptions) {
  struct {
    std::vector<std::string> Arguments;
    double Wait;
    bool Json;
    std::vector<int> Kinds;
    // The defaulted members let the first cases leave out the last three fields.
    bool Stats = false;
    bool Once = false;
    int Mode = 2;
  } const cases[] = {
      {{}, 5.0, false, {}},
      {{"--wait", "0.5", "--json"}, 0.5, true, {}},
      {{"--simulate", "0"}, 5.0, false, {0}},
      {{"--simulate", "0,0", "--wait", "2"}, 2.0, false, {0, 0}},
      {{"--simulate", "0", "--simulate", "0"}, 5.0, false, {0, 0}},
      {{"--stats"}, 5.0, false, {}, true, false, 2},
      {{"--stats", "--once", "--mode", "mjpeg"}, 5.0, false, {}, true, true, 6},
      {{"--mode", "1", "--stats", "--wait", "1"}, 1.0, false, {}, true, false, 1},
  };
  for (const auto& c : cases) {
    sCameraListOptions options;
    std::string error;
    ASSERT_TRUE(ParseCameraListOptions(c.Arguments, options, error)) << error;
    EXPECT_EQ(options.WaitSeconds, c.Wait);
    EXPECT_EQ(options.Json, c.Json);
    EXPECT_EQ(options.SimulatedKinds, c.Kinds);
    EXPECT_EQ(options.Stats, c.Stats);
    EXPECT_EQ(options.Once, c.Once);
    EXPECT_EQ(options.Mode, c.Mode);
    // ModeGiven must be true exactly when --mode appears in the arguments, even when its value
    // equals the default 2.
    EXPECT_EQ(options.ModeGiven,
              std::find(c.Arguments.begin(), c.Arguments.end(), "--mode") != c.Arguments.end());
    EXPECT_FALSE(options.Help);
  }
}

// --once and --mode without --stats are refused naming --stats, and --json with --stats is refused
// naming --json. Kind 7 is refused while 0 is accepted. An empty --simulate value is refused as
// having no device kind, not as a missing value.
TEST(CameraListOptionsTest, RefusesBadArgumentsNamingTheFault) {
  struct {
    std::vector<std::string> Arguments;
    const char* Named;
  } const cases[] = {
      {{"--simulate"}, "--simulate"},
      {{"--simulate", "0,x"}, "\"x\""},
      {{"--simulate", "0,7"}, "7"},
      {{"--simulate", ""}, "no device kind"},
      {{"--wait"}, "--wait"},
      {{"--wait", "-1"}, "\"-1\""},
      {{"--wait", "soon"}, "\"soon\""},
      {{"--bogus"}, "\"--bogus\""},
      {{"--once"}, "--stats"},
      {{"--mode", "2"}, "--stats"},
      {{"--stats", "--mode"}, "--mode"},
      {{"--stats", "--mode", "fast"}, "\"fast\""},
      {{"--stats", "--json"}, "--json"},
  };
  for (const auto& c : cases) {
    sCameraListOptions options;
    std::string error;
    EXPECT_FALSE(ParseCameraListOptions(c.Arguments, options, error)) << c.Named;
    EXPECT_NE(error.find(c.Named), std::string::npos) << error;
  }
}

TEST(CameraListOptionsTest, HelpStopsReading) {
  sCameraListOptions options;
  std::string error;
  // Parsing succeeds although --bogus follows --help, so nothing after --help is read.
  EXPECT_TRUE(ParseCameraListOptions({"--help", "--bogus"}, options, error));
  EXPECT_TRUE(options.Help);
  EXPECT_NE(Tools::CameraListUsage("camera-list").find("--simulate KIND[,KIND...]"),
            std::string::npos);
}

// A driver whose devices are present but refuse some opens, as the system
// does without the udev rules. No simulated or real driver can be told to
// refuse access, so the test plays the driver.
class cRefusingDriver : public CameraLibrary::cUsbDriver {
 public:
  // Device paths are listed by interface class. Because PresentDevices uses operator[], a class
  // with no entry yields an empty list.
  std::map<int, std::vector<std::string>> Present;
  // This is the status Open returns for each path. Paths not listed here get kUsbStatusNotFound.
  std::map<std::string, uint32_t> OpenStatus;
  // Every path Open was called with, in call order.
  std::vector<std::string> Opened;

  std::string Name() const override { return "refusing"; }
  std::vector<std::string> PresentDevices(int interfaceClass) override {
    return Present[interfaceClass];
  }
  // Open records the path first and always leaves the handle empty, so no device is ever actually
  // opened, whatever status is returned.
  uint32_t Open(const std::string& path,
                std::unique_ptr<CameraLibrary::cUsbDriverHandle>& handle) override {
    Opened.push_back(path);
    handle.reset();
    return OpenStatus.count(path) ? OpenStatus[path] : CameraLibrary::kUsbStatusNotFound;
  }
  // Returning false means no hot-plug events are ever delivered.
  bool StartNotifications(std::function<void(const CameraLibrary::sUsbDeviceEvent&)>) override {
    return false;
  }
  void StopNotifications() override {}
  bool Parent(const std::string&, CameraLibrary::sUsbParent&) override { return false; }
};

// Class 0 holds a and b, class 1 holds c, and the paths carry different vendor ids. Only
// access-denied devices are reported, so busy b is left out. Opened shows all three were still
// tried, class 0's paths before class 1's.
TEST(UsbAccessCheckTest, NamesDevicesOfBothVendorsThatRefuseAccess) {
  const std::string a = "usb:1-2@5/vid_3a7c&pid_0127";
  const std::string b = "usb:1-3@6/vid_3a7c&pid_0100";
  const std::string c = "usb:2-1@2/vid_3a7d&pid_0001";
  cRefusingDriver driver;
  driver.Present[0] = {a, b};
  driver.Present[1] = {c};
  driver.OpenStatus[a] = CameraLibrary::kUsbStatusAccessDenied;
  driver.OpenStatus[b] = CameraLibrary::kUsbStatusAlreadyOpen;  // busy, not refused
  driver.OpenStatus[c] = CameraLibrary::kUsbStatusAccessDenied;

  EXPECT_EQ(CameraLibrary::InaccessibleUsbDevices(driver), (std::vector<std::string>{a, c}));
  EXPECT_EQ(driver.Opened, (std::vector<std::string>{a, b, c}));

  // The permission line must name the refused device, the udev rules file and the word
  // "permission".
  const std::string line = Tools::NoPermissionLine(a);
  EXPECT_NE(line.find(a), std::string::npos);
  EXPECT_NE(line.find("packaging/udev/70-camera-viewbench.rules"), std::string::npos);
  EXPECT_NE(line.find("permission"), std::string::npos);
}

}  // namespace
