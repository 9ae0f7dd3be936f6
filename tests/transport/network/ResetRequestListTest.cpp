// When a device that asks for a reset gets one.
#include "cameralibrary/transport/network/ResetRequestList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/FakeClock.h"

namespace CameraLibrary {
namespace {

SerialBytes Key(int n) {
  SerialBytes key{};
  const std::string text = "KEY-" + std::to_string(n);
  std::memcpy(key.data(), text.data(), text.size());
  return key;
}

// The requests at these times; the index of the one that brings the reset,
// or -1.
int ResetAt(const std::vector<double>& times) {
  Testing::cFakeClock clock;
  cResetRequestList list(clock);
  for (size_t i = 0; i < times.size(); ++i) {
    clock.Set(times[i]);
    if (list.Note(Key(1))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(ResetRequestListTest, TheFourthRequestWithSpacedGapsResets) {
  EXPECT_EQ(ResetAt({0, 0.5, 1.0, 1.5}), 3);
  EXPECT_EQ(ResetAt({0, 0.5, 1.0, 1.5, 2.0}), 3);
  // Gaps of at most 0.25 s do not count, but do not start over either.
  EXPECT_EQ(ResetAt({0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}), -1);
  EXPECT_EQ(ResetAt({0, 0.5, 0.6, 1.0, 1.5}), 4);
  EXPECT_EQ(ResetAt({0, 5.0, 10.0, 15.0}), 3);
  // A gap of more than 5 s sets the count back to one.
  EXPECT_EQ(ResetAt({0, 0.5, 1.0, 6.5, 7.0, 7.5}), 5);
}

TEST(ResetRequestListTest, KeysAreCountedApartAndTheListIsBounded) {
  Testing::cFakeClock clock;
  cResetRequestList list(clock);
  for (int key = 0; key < 100; ++key) {
    EXPECT_FALSE(list.Note(Key(key)));
  }
  EXPECT_EQ(list.Count(), cResetRequestList::kMaxRecords);

  // Once the early keys are stale, a new key takes the place of one.
  clock.Set(5.1);
  EXPECT_FALSE(list.Note(Key(1000)));
  EXPECT_EQ(list.Count(), cResetRequestList::kMaxRecords);
  for (double t : {5.6, 6.1, 6.6}) {
    clock.Set(t);
    const bool reset = list.Note(Key(1000));
    EXPECT_EQ(reset, t == 6.6);
  }
}

}  // namespace
}  // namespace CameraLibrary
