// The report host: turns a "/reports/..." request into the page the script there writes.
#include "web/UnitDispatchReport.h"

#include <atomic>
#include <mutex>

#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "web/UnitCsvExport.h"
#include "web/UnitReportEngine.h"

struct TmodDispatchReport::Impl {
  std::function<std::string()> database;
  std::string homeDir;
  const platform::Clock& clock;
  std::atomic<uint32_t> timeLimitMs{30000};
  // Compilations run one after another; runs do not hold it.
  std::mutex compileLock;

  Impl(std::function<std::string()> db, std::string home, const platform::Clock& c)
      : database(std::move(db)), homeDir(std::move(home)), clock(c) {}
};

namespace {

// D + path, every doubled "/" (the seam included) reduced to one.
std::string ScriptFileName(const std::string& homeDir, const std::string& path) {
  return CollapseSlashes(homeDir + "/" + path);
}

// True when a piece of the path between "/" or "\" is "..": such a path could leave the
// reports folder, whatever the caller checked before.
bool LeavesFolder(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

TmodDispatchReport::TmodDispatchReport(std::function<std::string()> database, std::string homeDir,
                                       const platform::Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(database), std::move(homeDir), clock)) {}

TmodDispatchReport::~TmodDispatchReport() = default;

void TmodDispatchReport::SetRunTimeLimit(uint32_t milliseconds) { impl_->timeLimitMs = milliseconds; }

bool TmodDispatchReport::DispatchCsv(const TWebRequest& request, TWebResponse& response) {
  const int table = RequestedCsvTable(request);
  if (table == 0) return false;
  std::string page = LeavesFolder(request.Path)
                         ? std::string("File does not exist.")
                         : ReadTextFile(ScriptFileName(impl_->homeDir, request.Path));
  TReportRun run;
  run.Request = &request;
  run.Database = impl_->database;
  run.Clock = &impl_->clock;
  run.TimeLimitMs = impl_->timeLimitMs;
  run.CsvTable = table;
  CompileAndRunReport(page, request.Path, run, impl_->compileLock);
  response.Headers["Cache-Control"] = "no-cache";
  if (run.Csv) {
    response.Status = 200;
    response.ContentType = "text/csv; charset=utf-8";
    response.Headers["Content-Disposition"] = "attachment; filename=\"" + CsvFileName(request.Path) + "\"";
    response.Body = std::move(*run.Csv);
  } else if (!run.Error.empty()) {
    response.Status = 500;
    response.ContentType = "text/plain; charset=utf-8";
    response.Body = run.Error;
  } else {
    response.Status = 404;
    response.ContentType = "text/plain; charset=utf-8";
    response.Body = "This page has no table " + std::to_string(table) + ".";
  }
  return true;
}

std::string TmodDispatchReport::DispatchReport(const TWebRequest& request) {
  std::string page = LeavesFolder(request.Path)
                         ? std::string("File does not exist.")
                         : ReadTextFile(ScriptFileName(impl_->homeDir, request.Path));
  TReportRun run;
  run.Request = &request;
  run.Database = impl_->database;
  run.Clock = &impl_->clock;
  run.TimeLimitMs = impl_->timeLimitMs;
  return CompileAndRunReport(page, request.Path, run, impl_->compileLock);
}
