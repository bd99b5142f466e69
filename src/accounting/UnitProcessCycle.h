// The processing cycle's walk over ConnectionList: retires connections whose time is up
// (closed ones at once, closing ones after 10 idle seconds, datagram flows after 60,
// established ones after 900) into ResolveQueue, and frees those that never opened after 10 idle seconds.
#pragma once

#include <cstdint>

#include "accounting/UnitCustomTypes.h"
#include "accounting/UnitLists.h"

constexpr uint32_t kIdleNotOpenedMs = 10 * 1000;
constexpr uint32_t kIdleClosingMs = 10 * 1000;
constexpr uint32_t kIdleEstablishedMs = 900 * 1000;
constexpr uint32_t kIdleFlowMs = 60 * 1000;

struct TCycleCounts {
  size_t HandedOn = 0;
  size_t Discarded = 0;
};

// One cycle: walks ConnectionList from the front under its lock and appends leaving
// records to resolveQueue in list order (ConnectionList's lock is held while appending,
// the documented lock order). Idle means TickAge(LastTick) above the limit, modulo
// 2^32. An unknown state ends the walk, releases the lock and goes to LogFatal with
// "tmrProcessTimer(): Unknown connection status".
TCycleCounts ProcessConnections(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                                const platform::Clock& clock, TEventLogger& logger);

// The same walk at a clean stop, without waiting for any limit: every connection the
// cycle would hand on sooner or later (established, closing, closed, flows) is handed on now,
// those that never opened (new, one-way) are freed as the cycle would free them.
TCycleCounts RetireAllConnections(TConnectionList& connectionList, TConnectionQueue& resolveQueue,
                                  TEventLogger& logger);
