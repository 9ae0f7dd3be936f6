/*
 * Garbles one frame's fragments from a seeded xorshift stream, so the same seed and shares repeat
 * a run exactly. Apply takes each fragment through drop, then truncation, then holding back for
 * reordering. Emit draws duplication and delay for each fragment that is sent. mHeld outlives the
 * call, so a held fragment may follow the first fragment of the next frame, unless Flush forgets
 * it first.
 */
#include "FragmentFaults.h"

#include <algorithm>
#include <utility>

#include "DeviceProtocol.h"
#include "Fragmenter.h"

namespace DeviceEmulator {

cFragmentFaults::cFragmentFaults(const sFragmentFaults& faults, uint64_t seed)
    : mFaults(faults), mState(seed != 0 ? seed : 0x9E3779B97F4A7C15ULL) {}

uint64_t cFragmentFaults::Next() {
  // xorshift64*
  mState ^= mState >> 12;
  mState ^= mState << 25;
  mState ^= mState >> 27;
  return mState * 0x2545F4914F6CDD1DULL;
}

bool cFragmentFaults::Hit(double share) {
  // Shares at 0 or below, and at 1 or above, decide without a draw, leaving the stream as it was
  // for later choices.
  if (share <= 0) {
    return false;
  }
  if (share >= 1) {
    return true;
  }
  // 53 random bits as a fraction in [0, 1).
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < share;
}

void cFragmentFaults::Emit(std::vector<uint8_t> fragment, std::vector<sDelayedDatagram>& out) {
  // Duplicate is drawn before Delay, each taking one draw, and both copies share the one delay.
  const bool twice = Hit(mFaults.Duplicate);
  const double delay = Hit(mFaults.Delay) ? mFaults.DelaySeconds : 0;
  if (twice) {
    out.push_back(sDelayedDatagram{fragment, delay});
  }
  out.push_back(sDelayedDatagram{std::move(fragment), delay});
}

std::vector<sDelayedDatagram> cFragmentFaults::Apply(std::vector<std::vector<uint8_t>> fragments) {
  std::vector<sDelayedDatagram> out;
  out.reserve(fragments.size() + 1);
  // With nothing to garble and nothing held, fragments pass unchanged and no draws are made.
  if (!mFaults.Any() && !mHeld) {
    for (auto& fragment : fragments) {
      out.push_back(sDelayedDatagram{std::move(fragment), 0});
    }
    return out;
  }
  for (auto& fragment : fragments) {
    if (Hit(mFaults.Drop)) {
      continue;
    }
    if (fragment.size() >= 4 && Hit(mFaults.Truncate)) {
      // Somewhere from just past the type to one byte short of the header
      // a host needs to read: the fragment word and the repeated header of
      // later fragments, the whole frame header of the first.
      const uint16_t type = GetLE16(fragment.data());
      const size_t wordOffset = FragmentWordOffset(type);
      const bool grayscale = type == kFrameGrayscale;
      const uint16_t indexMask = grayscale ? kGrayscaleFragmentIndexMask : kFragmentIndexMask;
      const bool first = fragment.size() > wordOffset + 1 &&
                         (GetLE16(fragment.data() + wordOffset) & indexMask) == 0;
      const size_t header = first && !grayscale ? kFrameHeaderBytes : RepeatedHeaderBytes(type);
      // Example: a later fragment of 1400 bytes with a 24-byte repeated header gets a length drawn
      // from 4 to 23; a fragment of exactly 4 bytes is left whole.
      const size_t longest = std::min(fragment.size(), header) - 1;
      const size_t shortest = 4;
      if (longest >= shortest) {
        fragment.resize(shortest + Next() % (longest - shortest + 1));
      }
    }
    if (!mHeld && Hit(mFaults.Reorder)) {
      mHeld = std::move(fragment);
      continue;
    }
    Emit(std::move(fragment), out);
    // The held fragment leaves right after the next fragment that survives the drop, and draws its
    // own duplicate and delay.
    if (mHeld) {
      Emit(std::move(*mHeld), out);
      mHeld.reset();
    }
  }
  return out;
}

}  // namespace DeviceEmulator
