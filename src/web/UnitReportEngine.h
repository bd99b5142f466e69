// Compiling and running one report page: the HTML filter, Lua compilation under the
// host's compile lock, and a run in a fresh sandboxed state (base without file or code
// loading, string, table, math, utf8, os.date/time/clock) with UnitDwsMisc registered.
// A run that passes its time limit is stopped and keeps what it wrote.
#pragma once

#include <mutex>
#include <string>

#include "web/UnitDwsMisc.h"

// The page body for a report page text: the compile error page, or everything the run
// wrote (up to a run-time error or the time limit; run.Error and run.TimedOut say which).
// chunkName names the page in messages ("/reports/day.dws:3: ...").
std::string CompileAndRunReport(const std::string& page, const std::string& chunkName,
                                TReportRun& run, std::mutex& compileLock);
