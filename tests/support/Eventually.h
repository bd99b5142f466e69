// Test helper: waits, bounded, for a condition that another thread or process makes
// true, instead of sleeping a fixed time and hoping.
#pragma once

#include <chrono>
#include <thread>

namespace trawltest {

// Polls `done` every `step` until it holds or `limit` has passed; the last poll comes
// after the limit, so a condition met just in time still counts.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace trawltest
