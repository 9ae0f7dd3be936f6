#include "cameralibrary/frames/Frame.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "cameralibrary/platform/SafeConvert.h"
#include "cameralibrary/frames/BlockingMask.h"
#include "cameralibrary/frames/ConditionReporter.h"
#include "cameralibrary/frames/FrameSource.h"

namespace CameraLibrary {

namespace {

// Pairs not filled by a device read as level 2.0 with code 0.
const uint32_t kDefaultSyncLevel = std::bit_cast<uint32_t>(2.0f);

// The compressed buffer keeps a growth reserve of this many bytes plus 30 %
// of the payload.
constexpr int64_t kCompressedReserveBytes = 32768;

// Health conditions raised by object building.
constexpr int kConditionObjectOverflow = 7;
constexpr int kConditionAggregationOverflow = 8;
constexpr double kOverflowReportSeconds = 1.0;

bool ModeKeepsImage(int mode) {
  switch (mode) {
    case 1:  // grayscale
    case 3:
    case 4:   // precision
    case 6:   // MJPEG
    case 9:   // video
    case 10:  // software objects
      return true;
    default:
      return false;
  }
}

}  // namespace

Frame::Frame(const cFrameSource& camera) {
  for (CameraLibrary::Object& object : mObjects) {
    object.Init();
  }
  ResetSyncBlock();
  TakeImageSize(camera);
  const cFrameSource::sFrameOrigin origin = camera.FrameOrigin();
  mSerial = origin.Serial;
  mCameraModelByte = origin.ModelByte;
  mCameraID = origin.CameraID;
  mIsCamera = origin.IsCamera;
  mIsSyncDevice = origin.IsSyncDevice;
  mIsMultiImager = origin.IsMultiImager;
  mIsColorCamera = origin.IsColorCamera;
  mIsBaseUnit = origin.IsBaseUnit;
  mIsFilterSwitchAvailable = origin.IsFilterSwitchAvailable;
  mIsSynchronizedMode = origin.IsSynchronizedMode;
  mSupportsHardwareTimeInfo = origin.SupportsHardwareTimeInfo;
}

Frame::~Frame() = default;

void Frame::TakeImageSize(const cFrameSource& camera) {
  int width = 0;
  int height = 0;
  camera.FrameImageSize(width, height);
  mWidth = width;
  mHeight = height;
}

void Frame::ResetSyncBlock() {
  mSyncFlags = 0;
  mSyncInputValue = 0;
  mSyncInputIndex = 0;
  mSyncInputSign = 0;
  mSyncWordA = 0;
  mSyncWordB = 0;
  mSyncWordIndex = 0;
  std::fill(std::begin(mSyncLevels), std::end(mSyncLevels), kDefaultSyncLevel);
  std::fill(std::begin(mSyncCodes), std::end(mSyncCodes), 0);
  mSyncPairCount = 0;
  mSyncMarker = 0;
  mHardwareTimeStamp = 0;
  mHardwareTimeInfo = 0;
  mHardwareTimeValid = 0;
  mTimeCodeValue = 0;
  mTimeCodeSubFrame = 0;
  mTimeCodeFlag = 0;
}

void Frame::Reset(const cFrameSource& camera, bool clearRecords) {
  if (clearRecords) {
    for (uint32_t i = 0; i < mObjectCount; ++i) {
      mObjects[i].Init();
    }
    for (int32_t i = 0; i < mSegmentCount; ++i) {
      mSegments[i].Clear();
    }
    for (uint32_t i = 0; i < mPrecisionSegmentCount; ++i) {
      mPrecisionSegments[i].Clear();
    }
  }
  mCorrupt = 0;
  mMergePairCount = 0;
  mObjectCount = 0;
  mSegmentCount = 0;
  mPrecisionSegmentCount = 0;
  mFrameID = 0;
  ResetSyncBlock();
  mCompressedSize = 0;
  mSourceRecords.clear();
  mTimeStamp = camera.FrameClockNow();
  mVideoMode = 0;
  mDecompressed = 0;
  mMJPEGQuality = 0;
  TakeImageSize(camera);
  mLeft = 0;
  mTop = 0;
}

void Frame::SetWindow(int left, int top, int right, int bottom, float scale) {
  mLeft = left;
  mTop = top;
  mWidth = right - left + 1;
  mHeight = bottom - top + 1;
  mScale = scale;
}

void Frame::SetObjectCount(uint32_t count) {
  mObjectCount = std::min<uint32_t>(count, kMaxObjects);
}

void Frame::SetSegmentCount(int32_t count) {
  mSegmentCount = std::clamp(count, 0, kMaxSegments);
}

void Frame::SetPrecisionSegmentCount(uint32_t count) {
  mPrecisionSegmentCount = std::min<uint32_t>(count, kMaxPrecisionSegments);
}

void Frame::SetMergePairCount(uint32_t count) {
  mMergePairCount = std::min<uint32_t>(count, kMaxMergePairs);
  std::fill(mMergePairs, mMergePairs + mMergePairCount, sMergePair{});
}

void Frame::SetSyncPair(int index, uint32_t level, int32_t code) {
  if (index < 0 || index >= kMaxSyncPairs) {
    return;
  }
  mSyncLevels[index] = level;
  mSyncCodes[index] = code;
}

void Frame::SetSyncPairCount(uint32_t count) {
  mSyncPairCount = std::min<uint32_t>(count, kMaxSyncPairs);
}

void Frame::AllocateImage(int32_t size, bool clear) {
  size = std::max(size, 0);
  if (size == mImageSize) {
    return;
  }
  mImage.reset();
  if (size > 0) {
    mImage = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  }
  mImageSize = size;
  mImageCleared = 0;
  if (clear && size > 0) {
    std::memset(mImage.get(), 0, static_cast<size_t>(size));
    mImageCleared = 1;
  }
}

void Frame::ClearImage() {
  if (!mImageCleared && mImageSize > 0) {
    std::memset(mImage.get(), 0, static_cast<size_t>(mImageSize));
    mImageCleared = 1;
  }
}

void Frame::CopyImage(const uint8_t* source) {
  if (mImageSize > 0 && source != nullptr) {
    std::memcpy(mImage.get(), source, static_cast<size_t>(mImageSize));
  }
  mImageCleared = 0;
}

uint8_t* Frame::ImageData(cFrameSource& camera) {
  if (mVideoMode == 6 && camera.DecompressesOnDemand() && !mDecompressed) {
    mDecompressed = 1;
    camera.DecompressMJPEG(*this);
  }
  return mImage.get();
}

void Frame::StoreCompressed(const uint8_t* source, int32_t length) {
  if (length < 0) {
    return;
  }
  if (mCompressedData && length == 0) {
    // Releasing the buffer also forgets the payload it held, so that no
    // reader is told of bytes that are gone.
    mCompressedData.reset();
    mCompressedCapacity = 0;
    mCompressedSize = 0;
  }
  if (mCompressedSize != 0 || length == 0) {
    return;
  }
  const int32_t old = mCompressedCapacity;
  const int64_t reserve = kCompressedReserveBytes + static_cast<int64_t>(1.3 * length);
  const int32_t want = static_cast<int32_t>(
      std::clamp<int64_t>(reserve, length, std::numeric_limits<int32_t>::max()));
  auto allocate = [&] {
    mCompressedData.reset();
    mCompressedData = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(want));
    mCompressedCapacity = want;
  };
  if (!mCompressedData) {
    allocate();
  } else if (mCompressedCapacity < length) {
    allocate();
  } else if (length < old / 2 - kCompressedReserveBytes) {
    // Shrink after a much larger payload.
    allocate();
  }
  if (source != nullptr) {
    std::memcpy(mCompressedData.get(), source, static_cast<size_t>(length));
    mCompressedSize = length;
  }
}

void Frame::Finish(const cFrameSource& camera) {
  if (mImageSize != 0 && !ModeKeepsImage(mVideoMode)) {
    mImage.reset();
    mImageSize = 0;
  }
  const cBlockingMask* mask = camera.ObjectFilterMask();
  uint32_t i = 0;
  while (i < mObjectCount) {
    const CameraLibrary::Object& object = mObjects[i];
    const float x = object.X();
    const float y = object.Y();
    // A zero weight gives NaN, or infinity with a non-zero sum; neither is a
    // position.
    bool drop = !std::isfinite(x) || !std::isfinite(y);
    if (!drop && mask != nullptr) {
      // Positions left of or above the sensor, or beyond the 32-bit range,
      // lie on no block of the mask.
      const int64_t column = TruncateTo<int64_t>(x);
      const int64_t row = TruncateTo<int64_t>(y);
      if (column >= 0 && row >= 0 && column <= std::numeric_limits<uint32_t>::max() &&
          row <= std::numeric_limits<uint32_t>::max()) {
        drop = mask->IsPixelBlocked(static_cast<uint32_t>(column), static_cast<uint32_t>(row));
      }
    }
    if (drop) {
      mObjects[i] = mObjects[mObjectCount - 1];
      --mObjectCount;
    } else {
      ++i;
    }
  }
}

bool Frame::ShouldDeliver(const cFrameSource& camera) const {
  return camera.ShouldDeliverFrame(*this);
}

void Frame::AggregateSegments(cConditionReporter* monitor) {
  const int count = std::clamp(mSegmentCount, 0, kMaxSegments);
  uint32_t objectCount = 0;
  uint32_t pairCount = 0;

  // Index ranges [begin, end) of the previous and the current row.
  int previousBegin = 0;
  int previousEnd = 0;
  int currentBegin = 0;
  // When both rows list their runs with ascending starts and ends, the runs
  // of the row above that touch a run form one contiguous range, and that
  // range only moves right along the current row: the scan resumes where the
  // previous run left it and visits the touching runs in the same order as a
  // full scan. Rows received in any other order are scanned whole.
  bool previousOrdered = false;
  bool currentOrdered = true;
  int scanFrom = 0;

  for (int p = 0; p < count; ++p) {
    CameraLibrary::Segment& segment = mSegments[p];
    segment.Next = nullptr;
    segment.Owner = nullptr;
    if (p == 0) {
      currentBegin = 0;
    } else if (segment.Row > mSegments[currentBegin].Row) {
      previousBegin = currentBegin;
      previousEnd = p;
      previousOrdered = currentOrdered;
      currentBegin = p;
      currentOrdered = true;
      scanFrom = previousBegin;
    } else if (p > currentBegin) {
      const CameraLibrary::Segment& before = mSegments[p - 1];
      if (segment.Start < before.Start || segment.End() < before.End()) {
        currentOrdered = false;
      }
    }

    const bool hasRowAbove =
        previousEnd > previousBegin && mSegments[previousBegin].Row == segment.Row - 1;
    if (hasRowAbove) {
      const int start = segment.Start;
      const int end = segment.End();
      int q = previousBegin;
      const bool ordered = previousOrdered && currentOrdered;
      if (ordered) {
        // Skip the runs of the row above that end too far left; they also end
        // too far left for every later run of this row.
        while (scanFrom < previousEnd && mSegments[scanFrom].End() + 1 < start) {
          ++scanFrom;
        }
        q = scanFrom;
      }
      for (; q < previousEnd; ++q) {
        const CameraLibrary::Segment& above = mSegments[q];
        if (ordered && above.Start - 1 > end) {
          break;  // every later run of the row above starts further right
        }
        if (above.End() + 1 < start || end < above.Start - 1 || above.Owner == nullptr) {
          continue;
        }
        if (segment.Owner == nullptr) {
          above.Owner->AppendSegment(segment);
        } else if (pairCount < kMaxMergePairs) {
          mMergePairs[pairCount++] = {segment.Owner, above.Owner};
          if (pairCount == kMaxMergePairs && monitor != nullptr) {
            monitor->Report(kConditionAggregationOverflow, kOverflowReportSeconds,
                            "Aggregation Overflow");
          }
        }
      }
    }

    if (segment.Owner == nullptr && objectCount < kMaxObjects) {
      CameraLibrary::Object& object = mObjects[objectCount++];
      object.Init();
      object.AppendSegment(segment);
    }
  }

  if (objectCount == kMaxObjects && monitor != nullptr) {
    monitor->Report(kConditionObjectOverflow, kOverflowReportSeconds, "Object Overflow");
  }
  mMergePairCount = pairCount;
  mObjectCount = objectCount;
}

void Frame::ResolveMerges(eMomentRule rule) {
  for (uint32_t i = 0; i < mMergePairCount; ++i) {
    CameraLibrary::Object* first = mMergePairs[i].First->Root();
    CameraLibrary::Object* second = mMergePairs[i].Second->Root();
    if (first == second) {
      continue;
    }
    second->mMerged = 1;
    second->mMergedInto = first;
    if (second->mFirstSegment != nullptr) {
      if (first->mLastSegment != nullptr) {
        first->mLastSegment->Next = second->mFirstSegment;
      } else {
        first->mFirstSegment = second->mFirstSegment;
      }
      first->mLastSegment = second->mLastSegment;
    }
  }

  // Compaction: fill the slots of merged objects with the last live ones.
  if (mObjectCount > 0) {
    int last = static_cast<int>(mObjectCount) - 1;
    while (last > 0 && mObjects[last].mMerged) {
      --last;
    }
    for (int hole = 0; hole < last; ++hole) {
      if (!mObjects[hole].mMerged) {
        continue;
      }
      mObjects[hole] = mObjects[last];
      mObjects[last].mMerged = 1;
      --last;
      while (last > hole && mObjects[last].mMerged) {
        --last;
      }
    }
    mObjectCount = static_cast<uint32_t>(last + 1);
  }

  for (uint32_t i = 0; i < mObjectCount; ++i) {
    mObjects[i].ComputeMoments(rule);
  }
}

void Frame::AddSourceRecord(const OrientationSample& record) {
  mSourceRecords.push_back(record);
}

}  // namespace CameraLibrary
