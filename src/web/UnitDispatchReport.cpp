// The report host: turns a "/reports/..." request into the page the script there writes.
#include "web/UnitDispatchReport.h"

#include "common/UnitMisc.h"
#include "platform/Clock.h"

struct TmodDispatchReport::Impl {
  TTrawlSettings& settings;
  std::string homeDir;
  const platform::Clock& clock;
};

TmodDispatchReport::TmodDispatchReport(TTrawlSettings& settings, std::string homeDir,
                                       const platform::Clock& clock)
    : impl_(std::make_unique<Impl>(Impl{settings, std::move(homeDir), clock})) {}

TmodDispatchReport::~TmodDispatchReport() = default;

std::string TmodDispatchReport::DispatchReport(const TWebRequest& request) {
  std::string path = impl_->homeDir + request.Path;
  std::string reduced;
  for (char c : path) {
    if (c == '/' && !reduced.empty() && reduced.back() == '/') continue;
    reduced += c;
  }
  return ReadTextFile(reduced);
}
