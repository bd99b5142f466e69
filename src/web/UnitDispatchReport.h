// The report host: runs the Lua page named by a "/reports/..." path and returns what it
// wrote, or the compile error page. Owned by the web module; called on the request's
// thread, so several reports run at once (compilation is serialised).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/WebRequest.h"

class TTrawlSettings;
namespace platform {
class Clock;
}

class TmodDispatchReport {
 public:
  // homeDir is D with a trailing "/"; scripts are read from D + "reports/...".
  TmodDispatchReport(TTrawlSettings& settings, std::string homeDir, const platform::Clock& clock);
  // The same with the connection string read from database() at each query (tests).
  TmodDispatchReport(std::function<std::string()> database, std::string homeDir,
                     const platform::Clock& clock);
  ~TmodDispatchReport();

  // A run that takes longer than this is stopped and shows what it wrote so far
  // (default 30000 ms; 0 means no limit).
  void SetRunTimeLimit(uint32_t milliseconds);

  // The page body for a request whose path begins with "/reports/".
  std::string DispatchReport(const TWebRequest& request);

  // A table of the page as a CSV download, when the request asks for one ("csv=<n>"):
  // fills the whole response (text/csv, or 404 when the page makes no such table, or
  // 500 with the error when its query fails) and returns true. Returns false, touching
  // nothing, for a request for the page itself.
  bool DispatchCsv(const TWebRequest& request, TWebResponse& response);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
