// The owned thread: who it is, asked from anywhere while it is stopped.
#include "cameralibrary/platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace CameraLibrary {
namespace {

TEST(ThreadTest, KnowsItselfFromItsFirstStepAndNoOneElseAfterItsEnd) {
  cThread thread;
  std::atomic<int> sawItself{-1};
  thread.Start([&](const std::atomic<bool>& stop) {
    sawItself.store(thread.IsCurrent() ? 1 : 0);
    while (!stop.load()) {
      std::this_thread::yield();
    }
  });
  // Another thread keeps asking while the owner stops the thread, as an
  // application thread does while the camera manager shuts a camera down.
  std::atomic<bool> asking{true};
  std::atomic<int> wrong{0};
  std::thread asker([&] {
    while (asking.load()) {
      wrong += thread.IsCurrent() ? 1 : 0;
    }
  });
  while (sawItself.load() < 0) {
    std::this_thread::yield();
  }
  thread.Stop();
  asking.store(false);
  asker.join();
  EXPECT_EQ(sawItself.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(thread.IsCurrent());
  EXPECT_FALSE(thread.IsRunning());
}

}  // namespace
}  // namespace CameraLibrary
