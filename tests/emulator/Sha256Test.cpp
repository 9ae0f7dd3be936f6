// SHA-256 against the standard test vectors, whole and fed in pieces.
#include "network/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DeviceEmulator {
namespace {

// One SHA-256 test vector: Message is passed to Update Repeat times before Finish, so a
// million-byte input can be written as a thousand-byte piece and a count. Digest is the expected
// result in lowercase hex.
struct sVector {
  std::string Message;
  size_t Repeat;
  const char* Digest;
};

class Sha256VectorTest : public ::testing::TestWithParam<sVector> {};

TEST_P(Sha256VectorTest, GivesTheStandardDigest) {
  const sVector& v = GetParam();
  cSha256 hash;
  // Every repetition goes to the same hasher, so the digest covers the concatenation of all Repeat
  // copies and not a single copy.
  for (size_t i = 0; i < v.Repeat; ++i) {
    hash.Update(reinterpret_cast<const uint8_t*>(v.Message.data()), v.Message.size());
  }
  EXPECT_EQ(cSha256::Hex(hash.Finish()), v.Digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256VectorTest,
    ::testing::Values(
        sVector{"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        sVector{"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding needs a second block.
        sVector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        sVector{"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                "klmnopqrlmnopqrsmnopqrstnopqrstu",
                1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // A million bytes fed 1000 at a time.
        sVector{std::string(1000, 'a'), 1000,
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

// Each length is fed as two pieces at every split point, including an empty first or second piece,
// and must match the one-shot HexOf digest. The lengths sit around the 64-byte block edge (55, 56,
// 63, 64, 65) and span several blocks (119, 128, 300).
TEST(Sha256Test, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::vector<uint8_t> message(300);
  for (size_t i = 0; i < message.size(); ++i) {
    // The bytes i*7+3 wrap modulo 256, so neighbouring bytes differ and a piece fed from the wrong
    // offset changes the digest.
    message[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 128u, 300u}) {
    const std::string whole = cSha256::HexOf(message.data(), length);
    for (size_t split = 0; split <= length; ++split) {
      cSha256 hash;
      hash.Update(message.data(), split);
      hash.Update(message.data() + split, length - split);
      ASSERT_EQ(cSha256::Hex(hash.Finish()), whole) << "length " << length << " split " << split;
    }
  }
}

// Finish has to leave the hasher ready for a new message. Otherwise the leftover "junk" would
// change the digest expected for "abc" in the vectors above.
TEST(Sha256Test, StartsOverAfterFinishing) {
  cSha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>("junk"), 4);
  hash.Finish();
  hash.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(cSha256::Hex(hash.Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace DeviceEmulator
