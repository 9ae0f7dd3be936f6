/*
 * Computes an object's centroid, area, bounds and roundness. Moments come either from the object's
 * chain of segments (ComputeMoments, after AppendSegment has linked them) or straight from decoded
 * values (SetMoments, SetWeightedMoments, SetPosition, SetFromCompact); each path also sets
 * mWeightScale. X and Y divide the sums by the weight, and Area divides the weight by
 * mWeightScale. Bounds are filled on demand from centroid and radius whenever mBoundsValid is
 * cleared. Root follows the merge links that Frame::ResolveMerges sets, and ComputeRoundness
 * caches its result until Init runs again.
 */
#include "cameralibrary/frames/Object.h"

#include <algorithm>
#include <cmath>

#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/frames/FrameSource.h"
#include "cameralibrary/platform/SafeConvert.h"

namespace CameraLibrary {

namespace {

constexpr float kPi = 3.1415927f;
// Sum weights of one quadrant split: P upper left, Q upper right, R lower
// left, S lower right of the centroid.
struct sQuadrants {
  float P = 0, Q = 0, R = 0, S = 0;
};

// Splits the weight w of a pixel at offset (u, v) from the centroid between
// the four quadrants; a pixel within half a pixel of an axis is shared
// linearly between the quadrants on either side.
inline void SplitIntoQuadrants(float u, float v, float w, sQuadrants& q) {
  float low;
  float high;
  // v splits the weight between the upper (low) and lower (high) halves, and u then splits each
  // half between left and right; e.g. v = 0.2, w = 10 gives low 3 and high 7, and u = 0.2 then
  // gives Q 2.1 and P 0.9 of the low part.
  if (v <= -0.5f) {
    low = w;
    high = 0;
  } else if (v >= 0.5f) {
    low = 0;
    high = w;
  } else {
    high = (v + 0.5f) * w;
    low = (0.5f - v) * w;
  }
  if (u <= -0.5f) {
    q.P += low;
    q.R += high;
  } else if (u >= 0.5f) {
    q.Q += low;
    q.S += high;
  } else {
    q.Q += (u + 0.5f) * low;
    q.P += (0.5f - u) * low;
    q.S += (u + 0.5f) * high;
    q.R += (0.5f - u) * high;
  }
}

inline uint16_t ReadLittleEndian16(const uint8_t* bytes) {
  // Byte 0 is the low byte.
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

// Bounds are marked valid, so Left() to Bottom() return these defaults without computing anything
// until moments are set.
void Object::Init() {
  mFirstSegment = nullptr;
  mLastSegment = nullptr;
  mMergedInto = nullptr;
  mMerged = 0;
  mBoundsValid = 1;
  mRoundnessValid = 0;
  mRoundness = 0;
  mSumY = 0;
  mSumX = 0;
  mWeight = 0;
  mWeightScale = kPlainScale;
  mLeft = 0;
  mRight = 0x7FFF;
  mTop = 0;
  mBottom = 0x7FFF;
  mLabel = 0;
  mSpare = 0;
}

// sumX is kept as given while sumY and weight are doubled, the form the HalfPixel rule of
// ComputeMoments stores; e.g. 30, 10, 5 become 30, 20, 10, so X() = 3 and Y() = 2. The segment
// chain is dropped and bounds are cleared so they come from centroid and radius.
void Object::SetMoments(int64_t sumX, int64_t sumY, int64_t weight) {
  mSumX = static_cast<uint64_t>(sumX);
  mSumY = static_cast<uint64_t>(sumY) * 2;
  mWeight = static_cast<uint64_t>(weight) * 2;
  mWeightScale = kHalfPixelScale;
  mFirstSegment = nullptr;
  mLastSegment = nullptr;
  mBoundsValid = 0;
  mSpare = 0;
}

// Stored unchanged; the segment chain and the bounds flag are left as they were.
void Object::SetWeightedMoments(int64_t sumX, int64_t sumY, int64_t weight) {
  mSumX = static_cast<uint64_t>(sumX);
  mSumY = static_cast<uint64_t>(sumY);
  mWeight = static_cast<uint64_t>(weight);
  mWeightScale = kGrayscaleScale;
}

// The weight is scale times the truncated area and each sum is weight times its coordinate, so X()
// and Y() return x and y up to rounding; e.g. x 10.5, area 3.7, scale 2 gives weight 6 and sumX
// 63, so X() = 10.5 and Area() = 3.
void Object::SetPosition(float x, float y, float area, int scale) {
  mWeightScale = static_cast<int16_t>(scale);
  const int64_t weight = static_cast<int64_t>(scale) * TruncateTo<int64_t>(area);
  mWeight = static_cast<uint64_t>(weight);
  mSumX = static_cast<uint64_t>(TruncateTo<int64_t>(static_cast<double>(weight) * x));
  mSumY = static_cast<uint64_t>(TruncateTo<int64_t>(static_cast<double>(weight) * y));
  mBoundsValid = 0;
  mSpare = 0;
}

// Each coordinate is a 16-bit value in sixteenths plus a byte in 4096ths, the radius byte is in
// sixteenths, and roundness is byte 7 over 255. The area is at least 1, and a scale of 8192 / area
// keeps the weight near 8192; e.g. radius byte 32 gives r 2, area 12.57, scale 651, weight 7812.
void Object::SetFromCompact(const uint8_t* record) {
  const float x = ReadLittleEndian16(record + 0) * 0.0625f + record[2] * (1.0f / 4096.0f);
  const float y = ReadLittleEndian16(record + 4) * 0.0625f + record[6] * (1.0f / 4096.0f);
  const float radius = record[8] / 16.0f;
  const float area = std::max(radius * radius * kPi, 1.0f);
  SetPosition(x, y, area, static_cast<int>(8192.0f / area));
  SetRoundness(record[7] / 255.0f);
}

// Appends in constant time through mLastSegment; Next is reset so that a reused segment brings no
// old chain along.
void Object::AppendSegment(Segment& segment) {
  segment.Owner = this;
  segment.Next = nullptr;
  if (mLastSegment != nullptr) {
    mLastSegment->Next = &segment;
  } else {
    mFirstSegment = &segment;
  }
  mLastSegment = &segment;
}

// Sums are read back as signed, so a sum left of column 0 gives a negative position; a zero weight
// gives NaN or infinity, which Frame::Finish drops.
float Object::X() const {
  return static_cast<float>(static_cast<int64_t>(mSumX)) /
         static_cast<float>(static_cast<int64_t>(mWeight));
}

float Object::Y() const {
  return static_cast<float>(static_cast<int64_t>(mSumY)) /
         static_cast<float>(static_cast<int64_t>(mWeight));
}

float Object::Area() const {
  return static_cast<float>(static_cast<int64_t>(mWeight)) / static_cast<float>(mWeightScale);
}

float Object::Radius() const {
  return std::sqrt(Area() / kPi);
}

// Bounds are a square of side 2r about the centroid; e.g. centroid (10, 5) with area 12.57 gives r
// 2, left 8, right 12, top 3, bottom 7.
void Object::ComputeBounds() const {
  const float x = X();
  const float y = Y();
  const float r = Radius();
  mLeft = TruncateTo<int16_t>(x - r);
  mRight = TruncateTo<int16_t>(x + r);
  mTop = TruncateTo<int16_t>(y - r);
  mBottom = TruncateTo<int16_t>(y + r);
  mBoundsValid = 1;
}

// Computed on first use after a setter cleared mBoundsValid.
int16_t Object::Left() const {
  if (!mBoundsValid) {
    ComputeBounds();
  }
  return mLeft;
}

int16_t Object::Right() const {
  if (!mBoundsValid) {
    ComputeBounds();
  }
  return mRight;
}

int16_t Object::Top() const {
  if (!mBoundsValid) {
    ComputeBounds();
  }
  return mTop;
}

int16_t Object::Bottom() const {
  if (!mBoundsValid) {
    ComputeBounds();
  }
  return mBottom;
}

// Walks mMergedInto to the object that absorbed every merge; the chain may pass several objects.
Object* Object::Root() {
  Object* root = this;
  while (root->mMergedInto != nullptr) {
    root = root->mMergedInto;
  }
  return root;
}

// An object with no segments keeps its current moments and bounds.
void Object::ComputeMoments(eMomentRule rule) {
  const Segment* segment = mFirstSegment;
  if (segment == nullptr) {
    return;
  }
  // Accumulated signed so that sums left of column 0 stay negative numbers.
  int64_t sumX = 0;
  int64_t sumY = 0;
  int64_t weight = 0;
  int left = segment->Start;
  int right = segment->Start;
  int top = segment->Row;
  int bottom = segment->Row;
  for (; segment != nullptr; segment = segment->Next) {
    const int64_t row = segment->Row;
    const int64_t start = segment->Start;
    const int end = segment->End();
    switch (rule) {
      case eMomentRule::Plain:
        sumY += segment->Length * row;
        // With End() as the run's last column, (start + end) * length is twice the run's column
        // sum: a run 4..6 adds 30, halved below to 15 = 4 + 5 + 6.
        sumX += (start + end) * segment->Length;
        weight += segment->Length;
        break;
      case eMomentRule::HalfPixel:
        sumY += row * segment->Weight;
        sumX += segment->CenterSum;
        weight += segment->Weight;
        break;
      case eMomentRule::Weighted:
        sumY += row * segment->Weight;
        sumX += start * segment->Weight + segment->CenterSum;
        weight += segment->Weight;
        break;
    }
    left = std::min<int>(left, segment->Start);
    right = std::max(right, end);
    top = std::min<int>(top, segment->Row);
    bottom = std::max<int>(bottom, segment->Row);
  }
  // mWeightScale is set so that Area() divides out whatever scaling the rule applied to the
  // weight.
  switch (rule) {
    case eMomentRule::Plain:
      sumX >>= 1;
      mWeightScale = kPlainScale;
      break;
    case eMomentRule::HalfPixel:
      sumX >>= 1;
      sumY *= 2;
      weight *= 2;
      mWeightScale = kHalfPixelScale;
      break;
    case eMomentRule::Weighted:
      mWeightScale = kPrecisionScale;
      break;
  }
  mSumX = static_cast<uint64_t>(sumX);
  mSumY = static_cast<uint64_t>(sumY);
  mWeight = static_cast<uint64_t>(weight);
  mLeft = static_cast<int16_t>(left);
  mRight = static_cast<int16_t>(right);
  mTop = static_cast<int16_t>(top);
  mBottom = static_cast<int16_t>(bottom);
  mBoundsValid = 1;
}

// Roundness is the smallest of eight quadrant weights over the largest, in the image axes and in
// axes turned 45 degrees; an evenly spread object gives 1. Modes 0 and 10 weigh each segment pixel
// equally, mode 4 uses the box shape for large objects and image pixels for small ones, and other
// modes give 1.
void Object::ComputeRoundness(const cFrameSource& camera, const Frame& frame) {
  if (mRoundnessValid) {
    return;
  }
  // Quadrant weights in the image axes and in axes turned by 45 degrees.
  sQuadrants axis;
  sQuadrants turned;
  const float centreX = X();
  const float centreY = Y();
  auto addPixel = [&](int x, int y, float w) {
    const float u = static_cast<float>(x) - centreX;
    const float v = static_cast<float>(y) - centreY;
    SplitIntoQuadrants(u, v, w, axis);
    // 0.707 is about 1/sqrt(2), turning the offset by 45 degrees.
    SplitIntoQuadrants((u - v) * 0.707f, (v + u) * 0.707f, w, turned);
  };

  bool scaled = true;  // the weights were accumulated in units of 255
  switch (frame.VideoMode()) {
    case 0:
    case 10:
      for (const Segment* s = mFirstSegment; s != nullptr; s = s->Next) {
        for (int x = s->Start, end = s->End(); x <= end; ++x) {
          addPixel(x, s->Row, 255.0f);
        }
      }
      break;
    case 4:
      if (Area() >= 1024.0f) {
        const float width = static_cast<float>(Right() - Left() + 1);
        const float height = static_cast<float>(Bottom() - Top() + 1);
        // All four quadrants equal, so the ratio becomes the smaller of width and height over the
        // larger.
        axis = {width, width, width, width};
        turned = {height, height, height, height};
        scaled = false;
      } else {
        // Pixels of the frame image around the object, inside the frame
        // window less a 2-pixel border.
        const uint8_t* image = frame.Image();
        const int width = frame.Width();
        const int height = frame.Height();
        const int64_t needed = static_cast<int64_t>(width) * height;
        // Without an image covering the frame the quadrants stay zero and the roundness reads 0.
        if (image == nullptr || width <= 0 || height <= 0 || frame.ImageSize() < needed) {
          break;
        }
        // The object's box grown by 2 pixels, clipped to the frame window less its border.
        const int x0 = std::max(Left() - 2, frame.Left() + 2);
        const int x1 = std::min(Right() + 2, frame.Right() - 2);
        const int y0 = std::max(Top() - 2, frame.Top() + 2);
        const int y1 = std::min(Bottom() + 2, frame.Bottom() - 2);
        for (int y = y0; y <= y1; ++y) {
          // Image rows and columns are counted from the window's top-left corner.
          const uint8_t* row = image + static_cast<int64_t>(y - frame.Top()) * width;
          for (int x = x0; x <= x1; ++x) {
            const uint8_t value = row[x - frame.Left()];
            if (value != 0) {
              addPixel(x, y, static_cast<float>(camera.PixelWeight(value)));
            }
          }
        }
      }
      break;
    default:
      axis = {1, 1, 1, 1};
      turned = {1, 1, 1, 1};
      scaled = false;
      break;
  }

  const float weights[8] = {axis.P, axis.Q, axis.R, axis.S, turned.P, turned.Q, turned.R, turned.S};
  float smallest = weights[0];
  float largest = weights[0];
  for (float w : weights) {
    smallest = std::min(smallest, w);
    largest = std::max(largest, w);
  }
  if (scaled) {
    smallest /= 255.0f;
    largest /= 255.0f;
  }
  // An object with no contributing pixel (or no position) has no shape to
  // measure: it reads as not round rather than as NaN.
  const float roundness = smallest / largest;
  mRoundness = (largest > 0 && std::isfinite(roundness)) ? roundness : 0.0f;
  mRoundnessValid = 1;
}

}  // namespace CameraLibrary
