// The network device's blocking mask, fed the bytes of its wire form: runs
// of little-endian u16 values (a row with bit 15 set, then first and last
// column) between a begin and an end command.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "network/DeviceMask.h"
#include "network/DeviceProtocol.h"

namespace DeviceEmulator {
namespace {

std::vector<uint8_t> Values(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

bool Data(cDeviceMask& mask, const std::vector<uint8_t>& bytes) {
  return mask.Apply(kMaskData, bytes.data(), bytes.size());
}

TEST(DeviceMaskTest, RunsTakeEffectAtTheEndAndSpanChunks) {
  cDeviceMask mask(832, 832);
  EXPECT_TRUE(mask.Enabled());
  EXPECT_EQ(mask.BlockedCount(), 0u);
  ASSERT_TRUE(mask.Apply(kMaskBegin, nullptr, 0));
  // Row 3, columns 5 to 9; then a run split across two data commands.
  ASSERT_TRUE(Data(mask, Values({0x8003, 5, 9, 0x8000 | 831})));
  ASSERT_TRUE(Data(mask, Values({0, 831})));
  EXPECT_EQ(mask.BlockedCount(), 0u) << "nothing is in force before the end";
  ASSERT_TRUE(mask.Apply(kMaskEnd, nullptr, 0));
  EXPECT_EQ(mask.BlockedCount(), 5u + 832u);
  EXPECT_FALSE(mask.IsBlocked(4, 3));
  EXPECT_TRUE(mask.IsBlocked(5, 3));
  EXPECT_TRUE(mask.IsBlocked(9, 3));
  EXPECT_FALSE(mask.IsBlocked(10, 3));
  EXPECT_TRUE(mask.IsBlocked(0, 831));
  EXPECT_TRUE(mask.IsBlocked(831, 831));

  // A new mask replaces the old one whole.
  ASSERT_TRUE(mask.Apply(kMaskBegin, nullptr, 0));
  ASSERT_TRUE(Data(mask, Values({0x8001, 0, 0})));
  ASSERT_TRUE(mask.Apply(kMaskEnd, nullptr, 0));
  EXPECT_EQ(mask.BlockedCount(), 1u);
  EXPECT_TRUE(mask.IsBlocked(0, 1));
}

TEST(DeviceMaskTest, EnableDisableAndClear) {
  cDeviceMask mask(832, 832);
  ASSERT_TRUE(mask.Apply(kMaskBegin, nullptr, 0));
  ASSERT_TRUE(Data(mask, Values({0x8010, 20, 30})));
  ASSERT_TRUE(mask.Apply(kMaskEnd, nullptr, 0));
  ASSERT_TRUE(mask.Apply(kMaskDisable, nullptr, 0));
  EXPECT_FALSE(mask.IsBlocked(25, 16));
  ASSERT_TRUE(mask.Apply(kMaskEnable, nullptr, 0));
  EXPECT_TRUE(mask.IsBlocked(25, 16));
  ASSERT_TRUE(mask.Apply(kMaskClear, nullptr, 0));
  EXPECT_FALSE(mask.IsBlocked(25, 16));
  EXPECT_EQ(mask.BlockedCount(), 0u);
}

TEST(DeviceMaskTest, HostileRunsStayInsideTheSensor) {
  cDeviceMask mask(832, 832);
  ASSERT_TRUE(mask.Apply(kMaskBegin, nullptr, 0));
  // Rows and columns beyond the sensor, a run whose end is before its
  // start, values before any row, and an odd byte count.
  EXPECT_TRUE(Data(mask, Values({7, 9, 0xFFFF, 0, 900, 0x8002, 800, 2000, 0x8004, 10, 5})));
  const std::vector<uint8_t> odd = {0x03, 0x80, 0x01};
  EXPECT_FALSE(Data(mask, odd));
  EXPECT_FALSE(mask.Apply(99, nullptr, 0));
  ASSERT_TRUE(mask.Apply(kMaskEnd, nullptr, 0));
  EXPECT_EQ(mask.BlockedCount(), 32u) << "row 2, columns 800 to 831 only";
  EXPECT_FALSE(mask.IsBlocked(-1, 2));
  EXPECT_FALSE(mask.IsBlocked(832, 2));
}

}  // namespace
}  // namespace DeviceEmulator
