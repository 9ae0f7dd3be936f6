/*
 * Checks that DataRateMeter divides the sum of its last ten samples by the time from oldest to
 * newest, and reads zero with fewer than two samples or after a second with none.
 */
#include "cameralibrary/camera/DataRateMeter.h"

#include <gtest/gtest.h>

#include "support/FakeClock.h"

namespace CameraLibrary {
namespace {

using Testing::cFakeClock;

TEST(DataRateMeterTest, RateOverTheRingOfTenSamples) {
  cFakeClock clock(3);
  DataRateMeter meter(&clock);
  EXPECT_EQ(meter.Rate(), 0.0f) << "no sample";
  meter.AddSample(100);
  EXPECT_EQ(meter.Rate(), 0.0f) << "one sample has no span";
  for (int i = 1; i < 10; ++i) {
    clock.Advance(0.1);
    meter.AddSample(100);
  }
  EXPECT_NEAR(meter.Rate(), 1000.0 / 0.9, 0.01);
  // The ring is full: the eleventh sample replaces the oldest.
  clock.Advance(0.1);
  meter.AddSample(1000);
  // Dropping the first 100 leaves 900 plus 1000, spanning 0.1 s to 1.0 s.
  EXPECT_NEAR(meter.Rate(), (900.0 + 1000.0) / 0.9, 0.01);
  clock.Advance(0.99);
  EXPECT_GT(meter.Rate(), 0.0f);
  clock.Advance(0.01);
  EXPECT_EQ(meter.Rate(), 0.0f) << "a second without samples";
}

}  // namespace
}  // namespace CameraLibrary
