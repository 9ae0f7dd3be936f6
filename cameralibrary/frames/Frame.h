#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cameralibrary/frames/Object.h"
#include "cameralibrary/frames/OrientationSample.h"
#include "cameralibrary/frames/Segment.h"

namespace CameraLibrary {

class cConditionReporter;
class cFrameSource;

// Two objects found touching while segments were joined; merged afterwards.
struct sMergePair {
  Object* First = nullptr;
  Object* Second = nullptr;
};

// Everything decoded from one camera exposure. Frames are large records of
// fixed capacity, made once by the camera's frame pool and reused: filling a
// frame never allocates, except when its image or compressed-payload buffer
// must grow. Segments, objects and merge pairs refer to one another by
// address, so a frame is never copied or moved.
class Frame {
 public:
  static constexpr int kMaxObjects = 2000;
  static constexpr int kMaxSegments = 4000;
  static constexpr int kMaxMergePairs = 500;
  static constexpr int kMaxPrecisionSegments = 4000;
  static constexpr int kMaxSyncPairs = 10;
  // Video mode of a frame that was never decoded.
  static constexpr int kModeNotDecoded = 100;

  // A frame as built for the camera: no data, marked corrupt and undecoded,
  // with the camera's image size, identity and capabilities.
  explicit Frame(const cFrameSource& camera);
  virtual ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Makes the frame ready for a decoder: counters, flags and the
  // synchronisation block return to their defaults, the time stamp is taken
  // from the camera manager's clock. With clearRecords the records in use are
  // re-initialised as well; decoders pass false and initialise what they use.
  void Reset(const cFrameSource& camera, bool clearRecords);

  void SetWindow(int left, int top, int right, int bottom, float scale);

  // The 8-bit image buffer; reallocated only when the size changes.
  void AllocateImage(int32_t size, bool clear);
  void ClearImage();
  // Copies ImageSize() bytes from source.
  void CopyImage(const uint8_t* source);
  // The image, decompressing a kept MJPEG payload first when the camera
  // decompresses on demand.
  uint8_t* ImageData(cFrameSource& camera);

  // Keeps a copy of a compressed payload (or a raw packet). A null source
  // with length 0 releases the buffer; a second payload is not stored while
  // one is held. The buffer keeps a reserve so that it rarely reallocates.
  void StoreCompressed(const uint8_t* source, int32_t length);

  // After decoding: drops the image in modes that have none and removes
  // objects without a finite position or on blocked pixels.
  void Finish(const cFrameSource& camera);
  // Whether the camera hands this frame to the application.
  bool ShouldDeliver(const cFrameSource& camera) const;

  // Joins segments into objects by 8-connectivity with the row above;
  // reports overflows to monitor when it is given.
  void AggregateSegments(cConditionReporter* monitor);
  // Merges the objects recorded as touching, compacts the object list and
  // computes every object's moments and bounds with the given rule.
  void ResolveMerges(eMomentRule rule);

  void AddSourceRecord(const OrientationSample& record);

  // ---- accessors
  uint32_t FrameID() const { return mFrameID; }
  int32_t VideoMode() const { return mVideoMode; }
  bool IsCorrupt() const { return mCorrupt != 0; }
  double TimeStamp() const { return mTimeStamp; }
  int32_t Width() const { return mWidth; }
  int32_t Height() const { return mHeight; }
  int32_t Left() const { return mLeft; }
  int32_t Top() const { return mTop; }
  int32_t Right() const { return mLeft + mWidth - 1; }
  int32_t Bottom() const { return mTop + mHeight - 1; }
  float Scale() const { return mScale; }
  bool IsEmpty() const { return mObjectCount == 0; }

  uint32_t ObjectCount() const { return mObjectCount; }
  CameraLibrary::Object& Object(int index) { return mObjects[index]; }
  const CameraLibrary::Object& Object(int index) const { return mObjects[index]; }
  virtual int32_t SegmentCount() const { return mSegmentCount; }
  CameraLibrary::Segment& Segment(int index) { return mSegments[index]; }
  const CameraLibrary::Segment& Segment(int index) const { return mSegments[index]; }
  uint32_t MergePairCount() const { return mMergePairCount; }
  const sMergePair& MergePair(int index) const { return mMergePairs[index]; }
  uint32_t PrecisionSegmentCount() const { return mPrecisionSegmentCount; }
  CameraLibrary::Segment& PrecisionSegment(int index) { return mPrecisionSegments[index]; }
  const CameraLibrary::Segment& PrecisionSegment(int index) const {
    return mPrecisionSegments[index];
  }

  const uint8_t* CompressedData() const { return mCompressedData.get(); }
  int32_t CompressedSize() const { return mCompressedSize; }
  int32_t CompressedCapacity() const { return mCompressedCapacity; }
  uint8_t* Image() { return mImage.get(); }
  const uint8_t* Image() const { return mImage.get(); }
  int32_t ImageSize() const { return mImageSize; }
  bool ImageCleared() const { return mImageCleared != 0; }
  bool Decompressed() const { return mDecompressed != 0; }
  int32_t MJPEGQuality() const { return mMJPEGQuality; }

  uint32_t Serial() const { return mSerial; }
  uint32_t CameraModelByte() const { return mCameraModelByte; }
  uint32_t CameraID() const { return mCameraID; }
  bool IsCamera() const { return mIsCamera != 0; }
  bool IsSyncDevice() const { return mIsSyncDevice != 0; }
  bool IsMultiImager() const { return mIsMultiImager != 0; }
  bool IsColorCamera() const { return mIsColorCamera != 0; }
  bool IsBaseUnit() const { return mIsBaseUnit != 0; }
  bool IsFilterSwitchAvailable() const { return mIsFilterSwitchAvailable != 0; }
  bool IsSynchronizedMode() const { return mIsSynchronizedMode != 0; }
  bool SupportsHardwareTimeInfo() const { return mSupportsHardwareTimeInfo != 0; }

  const std::vector<OrientationSample>& SourceRecords() const { return mSourceRecords; }
  uint64_t ArrivalTicks() const { return mArrivalTicks; }
  uint64_t ArrivalTicks2() const { return mArrivalTicks2; }

  // ---- what decoders set
  void SetFrameID(uint32_t id) { mFrameID = id; }
  void SetVideoMode(int32_t mode) { mVideoMode = mode; }
  void SetCorrupt(bool corrupt) { mCorrupt = corrupt ? 1 : 0; }
  void SetObjectCount(uint32_t count);
  void SetSegmentCount(int32_t count);
  void SetPrecisionSegmentCount(uint32_t count);
  // A merge count announced by a hardware object list, which carries no
  // pairs: at most kMaxMergePairs, and the pairs it covers read as empty.
  void SetMergePairCount(uint32_t count);
  void SetTimeStamp(double seconds) { mTimeStamp = seconds; }
  void SetImageCleared(bool cleared) { mImageCleared = cleared ? 1 : 0; }
  void SetDecompressed(bool decompressed) { mDecompressed = decompressed ? 1 : 0; }
  void SetMJPEGQuality(int32_t quality) { mMJPEGQuality = quality; }
  void SetCameraID(uint32_t id) { mCameraID = id; }
  void SetArrivalTicks(uint64_t ticks, uint64_t ticks2) {
    mArrivalTicks = ticks;
    mArrivalTicks2 = ticks2;
  }

  // ---- synchronisation block (filled by sync devices and network cameras)
  int32_t SyncFlags() const { return mSyncFlags; }
  void SetSyncFlags(int32_t flags) { mSyncFlags = flags; }
  int32_t SyncInputValue() const { return mSyncInputValue; }
  void SetSyncInputValue(int32_t value) { mSyncInputValue = value; }
  uint8_t SyncInputIndex() const { return mSyncInputIndex; }
  bool SyncInputNegative() const { return mSyncInputSign != 0; }
  void SetSyncInputIndex(uint8_t index, bool negative) {
    mSyncInputIndex = index;
    mSyncInputSign = negative ? 1 : 0;
  }
  int32_t SyncWordA() const { return mSyncWordA; }
  int32_t SyncWordB() const { return mSyncWordB; }
  int32_t SyncWordIndex() const { return mSyncWordIndex; }
  void SetSyncWords(int32_t a, int32_t b, int32_t index) {
    mSyncWordA = a;
    mSyncWordB = b;
    mSyncWordIndex = index;
  }
  // Level values are 32-bit patterns (floats for most devices).
  uint32_t SyncLevel(int index) const { return mSyncLevels[index]; }
  int32_t SyncCode(int index) const { return mSyncCodes[index]; }
  void SetSyncPair(int index, uint32_t level, int32_t code);
  uint32_t SyncPairCount() const { return mSyncPairCount; }
  void SetSyncPairCount(uint32_t count);
  uint8_t SyncMarker() const { return mSyncMarker; }
  void SetSyncMarker(uint8_t marker) { mSyncMarker = marker; }
  uint64_t HardwareTimeStamp() const { return mHardwareTimeStamp; }
  int32_t HardwareTimeInfo() const { return mHardwareTimeInfo; }
  bool HardwareTimeValid() const { return mHardwareTimeValid != 0; }
  void SetHardwareTime(uint64_t stamp, int32_t info, bool valid) {
    mHardwareTimeStamp = stamp;
    mHardwareTimeInfo = info;
    mHardwareTimeValid = valid ? 1 : 0;
  }
  int32_t TimeCodeValue() const { return mTimeCodeValue; }
  int32_t TimeCodeSubFrame() const { return mTimeCodeSubFrame; }
  bool TimeCodeFlag() const { return mTimeCodeFlag != 0; }
  void SetTimeCode(int32_t value, int32_t subFrame, bool flag) {
    mTimeCodeValue = value;
    mTimeCodeSubFrame = subFrame;
    mTimeCodeFlag = flag ? 1 : 0;
  }

 private:
  void ResetSyncBlock();
  void TakeImageSize(const cFrameSource& camera);

  CameraLibrary::Object mObjects[kMaxObjects];
  uint32_t mObjectCount = 0;
  CameraLibrary::Segment mSegments[kMaxSegments];
  int32_t mSegmentCount = 0;
  sMergePair mMergePairs[kMaxMergePairs];
  uint32_t mMergePairCount = 0;
  CameraLibrary::Segment mPrecisionSegments[kMaxPrecisionSegments];
  uint32_t mPrecisionSegmentCount = 0;
  uint32_t mFrameID = 0;
  uint8_t mCorrupt = 1;
  int32_t mVideoMode = kModeNotDecoded;
  double mTimeStamp = 0;

  std::unique_ptr<uint8_t[]> mCompressedData;
  int32_t mCompressedCapacity = 0;
  int32_t mCompressedSize = 0;
  std::unique_ptr<uint8_t[]> mImage;
  int32_t mImageSize = 0;
  uint8_t mImageCleared = 0;
  uint8_t mDecompressed = 0;
  int32_t mMJPEGQuality = 0;

  int32_t mSyncFlags = 0;
  int32_t mSyncInputValue = 0;
  uint8_t mSyncInputIndex = 0;
  uint8_t mSyncInputSign = 0;
  int32_t mSyncWordA = 0;
  int32_t mSyncWordB = 0;
  int32_t mSyncWordIndex = 0;
  uint32_t mSyncLevels[kMaxSyncPairs] = {};
  int32_t mSyncCodes[kMaxSyncPairs] = {};
  uint32_t mSyncPairCount = 0;
  uint8_t mSyncMarker = 0;
  uint64_t mHardwareTimeStamp = 0;
  int32_t mHardwareTimeInfo = 0;
  uint8_t mHardwareTimeValid = 0;
  int32_t mTimeCodeValue = 0;
  int32_t mTimeCodeSubFrame = 0;
  uint8_t mTimeCodeFlag = 0;

  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int32_t mLeft = 0;
  int32_t mTop = 0;
  float mScale = 1.0f;
  uint32_t mSerial = 0;
  uint32_t mCameraModelByte = 0;
  uint32_t mCameraID = 0;

  uint8_t mIsCamera = 0;
  uint8_t mIsSyncDevice = 0;
  uint8_t mIsMultiImager = 0;
  uint8_t mIsColorCamera = 0;
  uint8_t mIsBaseUnit = 0;
  uint8_t mIsFilterSwitchAvailable = 0;
  uint8_t mIsSynchronizedMode = 0;
  uint8_t mSupportsHardwareTimeInfo = 0;

  std::vector<OrientationSample> mSourceRecords;
  uint64_t mArrivalTicks = 0;
  uint64_t mArrivalTicks2 = 0;
};

}  // namespace CameraLibrary
