// The burst form of a blocking mask from the host's control to a device
// that reads run records: after each update the device's plane equals the
// control's block for block, however many chunks the update took.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cameralibrary/services/blockcontrol/BlockControlUSBBurst.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/services/serializer/Serializer.h"
#include "usb/BurstMask.h"

namespace Emulator::Usb {
namespace {

using CameraLibrary::cBlockControlUSBBurst;
using CameraLibrary::cCameraBridge;

// Carries the control's requests straight to the device's mask, as a
// camera's device commands would.
class cDeviceBridge : public cCameraBridge {
 public:
  explicit cDeviceBridge(cBurstMask& device) : mDevice(device) {}
  void SetBlockingMaskChunk(int32_t, int32_t) override { ++Unexpected; }
  void ClearBlockingMask() override { mDevice.Clear(); }
  void EnableBlockingMask() override {}
  void DisableBlockingMask() override {}
  void SendBlockingUpdateChunk(int32_t chunk, const uint8_t* data, int32_t length,
                               int32_t last) override {
    Chunks.push_back(chunk);
    Lasts.push_back(last);
    EXPECT_TRUE(mDevice.ApplyRecords(data, static_cast<size_t>(length)));
  }
  bool IsVirtual() const override { return false; }

  std::vector<int32_t> Chunks;
  std::vector<int32_t> Lasts;
  int Unexpected = 0;

 private:
  cBurstMask& mDevice;
};

TEST(BurstMaskTest, TheDevicesPlaneFollowsTheControlAcrossChunks) {
  cBurstMask device(640, 512);
  auto bridge = std::make_unique<cDeviceBridge>(device);
  cDeviceBridge& sent = *bridge;
  cBlockControlUSBBurst control(std::move(bridge), 1280, 1024, 2);
  ASSERT_EQ(control.Columns(), 640u);
  ASSERT_EQ(control.Rows(), 512u);

  // Built on a control of its own (runs on every row, some reaching the
  // last column, and a rectangle), saved, loaded and sent.
  cBlockControlUSBBurst built(nullptr, 1280, 1024, 2);
  for (uint32_t row = 0; row < built.Rows(); ++row) {
    built.SetBlock((row * 7) % 640, row, true);
    built.SetBlock(639, row, row % 2 == 0);
    built.SetBlock(638, row, row % 2 == 0);
  }
  built.AddRectangle(100, 200, 300, 260);
  built.UpdateMask();
  CameraLibrary::Core::cSerializer saved(16);
  built.SaveMask(saved);
  saved.Rewind();
  ASSERT_TRUE(control.LoadMask(saved));
  control.UpdateMask();

  const auto matches = [&] {
    for (uint32_t row = 0; row < control.Rows(); ++row) {
      for (uint32_t column = 0; column < control.Columns(); ++column) {
        if (device.IsBlocked(static_cast<int>(column), static_cast<int>(row)) !=
                control.EditBlock(column, row) ||
            control.EditBlock(column, row) != built.EditBlock(column, row)) {
          return false;
        }
      }
    }
    return true;
  };
  EXPECT_TRUE(matches());
  EXPECT_GT(device.BlockedCount(), 512u);
  ASSERT_GT(sent.Chunks.size(), 3u);
  for (size_t i = 0; i < sent.Chunks.size(); ++i) {
    EXPECT_EQ(sent.Chunks[i], static_cast<int32_t>(i));
    EXPECT_EQ(sent.Lasts[i], i + 1 == sent.Chunks.size() ? 1 : 0);
  }

  // The next update replaces the plane whole: the device is cleared first.
  control.RemoveRectangle(0, 0, 1279, 1023);
  control.SetBlock(5, 5, true);
  built.RemoveRectangle(0, 0, 1279, 1023);
  built.SetBlock(5, 5, true);
  control.UpdateMask();
  EXPECT_TRUE(matches());
  EXPECT_EQ(device.BlockedCount(), 1u);
  EXPECT_EQ(sent.Unexpected, 0);
}

TEST(BurstMaskTest, RecordsOutsideThePlaneOrCutShortAreNotApplied) {
  cBurstMask device(640, 512);
  // Row 600 (beyond the plane), and runs of row 1 that start past its last
  // column.
  const std::vector<uint8_t> records = {
      0x96, 0x00, 0x00, 0x05,  // row 600, columns 0 to 5
      0x00, 0x7F, 0xFF, 0xFF,  // row 1, columns 2047 to 2047
      0x00, 0x60, 0x07, 0xFF,  // row 1, columns 1025 to 2047
  };
  EXPECT_TRUE(device.ApplyRecords(records.data(), records.size()));
  const std::vector<uint8_t> cut = {0x00, 0x40, 0x00};
  EXPECT_FALSE(device.ApplyRecords(cut.data(), cut.size()));
  EXPECT_EQ(device.BlockedCount(), 0u);
}

}  // namespace
}  // namespace Emulator::Usb
