// The emulated later imaging revisions (49 to 73) in-process: the images a
// device runs follow its revision and announced variant (its status reports
// their stamps), and whole pictures of the largest sensors are paced by
// their size while objects keep the programmed rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceRig.h"

namespace EmulatorTesting {
namespace {

sDeviceConfig Config(uint8_t revision, uint8_t variant) {
  sDeviceConfig config;
  config.Revision = revision;
  config.Variant = variant;
  config.Serial = "EMU-" + std::to_string(revision);
  config.Address = MAC{0x02, 0, 0, 0, 1, revision};
  return config;
}

sStreamOptions BuildImages() {
  sStreamOptions stream;
  stream.ImageDirectory = CAMLIB_IMAGE_DIR;
  return stream;
}

// The status reply's stamps: firmware at 8, FPGA at 16.
Bytes StatusReply(cDeviceRig& rig, double now) {
  const size_t before = rig.Sent().size();
  rig.Send(now, Datagram(kCommandStatus, 0, 32));
  return rig.Sent().size() > before ? rig.Sent()[before].Payload : Bytes{};
}

Bytes StampOfImage(const char* name, size_t offset) {
  const auto image = LoadImageFile(CAMLIB_IMAGE_DIR, name);
  EXPECT_TRUE(image.has_value()) << name;
  const auto stamp = StampOf(image.value_or(Bytes{}), offset);
  return Bytes(stamp.begin(), stamp.end());
}

TEST(EmulatedLaterRevisions, TheVariantChoosesTheImagesTheDeviceRuns) {
  struct sCase {
    uint8_t Revision;
    uint8_t Variant;
    const char* Firmware;
    size_t StampOffset;
    const char* FPGA;
    int Width, Height;
  };
  const sCase cases[] = {
      {49, 16, "F49z", 120, "X49z", 2048, 2048}, {49, 17, "F49", 84, "X49", 2048, 2048},
      {59, 18, "F49z", 120, "X49z", 2048, 2048}, {61, 18, "F49", 120, "X49z", 2048, 2048},
      {63, 0, "F49", 84, "X49", 2048, 1088},     {64, 16, "F55", 120, "X55", 4096, 3072},
      {66, 16, "F49z", 120, "X66", 2048, 1088},  {73, 16, "F49z", 120, "X68", 2048, 2048},
      {57, 16, "F51", 84, "X51", 1280, 1024},    {58, 0, "F58", 84, "X57", 1280, 1024},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Revision) + " variant " + std::to_string(c.Variant));
    cDeviceRig rig({}, BuildImages(), false, Config(c.Revision, c.Variant));
    EXPECT_EQ(rig.Device().Profile().SensorWidth, c.Width);
    EXPECT_EQ(rig.Device().Profile().SensorHeight, c.Height);
    EXPECT_EQ(ExpectedImageName(c.Revision, eUploadKind::FPGA, c.Variant), c.FPGA);
    rig.Assign(1.0);
    const Bytes reply = StatusReply(rig, 1.0);
    ASSERT_GE(reply.size(), 24u);
    EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 16),
              StampOfImage(c.Firmware, c.StampOffset));
    EXPECT_EQ(Bytes(reply.begin() + 16, reply.begin() + 24), StampOfImage(c.FPGA, 8));
  }
}

// A 4096 x 3072 device asked for 180 frames per second sends whole
// pictures at the pace its pixel budget allows, objects at 180.
TEST(EmulatedLaterRevisions, WholePicturesOfTheLargestSensorArePacedBySize) {
  struct sCase {
    uint16_t Mode;
    size_t Least, Most;
  };
  for (const sCase c :
       {sCase{kFrameGrayscale, 4, 6}, sCase{kFrameMJPEG, 4, 6}, sCase{kFrameObjects, 179, 181}}) {
    SCOPED_TRACE(cEmulatedDevice::ModeName(c.Mode));
    cDeviceRig rig({}, {}, false, Config(55, 0));
    rig.Assign(0.5);
    rig.Command(0.5, kCommandFrameRate, FloatCode(180));
    rig.Command(0.5, kCommandVideoType, c.Mode);
    rig.Command(1.0, kCommandStart, 1);
    rig.Run(1.0, 1.999);
    const std::vector<Bytes> frames = rig.Frames();
    EXPECT_GE(frames.size(), c.Least);
    EXPECT_LE(frames.size(), c.Most);
    if (c.Mode == kFrameGrayscale && !frames.empty()) {
      EXPECT_EQ(frames[0].size(), 22u + 4096u * 3072u);
    }
  }
}

}  // namespace
}  // namespace EmulatorTesting
