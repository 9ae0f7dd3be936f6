#include "cameralibrary/imaging/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "cameralibrary/imaging/Fonts.h"

namespace CameraLibrary {

namespace {

// Largest n with n * n <= value, for value >= 0.
int64_t IntegerSquareRoot(int64_t value) {
  int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
  while (root > 0 && root * root > value) {
    --root;
  }
  while ((root + 1) * (root + 1) <= value) {
    ++root;
  }
  return root;
}

// Half-width of the row at offset d (0 <= d <= r) from the centre of a disc
// of radius r > 0 drawn by the integer midpoint method with spans. The
// method walks one octant, x from 0 while x < y, keeping y as long as
// (x + 1)^2 + y^2 - y + 2 <= r^2; it paints rows +-y(x) with half-width x and
// rows +-x with half-width y(x). Both are solved for d directly here, so a
// disc costs one step per visible row whatever its radius.
int64_t DiscHalfWidth(int64_t r, int64_t d) {
  if (d == 0) {
    return r;
  }
  const int64_t r2 = r * r;
  // Rows reached as +-y(x): the last x whose y(x) is still d.
  const int64_t upper = r2 - d * d + d - 2;
  int64_t half = upper >= 0 ? IntegerSquareRoot(upper) : -1;
  // Rows reached as +-x: y(d), the largest y with y^2 - y <= r^2 - d^2 - 2,
  // painted while the walk is still below the diagonal (y(d) > d). That y is
  // s or s + 1 for s = isqrt(lower); testing s (s + 1) <= lower picks it
  // without forming 4 * lower, which overflows 64 bits for radii near 2^31.
  const int64_t lower = r2 - d * d - 2;
  if (lower >= 0) {
    const int64_t root = IntegerSquareRoot(lower);
    const int64_t y = root * (root + 1) <= lower ? root + 1 : root;
    if (y > d) {
      half = std::max(half, y);
    }
  }
  if (d == r) {
    half = std::max<int64_t>(half, 0);  // the top and bottom pixels
  }
  return half;
}

}  // namespace

Bitmap::Bitmap(int width, int height, int stride, int bitsPerPixel, uint8_t* buffer) {
  mBitsPerPixel = bitsPerPixel;
  mBytesPerPixel = bitsPerPixel / 8;
  const int64_t rowBytes = static_cast<int64_t>(width) * std::max(mBytesPerPixel, 0);
  const int64_t strideBytes = stride == 0 ? rowBytes : stride;
  const int64_t size = static_cast<int64_t>(height) * strideBytes;
  if (width < 0 || height < 0 || strideBytes < 0 || mBytesPerPixel < 0 ||
      strideBytes > std::numeric_limits<int>::max() || size > std::numeric_limits<int>::max()) {
    return;  // an empty bitmap: nothing is ever drawn
  }
  mWidth = width;
  mHeight = height;
  mStride = static_cast<int>(strideBytes);
  mSize = static_cast<int>(size);
  // A stride narrower than a row of pixels would make the last row run past
  // the buffer: draw only the columns the stride holds.
  if (mBytesPerPixel > 0 && rowBytes > strideBytes) {
    mWidth = mStride / mBytesPerPixel;
  }
  if (buffer != nullptr) {
    mData = buffer;
  } else {
    mOwned = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::max(mSize, 1)));
    mData = mOwned.get();
    mOwnsData = true;
  }
}

Bitmap::~Bitmap() = default;

void Bitmap::Clear(uint8_t value) {
  if (mData != nullptr && mSize > 0) {
    std::memset(mData, value, static_cast<size_t>(mSize));
  }
}

void Bitmap::StorePixel(uint8_t* p, int colour) const {
  const int r = (colour >> 16) & 0xFF;
  const int g = (colour >> 8) & 0xFF;
  const int b = colour & 0xFF;
  switch (mBytesPerPixel) {
    case 1:
      p[0] = static_cast<uint8_t>(b);
      break;
    case 2: {
      // Red in the low five bits, blue in the high five.
      const int value = (r >> 3) + ((g >> 2) << 5) + ((b >> 3) << 11);
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>(value >> 8);
      break;
    }
    case 3:
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
      break;
    case 4:
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
      p[3] = 255;
      break;
    default:
      break;
  }
}

void Bitmap::SetPixel(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) {
    return;
  }
  StorePixel(mData + static_cast<int64_t>(y) * mStride + static_cast<int64_t>(x) * mBytesPerPixel,
             colour);
}

void Bitmap::FillSpan(int64_t x1, int y, int64_t x2, int colour) {
  if (y < 0 || y >= mHeight || x2 < 0 || x1 >= mWidth) {
    return;
  }
  const int first = static_cast<int>(std::max<int64_t>(x1, 0));
  const int last = static_cast<int>(std::min<int64_t>(x2, mWidth - 1));
  uint8_t* p =
      mData + static_cast<int64_t>(y) * mStride + static_cast<int64_t>(first) * mBytesPerPixel;
  for (int x = first; x <= last; ++x, p += mBytesPerPixel) {
    StorePixel(p, colour);
  }
}

void Bitmap::DrawHLine(int x1, int y, int x2, int colour) {
  FillSpan(std::min(x1, x2), y, std::max(x1, x2), colour);
}

void Bitmap::DrawGrayRow(int x1, int y, int x2, const uint8_t* pixels) {
  const int low = std::min(x1, x2);
  const int high = std::max(x1, x2);
  if (pixels == nullptr || y < 0 || y >= mHeight || high < 0 || low >= mWidth) {
    return;
  }
  const int first = std::max(low, 0);
  const int last = std::min(high, mWidth - 1);
  const uint8_t* source = pixels + (static_cast<int64_t>(first) - low);
  uint8_t* p =
      mData + static_cast<int64_t>(y) * mStride + static_cast<int64_t>(first) * mBytesPerPixel;
  if (mBytesPerPixel == 1) {
    std::memcpy(p, source, static_cast<size_t>(last - first + 1));
    return;
  }
  for (int x = first; x <= last; ++x, p += mBytesPerPixel) {
    const int g = *source++;
    StorePixel(p, (g << 16) | (g << 8) | g);
  }
}

void Bitmap::FillCircle(int cx, int cy, int radius, int colour) {
  const int64_t r = radius;
  if (r <= 0) {
    // The starting plots of the midpoint method: the centre pixel for radius
    // 0, and for a negative radius what its mirrored start points give. In 64
    // bits, as cy + r and cx - r need not fit in an int.
    auto plot = [&](int64_t x, int64_t y) {
      if (y >= 0 && y < mHeight) {
        FillSpan(x, static_cast<int>(y), x, colour);
      }
    };
    plot(cx, cy + r);
    plot(cx, cy - r);
    FillSpan(cx + r, cy, cx - r, colour);
    plot(cx + r, cy);
    plot(cx - r, cy);
    return;
  }
  const int64_t top = std::max<int64_t>(static_cast<int64_t>(cy) - r, 0);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(cy) + r, mHeight - 1);
  for (int64_t y = top; y <= bottom; ++y) {
    const int64_t half = DiscHalfWidth(r, y > cy ? y - cy : cy - y);
    if (half >= 0) {
      FillSpan(cx - half, static_cast<int>(y), cx + half, colour);
    }
  }
}

void Bitmap::DrawText(const sFont& font, int x, int y, const char* text, int colour) {
  if (text == nullptr || mBytesPerPixel < 1 || mBytesPerPixel > 4) {
    return;
  }
  // The one- and two-byte formats paint the foreground white.
  const int foreground = mBytesPerPixel <= 2 ? 0xFFFFFF : colour;
  const size_t length = std::strlen(text);
  const int cellBytes = font.CellWidth * font.CellHeight;
  for (size_t k = 0; k < length; ++k) {
    int code = static_cast<unsigned char>(text[k]);
    if (font.FoldCase && code >= 'a' && code <= 'z') {
      code -= 'a' - 'A';
    }
    const int64_t left = static_cast<int64_t>(x) + static_cast<int64_t>(font.Advance) * k;
    if (code < font.FirstDrawn || code > font.LastDrawn) {
      continue;
    }
    if (left >= mWidth || left + font.CellWidth <= 0 || y >= mHeight || y + font.CellHeight <= 0) {
      continue;
    }
    const char* cells = font.Cells + static_cast<int64_t>(code - font.FirstStored) * cellBytes;
    for (int row = 0; row < font.CellHeight; ++row) {
      const int py = y + row;
      if (py < 0 || py >= mHeight) {
        continue;
      }
      for (int column = 0; column < font.CellWidth; ++column) {
        const char cell = cells[row * font.CellWidth + column];
        const int64_t px = left + column;
        if (cell == '0' || px < 0 || px >= mWidth) {
          continue;
        }
        uint8_t* p = mData + static_cast<int64_t>(py) * mStride + px * mBytesPerPixel;
        StorePixel(p, cell == '1' ? 0x000000 : foreground);
      }
    }
  }
}

void Bitmap::DrawText6(int x, int y, const char* text, int colour) {
  DrawText(kFont6, x, y, text, colour);
}

void Bitmap::DrawText8(int x, int y, const char* text, int colour) {
  DrawText(kFont8, x, y, text, colour);
}

void Bitmap::DrawText10(int x, int y, const char* text, int colour) {
  DrawText(kFont10, x, y, text, colour);
}

}  // namespace CameraLibrary
