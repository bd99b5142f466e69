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
  return UnixToLocalDateTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec / 1000));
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
