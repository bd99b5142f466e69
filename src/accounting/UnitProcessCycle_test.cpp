// The processing cycle's idle limits, on a manual clock and across the tick wrap, and
// the retiring walk of a clean stop.
#include "accounting/UnitProcessCycle.h"

#include <gtest/gtest.h>

#include <future>
#include <random>

#include "accounting/TestFrames.h"
#include "accounting/TestLogger.h"

using testframes::Ip;
using testframes::V4;

namespace {

// The clock starts at `tick`, 100000 by default.
struct Fixture {
  explicit Fixture(uint32_t tick = 100000) : clock(tick) {}
  TConnectionRecord* Add(uint8_t state, uint32_t idleMs, uint16_t port = 1025) {
    std::lock_guard lock(list.Lock());
    auto* rec = list.NewConnection(V4(192, 168, 1, 10), V4(8, 8, 8, 8), port, 80, clock);
    rec->State = state;
    // LastTick wraps modulo 2^32 when idleMs is larger than now. Sync copies State and LastTick
    // into the list's copy, which the cycle's selection reads.
    rec->LastTick = clock.TickCount() - idleMs;
    list.Sync(rec);
    return rec;
  }
  TCycleCounts Cycle() { return ProcessConnections(list, resolveQueue, clock, logger); }

  platform::ManualClock clock;
  TConnectionList list;
  TConnectionQueue resolveQueue;
  TestLogger logger;
};

enum Outcome { Stays, HandedOn, Discarded };

// Each limit is strict: 10000 ms idle stays, 10001 goes.
TEST(ProcessCycleTest, IdleLimitsByState) {
  const struct {
    uint8_t state;
    uint32_t idle;
    Outcome outcome;
  } cases[] = {
      {csOneWay, 9800, Stays},          {csOneWay, 10200, Discarded},
      {csNew, 10000, Stays},            {csNew, 10001, Discarded},
      {csEstablished, 900000, Stays},   {csEstablished, 900001, HandedOn},
      {csClosing, 10000, Stays},        {csClosing, 10001, HandedOn},
      {csClosed, 0, HandedOn},
      {csFlow, 60000, Stays},          {csFlow, 60001, HandedOn},
  };
  // Also with the last packet just before the 32-bit tick wrapped.
  for (uint32_t now : {100000u * 1000u, 5000u}) {
    // With now 5000, an idle of 10200 gives a LastTick of 4294962096, so the outcome is only right
    // if idle is taken modulo 2^32.
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " idle " << c.idle << " now " << now);
      // A fresh fixture per case keeps the list and queue to one record each.
      Fixture f(now);
      f.Add(c.state, c.idle);
      f.Cycle();
      EXPECT_EQ(f.list.Count(), c.outcome == Stays ? 1u : 0u);
      EXPECT_EQ(f.resolveQueue.Count(), c.outcome == HandedOn ? 1u : 0u);
    }
  }
}

// Leavers sit next to each other at the front and are also spread around the one record that
// stays. The csNew record idle 20000 is the one discarded.
TEST(ProcessCycleTest, ConsecutiveLeaversAllLeaveInListOrder) {
  Fixture f;
  auto* a = f.Add(csClosed, 0, 1);
  auto* b = f.Add(csClosed, 0, 2);
  auto* keep = f.Add(csEstablished, 5000, 3);
  auto* c = f.Add(csClosing, 20000, 4);
  f.Add(csNew, 20000, 5);
  auto* d = f.Add(csEstablished, 1000000, 6);
  TCycleCounts counts = f.Cycle();
  EXPECT_EQ(counts.HandedOn, 4u);
  EXPECT_EQ(counts.Discarded, 1u);
  ASSERT_EQ(f.list.Count(), 1u);
  // The kept record ends up at index 0.
  EXPECT_EQ(&f.list[0], keep);
  auto out = f.resolveQueue.TakeAll();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].get(), a);
  EXPECT_EQ(out[1].get(), b);
  EXPECT_EQ(out[2].get(), c);
  EXPECT_EQ(out[3].get(), d);
}

// The list's copy lags behind. In the second round it reads 1,200,000 ms idle, so the record is
// selected, found to be really 0 ms idle, kept and re-synced. In the third round the copy reads
// only 600000.
TEST(ProcessCycleTest, EstablishedStaysWhilePacketsComeAndLeavesAfter900Seconds) {
  Fixture f;
  auto* rec = f.Add(csEstablished, 0);
  for (int i = 0; i < 3; ++i) {
    f.clock.Advance(600000);
    {
      // A packet moves LastTick forward without telling the list's copy.
      std::lock_guard lock(f.list.Lock());
      rec->LastTick = f.clock.TickCount();
    }
    f.Cycle();
  }
  EXPECT_EQ(f.list.Count(), 1u);
  // Exactly 900000 ms idle stays, and one more millisecond hands the record on.
  f.clock.Advance(900000);
  f.Cycle();
  EXPECT_EQ(f.list.Count(), 1u);
  f.clock.Advance(1);
  f.Cycle();
  EXPECT_EQ(f.list.Count(), 0u);
  EXPECT_EQ(f.resolveQueue.Count(), 1u);
}

// The cycle judges records by the list's copy of State and LastTick and leaves holes
// behind; what leaves, in which order, and what stays must be what a plain walk over
// the records gives, through many cycles and close-ups.
TEST(ProcessCycleTest, CycleAgreesWithPlainWalkUnderRandomChanges) {
  // The tick wraps 7296 ms after the start, and each round advances up to 11999 ms.
  Fixture f(4294960000u);  // crosses the tick wrap
  // A fixed seed makes every run draw the same sequence.
  std::mt19937 rng(2024);
  std::vector<TConnectionRecord*> model;  // list order
  uint16_t port = 1;
  // The idle values sit on both sides of the 10000 and 900000 limits.
  const uint32_t idles[] = {0, 5000, 10000, 10001, 15000, 900000, 900001};
  for (int round = 0; round < 200; ++round) {
    const int adds = static_cast<int>(rng() % 40);
    for (int i = 0; i < adds; ++i)
      model.push_back(f.Add(static_cast<uint8_t>(rng() % 5), idles[rng() % 7], port++));
    {
      std::lock_guard lock(f.list.Lock());
      for (auto* rec : model) {
        // One record in three gets a packet. LastTick moves forward without Sync, so the copy may
        // select a record that then stays.
        if (rng() % 3 == 0) {
          rec->LastTick = f.clock.TickCount();  // a packet: forward only, the copy may lag
          continue;
        }
        // One in five of the others gets a new state and idle, and is synced.
        if (rng() % 5 != 0) continue;
        rec->State = static_cast<uint8_t>(rng() % 5);
        rec->LastTick = f.clock.TickCount() - idles[rng() % 7];
        f.list.Sync(rec);
      }
    }
    f.clock.Advance(static_cast<uint32_t>(rng() % 12000));
    const uint32_t now = f.clock.TickCount();
    std::vector<TConnectionRecord*> handedOn, kept;
    size_t discarded = 0;
    // The plain walk applies the strict limits straight to each record's real State and LastTick,
    // in list order.
    for (auto* rec : model) {
      const uint32_t idle = now - rec->LastTick;
      const bool closed = rec->State == csClosed;
      const bool closingOut = rec->State == csClosing && idle > kIdleClosingMs;
      const bool establishedOut = rec->State == csEstablished && idle > kIdleEstablishedMs;
      const bool neverOpened = (rec->State == csNew || rec->State == csOneWay) && idle > kIdleNotOpenedMs;
      if (closed || closingOut || establishedOut) {
        handedOn.push_back(rec);
      } else if (neverOpened) {
        ++discarded;
      } else {
        kept.push_back(rec);
      }
    }
    const TCycleCounts counts = f.Cycle();
    ASSERT_EQ(counts.HandedOn, handedOn.size());
    ASSERT_EQ(counts.Discarded, discarded);
    auto out = f.resolveQueue.TakeAll();
    ASSERT_EQ(out.size(), handedOn.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].get(), handedOn[i]);
    model = kept;
    std::lock_guard lock(f.list.Lock());
    ASSERT_EQ(f.list.Count(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(&f.list[i], model[i]);
    // The model hands every closed record on, so each kept record must still be findable by its
    // key after others retire.
    for (auto* rec : model) ASSERT_EQ(f.list.FindConnection(rec->Key()) != nullptr, rec->State != csClosed);
  }
}

TEST(ProcessCycleTest, UnknownStateIsFatalAndReleasesTheLock) {
  Fixture f;
  f.Add(csClosed, 0, 1);
  // 7 is treated as an unknown state here.
  f.Add(7, 0, 2);
  f.Add(csClosed, 0, 3);
  EXPECT_THROW(f.Cycle(), FatalLogged);
  ASSERT_EQ(f.logger.Fatal.size(), 1u);
  EXPECT_EQ(f.logger.Fatal[0], "tmrProcessTimer(): Unknown connection status");
  // The record before the bad one left; the bad one and those behind it stay.
  EXPECT_EQ(f.resolveQueue.Count(), 1u);
  // The closed record at port 3 stays because the walk stopped at the bad one before it.
  EXPECT_EQ(f.list.Count(), 2u);
  // try_to_lock from another thread fails if the walk still held the list's lock after the fatal
  // log.
  auto other = std::async(std::launch::async, [&] {
    std::unique_lock lock(f.list.Lock(), std::try_to_lock);
    return lock.owns_lock();
  });
  EXPECT_TRUE(other.get());
}

// Every record is 0 ms idle, so only the clean stop, not any limit, makes them leave. New and
// one-way are freed, and the other four are handed on in list order.
TEST(ProcessCycleTest, CleanStopHandsOnEverythingThatWouldBeStored) {
  Fixture f;
  f.Add(csNew, 0, 1);
  auto* est = f.Add(csEstablished, 0, 2);
  f.Add(csOneWay, 0, 3);
  auto* closing = f.Add(csClosing, 0, 4);
  auto* closed = f.Add(csClosed, 0, 5);
  auto* flow = f.Add(csFlow, 0, 6);
  TCycleCounts counts = RetireAllConnections(f.list, f.resolveQueue, f.logger);
  EXPECT_EQ(counts.HandedOn, 4u);
  EXPECT_EQ(counts.Discarded, 2u);
  EXPECT_EQ(f.list.Count(), 0u);
  auto out = f.resolveQueue.TakeAll();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].get(), est);
  EXPECT_EQ(out[1].get(), closing);
  EXPECT_EQ(out[2].get(), closed);
  EXPECT_EQ(out[3].get(), flow);
}

}  // namespace
