// The serializer's reads over arbitrary content, in an order the input
// chooses. Reads never go past the bytes held, and the read position always
// stays within the content.
//
// Input: byte 0 gives the first segment's capacity (1 to 64), byte 1 the
// number of operations n; the next n bytes choose the operations, the rest
// is the content.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cameralibrary/services/serializer/Serializer.h"

namespace {

using CameraLibrary::Core::cSerializer;

void Check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int32_t capacity = data[0] % 64 + 1;
  const size_t opCount = std::min<size_t>(data[1], size - 2);
  const uint8_t* ops = data + 2;
  const uint8_t* content = ops + opCount;
  const size_t contentSize = size - 2 - opCount;

  cSerializer serializer(capacity);
  serializer.Write(content, contentSize);
  const auto total = static_cast<int64_t>(contentSize);
  Check(serializer.Size() == total);

  std::vector<uint8_t> buffer(256);
  for (size_t i = 0; i < opCount; ++i) {
    const uint8_t op = ops[i];
    const int64_t before = serializer.Position();
    switch (op % 15) {
      case 0:
        serializer.ReadByte();
        break;
      case 1:
        serializer.ReadU16();
        break;
      case 2:
        serializer.ReadU32();
        break;
      case 3:
        serializer.ReadU64();
        break;
      case 4:
        serializer.ReadFloat();
        break;
      case 5:
        serializer.ReadDouble();
        break;
      case 6:
        serializer.ReadBool();
        break;
      case 7:
        Check(static_cast<int64_t>(serializer.ReadString().size()) <= total - before);
        break;
      case 8:
        Check(static_cast<int64_t>(serializer.ReadWString().size()) * 2 <= total - before + 1);
        break;
      case 9:
        serializer.ReadPair64();
        break;
      case 10: {
        const uint64_t count = serializer.Read(buffer.data(), op);
        Check(static_cast<int64_t>(count) == std::min<int64_t>(op, total - before));
        break;
      }
      case 11: {
        const uint64_t target = static_cast<uint64_t>(op) * 3 % static_cast<uint64_t>(total + 8);
        const bool inside = serializer.Seek(target);
        Check(inside == (static_cast<int64_t>(target) <= total));
        Check(serializer.Position() == std::min<int64_t>(static_cast<int64_t>(target), total));
        break;
      }
      case 12:
        serializer.Rewind();
        Check(serializer.Position() == 0);
        break;
      case 13: {
        cSerializer copy(capacity);
        copy.Append(serializer);
        Check(copy.Size() == total);
        Check(serializer.Position() == before);
        break;
      }
      default:
        Check(serializer.AtEnd() == (before == total));
        break;
    }
    Check(serializer.Position() >= 0 && serializer.Position() <= total);
  }
  return 0;
}
