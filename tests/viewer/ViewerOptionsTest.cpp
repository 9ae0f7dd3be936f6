// The viewer program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewerOptions.h"

namespace {

// An empty argument list leaves SimulatedKinds empty, and a comma list keeps order and duplicates,
// so "0,0" gives two zeros.
TEST(ViewerOptionsTest, TakesSimulatedKinds) {
  struct {
    std::vector<std::string> Arguments;
    std::vector<int> Kinds;
  } const cases[] = {
      {{}, {}},
      {{"--simulate", "0"}, {0}},
      {{"--simulate", "0,0"}, {0, 0}},
  };
  for (const auto& c : cases) {
    Viewer::sViewerOptions options;
    std::string error;
    ASSERT_TRUE(Viewer::ParseViewerOptions(c.Arguments, options, error)) << error;
    EXPECT_EQ(options.SimulatedKinds, c.Kinds);
    EXPECT_FALSE(options.Help);
  }
}

// The error text must contain each case's Named part: the option that lacks its value, the whole
// unparsable list in quotes, only the rejected kind 58, or the stray argument in quotes.
TEST(ViewerOptionsTest, RefusesBadArgumentsNamingTheFault) {
  struct {
    std::vector<std::string> Arguments;
    const char* Named;
  } const cases[] = {
      {{"--simulate"}, "--simulate"},
      {{"--simulate", "0;1"}, "\"0;1\""},
      {{"--simulate", "0,58"}, "58"},
      {{"0"}, "\"0\""},
  };
  for (const auto& c : cases) {
    Viewer::sViewerOptions options;
    std::string error;
    EXPECT_FALSE(Viewer::ParseViewerOptions(c.Arguments, options, error)) << c.Named;
    EXPECT_NE(error.find(c.Named), std::string::npos) << error;
  }
}

TEST(ViewerOptionsTest, HelpStopsReading) {
  Viewer::sViewerOptions options;
  std::string error;
  // "--simulate" without a value fails when it stands alone (see above), so success here shows
  // that reading stops at "--help".
  EXPECT_TRUE(Viewer::ParseViewerOptions({"--help", "--simulate"}, options, error));
  EXPECT_TRUE(options.Help);
  // The usage text must spell out the --simulate syntax.
  EXPECT_NE(Viewer::ViewerUsage("viewer").find("--simulate KIND[,KIND...]"), std::string::npos);
}

}  // namespace
