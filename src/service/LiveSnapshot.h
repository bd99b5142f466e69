// The Now page's view of the running main module: the provider the service hands the
// web module (see web/UnitLiveStatus.h).
#pragma once

#include "web/UnitLiveStatus.h"

class TmodMain;
namespace platform {
class Clock;
}

// At most this many open connections go into a snapshot, the busiest first.
inline constexpr size_t kLiveConnectionsShown = 200;

// Copies, under each list's lock in turn and only for that copy, the current hour's
// traffic records and the open connections; sorts and formats after the locks are let
// go.
TLiveSnapshot TakeLiveSnapshot(TmodMain& main, const platform::Clock& clock);
