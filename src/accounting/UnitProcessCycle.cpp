// The retiring walk of the processing cycle and of a clean stop.
#include "accounting/UnitProcessCycle.h"

#include <optional>
#include <vector>


namespace {

struct UnknownState {};

enum class Verdict { Stay, HandOn, Discard };

template <class Decide>
TCycleCounts Walk(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                  TEventLogger& logger, Decide decide) {
  std::vector<ConnectionPtr> handOn;
  std::vector<ConnectionPtr> discard;
  TCycleCounts counts;
  bool unknown = false;
  {
    std::lock_guard lock(connectionList.Lock());
    try {
      connectionList.Sweep([&](ConnectionPtr& rec) {
        switch (decide(*rec)) {
          case Verdict::Stay: break;
          case Verdict::HandOn: handOn.push_back(std::move(rec)); break;
          case Verdict::Discard: discard.push_back(std::move(rec)); break;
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

}  // namespace

TCycleCounts ProcessConnections(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                                const platform::Clock& clock, TEventLogger& logger) {
  // The tick is read under the list's lock (at the first record): a packet counted
  // after an earlier reading would otherwise look almost 2^32 ms idle.
  std::optional<uint32_t> now;
  return Walk(connectionList, resolveQueue, logger, [&](const TConnectionRecord& rec) {
    if (!now) now = clock.TickCount();
    const uint32_t idle = *now - rec.LastTick;  // modulo 2^32: holds across the tick wrap
    switch (rec.State) {
      case csNew:
      case csOneWay: return idle > kIdleNotOpenedMs ? Verdict::Discard : Verdict::Stay;
      case csEstablished: return idle > kIdleEstablishedMs ? Verdict::HandOn : Verdict::Stay;
      case csClosing: return idle > kIdleClosingMs ? Verdict::HandOn : Verdict::Stay;
      case csClosed: return Verdict::HandOn;
      default: throw UnknownState{};
    }
  });
}

TCycleCounts RetireAllConnections(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                                  TEventLogger& logger) {
  return Walk(connectionList, resolveQueue, logger, [](const TConnectionRecord& rec) {
    switch (rec.State) {
      case csNew:
      case csOneWay: return Verdict::Discard;
      case csEstablished:
      case csClosing:
      case csClosed: return Verdict::HandOn;
      default: throw UnknownState{};
    }
  });
}
