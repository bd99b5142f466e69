// The report site under load, as an administrator's "ab -n 2000 -c 50" would put it:
// 50 clients, each opening a new connection per request, ask for the top-hosts page of
// a day with 45,000 connections until 2,000 answers have come. Prints requests per
// second, the 50th, 90th, 99th percentile and slowest answer, and the process's memory
// (resident set) before, at the end of the load, and two seconds after it.
//
//   reports_load_bench [page [requests [clients]]]   (default hosts_day.dws 2000 50)
//
// The web module serves the product's site from a temporary folder on a free loopback
// port; the clients run in this process too, so the figures include their share of the
// two cores. Build it in Release (no sanitizers) for meaningful figures.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchWebSite.h"
#include "common/UnitMisc.h"
#include "reports_seed.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/DbSchema.h"
#include "web/UnitWebAdmin.h"

namespace {

// The resident set of this process in MiB (/proc/self/status VmRSS).
double ResidentMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string page = argc > 1 ? argv[1] : "hosts_day.dws";
  const int requests = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 50;
  const fs::path home = fs::temp_directory_path() / ("trawl_reports_load_" + std::to_string(::getpid()));
  fs::create_directories(home);
  for (const char* dir : {"webfiles", "reports", "config"})
    fs::copy(fs::path(TRAWL_SITE_DIR) / dir, home / dir, fs::copy_options::recursive);

  const std::string db = (home / "trawlmeter.db").string();
  CreateDatabaseFromSchema(db, ReadTextFile(TRAWL_SCHEMA_FILE));
  const int64_t day = 45001;
  {
    TDbConnection c("Provider=SQLite;Data Source=" + db);
    trawltest::ReportSeed seed;
    seed.Workstations = 50;
    seed.Hosts = 2000;
    seed.Days = 1;
    seed.Connections = 45000;
    seed.FirstDay = day;
    trawltest::SeedReportDatabase(c, seed);
  }

  BenchWebSite site(home.string() + "/", "Provider=SQLite;Data Source=" + db);
  TmodWebAdmin& web = *site.web;
  const std::string target = "/reports/" + page + "?dateid=" + std::to_string(day);

  const double before = ResidentMiB();
  const std::clock_t cpuStart = std::clock();
  std::atomic<int> next{0}, failed{0};
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (next++ < requests) {
        httplib::Client client("127.0.0.1", web.Port());
        client.set_keep_alive(false);
        client.set_read_timeout(60);
        const auto t0 = std::chrono::steady_clock::now();
        auto res = client.Get(target);
        times[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!res || res->status != 200 || res->body.find("Top hosts by bytes") == std::string::npos) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const double atEnd = ResidentMiB();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double after = ResidentMiB();

  std::vector<double> all;
  for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("%s: %zu requests, %d clients, %d failed\n", target.c_str(), all.size(), clients, failed.load());
  std::printf("requests/s %.0f   p50 %.0f ms   p90 %.0f ms   p99 %.0f ms   max %.0f ms\n", all.size() / seconds,
              pct(0.50), pct(0.90), pct(0.99), all.back());
  std::printf("process CPU per request %.1f ms (server and clients; the wall-clock figures above also carry\n"
              "whatever else the machine runs)\n", cpuMs / static_cast<double>(all.size()));
  std::printf("resident MiB: before %.0f   end of load %.0f   2 s after %.0f\n", before, atEnd, after);
  web.Stop();
  fs::remove_all(home);
  return failed ? 1 : 0;
}
