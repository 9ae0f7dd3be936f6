#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frame reassembly as a host does it, written from the fragment rules
// independently of the emulator's fragmenter: fragment 0 starts the frame
// whole; later fragments add their bytes after the repeated header (24
// bytes, 22 for grayscale); a fragment out of order, or one too short for
// its fragment header (a first one: for the whole 36-byte frame header),
// breaks the frame; the last fragment ends it.

namespace EmulatorTesting {

inline uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct sFragmentWord {
  unsigned Index = 0;
  bool Last = false;
};

// The fragment word of a datagram: offset 2 with 14 index bits for type
// 0x1001, offset 18 with 13 index bits otherwise.
inline sFragmentWord ReadFragmentWord(const std::vector<uint8_t>& datagram) {
  const bool grayscale = LE16(datagram.data()) == 0x1001;
  const uint16_t word = LE16(datagram.data() + (grayscale ? 2 : 18));
  return sFragmentWord{word & (grayscale ? 0x3FFFu : 0x1FFFu), (word & 0x8000) != 0};
}

class cHostReassembly {
 public:
  void Add(const std::vector<uint8_t>& datagram) {
    if (datagram.size() < 4) {
      return;
    }
    const bool grayscale = LE16(datagram.data()) == 0x1001;
    const size_t repeated = grayscale ? 22 : 24;
    if (datagram.size() < repeated) {
      mBroken = true;
      return;
    }
    const sFragmentWord word = ReadFragmentWord(datagram);
    if (word.Index == 0 && !grayscale && datagram.size() < 36) {
      mBroken = true;  // a first fragment needs the whole frame header
    } else if (word.Index == 0) {
      Append(0, datagram.data(), datagram.size());
    } else {
      Append(word.Index, datagram.data() + repeated, datagram.size() - repeated);
    }
    if (word.Last) {
      if (mBroken) {
        ++mBrokenFrames;
      } else {
        mFrames.push_back(mBuffer);
      }
      mBuffer.clear();
      mNext = 0;
      mBroken = false;
    }
  }

  const std::vector<std::vector<uint8_t>>& Frames() const { return mFrames; }
  int BrokenFrames() const { return mBrokenFrames; }

 private:
  void Append(unsigned index, const uint8_t* bytes, size_t length) {
    if (mBroken || index != mNext) {
      mBroken = true;
      return;
    }
    mBuffer.insert(mBuffer.end(), bytes, bytes + length);
    ++mNext;
  }

  std::vector<uint8_t> mBuffer;
  unsigned mNext = 0;
  bool mBroken = false;
  int mBrokenFrames = 0;
  std::vector<std::vector<uint8_t>> mFrames;
};

}  // namespace EmulatorTesting
