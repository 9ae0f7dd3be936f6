// Device image lookup: the key and size tables, the network revisions'
// image choices, replacement files and version stamps.
#include "cameralibrary/devices/ResourceManager.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace CameraLibrary {
namespace {

// Each case pairs a revision and variant with the image length Find must return; a size of 0 means
// the key has no image, and the second expectation then requires a null Data pointer.
TEST(ResourceManagerTest, KeysFindImagesOfTheirSize) {
  struct Case {
    int revision;
    int variant;
    int32_t size;
  };
  // The variant is part of the key: revision 12 variant 7 and revision 14 variant 0 have sizes
  // different from those revisions' other variants.
  const Case cases[] = {
      {5, 9, 72745},    {6, 0, 72745},    {7, 3, 169289},    {9, 0, 36076},    {11, 0, 994312},
      {12, 1, 587356},  {12, 2, 587356},  {12, 7, 153859},   {13, 0, 36884},   {14, 1, 152619},
      {14, 2, 587356},  {14, 3, 587356},  {14, 0, 151613},   {15, 0, 154955},  {16, 0, 267788},
      {18, 0, 36145},   {21, 0, 520074},  {23, 0, 318440},   {30, 0, 1708624}, {31, 0, 1681256},
      {34, 0, 876616},  {36, 0, 4092540}, {37, 5, 3708028},  {49, 1, 4556968}, {49, 0, 3958140},
      {63, 1, 4556968}, {51, 0, 2704060}, {64, 0, 15771084}, {57, 0, 2704060}, {58, 0, 2704060},
      {71, 0, 2321904}, {68, 0, 4556968}, {69, 0, 4556968},  {52, 0, 0},       {38, 0, 0},
      {26, 0, 0},       {8, 0, 0},        {74, 0, 0},
  };
  ResourceManager& manager = ResourceManager::Instance();
  for (const Case& c : cases) {
    const ImageRef image = manager.Find(c.revision, c.variant);
    EXPECT_EQ(image.Length, c.size) << "revision " << c.revision << " variant " << c.variant;
    EXPECT_EQ(image.Data != nullptr, c.size > 0) << "revision " << c.revision;
  }
}

TEST(ResourceManagerTest, SharedAndDistinctImages) {
  ResourceManager& manager = ResourceManager::Instance();
  // Two keys can share one image, so Find on revision 60 variant 1 must return the very pointer of
  // revision 49 variant 1, while variant 0 of revision 49 is a separate image.
  EXPECT_EQ(manager.Find(49, 1).Data, manager.Find(60, 1).Data) << "both are X49z";
  EXPECT_NE(manager.Find(49, 1).Data, manager.Find(49, 0).Data);
  const ImageRef a = manager.Find(14, 3);
  const ImageRef b = manager.Find(12, 1);
  // Equal lengths are asserted first so that memcmp stays inside both images; both are 587356
  // bytes yet must differ in content.
  ASSERT_EQ(a.Length, b.Length);
  EXPECT_NE(std::memcmp(a.Data, b.Data, static_cast<size_t>(a.Length)), 0)
      << "images of the same size are distinct images";
  EXPECT_EQ(manager.Find(68, 0).Data, manager.Find(69, 0).Data);
  // The X series manager and the default manager hand out the same image for revision 37 variant
  // 0.
  EXPECT_EQ(manager.Find(37, 0).Data, ResourceManagerXSeries::Instance().Find(37, 0).Data);
}

TEST(ResourceManagerTest, NetworkRevisionsChooseImagesAndFiles) {
  // NetworkImages lists the FPGA images a revision loads, each with its replacement file name,
  // plus the firmware image and its file; revision 11 loads one image of its own revision.
  const sNetworkImages rev11 = NetworkImages(11, false);
  ASSERT_EQ(rev11.FPGACount, 1);
  EXPECT_EQ(rev11.FPGARevision[0], 11);
  EXPECT_STREQ(rev11.FPGAFile[0], "camerarev11.ebit");
  EXPECT_STREQ(rev11.FirmwareFile, "camerarev11.ebin");
  EXPECT_EQ(ResourceManager::Named(rev11.Firmware).Length, 71528);

  // With the second argument true, revision 49 uses other file names and a 355096-byte firmware
  // whose version stamp sits at offset 120.
  const sNetworkImages z49 = NetworkImages(49, true);
  EXPECT_EQ(ResourceManager::Instance().Find(z49.FPGARevision[0], z49.FPGAVariant[0]).Length,
            4556968);
  EXPECT_STREQ(z49.FPGAFile[0], "camerarev49zu3.ebit");
  EXPECT_STREQ(z49.FirmwareFile, "camerarev49zu3.ebin");
  EXPECT_EQ(z49.FirmwareSize, 355096);
  EXPECT_EQ(ResourceManager::Named(z49.Firmware).Length, 355096);
  EXPECT_EQ(z49.VersionStampOffset, 120);

  const sNetworkImages rev37 = NetworkImages(37, false);
  // Revision 37 loads two images in order, revision 36's first and then its own.
  ASSERT_EQ(rev37.FPGACount, 2);
  EXPECT_EQ(rev37.FPGARevision[0], 36);
  EXPECT_EQ(rev37.FPGARevision[1], 37);
  EXPECT_STREQ(rev37.FPGAFile[1], "camerarev37.ebit");

  // Revision 26 has no FPGA image and no firmware, and revision 58 loads revision 57's image.
  EXPECT_EQ(NetworkImages(26, false).FPGACount, 0);
  EXPECT_EQ(NetworkImages(26, false).Firmware, nullptr);
  EXPECT_EQ(NetworkImages(58, false).FPGARevision[0], 57);
}

TEST(ResourceManagerTest, AReplacementFileIsUploadedWithItsDifferenceRatio) {
  const Testing::cWorkingDirectory directory("images");
  const uint8_t builtIn[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const ImageRef image{builtIn, 10};

  // With no file of that name present, the built-in bytes are uploaded unchanged.
  sUploadImage upload = ChooseUploadImage(image, "camerarev11.ebit");
  EXPECT_FALSE(upload.Replaced);
  EXPECT_EQ(upload.Bytes.size(), 10u);
  EXPECT_FALSE(ReplacementFileExists("camerarev11.ebit"));
  EXPECT_FALSE(ReplacementFileExists(nullptr));

  {
    std::ofstream file("camerarev11.ebit", std::ios::binary);
    // Against the 10 built-in bytes, positions 2 and 7 differ and the 2 extra bytes count as
    // differences, so the ratio is (2 + 2) / 10 = 0.4, taken over the built-in length.
    const char replacement[12] = {1, 2, 0, 4, 5, 6, 7, 0, 9, 10, 11, 12};
    file.write(replacement, sizeof(replacement));
  }
  EXPECT_TRUE(ReplacementFileExists("camerarev11.ebit"));
  upload = ChooseUploadImage(image, "camerarev11.ebit");
  EXPECT_TRUE(upload.Replaced);
  EXPECT_EQ(upload.Bytes.size(), 12u);
  EXPECT_DOUBLE_EQ(upload.Ratio, (2.0 + 2.0) / 10.0);

  // Against an empty built-in image every byte differs.
  upload = ChooseUploadImage(ImageRef(), "camerarev11.ebit");
  EXPECT_TRUE(upload.Replaced);
  EXPECT_DOUBLE_EQ(upload.Ratio, 1.0);
}

TEST(ResourceManagerTest, VersionStampsNeedAnImageLongEnough) {
  const uint8_t bytes[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  uint8_t stamp[8];
  // The stamp is 8 bytes from the offset, so offset 12 of a 20-byte image reads bytes 12 to 19
  // exactly; offset 13 would need byte 20 and fails, as do an empty image and a negative offset.
  EXPECT_TRUE(ReadVersionStamp({bytes, 20}, 12, stamp));
  EXPECT_EQ(stamp[0], 12);
  EXPECT_EQ(stamp[7], 19);
  EXPECT_FALSE(ReadVersionStamp({bytes, 20}, 13, stamp));
  EXPECT_FALSE(ReadVersionStamp(ImageRef(), 0, stamp));
  EXPECT_FALSE(ReadVersionStamp({bytes, 20}, -1, stamp));
}

}  // namespace
}  // namespace CameraLibrary
