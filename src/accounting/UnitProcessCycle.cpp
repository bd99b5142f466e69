// The retiring walk of the processing cycle and of a clean stop.
#include "accounting/UnitProcessCycle.h"

#include <array>
#include <optional>
#include <vector>

namespace {

struct UnknownState {};

enum class Verdict { Stay, HandOn, Discard, Unknown };

// select(copy of State and LastTick) picks the records decide(record) is asked about;
// it must be true for every record decide would not leave in place. A record that stays
// has its copy refreshed, so the next walk skips it again until it may be due.
template <class Select, class Decide>
TCycleCounts Walk(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                  TEventLogger& logger, Select select, Decide decide) {
  std::vector<ConnectionPtr> handOn;
  std::vector<ConnectionPtr> discard;
  TCycleCounts counts;
  bool unknown = false;
  {
    std::lock_guard lock(connectionList.Lock());
    try {
      connectionList.SweepSelected(select, [&](ConnectionPtr& rec) {
        switch (decide(*rec)) {
          case Verdict::Stay: connectionList.Sync(rec.get()); break;
          case Verdict::HandOn: handOn.push_back(std::move(rec)); break;
          case Verdict::Discard: discard.push_back(std::move(rec)); break;
          case Verdict::Unknown: throw UnknownState{};
        }
      });
    } catch (const UnknownState&) {
      unknown = true;
    }
    counts = TCycleCounts{handOn.size(), discard.size()};
    // Records that left before an interruption are handed on all the same.
    if (!handOn.empty()) resolveQueue.AppendAll(std::move(handOn));
  }
  discard.clear();  // freed outside the lock
  if (unknown) logger.LogFatal("tmrProcessTimer(): Unknown connection status");
  return counts;
}

Verdict IdleVerdict(uint8_t state, uint32_t idle) {
  switch (state) {
    case csNew:
    case csOneWay: return idle > kIdleNotOpenedMs ? Verdict::Discard : Verdict::Stay;
    case csEstablished: return idle > kIdleEstablishedMs ? Verdict::HandOn : Verdict::Stay;
    case csClosing: return idle > kIdleClosingMs ? Verdict::HandOn : Verdict::Stay;
    case csClosed: return Verdict::HandOn;
    case csFlow: return idle > kIdleFlowMs ? Verdict::HandOn : Verdict::Stay;
    default: return Verdict::Unknown;
  }
}

}  // namespace

TCycleCounts ProcessConnections(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                                const platform::Clock& clock, TEventLogger& logger) {
  // The tick is read under the list's lock (at the first record): a packet counted
  // after an earlier reading would otherwise look almost 2^32 ms idle.
  std::optional<uint32_t> now;
  // Idle is taken modulo 2^32, so it holds across the tick wrap. The list's copy of
  // State and LastTick decides which records are loaded at all: those idle at least
  // the least idle time after which IdleVerdict lets them go. Closed and unknown states
  // go at any idle time; a hole never does.
  static const auto leastIdle = [] {
    std::array<uint64_t, 256> t{};
    t[csNew] = t[csOneWay] = uint64_t{kIdleNotOpenedMs} + 1;
    t[csEstablished] = uint64_t{kIdleEstablishedMs} + 1;
    t[csClosing] = uint64_t{kIdleClosingMs} + 1;
    t[csFlow] = uint64_t{kIdleFlowMs} + 1;
    t[TConnectionList::kHole] = uint64_t{1} << 32;
    return t;
  }();
  return Walk(
      connectionList, resolveQueue, logger,
      [&](const TConnectionHot& hot) {
        if (!now) [[unlikely]]
          now = clock.TickCount();
        return uint64_t{static_cast<uint32_t>(*now - hot.LastTick)} >= leastIdle[hot.State];
      },
      [&](const TConnectionRecord& rec) { return IdleVerdict(rec.State, *now - rec.LastTick); });
}

TCycleCounts RetireAllConnections(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                                  TEventLogger& logger) {
  return Walk(
      connectionList, resolveQueue, logger,
      [](const TConnectionHot& hot) { return hot.State != TConnectionList::kHole; },
      [](const TConnectionRecord& rec) {
        switch (rec.State) {
          case csNew:
          case csOneWay: return Verdict::Discard;
          case csEstablished:
          case csClosing:
          case csClosed:
          case csFlow: return Verdict::HandOn;
          default: return Verdict::Unknown;
        }
      });
}
