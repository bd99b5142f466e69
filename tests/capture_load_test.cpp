// Live capture under load, as root: the service captures the workstation's side of a
// veth link between two namespaces (tests/support/LiveNet.h) while curl moves tens or
// hundreds of megabytes, and the test stops the service's process with SIGSTOP to stand
// for a stalled capture thread. What the kernel had to drop must be stored and shown;
// what fits the capture buffer must not be lost.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Offloads.h"
#include "support/LiveNet.h"
#include "support/SqliteRows.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using trawltest::ReadFileText;

// The IPv4 total lengths of the TCP packets to or from the address in a capture file
// that tcpdump wrote (Ethernet, microsecond stamps).
uint64_t TcpBytesOf(const std::string& pcapFile, const std::string& address) {
  const std::string data = ReadFileText(pcapFile);
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  uint64_t bytes = 0;
  for (size_t pos = 24; pos + 16 <= data.size();) {
    uint32_t caplen = 0;
    std::memcpy(&caplen, data.data() + pos + 8, 4);
    const auto* f = reinterpret_cast<const uint8_t*>(data.data() + pos + 16);
    pos += 16 + caplen;
    if (pos > data.size() || caplen < 14 + 20 || f[12] != 0x08 || f[13] != 0x00 || f[14 + 9] != 6) continue;
    if (std::memcmp(f + 14 + 12, &a, 4) != 0 && std::memcmp(f + 14 + 16, &a, 4) != 0) continue;
    bytes += (uint32_t{f[14 + 2]} << 8) | f[14 + 3];
  }
  return bytes;
}

const std::string kStage = TRAWL_STAGE;

// The service in the workstation's namespace over a home folder of its own, its site on
// 127.0.0.1 there.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    for (const char* tool : {"ip", "curl", "tc"})
      if (!trawltest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh test)";
    if (!fs::exists(kStage + "/trawlmeter")) GTEST_SKIP() << "the trawlmeter executable is not built";
    net = std::make_unique<trawltest::LiveNet>("tld", 232);
    ASSERT_TRUE(net->ok) << "could not set up the network namespaces";
    server = std::make_unique<trawltest::LiveHttpServer>(net->srv, net->server);
    ASSERT_TRUE(server->Ready()) << "the HTTP server did not start in " << net->srv;
    home = folder.Dir();
    fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db");
    for (const char* dir : {"webfiles", "reports", "config"}) fs::create_directory_symlink(kStage + "/" + dir, home / dir);
    WriteSettings("");
  }

  void TearDown() override {
    if (service > 0) StopService();
  }

  void WriteSettings(const std::string& more) {
    std::ofstream(home / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"
                                         << "\"NetInterface\"=\"" << net->wsIf << "\"\n"
                                         << "\"BindIpAddress\"=dword:7f000001\n"
                                         << "\"BindPort\"=dword:00001f98\n"  // 8088
                                         << more;
  }

  std::string Log() const { return ReadFileText(home / "trawlmeter.log"); }

  void StartService() {
    const size_t starts = Count(Log(), "WebAdmin Address");
    service = trawltest::Spawn({"ip", "netns", "exec", net->ws, kStage + "/trawlmeter", "/svc"},
                               (home / "service.txt").string(),
                               {"TRAWLMETER_HOME=" + home.string() + "/",
                                "TRAWLMETER_REGISTRY=" + (home / "registry.reg").string()});
    // The web module starts after the main module, whose start opened the adapter.
    const bool up = trawltest::Eventually([&] { return Count(Log(), "WebAdmin Address") > starts; },
                                          std::chrono::seconds(60), std::chrono::milliseconds(50));
    ASSERT_TRUE(up) << "the service did not start capturing\nlog:\n"
                    << Log() << "\noutput:\n" << ReadFileText(home / "service.txt");
  }

  int StopService() {
    kill(service, SIGCONT);
    kill(service, SIGTERM);
    const int code = trawltest::WaitFor(service, 120);
    service = -1;
    return code;
  }

  // curl in the workstation's namespace; true when it succeeded.
  bool Curl(const std::string& args) { return net->In(net->ws, "curl -sf --max-time 60 " + args); }

  std::string Db() const { return (home / "trawlmeter.db").string(); }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  std::unique_ptr<trawltest::LiveNet> net;
  std::unique_ptr<trawltest::LiveHttpServer> server;
  trawltest::TempFolder folder;
  fs::path home;
  pid_t service = -1;
};

TEST_F(LoadTest, ACaptureStalledUnderABurstStoresItsDropsAndTheSiteShowsThem) {
  StartService();
  // 400 MB at the link's full speed while the service cannot read: far more than the
  // capture buffer holds.
  kill(service, SIGSTOP);
  const bool fetched = Curl("-o /dev/null http://" + net->server + "/big400000000.bin");
  kill(service, SIGCONT);
  ASSERT_TRUE(fetched);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the capture drains its buffer
  EXPECT_EQ(StopService(), 0) << ReadFileText(home / "service.txt");

  const auto stats = trawltest::QueryRows(
      Db(), "SELECT COUNT(*), SUM(Packets_Received), SUM(Packets_Dropped + Interface_Dropped) FROM Capture_Stats");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_NE(stats[0][0], "0") << Log();
  const long long received = std::atoll(stats[0][1].c_str()), dropped = std::atoll(stats[0][2].c_str());
  EXPECT_GT(dropped, 0) << Log();
  EXPECT_GT(received, dropped);
  EXPECT_EQ(Count(Log(), "Capture dropped "), 1u) << Log();

  // The site of the next run shows them.
  StartService();
  const std::string page = (home / "database.html").string();
  ASSERT_TRUE(Curl("-o " + page + " http://127.0.0.1:8088/reports/database.dws"));
  const std::string html = ReadFileText(page);
  const std::string shown = "dropped " + std::to_string(dropped) + " (";
  EXPECT_NE(html.find(shown), std::string::npos) << html;
}

TEST_F(LoadTest, AOneSecondStallAt100MbitLosesNothing) {
  // The server sends at 100 Mbit/s.
  ASSERT_TRUE(net->In(net->srv, "tc qdisc add dev " + net->srvIf + " root tbf rate 100mbit burst 64kb latency 100ms"));
  StartService();
  // 30 MB take about 2.5 s; the service stands still for one of them.
  const pid_t curl = trawltest::Spawn({"ip", "netns", "exec", net->ws, "curl", "-sf", "--max-time", "60", "-o",
                                       "/dev/null", "http://" + net->server + "/big30000000.bin"},
                                      (home / "curl.txt").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(service, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(service, SIGCONT);
  EXPECT_EQ(trawltest::WaitFor(curl, 60), 0) << ReadFileText(home / "curl.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(StopService(), 0) << ReadFileText(home / "service.txt");

  const auto stats = trawltest::QueryRows(
      Db(), "SELECT COUNT(*), SUM(Packets_Received), SUM(Packets_Dropped), SUM(Interface_Dropped) FROM Capture_Stats");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_NE(stats[0][0], "0") << Log();
  EXPECT_EQ(stats[0][2], "0") << Log();
  EXPECT_EQ(stats[0][3], "0") << Log();
  EXPECT_EQ(Count(Log(), "Capture dropped "), 0u) << Log();
  const auto tcp = trawltest::QueryRows(Db(), "SELECT SUM(TCP_Recv) FROM Traffic");
  ASSERT_EQ(tcp.size(), 1u);
  EXPECT_GT(std::atoll(tcp[0][0].c_str()), 30000000LL);
}

TEST_F(LoadTest, ADatabaseLockedForMoreThanAMinuteUnderTrafficLosesNoConnection) {
  StartService();
  // Another program takes the database's write lock and keeps it for 75 seconds, while
  // the workstation fetches a page every two seconds.
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &locker), SQLITE_OK);
  sqlite3_busy_timeout(locker, 10000);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(locker);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  int fetched = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (Curl("-o /dev/null http://" + net->server + "/page" + std::to_string(fetched) + ".html")) ++fetched;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
  EXPECT_GE(fetched, 30);
  // The writer gets through again; then a clean stop writes what is left.
  EXPECT_TRUE(trawltest::Eventually([&] { return Count(Log(), "Database writes resumed") == 1; },
                                    std::chrono::seconds(30), std::chrono::milliseconds(200)))
      << Log();
  EXPECT_EQ(StopService(), 0) << ReadFileText(home / "service.txt");
  EXPECT_EQ(Count(Log(), "FATAL"), 0u) << Log();
  const auto rows = trawltest::QueryRows(Db(), "SELECT COUNT(*) FROM Connections WHERE Resource LIKE '/page%'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(fetched)) << Log();
}

// The link as offloads leave it: the workstation side with GRO, TSO and GSO on, the
// server side with all of them off, so that a capture there (tcpdump) sees the packets
// as they would cross a wire. 3 MB go each way.
class OffloadTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!trawltest::HaveTool("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (scripts/install-deps.sh test)";
    const std::vector<std::string> merging = {"rx-gro", "tx-tcp-segmentation", "tx-generic-segmentation"};
    ASSERT_TRUE(trawltest::InNetns(net->ws, [&] {
      platform::SetOffloads(net->wsIf, merging, true);
      before = platform::MergingOffloadsOn(net->wsIf);
    }));
    ASSERT_TRUE(trawltest::InNetns(net->srv, [&] {
      platform::SetOffloads(net->srvIf, platform::MergingOffloadNames(), false);
      serverSide = platform::MergingOffloadsOn(net->srvIf);
    }));
    for (const auto& name : merging)
      ASSERT_NE(std::find(before.begin(), before.end(), name), before.end()) << name << " cannot be switched on";
    ASSERT_TRUE(serverSide.empty());
  }

  // Downloads and uploads 3 MB with the service capturing; returns the TCP bytes the
  // server side's capture saw.
  uint64_t MoveTraffic() {
    const std::string dump = (home / "wire.pcap").string();
    const pid_t tcpdump = trawltest::Spawn({"ip", "netns", "exec", net->srv, "tcpdump", "-i", net->srvIf, "-n", "-s",
                                            "128", "--immediate-mode", "-U", "-w", dump},
                                           (home / "tcpdump.txt").string());
    EXPECT_TRUE(trawltest::Eventually(
        [&] { return ReadFileText(home / "tcpdump.txt").find("listening on") != std::string::npos; },
        std::chrono::seconds(10)));
    StartService();
    const std::string upload = (home / "upload.bin").string();
    std::ofstream(upload) << std::string(3000000, 'u');
    EXPECT_TRUE(Curl("-o /dev/null http://" + net->server + "/big3000000.bin"));
    EXPECT_TRUE(Curl("-o /dev/null --data-binary @" + upload + " http://" + net->server + "/up"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(StopService(), 0) << ReadFileText(home / "service.txt");
    kill(tcpdump, SIGINT);
    trawltest::WaitFor(tcpdump, 10);
    return TcpBytesOf(dump, net->workstation);
  }

  uint64_t StoredTcpBytes() {
    const auto rows = trawltest::QueryRows(Db(), "SELECT SUM(TCP_Recv), SUM(TCP_Sent) FROM Traffic");
    if (rows.size() != 1) return 0;
    const uint64_t recv = std::strtoull(rows[0][0].c_str(), nullptr, 10);
    const uint64_t sent = std::strtoull(rows[0][1].c_str(), nullptr, 10);
    EXPECT_GT(recv, 3000000u);
    EXPECT_GT(sent, 3000000u);
    return recv + sent;
  }

  std::vector<std::string> WorkstationOffloads() {
    std::vector<std::string> on;
    trawltest::InNetns(net->ws, [&] { on = platform::MergingOffloadsOn(net->wsIf); });
    return on;
  }

  std::vector<std::string> before, serverSide;
};

TEST_F(OffloadTest, SwitchedOffWhileCapturingRestoredAtStopAndTheBytesAreTheWires) {
  const uint64_t wire = MoveTraffic();
  const uint64_t stored = StoredTcpBytes();
  EXPECT_NEAR(static_cast<double>(stored), static_cast<double>(wire), wire * 0.001) << Log();
  EXPECT_EQ(Count(Log(), "Offloads switched off on " + net->wsIf + " while capturing: "), 1u) << Log();
  EXPECT_EQ(Count(Log(), "Offloads restored on " + net->wsIf + ": "), 1u) << Log();
  EXPECT_EQ(WorkstationOffloads(), before);
}

TEST_F(OffloadTest, KeptOnMergedPacketsCountAsTheirWireSegmentsWithOneWarning) {
  WriteSettings("\"CaptureOffloadsOff\"=dword:00000000\n");
  // Receive merging only: a veth hands a packet its sender merged (TSO) to the peer as
  // it is, so the server side would no longer see the wire's packets of the upload.
  ASSERT_TRUE(trawltest::InNetns(net->ws, [&] {
    platform::SetOffloads(net->wsIf, {"tx-tcp-segmentation", "tx-generic-segmentation"}, false);
    before = platform::MergingOffloadsOn(net->wsIf);
  }));
  ASSERT_NE(std::find(before.begin(), before.end(), "rx-gro"), before.end());
  const uint64_t wire = MoveTraffic();
  const uint64_t stored = StoredTcpBytes();
  EXPECT_NEAR(static_cast<double>(stored), static_cast<double>(wire), wire * 0.001) << Log();
  EXPECT_EQ(Count(Log(), "Offloads switched off"), 0u) << Log();
  EXPECT_EQ(Count(Log(), "Warning: the capture receives packets merged by an offload"), 1u) << Log();
  EXPECT_EQ(WorkstationOffloads(), before);
}

}  // namespace
