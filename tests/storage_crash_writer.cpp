// Helper process for the crash test: runs the real database writer thread on the given
// database and feeds it numbered connection records as fast as it takes them, printing
// how many it has committed so far, until it is killed.
// Usage: storage_crash_writer <database file> <resource prefix>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "accounting/UnitLists.h"
#include "common/UnitMisc.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/UnitDbLayer.h"

namespace {

class StderrLogger : public TEventLogger {
 public:
  void Log(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  [[noreturn]] void LogFatal(const std::string& text) override {
    std::fprintf(stderr, "(FATAL ERROR) %s\n", text.c_str());
    std::_Exit(1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <database> <prefix>\n", argv[0]);
    return 2;
  }
  std::string prefix = argv[2];
  platform::MemoryRegistry registry;
  platform::FixedInterfaceSource interfaces{{platform::InterfaceInfo{1, false, "eth0", "", "10.0.0.1",
                                                                     "255.255.255.0", "0.0.0.0", {}}}};
  TTrawlSettings settings(registry, interfaces, "/nonexistent/");
  settings.SetDatabase(std::string("Provider=SQLite;Data Source=") + argv[1]);
  TConnectionQueue storeQueue;
  TTrafficList trafficList;
  StderrLogger logger;
  platform::Clock& clock = platform::DefaultClock();
  TDbLayer writer(settings, storeQueue, trafficList, logger, clock);

  uint64_t next = 0;
  uint64_t reported = 0;
  for (;;) {
    // Keep a few thousand records waiting so every pass has plenty to write.
    while (storeQueue.Count() < 5000) {
      auto c = MakeConnection(TIpAddress::FromV4(0x0A000000 + static_cast<uint32_t>(next % 200)),
                              TIpAddress::FromV4(0x5D000000 + static_cast<uint32_t>(next % 3000)),
                              40000, 80, clock);
      c->HostName = "host" + std::to_string(next % 3000) + ".example.net";
      c->Resource = prefix + std::to_string(next);
      c->Protocol = 80;
      storeQueue.Append(std::move(c));
      ++next;
    }
    uint64_t written = writer.ConnectionsWritten();
    if (written != reported) {
      std::printf("%llu\n", static_cast<unsigned long long>(written));
      std::fflush(stdout);
      reported = written;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
