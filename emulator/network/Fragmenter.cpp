/*
 * Cuts a built frame into datagrams. The first datagram is the frame's own start. Each later one
 * copies the type's repeated header prefix and carries the next slice of payload. Every datagram
 * has its fragment word rewritten with its index and, on the last, the last flag. The two helpers
 * give grayscale frames their own word offset and header length.
 */
#include "Fragmenter.h"

#include <algorithm>

#include "DeviceProtocol.h"

namespace DeviceEmulator {

size_t FragmentWordOffset(uint16_t frameType) {
  return frameType == kFrameGrayscale ? kGrayscaleFragmentWordOffset : kFragmentWordOffset;
}

size_t RepeatedHeaderBytes(uint16_t frameType) {
  return frameType == kFrameGrayscale ? kGrayscaleHeaderBytes : kFragmentHeaderBytes;
}

std::vector<std::vector<uint8_t>> FragmentFrame(const std::vector<uint8_t>& frame,
                                                size_t maxDatagramBytes) {
  if (frame.size() < 2) {
    return {};
  }
  const uint16_t type = GetLE16(frame.data());
  const bool grayscale = type == kFrameGrayscale;
  const size_t wordOffset = FragmentWordOffset(type);
  const size_t repeated = RepeatedHeaderBytes(type);
  const size_t headerBytes = grayscale ? kGrayscaleHeaderBytes : kFrameHeaderBytes;
  const size_t indexMask = grayscale ? kGrayscaleFragmentIndexMask : kFragmentIndexMask;
  // A datagram limit above the header length keeps perLater above zero, so the count below never
  // divides by zero.
  if (frame.size() < headerBytes || maxDatagramBytes < headerBytes + 1) {
    return {};
  }
  // Bits of the word that are not index or last flag stay as the frame
  // has them (the device time flag of the common header).
  const uint16_t kept =
      grayscale ? 0 : static_cast<uint16_t>(GetLE16(frame.data() + wordOffset) & kTimeValid);

  const size_t firstBytes = std::min(frame.size(), maxDatagramBytes);
  const size_t perLater = maxDatagramBytes - repeated;
  const size_t rest = frame.size() - firstBytes;
  // Example: a 3000-byte frame, 1400-byte datagrams and a 24-byte repeated header give 1400 bytes
  // in the first and 1600 left, at 1376 per later datagram, so 3 fragments whose later ones carry
  // 1376 and 224 payload bytes.
  const size_t count = 1 + (rest + perLater - 1) / perLater;
  // The index is ORed straight into the word, so it must fit the index bits or it would spill into
  // other flags.
  if (count - 1 > indexMask) {
    return {};
  }
  std::vector<std::vector<uint8_t>> datagrams;
  datagrams.reserve(count);
  size_t offset = firstBytes;
  for (size_t index = 0; index < count; ++index) {
    std::vector<uint8_t> datagram;
    if (index == 0) {
      datagram.assign(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(firstBytes));
    } else {
      const size_t take = std::min(perLater, frame.size() - offset);
      datagram.reserve(repeated + take);
      datagram.assign(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(repeated));
      datagram.insert(datagram.end(), frame.begin() + static_cast<ptrdiff_t>(offset),
                      frame.begin() + static_cast<ptrdiff_t>(offset + take));
      offset += take;
    }
    // Example: three fragments get words 0, 1 and 2 with bit 15 set, each also carrying the kept
    // time flag.
    uint16_t word = static_cast<uint16_t>(kept | index);
    if (index + 1 == count) {
      word |= kLastFragment;
    }
    // This also replaces the word the first datagram copied from the frame; only the kept time
    // flag survives from it.
    PutLE16(datagram.data() + wordOffset, word);
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

}  // namespace DeviceEmulator
