// camera-capture's command line.
#include "CameraCaptureOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tools::ParseCameraCaptureOptions;
using Tools::sCameraCaptureOptions;

// Each case parses into a fresh options object. The empty case pins the defaults: no serial, 10
// seconds, frames 0, mode 2, output capture.pcap. The mode names map to numbers, grayscale to 1
// and mjpeg to 6. In the third case Seconds stays 10.0 while --frames is 500.
TEST(CameraCaptureOptionsTest, AcceptsTheOptions) {
  struct {
    std::vector<std::string> Arguments;
    std::string Serial;
    double Seconds;
    int Frames;
    int Mode;
    std::string Output;
  } const cases[] = {
      {{}, "", 10.0, 0, 2, "capture.pcap"},
      {{"--serial", "M100", "--seconds", "2.5", "--mode", "grayscale"},
       "M100",
       2.5,
       0,
       1,
       "capture.pcap"},
      {{"--frames", "500", "--output", "/tmp/s.pcap", "--mode", "mjpeg"},
       "",
       10.0,
       500,
       6,
       "/tmp/s.pcap"},
  };
  for (const auto& c : cases) {
    sCameraCaptureOptions options;
    std::string error;
    ASSERT_TRUE(ParseCameraCaptureOptions(c.Arguments, options, error)) << error;
    EXPECT_EQ(options.Serial, c.Serial);
    // Exact comparison holds because 2.5 and 10.0 are exactly representable as doubles.
    EXPECT_EQ(options.Seconds, c.Seconds);
    EXPECT_EQ(options.Frames, c.Frames);
    EXPECT_EQ(options.Mode, c.Mode);
    EXPECT_EQ(options.Output, c.Output);
  }
}

// USB cameras: --usb for real ones, --simulate for simulated ones.
TEST(CameraCaptureOptionsTest, UsbAndSimulatedDevices) {
  sCameraCaptureOptions options;
  std::string error;
  ASSERT_TRUE(ParseCameraCaptureOptions({}, options, error)) << error;
  EXPECT_FALSE(options.Usb);
  // This reuses the object filled by the first parse, so Usb turning true comes from --usb alone,
  // and SimulatedKinds stays empty.
  ASSERT_TRUE(ParseCameraCaptureOptions({"--usb"}, options, error)) << error;
  EXPECT_TRUE(options.Usb);
  EXPECT_TRUE(options.SimulatedKinds.empty());
  sCameraCaptureOptions simulated;
  // A separate object shows that --simulate alone also sets Usb and splits its comma list in
  // order.
  ASSERT_TRUE(ParseCameraCaptureOptions({"--simulate", "4,9"}, simulated, error)) << error;
  EXPECT_TRUE(simulated.Usb);
  EXPECT_EQ(simulated.SimulatedKinds, (std::vector<int>{4, 9}));
}

// The refusal message must contain Named. A rejected value appears in quotes. A missing or empty
// value names its option. Giving --seconds and --frames together is refused with the word
// "together".
TEST(CameraCaptureOptionsTest, RefusesBadArgumentsNamingTheFault) {
  struct {
    std::vector<std::string> Arguments;
    const char* Named;
  } const cases[] = {
      {{"--seconds", "0"}, "\"0\""},
      {{"--seconds", "inf"}, "\"inf\""},
      {{"--seconds", "nan"}, "\"nan\""},
      {{"--frames", "0"}, "\"0\""},
      {{"--frames", "7x"}, "\"7x\""},
      {{"--seconds", "3", "--frames", "3"}, "together"},
      {{"--mode", "colour"}, "\"colour\""},
      {{"--output", ""}, "--output"},
      {{"--serial"}, "--serial"},
      {{"--wait", "-2"}, "\"-2\""},
      {{"--bogus"}, "\"--bogus\""},
      {{"--simulate", "4,x"}, "\"x\""},
      {{"--simulate"}, "--simulate"},
  };
  for (const auto& c : cases) {
    sCameraCaptureOptions options;
    std::string error;
    // Named is printed so a failure shows which case was accepted by mistake.
    EXPECT_FALSE(ParseCameraCaptureOptions(c.Arguments, options, error)) << c.Named;
    EXPECT_NE(error.find(c.Named), std::string::npos) << error;
  }
}

}  // namespace
