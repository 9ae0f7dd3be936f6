#pragma once

#include <chrono>
#include <thread>

namespace CameraLibrary::Testing {

// Polls until the condition holds or the limit passes; after the limit the
// condition's last answer.
template <typename Condition>
bool Eventually(Condition condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace CameraLibrary::Testing
