// The report host: runs the Lua page named by a "/reports/..." path and returns what it
// wrote, or the compile error page. Owned by the web module; called on the request's
// thread, so several reports run at once (compilation is serialised).
#pragma once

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
  ~TmodDispatchReport();

  // The page body for a request whose path begins with "/reports/".
  std::string DispatchReport(const TWebRequest& request);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
