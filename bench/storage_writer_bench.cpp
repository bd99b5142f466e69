// Benchmark of the database writer: feeds TDbLayer connection and traffic records with
// realistic names (a few hundred workstations, tens of thousands of hosts) into a fresh
// database file on local disk and prints rows per second and the process's resident
// memory as the table grows.
// Usage: storage_writer_bench [rows=1000000] [folder=current folder] [schema.sql]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "accounting/UnitLists.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/DbSchema.h"
#include "storage/UnitDbLayer.h"

namespace {

// Logger for the writer that drops every ordinary line so the printed table stays readable; a
// fatal message still reaches stderr and ends the run with exit status 1.
class QuietLogger : public TEventLogger {
 public:
  void Log(const std::string&) override {}
  [[noreturn]] void LogFatal(const std::string& text) override {
    std::fprintf(stderr, "(FATAL ERROR) %s\n", text.c_str());
    std::exit(1);
  }
};

// Reads the number after the "VmRSS:" prefix of /proc/self/status, which the kernel reports in kB,
// and returns -1 when no such line is found, for instance where /proc is absent.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Counts only CPU time spent on the calling thread, so the figure taken around RunPass covers the
// work that pass does on this thread and leaves out the rest of the process.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Host names are built as word, h / 10, a dot, then domain; for example h = 23 gives
// "static2.contoso.test". Because h % 10 and h / 10 together fix h, each of the 30,000 names is
// distinct.
const char* const kWords[] = {"www", "cdn", "api", "static", "img", "mail", "login", "news", "shop", "media"};
const char* const kDomains[] = {"example.com", "example.net", "example.org", "contoso.test", "fabrikam.test"};

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number parses as 0, so no batch runs and only the final summary is
  // printed.
  const uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : ".";
  constexpr int kWorkstations = 300;
  constexpr int kHosts = 30000;
  constexpr int kBatch = 10000;  // about what 100 ms of a busy network queues

  std::string path = folder + "/storage_bench.db";
  // Deleting the file and its -wal and -shm side files first means each run starts from a newly
  // created database, even after an interrupted earlier run.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  std::ifstream schemaFile(argc > 3 ? argv[3] : TRAWL_SCHEMA_FILE);
  std::stringstream schema;
  schema << schemaFile.rdbuf();
  CreateDatabaseFromSchema(path, schema.str());

  platform::MemoryRegistry registry;
  platform::FixedInterfaceSource interfaces{{platform::InterfaceInfo{1, false, "eth0", "", "10.0.0.1",
                                                                     "255.255.0.0", "0.0.0.0", {}}}};
  TTrawlSettings settings(registry, interfaces, folder + "/");
  settings.SetDatabase("Provider=SQLite;Data Source=" + path);
  TConnectionQueue storeQueue;
  TTrafficList trafficList;
  QuietLogger logger;
  platform::ManualClock clock(1000, 45000.5);
  TDbLayer writer(settings, storeQueue, trafficList, logger, clock, false);
  writer.RunPass();  // maintenance of the first pass, on the empty file

  std::vector<std::string> hostNames;
  for (int h = 0; h < kHosts; ++h)
    hostNames.push_back(std::string(kWords[h % 10]) + std::to_string(h / 10) + "." + kDomains[h % 5]);

  // Wall-clock figures depend on what else the machine runs; the CPU figure is the
  // writer's own cost.
  std::printf("%10s %10s %12s %12s %14s %10s\n", "rows", "seconds", "rows/s", "recent rows/s", "rows/cpu-s",
              "rss_kb");
  double writeSeconds = 0, writeCpu = 0;
  uint64_t made = 0, nextReport = 100000;
  uint64_t rng = 88172645463325252ull;
  auto next = [&] {  // xorshift: the same stream every run
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  double sinceReport = 0;
  uint64_t rowsSinceReport = 0;
  while (made < rows) {
    // The last batch takes only the remainder; rows = 25000 gives batches of 10000, 10000 and
    // 5000.
    int n = static_cast<int>(std::min<uint64_t>(kBatch, rows - made));
    for (int i = 0; i < n; ++i) {
      // Workstation and host indexes both come from the xorshift stream, and the host name is
      // taken at the same index as the host address, so a name always goes with the same address.
      uint32_t ws = 0x0A000100 + static_cast<uint32_t>(next() % kWorkstations);
      uint32_t host = static_cast<uint32_t>(next() % kHosts);
      auto c = MakeConnection(TIpAddress::FromV4(ws), TIpAddress::FromV4(0x5D000000 + host), static_cast<uint16_t>(30000 + i), 80, clock);
      c->HostName = hostNames[host];
      // Ending the resource with made + i, the row's running number, makes every resource string
      // different.
      c->Resource = "/path/" + std::to_string(next() % 100000) + "/index.html?id=" + std::to_string(made + i);
      c->Protocol = 80;
      c->LastTick = c->StartTick + static_cast<uint32_t>(next() % 60000);
      c->BytesRecv = next() % 10000000;
      c->BytesSent = next() % 100000;
      storeQueue.Append(std::move(c));
      trafficList.AddTraffic(TIpAddress::FromV4(ws), 6, 1500, 60, clock);
    }
    made += static_cast<uint64_t>(n);
    clock.Advance(100);
    // Only RunPass is timed; building the records happens outside the measured span, so every rate
    // counts the writer alone.
    auto t0 = std::chrono::steady_clock::now();
    double c0 = ThreadCpuSeconds();
    writer.RunPass();
    writeCpu += ThreadCpuSeconds() - c0;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    writeSeconds += s;
    sinceReport += s;
    rowsSinceReport += static_cast<uint64_t>(n);
    // A line is printed each time made reaches the next multiple of 100000, and after the last
    // batch. Recent rows/s uses only the rows and time since the previous line; the other rates
    // are cumulative.
    if (made >= nextReport || made == rows) {
      std::printf("%10llu %10.2f %12.0f %12.0f %14.0f %10ld\n", static_cast<unsigned long long>(made),
                  writeSeconds, static_cast<double>(made) / writeSeconds,
                  static_cast<double>(rowsSinceReport) / sinceReport, static_cast<double>(made) / writeCpu,
                  ResidentKb());
      // Flushing makes each line show up during a long run even when stdout goes to a pipe or
      // file.
      std::fflush(stdout);
      nextReport += 100000;
      sinceReport = 0;
      rowsSinceReport = 0;
    }
  }
  writer.StopAndFlush();
  std::printf("connections written %llu, traffic records written %llu, file %llu bytes\n",
              static_cast<unsigned long long>(writer.ConnectionsWritten()),
              static_cast<unsigned long long>(writer.TrafficRecordsWritten()),
              static_cast<unsigned long long>(std::filesystem::file_size(path)));
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return 0;
}
