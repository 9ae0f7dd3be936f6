// The owned thread: who it is, asked from anywhere while it is stopped; a
// stop that waits for a healthy body and gives up on a stuck one.
#include "cameralibrary/platform/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;

TEST(ThreadTest, KnowsItselfFromItsFirstStepAndNoOneElseAfterItsEnd) {
  cThread thread;
  std::atomic<int> sawItself{-1};
  thread.Start("knows itself", [&](const std::atomic<bool>& stop) {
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

// A body that takes a while to finish once asked is waited for: the owner
// may destroy what the body uses as soon as Stop returns.
TEST(ThreadTest, StopWaitsForABodyThatEndsWithinTheLimit) {
  cThread thread;
  std::atomic<bool> finished{false};
  thread.Start("slow to end", [&](const std::atomic<bool>& stop) {
    while (!stop.load()) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(300ms);
    finished.store(true);
  });
  EXPECT_TRUE(thread.Stop(cThread::kStopLimit));
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(thread.IsRunning());
}

// A body that never looks at its flag is let go after the limit with a line
// naming it; the thread goes on without its cThread, which it must not
// touch (AddressSanitizer sees any use of the destroyed owner).
TEST(ThreadTest, StopLetsAStuckThreadGoAndNamesIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::string> systemName;
  std::future<std::string> seenName = systemName.get_future();
  std::promise<void> ended;
  std::future<void> hasEnded = ended.get_future();
  std::string log;
  {
    auto thread = std::make_unique<cThread>();
    thread->Start("receive 10.1.2.4 M1001", [&](const std::atomic<bool>&) {
      char name[64] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      systemName.set_value(name);
      released.wait();
      ended.set_value();
    });
    // Linux keeps the first 15 characters.
    EXPECT_EQ(seenName.get(), "receive 10.1.2.");
    testing::internal::CaptureStderr();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread->Stop(200ms));
    const auto took = std::chrono::steady_clock::now() - before;
    log = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, 200ms);
    EXPECT_FALSE(thread->IsCurrent());
    // Destroying the owner does not wait again.
    thread.reset();
  }
  EXPECT_NE(log.find("thread \"receive 10.1.2.4 M1001\" did not end within 0.2 s"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  release.set_value();
  EXPECT_EQ(hasEnded.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace CameraLibrary
