// Real and manual clocks.
#include "platform/Clock.h"

#include <ctime>

#include "platform/DateTime.h"

namespace platform {

uint32_t SystemClock::TickCount() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

double SystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The capture thread stamps every new record: asking the time zone for each one costs
  // more than the rest of the packet's work, so each thread keeps the offset of the
  // current second.
  thread_local time_t cachedSecond = -1;
  thread_local long cachedOffset = 0;
  if (ts.tv_sec != cachedSecond) {
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    cachedSecond = ts.tv_sec;
    cachedOffset = local.tm_gmtoff;
  }
  double localSeconds = static_cast<double>(ts.tv_sec) + static_cast<double>(cachedOffset);
  return kUnixEpochDays + (localSeconds + ts.tv_nsec / 1e9) / 86400.0;
}

void ManualClock::Advance(uint32_t ms) {
  tick_.fetch_add(ms);
  double now = now_.load();
  now_.store(now + ms / 86400000.0);
}

Clock& DefaultClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace platform
