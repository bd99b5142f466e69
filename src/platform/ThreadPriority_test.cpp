// Tests of per-thread priority: lowering acts on the calling thread only.
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ThreadPriority, LoweringActsOnTheCallingThreadOnly) {
  const int before = platform::CurrentThreadNice();
  int worker = -100, again = -100;
  std::thread t([&] {
    platform::LowerCurrentThreadPriority();
    // The second call returns at once through the thread's own flag.
    platform::LowerCurrentThreadPriority();
    worker = platform::CurrentThreadNice();
    again = worker;
  });
  t.join();
  // A thread already niced above kBackgroundNice keeps its value, because lowering never raises
  // priority.
  EXPECT_EQ(worker, std::max(before, platform::kBackgroundNice));
  EXPECT_EQ(again, worker);
  // The test thread's own value is unchanged.
  EXPECT_EQ(platform::CurrentThreadNice(), before);
}
