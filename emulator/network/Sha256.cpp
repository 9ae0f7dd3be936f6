#include "Sha256.h"

#include <algorithm>
#include <cstring>

namespace DeviceEmulator {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

cSha256::cSha256() {
  Reset();
}

void cSha256::Reset() {
  std::memcpy(mState.data(), kInitialState, sizeof(kInitialState));
  mBlockUsed = 0;
  mTotalBytes = 0;
}

void cSha256::Compress(const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = GetBE32(block + 4 * i);
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = mState[0], b = mState[1], c = mState[2], d = mState[3];
  uint32_t e = mState[4], f = mState[5], g = mState[6], h = mState[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const uint32_t choice = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
    const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  mState[0] += a;
  mState[1] += b;
  mState[2] += c;
  mState[3] += d;
  mState[4] += e;
  mState[5] += f;
  mState[6] += g;
  mState[7] += h;
}

void cSha256::Update(const uint8_t* data, size_t length) {
  if (length == 0) {
    return;
  }
  mTotalBytes += length;
  if (mBlockUsed > 0) {
    const size_t take = std::min(length, mBlock.size() - mBlockUsed);
    std::memcpy(mBlock.data() + mBlockUsed, data, take);
    mBlockUsed += take;
    data += take;
    length -= take;
    if (mBlockUsed < mBlock.size()) {
      return;
    }
    Compress(mBlock.data());
    mBlockUsed = 0;
  }
  while (length >= mBlock.size()) {
    Compress(data);
    data += mBlock.size();
    length -= mBlock.size();
  }
  std::memcpy(mBlock.data(), data, length);
  mBlockUsed = length;
}

cSha256::Digest cSha256::Finish() {
  // A one bit, zeros up to 8 bytes before a block's end, the message length
  // in bits, big-endian.
  const uint64_t bits = mTotalBytes * 8;
  mBlock[mBlockUsed++] = 0x80;
  if (mBlockUsed > mBlock.size() - 8) {
    std::memset(mBlock.data() + mBlockUsed, 0, mBlock.size() - mBlockUsed);
    Compress(mBlock.data());
    mBlockUsed = 0;
  }
  std::memset(mBlock.data() + mBlockUsed, 0, mBlock.size() - 8 - mBlockUsed);
  for (int i = 0; i < 8; ++i) {
    mBlock[mBlock.size() - 1 - static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  }
  Compress(mBlock.data());
  Digest digest;
  for (size_t i = 0; i < mState.size(); ++i) {
    for (size_t k = 0; k < 4; ++k) {
      digest[4 * i + k] = static_cast<uint8_t>(mState[i] >> (24 - 8 * k));
    }
  }
  Reset();
  return digest;
}

std::string cSha256::Hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string cSha256::HexOf(const uint8_t* data, size_t length) {
  cSha256 hash;
  hash.Update(data, length);
  return Hex(hash.Finish());
}

}  // namespace DeviceEmulator
