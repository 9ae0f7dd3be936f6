#pragma once

#include <cstdint>

#include "cameralibrary/frames/Segment.h"

namespace CameraLibrary {

class cFrameSource;
class Frame;

// Which moment rule turns an object's segment list into sums and weight.
enum class eMomentRule {
  Plain,      // segments of most decoders: one unit of weight per pixel
  HalfPixel,  // hardware segment lists: CenterSum and Weight in half pixels
  Weighted,   // intensity-weighted segments (video mode 5)
};

// One blob. The record keeps raw moments rather than a position so that
// merging objects is an addition and positions are exact divisions at read
// time.
//
// The sums are stored as 64-bit words and read as two's-complement values:
// a run at the left edge can give a slightly negative half-pixel sum, which
// must read back as a slightly negative position, not as a huge one.
class Object {
 public:
  // Weight units per pixel for the ways an object can be made.
  static constexpr int16_t kPlainScale = 1;
  static constexpr int16_t kHalfPixelScale = 4;
  static constexpr int16_t kGrayscaleScale = 255;
  static constexpr int16_t kPrecisionScale = 256;

  // Size of a compact object record on the wire.
  static constexpr int kCompactRecordBytes = 10;

  // Scale 1, no moments, no segments, unbounded box, not merged.
  void Init();

  // Hardware object lists: sums in half-pixel units for X, full units for Y.
  void SetMoments(int64_t sumX, int64_t sumY, int64_t weight);
  // Grayscale-weighted moments, stored unchanged with scale 255. The bounds
  // and segment list stay those of the segments the object was built from.
  void SetWeightedMoments(int64_t sumX, int64_t sumY, int64_t weight);
  // From a known centre and area; Weight = scale * area (area truncated).
  void SetPosition(float x, float y, float area, int scale);
  // From a 10-byte little-endian compact record (position in 1/4096 pixel,
  // size in 1/16 pixel radius, roundness in 1/255).
  void SetFromCompact(const uint8_t* record);

  // Links segment after the last one of this object and makes this object its owner.
  void AppendSegment(Segment& segment);

  void SetLabel(uint8_t label) { mLabel = label; }
  void SetRoundness(float roundness) {
    mRoundness = roundness;
    mRoundnessValid = 1;
  }

  // Fills Roundness from the quadrant balance of the object's pixels; does
  // nothing when it is already valid. frame is the frame holding the object.
  void ComputeRoundness(const cFrameSource& camera, const Frame& frame);

  // Derived values, in floating point.
  float X() const;
  float Y() const;
  float Area() const;
  float Radius() const;

  // Bounds; computed from the centroid and radius on first request when the
  // moments were set directly.
  int16_t Left() const;
  int16_t Right() const;
  int16_t Top() const;
  int16_t Bottom() const;

  float Roundness() const { return mRoundness; }
  bool RoundnessValid() const { return mRoundnessValid != 0; }
  uint8_t Label() const { return mLabel; }
  uint8_t Spare() const { return mSpare; }
  bool BoundsValid() const { return mBoundsValid != 0; }
  bool Merged() const { return mMerged != 0; }
  const Object* MergedInto() const { return mMergedInto; }
  int64_t SumX() const { return static_cast<int64_t>(mSumX); }
  int64_t SumY() const { return static_cast<int64_t>(mSumY); }
  int64_t Weight() const { return static_cast<int64_t>(mWeight); }
  int16_t WeightScale() const { return mWeightScale; }
  const Segment* FirstSegment() const { return mFirstSegment; }
  const Segment* LastSegment() const { return mLastSegment; }

 private:
  friend class Frame;

  void ComputeBounds() const;
  // Follows MergedInto to the object that was not merged into another.
  Object* Root();
  // Sums, weight and bounds from the segment list under the given rule.
  void ComputeMoments(eMomentRule rule);

  Segment* mFirstSegment = nullptr;
  Segment* mLastSegment = nullptr;
  Object* mMergedInto = nullptr;
  uint8_t mMerged = 0;
  mutable uint8_t mBoundsValid = 1;
  uint8_t mRoundnessValid = 0;
  float mRoundness = 0;
  uint64_t mSumY = 0;
  uint64_t mSumX = 0;
  uint64_t mWeight = 0;
  int16_t mWeightScale = kPlainScale;
  mutable int16_t mLeft = 0;
  mutable int16_t mRight = 0x7FFF;
  mutable int16_t mTop = 0;
  mutable int16_t mBottom = 0x7FFF;
  uint8_t mLabel = 0;
  uint8_t mSpare = 0;
};

}  // namespace CameraLibrary
