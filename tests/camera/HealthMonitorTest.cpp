/*
 * Exercises a health monitor that keeps one condition per code from 0 to 25, each set by Report
 * with a duration and a text, and draws the active ones onto a bitmap through DrawHealth. One fake
 * clock serves both constructor clocks here, so Advance and Set move report times and the quiet
 * period together. Ordinary codes show for their duration after a report, heartbeat codes show
 * once reports stop, and code 9 shows only after a long unbroken run.
 */
#include "cameralibrary/camera/HealthMonitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cameralibrary/imaging/Bitmap.h"
#include "cameralibrary/imaging/FrameDrawing.h"
#include "support/FakeClock.h"

namespace CameraLibrary {
namespace {

using Testing::cFakeClock;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class HealthMonitorTest : public ::testing::Test {
 protected:
  // A later heartbeat report replaces code 1's inactive text with "Not " plus the reported text,
  // as the stopped-heartbeat test shows.
  HealthMonitorTest() {
    monitor.SetInactiveText(1, "Not Receiving Frames");
    monitor.SetInactiveText(0, "Camera Is Dead");
  }

  // The texts drawn, as a picture, compared with the same texts drawn
  // directly at the expected places.
  std::vector<uint8_t> Drawn() {
    std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0);
    Bitmap bitmap(kWidth, kHeight, 0, 32, pixels.data());
    DrawHealth(monitor, bitmap);
    return pixels;
  }
  // Uses the same DrawText8 call at column 15 in white, so equality with Drawn means exactly these
  // texts were drawn on these rows.
  static std::vector<uint8_t> Expected(const std::vector<std::pair<int, std::string>>& lines) {
    std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0);
    Bitmap bitmap(kWidth, kHeight, 0, 32, pixels.data());
    for (const auto& [y, text] : lines) {
      bitmap.DrawText8(15, y, text.c_str(), 0xFFFFFF);
    }
    return pixels;
  }

  cFakeClock clock{0};
  HealthMonitor monitor{&clock, &clock};
};

TEST_F(HealthMonitorTest, FreshMonitorDrawsNothing) {
  monitor.Report(2, 1, "Invalid Packet Received");  // in the quiet period: ignored
  clock.Advance(0.1);
  EXPECT_EQ(Drawn(), Expected({}));
  EXPECT_EQ(monitor.Condition(2).Count, 0);
}

TEST_F(HealthMonitorTest, StoppedHeartbeatShowsNotFollowedByItsText) {
  monitor.Report(1, 0.5, "Receiving Frame Data");
  EXPECT_STREQ(monitor.Condition(1).Text, "Not Receiving Frame Data");
  clock.Advance(0.4);
  EXPECT_FALSE(monitor.IsActive(1));
  clock.Advance(0.2);
  EXPECT_TRUE(monitor.IsActive(1));
  EXPECT_EQ(Drawn(), Expected({{kHeight - 25, "Not Receiving Frame Data"}}));
}

TEST_F(HealthMonitorTest, OrdinaryConditionShowsForItsDurationAfterTheQuietPeriod) {
  clock.Set(6);
  monitor.Report(2, 1, "Invalid Packet Received");
  EXPECT_TRUE(monitor.IsActive(2));
  clock.Set(6.9);
  EXPECT_TRUE(monitor.IsActive(2));
  clock.Set(7.1);
  EXPECT_FALSE(monitor.IsActive(2));
  EXPECT_EQ(monitor.Condition(2).Count, 0) << "an expired run is ended";
}

TEST_F(HealthMonitorTest, DelayedConditionShowsAfterFiveSecondsOfReports) {
  clock.Set(10);
  double firstShown = -1;
  for (int step = 0; step <= 14; ++step) {  // every 0.5 s for 7 s
    monitor.Report(9, 1, "Frame Queue Overflow");
    if (firstShown < 0 && monitor.IsActive(9)) {
      firstShown = clock.Now();
    }
    clock.Advance(0.5);
  }
  // Reports at 10, 10.5 and so on up to 15 keep code 9 hidden, since 15 - 10 is not more than 5;
  // the report at 15.5 is the first shown.
  EXPECT_DOUBLE_EQ(firstShown, 15.5);  // first time strictly after 10 + 5

  // A gap of more than one second ends the run and restarts the delay.
  clock.Advance(1.5);
  // The last report was at 17 and the clock is now at 19, so the run is over; the next report
  // restarts Count at 1 and the delay anew.
  EXPECT_FALSE(monitor.IsActive(9));
  monitor.Report(9, 1, "Frame Queue Overflow");
  EXPECT_FALSE(monitor.IsActive(9));
  EXPECT_EQ(monitor.Condition(9).Count, 1);
}

TEST_F(HealthMonitorTest, QuietIgnoresOrdinaryReportsButRecordsHeartbeats) {
  clock.Set(20);
  // Quiet(5) at 20 hides ordinary reports until 25, yet the heartbeat at 24.9 still stores its
  // time, and an ordinary report at 25.1 shows.
  monitor.Quiet(5);
  clock.Advance(4.9);
  monitor.Report(2, 1, "Invalid Packet Received");
  monitor.Report(0, 0.5, "Alive");
  EXPECT_EQ(monitor.Condition(2).Count, 0);
  EXPECT_FALSE(monitor.IsActive(2));
  EXPECT_DOUBLE_EQ(monitor.Condition(0).Time, 24.9);
  clock.Advance(0.2);
  monitor.Report(2, 1, "Invalid Packet Received");
  EXPECT_TRUE(monitor.IsActive(2));
}

TEST_F(HealthMonitorTest, ActiveConditionsStackUpwardsLowestCodeLowest) {
  clock.Set(30);
  monitor.Report(7, 1, "Object Overflow");
  monitor.Report(2, 1, "Invalid Packet Received");
  EXPECT_EQ(Drawn(), Expected({{kHeight - 25, "Invalid Packet Received"},
                               {kHeight - 36, "Object Overflow"}}));
}

TEST_F(HealthMonitorTest, InvalidCodesAndLongTextsAreContained) {
  clock.Set(30);
  monitor.Report(26, 1, "x");
  monitor.Report(-1, 1, "x");
  monitor.SetInactiveText(99, "x");
  EXPECT_FALSE(monitor.IsActive(26));
  const std::string longText(100, 'A');
  monitor.Report(3, 1, longText.c_str());
  // A 100-character text is cut to 39 characters, and for heartbeat code 1 the "Not " prefix
  // counts within those 39.
  EXPECT_EQ(std::strlen(monitor.Condition(3).Text), 39u);
  monitor.Report(1, 0.5, longText.c_str());
  EXPECT_EQ(std::string(monitor.Condition(1).Text).substr(0, 4), "Not ");
  EXPECT_EQ(std::strlen(monitor.Condition(1).Text), 39u);
}

class cRecordingObserver : public cHealthObserver {
 public:
  void OnHealthChanged(int code, const HealthCondition&, bool active, const char* text) override {
    Calls.push_back({code, active, text});
  }
  struct Call {
    int code;
    bool active;
    std::string text;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> Calls;
};

TEST_F(HealthMonitorTest, ObserversHearChangesAtDrawingTime) {
  cRecordingObserver observer;
  monitor.AddObserver(&observer);
  clock.Set(40);
  monitor.Report(4, 1, "Packet Length Fail");
  EXPECT_TRUE(observer.Calls.empty()) << "told when drawn, not when reported";
  // The first draw reports code 4 on, the second nothing, and the draw two seconds later, past its
  // 1 s duration, reports it off.
  Drawn();
  Drawn();  // no change: no call
  clock.Advance(2);
  Drawn();
  using Call = cRecordingObserver::Call;
  EXPECT_EQ(observer.Calls,
            (std::vector<Call>{{4, true, "Packet Length Fail"}, {4, false, "Packet Length Fail"}}));
  monitor.RemoveObserver(&observer);
}

// The totals count every report, whether the quiet period hid it or a run
// ended, and nothing out of range.
TEST_F(HealthMonitorTest, TotalReportsCountEveryReportOfACode) {
  monitor.Report(25, 1, "Dropped Network Packet");  // quiet period
  clock.Set(6);
  monitor.Report(25, 1, "Dropped Network Packet");
  clock.Set(9);
  EXPECT_FALSE(monitor.IsActive(25));  // the run ends; the total stays
  monitor.Report(25, 1, "Dropped Network Packet");
  monitor.Report(1, 0.5, "Receiving Frame Data");
  monitor.Report(26, 1, "out of range");
  // The total holds all three reports, including the quiet one at 0, while Count holds only the
  // one after the run ended at 9.
  EXPECT_EQ(monitor.TotalReports(25), 3);
  EXPECT_EQ(monitor.Condition(25).Count, 1);
  EXPECT_EQ(monitor.TotalReports(1), 1);
  EXPECT_EQ(monitor.TotalReports(9), 0);
  EXPECT_EQ(monitor.TotalReports(26), 0);
  EXPECT_EQ(monitor.TotalReports(-1), 0);
}

TEST(HealthMonitorClockTest, WithoutAManagerClockReportsCarryTimeZero) {
  cFakeClock quiet(100);
  HealthMonitor monitor(nullptr, &quiet);
  quiet.Advance(6);
  monitor.Report(2, 1, "Invalid Packet Received");
  // Past the quiet clock's quiet period the report counts, but with no manager clock its stored
  // Time is 0.
  EXPECT_EQ(monitor.Condition(2).Time, 0);
  EXPECT_EQ(monitor.Condition(2).Count, 1);
}

}  // namespace
}  // namespace CameraLibrary
