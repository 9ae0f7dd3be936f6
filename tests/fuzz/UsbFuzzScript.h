#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The input of the USB frame-path fuzz targets: a small script of what a
// camera sees, so that the fuzzer explores sequences (reused frames, window
// changes, state carried between packets) and not single packets only.
//
//   byte 0, 1   imager width and height (0..255; 0 is an unknown imager)
//   byte 2      variant selector (targets that cover several formats)
//   then ops    [op][length low][length high][length bytes]
namespace UsbFuzz {

using Bytes = std::vector<uint8_t>;

enum eOp : uint8_t {
  kPacket = 0,         // the bytes as received
  kCheckedPacket = 1,  // header byte, counter byte, payload: wrapped with valid checks
  kWindow = 2,         // four bytes choose a window inside the imager
  kStopStart = 3,      // Stop, then Start again
  kTakeFrame = 4,      // the application takes the newest frame and reads it
  kSettings = 5,       // one byte of flags, one of threshold
  kImager = 6,         // two bytes: a new imager size
  kDecimation = 7,     // one byte: grayscale decimation
  kOpCount = 8,
};

class cScriptWriter {
 public:
  cScriptWriter(uint8_t width, uint8_t height, uint8_t selector = 0)
      : mBytes{width, height, selector} {}
  cScriptWriter& Op(eOp op, const Bytes& bytes = {}) {
    mBytes.push_back(op);
    mBytes.push_back(static_cast<uint8_t>(bytes.size()));
    mBytes.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const Bytes& Script() const { return mBytes; }

 private:
  Bytes mBytes;
};

class cScriptReader {
 public:
  cScriptReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
  uint8_t Header(size_t index) const { return index < mSize ? mData[index] : 0; }
  // The next op and its bytes (a copy of exactly their length, so that a
  // read past them is seen); false at the end.
  bool Next(eOp& op, Bytes& bytes) {
    if (mAt + 3 > mSize) {
      return false;
    }
    op = static_cast<eOp>(mData[mAt] % kOpCount);
    size_t length = mData[mAt + 1] | (static_cast<size_t>(mData[mAt + 2]) << 8);
    mAt += 3;
    if (length > mSize - mAt) {
      length = mSize - mAt;
    }
    bytes.assign(mData + mAt, mData + mAt + length);
    mAt += length;
    return true;
  }

 private:
  static constexpr size_t kHeaderBytes = 3;
  const uint8_t* mData;
  size_t mSize;
  size_t mAt = kHeaderBytes;
};

}  // namespace UsbFuzz
