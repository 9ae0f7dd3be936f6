#pragma once

#include <cstdint>
#include <memory>

namespace CameraLibrary {

struct sFont;

// A software drawing surface: a rectangle of pixels of 1 to 4 bytes each,
// rows top to bottom, either owned or laid over a caller's buffer. Colours
// are 0xRRGGBB. Every primitive clips to the bitmap.
class Bitmap {
 public:
  // A stride of 0 means width * bytes per pixel. With a null buffer the
  // bitmap allocates its own; otherwise the caller's buffer must hold
  // height * stride bytes and outlive the bitmap. Sizes that are negative or
  // do not fit in 32 bits give an empty bitmap.
  Bitmap(int width, int height, int stride, int bitsPerPixel, uint8_t* buffer);
  virtual ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Sets every byte of the buffer to value.
  void Clear(uint8_t value);

  void SetPixel(int x, int y, int colour);
  // Paints row y from min(x1, x2) to max(x1, x2) inclusive.
  void DrawHLine(int x1, int y, int x2, int colour);
  // Copies 8-bit gray values into row y: pixels[i] goes to column
  // min(x1, x2) + i, for the columns of the span inside the bitmap.
  void DrawGrayRow(int x1, int y, int x2, const uint8_t* pixels);
  // A filled disc; radius 0 paints the centre pixel.
  void FillCircle(int cx, int cy, int radius, int colour);

  // Text with the top-left corner of its first cell at (x, y).
  void DrawText6(int x, int y, const char* text, int colour);
  void DrawText8(int x, int y, const char* text, int colour);
  void DrawText10(int x, int y, const char* text, int colour);

  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int Stride() const { return mStride; }
  int BitsPerPixel() const { return mBitsPerPixel; }
  int BytesPerPixel() const { return mBytesPerPixel; }
  int Size() const { return mSize; }
  bool OwnsData() const { return mOwnsData; }
  uint8_t* Data() { return mData; }
  const uint8_t* Data() const { return mData; }

 private:
  // Writes one pixel of the given colour at p (no bounds check).
  void StorePixel(uint8_t* p, int colour) const;
  // Paints the clipped span [x1, x2] of row y, x1 <= x2 (64-bit to take any
  // disc extent).
  void FillSpan(int64_t x1, int y, int64_t x2, int colour);
  void DrawText(const sFont& font, int x, int y, const char* text, int colour);

  int mBitsPerPixel = 0;
  int mBytesPerPixel = 0;
  int mWidth = 0;
  int mHeight = 0;
  int mStride = 0;
  uint8_t* mData = nullptr;
  int mSize = 0;
  bool mOwnsData = false;
  std::unique_ptr<uint8_t[]> mOwned;
};

}  // namespace CameraLibrary
