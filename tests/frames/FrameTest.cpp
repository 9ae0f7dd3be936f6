/*
 * Tests the Frame record by driving it by hand through the calls a decoder makes: Reset, setting
 * the mode, counts and records, storing image or compressed data, then Finish and ShouldDeliver.
 * Every frame comes from a cTestCamera that reads a fake clock. Construction and Reset take the
 * camera's window, identity and time as they are at that moment, and later camera changes show up
 * only in later frames or resets. Finish is where images are kept or dropped by video mode, and
 * where objects are dropped for non-finite positions or for lying on pixels blocked by the
 * camera's mask.
 */
#include "cameralibrary/frames/Frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "cameralibrary/services/blockcontrol/BlockControlMask.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "support/FakeClock.h"
#include "support/TestCamera.h"

namespace CameraLibrary {
namespace {

using Testing::cFakeClock;
using Testing::cTestCamera;

// The 640x480 window set here is what a fresh frame reports as its size.
class FrameTest : public ::testing::Test {
 protected:
  FrameTest() : camera(&clock) { camera.SetWindowTo(0, 0, 639, 479); }

  std::unique_ptr<Frame> NewFrame() { return std::make_unique<Frame>(camera); }

  // clock is declared before camera so that it is constructed first; camera(&clock) in the
  // constructor list relies on that member order.
  cFakeClock clock{12.5};
  cTestCamera camera;
};

TEST_F(FrameTest, FreshFrameIsUndecodedAndCarriesTheCameraSnapshot) {
  camera.SetSerial(0x3ABCDEF0);
  camera.SetRevision(21);
  auto frame = NewFrame();
  EXPECT_TRUE(frame->IsCorrupt());
  EXPECT_EQ(frame->VideoMode(), 100);
  EXPECT_EQ(frame->ObjectCount(), 0u);
  EXPECT_EQ(frame->SegmentCount(), 0);
  EXPECT_EQ(frame->MergePairCount(), 0u);
  EXPECT_EQ(frame->Width(), 640);
  EXPECT_EQ(frame->Height(), 480);
  // The frame keeps only the low 28 bits of the camera serial, so 0x3ABCDEF0 reads back as
  // 0x0ABCDEF0.
  EXPECT_EQ(frame->Serial(), 0x0ABCDEF0u);
  EXPECT_EQ(frame->CameraModelByte(), 21u);
  EXPECT_EQ(frame->CameraID(), 0u) << "the camera has no ID";
  EXPECT_TRUE(frame->IsCamera());
  EXPECT_TRUE(frame->IsSynchronizedMode());
  EXPECT_FALSE(frame->IsSyncDevice());
  EXPECT_EQ(frame->ImageSize(), 0);
  EXPECT_EQ(frame->CompressedSize(), 0);
  // Each sync level defaults to the bit pattern of the float 2.0, not to the integer 2.
  EXPECT_EQ(frame->SyncLevel(0), std::bit_cast<uint32_t>(2.0f));

  camera.SetCameraIDTo(3);
  camera.SetSyncDevice(true);
  // The ID and sync-device flag are set after the first frame was built, so only this second frame
  // shows them.
  auto second = NewFrame();
  EXPECT_EQ(second->CameraID(), 3u);
  EXPECT_TRUE(second->IsSyncDevice());
}

TEST_F(FrameTest, ResetReturnsCountersAndSyncBlockToDefaults) {
  auto frame = NewFrame();
  frame->SetSegmentCount(3);
  frame->SetObjectCount(2);
  frame->SetFrameID(77);
  frame->SetSyncPair(4, 1234, 9);
  frame->SetSyncPairCount(5);
  frame->SetHardwareTime(99, 3, true);
  frame->SetSyncMarker(1);
  frame->SetWindow(10, 20, 109, 69, 0.5f);
  frame->AddSourceRecord(OrientationSample());
  frame->SetMJPEGQuality(50);
  frame->SetDecompressed(true);
  camera.SetWindowTo(0, 0, 319, 239);
  clock.Set(42.0);

  // Reset with false touches only counters and header fields. The time and window come from the
  // camera and clock as they are now: 42.0 and 320x240, not the values set on the frame before.
  frame->Reset(camera, false);

  EXPECT_FALSE(frame->IsCorrupt());
  EXPECT_EQ(frame->VideoMode(), 0);
  EXPECT_EQ(frame->SegmentCount(), 0);
  EXPECT_EQ(frame->ObjectCount(), 0u);
  EXPECT_EQ(frame->FrameID(), 0u);
  EXPECT_EQ(frame->SyncPairCount(), 0u);
  EXPECT_EQ(frame->SyncLevel(4), std::bit_cast<uint32_t>(2.0f));
  EXPECT_EQ(frame->SyncCode(4), 0);
  EXPECT_EQ(frame->HardwareTimeStamp(), 0u);
  EXPECT_FALSE(frame->HardwareTimeValid());
  EXPECT_EQ(frame->SyncMarker(), 0);
  EXPECT_TRUE(frame->SourceRecords().empty());
  EXPECT_EQ(frame->MJPEGQuality(), 0);
  EXPECT_FALSE(frame->Decompressed());
  EXPECT_DOUBLE_EQ(frame->TimeStamp(), 42.0);
  EXPECT_EQ(frame->Width(), 320);
  EXPECT_EQ(frame->Height(), 240);
  EXPECT_EQ(frame->Left(), 0);
  EXPECT_EQ(frame->Top(), 0);
}

TEST_F(FrameTest, ResetWithClearRecordsReinitialisesTheRecordsInUse) {
  auto frame = NewFrame();
  frame->Segment(0).Init(5, 1, 3);
  frame->SetSegmentCount(1);
  frame->Object(0).SetMoments(10, 20, 30);
  frame->SetObjectCount(1);
  // With true, Reset also reinitialises the segment and object records that the counts had marked
  // as in use, back to zero length and weight with a weight scale of 1.
  frame->Reset(camera, true);
  EXPECT_EQ(frame->Segment(0).Length, 0);
  EXPECT_EQ(frame->Segment(0).Row, 0);
  EXPECT_EQ(frame->Object(0).Weight(), 0);
  EXPECT_EQ(frame->Object(0).WeightScale(), 1);
  EXPECT_TRUE(frame->Object(0).BoundsValid());
}

TEST_F(FrameTest, SetWindowGivesSizeAndInclusiveEdges) {
  auto frame = NewFrame();
  // Edges are inclusive, so the width is 109-10+1 = 100 and the height is 69-20+1 = 50.
  frame->SetWindow(10, 20, 109, 69, 2.0f);
  EXPECT_EQ(frame->Width(), 100);
  EXPECT_EQ(frame->Height(), 50);
  EXPECT_EQ(frame->Right(), 109);
  EXPECT_EQ(frame->Bottom(), 69);
  EXPECT_FLOAT_EQ(frame->Scale(), 2.0f);
}

TEST_F(FrameTest, AllocateImageKeepsTheBlockForTheSameSizeAndClearsOnRequest) {
  auto frame = NewFrame();
  frame->AllocateImage(16, false);
  EXPECT_FALSE(frame->ImageCleared());
  std::vector<uint8_t> pattern(16);
  for (int i = 0; i < 16; ++i) {
    pattern[i] = static_cast<uint8_t>(i + 1);
  }
  frame->CopyImage(pattern.data());
  const uint8_t* block = frame->Image();

  // Asking again for the current size keeps the same block and its contents, even though clearing
  // is requested.
  frame->AllocateImage(16, true);  // same size: nothing happens
  EXPECT_EQ(frame->Image(), block);
  EXPECT_EQ(std::vector<uint8_t>(frame->Image(), frame->Image() + 16), pattern);

  // A new size gives a new block, zeroed because clearing was requested.
  frame->AllocateImage(32, true);
  EXPECT_EQ(frame->ImageSize(), 32);
  EXPECT_TRUE(frame->ImageCleared());
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(frame->Image()[i], 0) << i;
  }

  frame->Image()[5] = 9;
  frame->SetImageCleared(false);
  frame->ClearImage();
  EXPECT_EQ(frame->Image()[5], 0);
  EXPECT_TRUE(frame->ImageCleared());

  // A size of zero leaves no block at all: a null pointer and size 0.
  frame->AllocateImage(0, true);
  EXPECT_EQ(frame->ImageSize(), 0);
  EXPECT_EQ(frame->Image(), nullptr);
}

TEST_F(FrameTest, StoreCompressedGrowsKeepsReserveShrinksAndReleases) {
  auto frame = NewFrame();
  std::vector<uint8_t> payload(200000, 0xAB);

  frame->StoreCompressed(payload.data(), 1000);
  EXPECT_EQ(frame->CompressedSize(), 1000);
  // Capacity is a fixed 32768 reserve plus 1.3 times the payload: 1000 bytes give 32768 + 1300.
  EXPECT_EQ(frame->CompressedCapacity(), 32768 + 1300);

  // A second payload is not stored while one is held.
  payload[0] = 0x11;
  frame->StoreCompressed(payload.data(), 500);
  EXPECT_EQ(frame->CompressedSize(), 1000);
  EXPECT_EQ(frame->CompressedData()[0], 0xAB);

  // After a reset, a larger payload grows the buffer.
  frame->Reset(camera, false);
  EXPECT_EQ(frame->CompressedSize(), 0);
  frame->StoreCompressed(payload.data(), 200000);
  EXPECT_EQ(frame->CompressedSize(), 200000);
  // 200000 bytes give 32768 + 1.3*200000 = 32768 + 260000.
  EXPECT_EQ(frame->CompressedCapacity(), 32768 + 260000);
  EXPECT_EQ(frame->CompressedData()[0], 0x11);
  EXPECT_EQ(frame->CompressedData()[199999], 0xAB);

  // A payload that fits but is far smaller shrinks it: 1000 < 292768/2 - 32768.
  frame->Reset(camera, false);
  // The shrink rule traced: 292768/2 - 32768 = 113616, and 1000 is below that, so the block is
  // rebuilt at 32768 + 1300.
  frame->StoreCompressed(payload.data(), 1000);
  EXPECT_EQ(frame->CompressedCapacity(), 32768 + 1300);

  // One that fits and is not much smaller keeps the block.
  frame->Reset(camera, false);
  const uint8_t* block = frame->CompressedData();
  // Against the 34068-byte block, 34068/2 - 32768 is negative, so 900 is not far enough below it
  // to shrink and the block stays.
  frame->StoreCompressed(payload.data(), 900);
  EXPECT_EQ(frame->CompressedData(), block);
  EXPECT_EQ(frame->CompressedCapacity(), 32768 + 1300);

  // Releasing frees the block and forgets the payload it held.
  frame->StoreCompressed(nullptr, 0);
  EXPECT_EQ(frame->CompressedData(), nullptr);
  EXPECT_EQ(frame->CompressedCapacity(), 0);
  EXPECT_EQ(frame->CompressedSize(), 0);

  // A negative length stores nothing.
  frame->StoreCompressed(payload.data(), -5);
  EXPECT_EQ(frame->CompressedData(), nullptr);
}

TEST_F(FrameTest, FinishKeepsTheImageOnlyInImageModes) {
  // These are the video modes whose image survives Finish. Every other mode listed, including the
  // fresh-frame mode 100, frees the 64-byte image.
  const std::set<int> keeps = {1, 3, 4, 6, 9, 10};
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100}) {
    auto frame = NewFrame();
    frame->Reset(camera, false);
    frame->SetVideoMode(mode);
    frame->AllocateImage(64, true);
    frame->Finish(camera);
    EXPECT_EQ(frame->ImageSize(), keeps.count(mode) ? 64 : 0) << "mode " << mode;
    EXPECT_EQ(frame->Image() != nullptr, keeps.count(mode) == 1) << "mode " << mode;
  }
}

// Blocks every pixel of the columns from 100 on.
class cRightHalfBlocked : public cBlockControlBase {
 public:
  // A block-control base with a null bridge, a 640x480 area and block size 1; only the overridden
  // pixel test matters to Finish here.
  cRightHalfBlocked() : cBlockControlBase(nullptr, 640, 480, 1) {}
  bool IsPixelBlocked(uint32_t x, uint32_t /*y*/) const override { return x >= 100; }
};

TEST_F(FrameTest, FinishDropsObjectsWithoutFinitePositionAndOnBlockedPixels) {
  camera.SetBlockingMask(std::make_unique<cRightHalfBlocked>());
  auto frame = NewFrame();
  frame->Reset(camera, false);
  frame->SetVideoMode(2);
  // 0: fine, 1: NaN (no weight), 2: infinity (sum without weight), 3: blocked,
  // 4: fine, 5: blocked (the replacement of a dropped object is examined too).
  frame->Object(0).SetPosition(10, 10, 4, 4);
  frame->Object(1).SetMoments(0, 0, 0);
  frame->Object(2).SetMoments(50, 50, 0);
  frame->Object(3).SetPosition(150, 10, 4, 4);
  frame->Object(4).SetPosition(20, 30, 4, 4);
  frame->Object(5).SetPosition(101, 10, 4, 4);
  frame->SetObjectCount(6);

  // Finish drops objects 1, 2, 3 and 5: the NaN and infinite positions, and the blocked columns
  // 150 and 101.
  frame->Finish(camera);

  // Only the two objects at columns 10 and 20 remain. Their order after removal is not fixed, so
  // they are compared as a set.
  ASSERT_EQ(frame->ObjectCount(), 2u);
  std::set<float> xs = {frame->Object(0).X(), frame->Object(1).X()};
  EXPECT_EQ(xs, (std::set<float>{10.0f, 20.0f}));
}

TEST_F(FrameTest, FinishKeepsMaskedObjectsWhenFilteringIsOffAndFarObjects) {
  camera.SetBlockingMask(std::make_unique<cRightHalfBlocked>());
  camera.SetFilterMaskedObjects(false);
  auto frame = NewFrame();
  frame->Reset(camera, false);
  frame->Object(0).SetPosition(150, 10, 4, 4);
  frame->SetObjectCount(1);
  frame->Finish(camera);
  EXPECT_EQ(frame->ObjectCount(), 1u);

  // Positions outside any mask (negative, or beyond 32 bits) are not blocked.
  camera.SetFilterMaskedObjects(true);
  frame->Object(0).SetPosition(-3, 10, 4, 4);
  // 1e12 is far beyond any 32-bit pixel coordinate, and -3 is left of column 0, so the mask is
  // never asked about either.
  frame->Object(1).SetPosition(1e12f, 10, 4, 4);
  frame->SetObjectCount(2);
  frame->Finish(camera);
  EXPECT_EQ(frame->ObjectCount(), 2u);
}

TEST_F(FrameTest, FinishDropsObjectsOnBlocksOfTheUpdatedMaskUnlessFilteringOrTheMaskIsOff) {
  camera.SetBlockingMask(std::make_unique<cBlockControlMask>(
      std::make_unique<cCameraLibraryBridge>(camera), 640, 480, 4));
  cBlockControlBase& mask = *camera.BlockingMask();
  // With block size 4, block (25,25) covers pixels 100..103 in each direction. An object inside it
  // counts only after UpdateMask.
  mask.SetBlock(25, 25, true);  // pixels 100..103 in both directions
  auto finishWithObjectAt = [&](float x, float y) {
    auto frame = NewFrame();
    frame->Reset(camera, false);
    frame->Object(0).SetPosition(x, y, 4, 4);
    frame->Object(1).SetPosition(300, 300, 4, 4);
    frame->SetObjectCount(2);
    frame->Finish(camera);
    return frame->ObjectCount();
  };
  EXPECT_EQ(finishWithObjectAt(101.5f, 103.9f), 2u) << "edited but not yet updated";
  mask.UpdateMask();
  EXPECT_EQ(finishWithObjectAt(101.5f, 103.9f), 1u);
  // After the update, x = 99 falls in block 24 (pixels 96..99) and is dropped, while 95.9 lies in
  // block 23 and is kept.
  EXPECT_EQ(finishWithObjectAt(99.0f, 101.0f), 1u) << "the grown neighbour block";
  EXPECT_EQ(finishWithObjectAt(95.9f, 101.0f), 2u);
  camera.SetFilterMaskedObjects(false);
  EXPECT_EQ(finishWithObjectAt(101.5f, 103.9f), 2u);
  camera.SetFilterMaskedObjects(true);
  mask.DisableMask();
  // A disabled mask blocks nothing. Enabling it again restores the updated blocks without another
  // UpdateMask.
  EXPECT_EQ(finishWithObjectAt(101.5f, 103.9f), 2u);
  mask.EnableMask();
  EXPECT_EQ(finishWithObjectAt(101.5f, 103.9f), 1u);
}

TEST_F(FrameTest, DeliveryRule) {
  struct Case {
    bool corrupt;
    bool deliverCorrupt;
    bool deliverEmpty;
    int mode;
    int objects;
    bool delivered;
  };
  // Each row gives the inputs and whether ShouldDeliver returns true. Camera flags are set before
  // each frame, and the frame's corruption and mode are set after Reset.
  const Case cases[] = {
      {false, false, true, 0, 0, true},    // empty frames delivered by default
      {false, false, false, 0, 0, false},  // unless the camera asks not to
      {false, false, false, 0, 1, true},   // a frame with objects always
      {false, false, false, 1, 0, true},   // grayscale always
      {false, false, false, 6, 0, true},   // MJPEG always
      {false, false, false, 3, 0, true},   // mode 3 always
      {false, false, false, 2, 0, false},  // empty object frame
      {true, false, true, 1, 5, false},    // corrupt frames are not delivered
      {true, true, false, 0, 1, true},     // unless the camera delivers them
      {true, true, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    camera.SetDeliverCorruptFrames(c.deliverCorrupt);
    camera.SetDeliverEmptyFrames(c.deliverEmpty);
    auto frame = NewFrame();
    frame->Reset(camera, false);
    frame->SetCorrupt(c.corrupt);
    frame->SetVideoMode(c.mode);
    for (int i = 0; i < c.objects; ++i) {
      frame->Object(i).SetPosition(1, 1, 1, 1);
    }
    frame->SetObjectCount(c.objects);
    EXPECT_EQ(frame->ShouldDeliver(camera), c.delivered)
        << "corrupt " << c.corrupt << " deliverCorrupt " << c.deliverCorrupt << " empty "
        << c.deliverEmpty << " mode " << c.mode << " objects " << c.objects;
  }
}

TEST_F(FrameTest, ImageDataDecompressesAKeptMJPEGPayloadOnce) {
  auto frame = NewFrame();
  frame->Reset(camera, false);
  frame->SetVideoMode(6);
  // Without on-demand decompression, ImageData on an MJPEG frame never calls the camera's
  // decompressor.
  frame->ImageData(camera);
  EXPECT_EQ(camera.DecompressCalls, 0) << "the camera decompresses as frames arrive";

  camera.SetDecompressOnDemand(true);
  frame->ImageData(camera);
  // The second call finds the frame already marked decompressed and does not decompress again.
  frame->ImageData(camera);
  EXPECT_EQ(camera.DecompressCalls, 1);
  EXPECT_TRUE(frame->Decompressed());

  frame->Reset(camera, false);
  frame->SetVideoMode(1);
  frame->ImageData(camera);
  EXPECT_EQ(camera.DecompressCalls, 1) << "only MJPEG frames are decompressed";
}

TEST_F(FrameTest, CountSettersStayWithinCapacity) {
  auto frame = NewFrame();
  frame->SetSegmentCount(100000);
  // Counts are clamped to the record capacity: above it to kMaxSegments or kMaxObjects, and below
  // zero to 0.
  EXPECT_EQ(frame->SegmentCount(), Frame::kMaxSegments);
  frame->SetSegmentCount(-4);
  EXPECT_EQ(frame->SegmentCount(), 0);
  frame->SetObjectCount(100000);
  EXPECT_EQ(frame->ObjectCount(), static_cast<uint32_t>(Frame::kMaxObjects));
  // The sync block holds 10 pairs, so a count of 11 becomes 10 and index 10 is out of range.
  frame->SetSyncPairCount(11);
  EXPECT_EQ(frame->SyncPairCount(), 10u);
  frame->SetSyncPair(10, 1, 1);  // beyond the block: ignored
  EXPECT_EQ(frame->SyncCode(9), 0);
}

}  // namespace
}  // namespace CameraLibrary
