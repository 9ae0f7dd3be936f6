// frame-dump's command line and the video mode names the tools share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameDumpOptions.h"
#include "VideoModeArgument.h"

namespace {

using Tools::ParseFrameDumpOptions;
using Tools::sFrameDumpOptions;

// The empty case pins the defaults: no serial, mode 2, count 10, output "frames", wait 10.0, no
// kinds. Names map to numbers, grayscale 1, video 9, segments 0, precision 4, and the number "6"
// is taken as is. A count of 999999 and a wait of 0 are accepted.
TEST(FrameDumpOptionsTest, AcceptsTheOptions) {
  struct {
    std::vector<std::string> Arguments;
    std::string Serial;
    int Mode;
    int Count;
    std::string Output;
    double Wait;
    std::vector<int> Kinds;
  } const cases[] = {
      {{}, "", 2, 10, "frames", 10.0, {}},
      {{"--serial", "M100", "--mode", "grayscale", "--count", "3"},
       "M100",
       1,
       3,
       "frames",
       10.0,
       {}},
      {{"--mode", "6", "--output", "/tmp/x", "--wait", "0"}, "", 6, 10, "/tmp/x", 0.0, {}},
      {{"--simulate", "4", "--mode", "video", "--count", "999999"},
       "",
       9,
       999999,
       "frames",
       10.0,
       {4}},
      {{"--mode", "segments", "--simulate", "0,4"}, "", 0, 10, "frames", 10.0, {0, 4}},
      {{"--mode", "precision"}, "", 4, 10, "frames", 10.0, {}},
  };
  for (const auto& c : cases) {
    sFrameDumpOptions options;
    std::string error;
    ASSERT_TRUE(ParseFrameDumpOptions(c.Arguments, options, error)) << error;
    EXPECT_EQ(options.Serial, c.Serial);
    EXPECT_EQ(options.Mode, c.Mode);
    EXPECT_EQ(options.Count, c.Count);
    EXPECT_EQ(options.OutputDirectory, c.Output);
    EXPECT_EQ(options.WaitSeconds, c.Wait);
    EXPECT_EQ(options.SimulatedKinds, c.Kinds);
    // None of these arguments asks for help, so Help must stay false.
    EXPECT_FALSE(options.Help);
  }
}

// A count must be a whole number from 1 to 999999: 0, -3, 1000000 and 12x are each refused. A
// numeric mode is range-checked, refusing -1 and 100. An explicitly empty serial or output is
// refused by option name. --frames belongs to camera-capture, and here it counts as unknown.
TEST(FrameDumpOptionsTest, RefusesBadArgumentsNamingTheFault) {
  struct {
    std::vector<std::string> Arguments;
    const char* Named;
  } const cases[] = {
      {{"--count"}, "--count"},
      {{"--count", "0"}, "\"0\""},
      {{"--count", "-3"}, "\"-3\""},
      {{"--count", "1000000"}, "\"1000000\""},
      {{"--count", "12x"}, "\"12x\""},
      {{"--mode", "colour"}, "\"colour\""},
      {{"--mode", "-1"}, "\"-1\""},
      {{"--mode", "100"}, "\"100\""},
      {{"--serial", ""}, "--serial"},
      {{"--output", ""}, "--output"},
      {{"--wait", "-1"}, "\"-1\""},
      {{"--simulate", "x"}, "\"x\""},
      {{"--frames", "3"}, "\"--frames\""},
  };
  for (const auto& c : cases) {
    sFrameDumpOptions options;
    std::string error;
    EXPECT_FALSE(ParseFrameDumpOptions(c.Arguments, options, error)) << c.Named;
    EXPECT_NE(error.find(c.Named), std::string::npos) << error;
  }
}

TEST(FrameDumpOptionsTest, HelpStopsReadingAndUsageNamesEveryOption) {
  sFrameDumpOptions options;
  std::string error;
  // Parsing succeeds despite the --bogus after --help, so reading stops at --help.
  EXPECT_TRUE(ParseFrameDumpOptions({"--help", "--bogus"}, options, error));
  EXPECT_TRUE(options.Help);
  const std::string usage = Tools::FrameDumpUsage("frame-dump");
  // The usage text must mention every option and the frames.jsonl file the tool writes.
  for (const char* option :
       {"--serial", "--mode", "--count", "--output", "--wait", "--simulate", "frames.jsonl"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

// Each name parses to its number, the number formats back to the same name, and the number's
// decimal text also parses to it.
TEST(VideoModeArgumentTest, NamesAndNumbersGoBothWays) {
  for (const auto& [name, mode] : std::vector<std::pair<std::string, int>>{{"segments", 0},
                                                                           {"grayscale", 1},
                                                                           {"objects", 2},
                                                                           {"precision", 4},
                                                                           {"mjpeg", 6},
                                                                           {"video", 9}}) {
    // -1 is none of the listed modes, so a parse that reports success without writing fails the
    // next check.
    int parsed = -1;
    ASSERT_TRUE(Tools::ParseVideoMode(name, parsed)) << name;
    EXPECT_EQ(parsed, mode);
    EXPECT_EQ(Tools::VideoModeArgumentName(mode), name);
    ASSERT_TRUE(Tools::ParseVideoMode(std::to_string(mode), parsed));
    EXPECT_EQ(parsed, mode);
  }
  // A number with no name formats as its plain digits, e.g. 10 as "10".
  EXPECT_EQ(Tools::VideoModeArgumentName(10), "10");
  int parsed = -1;
  EXPECT_FALSE(Tools::ParseVideoMode("", parsed));
  // Matching is case-sensitive: "Objects" is refused although "objects" is accepted.
  EXPECT_FALSE(Tools::ParseVideoMode("Objects", parsed));
}

// --as-fast-as-possible is accepted in either order relative to --replay but is refused without
// it. --replay needs a non-empty file and cannot be combined with --simulate. ModeGiven is true
// only when --mode is present.
TEST(FrameDumpOptionsTest, ReplayTakesACaptureAndItsPace) {
  struct {
    std::vector<std::string> Arguments;
    bool Accepted;
    std::string File;
    bool Fast;
    bool ModeGiven;
  } const cases[] = {
      {{"--replay", "s.pcap"}, true, "s.pcap", false, false},
      {{"--replay", "s.pcap", "--as-fast-as-possible", "--mode", "mjpeg"},
       true,
       "s.pcap",
       true,
       true},
      {{"--as-fast-as-possible", "--replay", "s.pcap"}, true, "s.pcap", true, false},
      {{"--as-fast-as-possible"}, false, "", false, false},
      {{"--replay", ""}, false, "", false, false},
      {{"--replay"}, false, "", false, false},
      {{"--replay", "s.pcap", "--simulate", "4"}, false, "", false, false},
  };
  for (const auto& c : cases) {
    sFrameDumpOptions options;
    std::string error;
    // Acceptance must match exactly. Refused cases only need a non-empty error and skip the field
    // checks.
    ASSERT_EQ(ParseFrameDumpOptions(c.Arguments, options, error), c.Accepted) << error;
    if (!c.Accepted) {
      EXPECT_NE(error, "");
      continue;
    }
    EXPECT_EQ(options.ReplayFile, c.File);
    EXPECT_EQ(options.AsFastAsPossible, c.Fast);
    EXPECT_EQ(options.ModeGiven, c.ModeGiven);
  }
}

}  // namespace
