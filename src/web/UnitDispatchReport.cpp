// The report host: turns a "/reports/..." request into the page the script there writes.
#include "web/UnitDispatchReport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/System.h"
#include "web/UnitCsvExport.h"
#include "web/UnitReportEngine.h"

namespace {

// Report runs at once. The machine is shared with capture: more runs than cores only
// make each one slower and hold more memory at the peak, so the rest wait their turn.
unsigned MaxConcurrentRuns() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

// Admits report runs a few at a time (each runs below the capture thread's priority, see
// CompileAndRunReport), and when the last run of a burst ends gives the memory the runs
// freed back to the system.
class TReportGate {
 public:
  explicit TReportGate(unsigned slots) : slots_(slots), free_(slots) {}

  class TTurn {
   public:
    explicit TTurn(TReportGate& gate) : gate_(gate) {
      std::unique_lock lock(gate_.lock_);
      // First come, first served: without the tickets a waiter could be passed over
      // again and again, and the slowest answers would grow without bound.
      const uint64_t ticket = gate_.nextTicket_++;
      ++gate_.waiting_;
      gate_.turn_.wait(lock, [&] { return gate_.free_ > 0 && ticket == gate_.nextAdmitted_; });
      ++gate_.nextAdmitted_;
      --gate_.waiting_;
      --gate_.free_;
      lock.unlock();
      gate_.turn_.notify_all();  // the next ticket may fit into another free slot
    }
    ~TTurn() {
      bool trim = false;
      {
        std::lock_guard lock(gate_.lock_);
        const bool idle = ++gate_.free_ == gate_.slots_ && gate_.waiting_ == 0;
        // Trimming costs a system call and TLB flushes: once a second is plenty, and a
        // single page now and then leaves too little behind to matter.
        const auto now = std::chrono::steady_clock::now();
        if (idle && now - gate_.lastTrim_ >= std::chrono::seconds(1)) {
          gate_.lastTrim_ = now;
          trim = true;
        }
      }
      gate_.turn_.notify_all();
      if (trim) platform::ReleaseFreeMemory();
    }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;

   private:
    TReportGate& gate_;
  };

 private:
  const unsigned slots_;
  std::mutex lock_;  // guards what follows
  std::condition_variable turn_;
  unsigned free_;
  unsigned waiting_ = 0;
  uint64_t nextTicket_ = 0, nextAdmitted_ = 0;
  std::chrono::steady_clock::time_point lastTrim_{};
};

struct TmodDispatchReport::Impl {
  std::function<std::string()> database;
  std::string homeDir;
  const platform::Clock& clock;
  std::atomic<uint32_t> timeLimitMs{30000};
  // Compilations run one after another; runs do not hold it.
  std::mutex compileLock;
  TReportGate gate{MaxConcurrentRuns()};

  Impl(std::function<std::string()> db, std::string home, const platform::Clock& c)
      : database(std::move(db)), homeDir(std::move(home)), clock(c) {}

  // Reads the request's page and runs it when the gate gives it a turn; run arrives
  // with the caller's own fields set (CsvTable) and gets the rest here.
  std::string Run(const TWebRequest& request, TReportRun& run);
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

std::string TmodDispatchReport::Impl::Run(const TWebRequest& request, TReportRun& run) {
  const std::string page = LeavesFolder(request.Path) ? std::string("File does not exist.")
                                                      : ReadTextFile(ScriptFileName(homeDir, request.Path));
  run.Request = &request;
  run.Database = database;
  run.Clock = &clock;
  run.TimeLimitMs = timeLimitMs;
  TReportGate::TTurn turn(gate);
  return CompileAndRunReport(page, request.Path, run, compileLock);
}

void TmodDispatchReport::SetRunTimeLimit(uint32_t milliseconds) { impl_->timeLimitMs = milliseconds; }

bool TmodDispatchReport::DispatchCsv(const TWebRequest& request, TWebResponse& response) {
  const int table = RequestedCsvTable(request);
  if (table == 0) return false;
  TReportRun run;
  run.CsvTable = table;
  impl_->Run(request, run);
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
  TReportRun run;
  return impl_->Run(request, run);
}
