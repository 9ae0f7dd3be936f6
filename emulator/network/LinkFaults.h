#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "FragmentFaults.h"

namespace DeviceEmulator {

// Shares (0 to 1) of the datagrams on a device's command path that go wrong,
// in each direction: the commands a device receives, and everything it sends
// to its host's port (acknowledgements, replies, status reports, frame
// fragments).
struct sLinkFaults {
  double Drop = 0;       // lost
  double Duplicate = 0;  // arrives twice
  double Reorder = 0;    // overtaken by the datagram behind it
  // A reordered datagram waits at most this long for one to overtake it.
  double ReorderHoldSeconds = 0.02;

  bool Any() const { return Drop > 0 || Duplicate > 0 || Reorder > 0; }
};

// One direction of a faulty link, drawing from a seeded pseudo-random stream
// so that a run can be repeated. T is whatever the caller carries for one
// datagram.
template <class T>
class cLinkFaults {
 public:
  cLinkFaults(const sLinkFaults& faults, uint64_t seed)
      : mFaults(faults), mDraws(sFragmentFaults{}, seed) {}

  // Passes one datagram: appends what goes on now to out. A dropped datagram
  // adds nothing, a duplicated one two copies; a reordered one is held and
  // goes right behind the next datagram (or when its hold ends, Release).
  void Pass(double now, T item, std::vector<T>& out) {
    if (!mFaults.Any()) {
      out.push_back(std::move(item));
      return;
    }
    if (mDraws.Hit(mFaults.Drop)) {
      return;
    }
    const int copies = mDraws.Hit(mFaults.Duplicate) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
      T one = copy + 1 < copies ? item : std::move(item);
      if (!mHeld && mDraws.Hit(mFaults.Reorder)) {
        mHeld = std::move(one);
        mHeldUntil = now + mFaults.ReorderHoldSeconds;
        continue;
      }
      out.push_back(std::move(one));
      if (mHeld) {
        out.push_back(std::move(*mHeld));
        mHeld.reset();
      }
    }
  }

  // The held datagram, once its hold has ended.
  void Release(double now, std::vector<T>& out) {
    if (mHeld && now >= mHeldUntil) {
      out.push_back(std::move(*mHeld));
      mHeld.reset();
    }
  }

  // When Release has something to do; infinity when nothing is held.
  double NextDue() const { return mHeld ? mHeldUntil : std::numeric_limits<double>::infinity(); }

 private:
  const sLinkFaults mFaults;
  cFragmentFaults mDraws;
  std::optional<T> mHeld;
  double mHeldUntil = 0;
};

}  // namespace DeviceEmulator
