// Times every report page of the site (and a CSV download) over a large database: 1,000,000 Connections
// rows and 30 days of Traffic for 200 workstations (April 2023). Prints, per page, the
// fastest, median and slowest of several runs, each run compiling the page anew and
// opening its own connections as a request does. Wall-clock time is what a user waits;
// the process CPU time beside it shows the page's own cost on a busy machine.
//   reports_pages_bench [database-file [reports-folder/]]
// A given database file is seeded once and then reused; the pages are read from the
// source tree's site/reports/ unless another folder is given.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "reports_seed.h"
#include "storage/DbSchema.h"
#include "web/UnitReportEngine.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Page {
  const char* name;
  const char* file;
  Params params;
  double targetMs;
  int csv = 0;  // a table's CSV download instead of the page
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const int64_t firstDay = static_cast<int64_t>(platform::EncodeDateTime({2023, 4, 1, 0, 0, 0, 0}));
  std::string path = argc > 1 ? argv[1] : (fs::temp_directory_path() / "trawl_reports_bench.db").string();
  bool keep = argc > 1;
  std::string connection = "Provider=SQLite;Data Source=" + path;
  std::string reportsDir = argc > 2 ? argv[2] : TRAWL_REPORTS_DIR;

  if (!fs::exists(path)) {
    auto start = std::chrono::steady_clock::now();
    CreateDatabaseFromSchema(path, ReadTextFile(TRAWL_SCHEMA_FILE));
    TDbConnection db(connection);
    trawltest::ReportSeed seed;
    seed.Workstations = 200;
    seed.Hosts = 5000;
    seed.Days = 30;
    seed.Connections = 1'000'000;
    seed.FirstDay = firstDay;
    trawltest::SeedReportDatabase(db, seed);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seeded %s in %.1f s\n", path.c_str(), s);
  }

  platform::ManualClock clock(1000, static_cast<double>(firstDay + 14) + 0.5);
  const std::string day = std::to_string(firstDay + 14);
  const Page pages[] = {
      {"index (today)", "index.dws", {}, 100},
      {"day", "day.dws", {{"dateid", day}}, 100},
      {"day, one hour", "day.dws", {{"dateid", day}, {"hour", "14"}}, 100},
      {"hosts_day", "hosts_day.dws", {{"dateid", day}}, 100},
      {"workstation (day)", "workstation.dws", {{"id", "17"}, {"dateid", day}}, 100},
      {"workstation (day) p2", "workstation.dws", {{"id", "17"}, {"dateid", day}, {"page", "2"}}, 100},
      {"host (day)", "host.dws", {{"id", "42"}, {"dateid", day}}, 100},
      {"month", "month.dws", {{"monthid", "202304"}}, 1000},
      {"hosts_month", "hosts_month.dws", {{"monthid", "202304"}}, 1000},
      {"workstation (month)", "workstation.dws", {{"id", "17"}, {"monthid", "202304"}}, 1000},
      {"host", "host.dws", {{"id", "42"}}, 1000},
      {"host (month)", "host.dws", {{"id", "42"}, {"monthid", "202304"}}, 1000},
      {"database", "database.dws", {}, 1000},
      {"workstation (month) CSV", "workstation.dws", {{"id", "17"}, {"monthid", "202304"}}, 1000, 2},
  };
  std::mutex compileLock;
  constexpr int kRuns = 7;
  std::printf("%-22s %9s %9s %9s %9s %9s %9s\n", "page", "min ms", "median ms", "max ms", "cpu ms", "target",
              "bytes");
  int failures = 0;
  for (const Page& page : pages) {
    std::string text = ReadTextFile(reportsDir + page.file);
    std::vector<double> times, cpu;
    size_t bytes = 0;
    std::string error;
    for (int i = 0; i < kRuns; ++i) {
      TWebRequest request;
      request.Path = std::string("/reports/") + page.file;
      request.Params = page.params;
      TReportRun run;
      run.Request = &request;
      run.Database = [&] { return connection; };
      run.Clock = &clock;
      auto start = std::chrono::steady_clock::now();
      std::clock_t cpuStart = std::clock();
      if (page.csv) run.CsvTable = page.csv;
      std::string body = CompileAndRunReport(text, request.Path, run, compileLock);
      if (page.csv) body = run.Csv.value_or("");
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
      bytes = body.size();
      if (!run.Error.empty()) error = run.Error;
      if (body.find("Exception:") != std::string::npos) error = "error paragraph in the page";
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    bool over = times[kRuns / 2] > page.targetMs;
    failures += over || !error.empty();
    std::printf("%-22s %9.1f %9.1f %9.1f %9.1f %9.0f %9zu%s%s\n", page.name, times.front(), times[kRuns / 2],
                times.back(), cpu[kRuns / 2], page.targetMs, bytes, over ? "  OVER TARGET" : "",
                error.empty() ? "" : ("  ERROR: " + error).c_str());
  }
  if (!keep) {
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
  }
  return failures ? 1 : 0;
}
