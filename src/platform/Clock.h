// Time as the system reads it: a 32-bit millisecond tick that wraps after about 49.7
// days, and the local date-time as days since 30 December 1899 with the time of day as
// the fraction. Everything that measures an age or stamps a record asks a Clock, so
// tests can move time by hand and a replay can run on the packets' own time.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, modulo 2^32.
  virtual uint32_t TickCount() const = 0;
  // Local date and time, days since 1899-12-30.
  virtual double Now() const = 0;
};

// CLOCK_MONOTONIC for the tick, the system's local time zone for the date.
class SystemClock final : public Clock {
 public:
  uint32_t TickCount() const override;
  double Now() const override;
};

// A clock that moves only when told to. Safe to read from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint32_t tick = 1000, double now = 45000.5) : tick_(tick), now_(now) {}
  uint32_t TickCount() const override { return tick_.load(); }
  double Now() const override { return now_.load(); }
  void SetTick(uint32_t tick) { tick_.store(tick); }
  void SetNow(double now) { now_.store(now); }
  // Moves both readings forward by the same number of milliseconds; the tick wraps.
  void Advance(uint32_t ms);

 private:
  std::atomic<uint32_t> tick_;
  std::atomic<double> now_;
};

// The process-wide real clock.
Clock& DefaultClock();

}  // namespace platform
