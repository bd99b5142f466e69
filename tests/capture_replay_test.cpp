// The replay role end to end: small capture files (tests/fixtures/capture_office.pcap
// and capture_dualstack.pcap, made by `capture_gen fixture` and `capture_gen
// dualstack`) through the whole pipeline into a real SQLite file, checked row by row; the same file twice gives the same database; bad input fails
// with exit code 1 and a message.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/Packet32.h"
#include "service/Replay.h"
#include "support/SqliteRows.h"

namespace fs = std::filesystem;

namespace {

const std::string kStage = TRAWL_STAGE;  // the build's runnable folder

// A home folder of its own: the packet library and the empty database copied from the
// build, a registry file of its own, local time UTC.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string build = kStage;
    char tmpl[] = "/tmp/trawl_replay_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    fs::copy_file(build + "/trawlmeter-empty.db", home / "trawlmeter.db");
    fs::copy_file(build + "/libtrawlpacket.so", home / "libtrawlpacket.so");
    setenv("TRAWLMETER_HOME", (home.string() + "/").c_str(), 1);
    setenv("TRAWLMETER_REGISTRY", (home / "registry.reg").c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    ResetPacket32Binding();
    fixture = std::string(TRAWL_FIXTURES) + "/capture_office.pcap";
  }
  void TearDown() override {
    if (!home.empty()) fs::remove_all(home);
  }

  // Runs the replay; returns the exit code, with its standard output and error.
  int Replay(const std::vector<std::string>& args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = RunReplay(args);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  trawltest::TextRows Query(const std::string& sql) {
    return trawltest::QueryRows((home / "trawlmeter.db").string(), sql);
  }

  fs::path home;
  std::string fixture;
  std::string out, err;
};

// Time stamps as whole milliseconds since 2024-03-01 10:59:50 UTC (the fixture's start).
const char* kConnectionsSql =
    "SELECT w.IP_Address, h.Host_Name, c.Resource, c.Protocol, c.Port, c.Bytes_Sent, c.Bytes_Recv, "
    "CAST(ROUND((c.Access_Time - 45352.4582175926) * 86400000) AS INTEGER), c.Duration "
    "FROM Connections c JOIN Workstations w ON w.Workstation_ID = c.Workstation_ID "
    "JOIN Hosts h ON h.Host_ID = c.Host_ID ORDER BY c.rowid";

const char* kTrafficSql =
    "SELECT w.IP_Address, t.Traffic_Date, t.Traffic_Hour, t.ICMP_Recv, t.ICMP_Sent, t.TCP_Recv, t.TCP_Sent, "
    "t.UDP_Recv, t.UDP_Sent FROM Traffic t JOIN Workstations w ON w.Workstation_ID = t.Workstation_ID "
    "ORDER BY w.IP_Address, t.Traffic_Hour";

TEST_F(ReplayTest, FixtureGivesExactRows) {
  ASSERT_EQ(Replay({fixture, "/localnet", "192.168.1.0/24", "/nodns"}), 0) << err;
  EXPECT_NE(out.find("Replayed 50 packets"), std::string::npos) << out;
  EXPECT_NE(out.find("6 connections stored"), std::string::npos) << out;

  // Request texts: 68 bytes (A), 70 (B, first), 48 (B, second); every TCP header 20, no
  // options. Rows in the order they were retired: A closed at once, B's first request
  // when the second arrived, B's second at its close, E 10 s after its only FIN, D after
  // 900 idle seconds, C (still open) at the end of the file. Durations are whole seconds
  // from the first to the last packet of each record.
  const std::vector<std::vector<std::string>> connections = {
      {"192.168.1.10", "www.example.com", "/index.html", "80", "80", "268", "2320", "100", "0"},
      {"192.168.1.11", "intranet.example", "/a?b=1", "80", "8080", "230", "1080", "1000", "0"},
      {"192.168.1.11", "intranet.example", "/second", "80", "8080", "168", "580", "2000", "1"},
      {"192.168.1.10", "203.0.113.5", "", "0", "80", "120", "40", "6000", "0"},
      {"192.168.1.13", "203.0.113.80", "", "0", "80", "80", "40", "5000", "0"},
      {"192.168.1.12", "192.0.2.9", "", "0", "443", "700", "4220", "4000", "8"},
  };
  EXPECT_EQ(Query(kConnectionsSql), connections);

  // 2024-03-01 is day 45352 (stored as a whole number). The truncated frame counts its
  // IPv4 length (1500); the ARP, IPv6, in-office, broadcast and network-address frames
  // count nothing.
  const std::vector<std::vector<std::string>> traffic = {
      {"192.168.1.10", "45352", "10", "0", "0", "2360", "468", "108", "60"},
      {"192.168.1.10", "45352", "11", "0", "0", "0", "0", "0", "60"},
      {"192.168.1.11", "45352", "10", "0", "0", "1660", "438", "0", "0"},
      {"192.168.1.12", "45352", "10", "84", "84", "1280", "460", "0", "0"},
      {"192.168.1.12", "45352", "11", "0", "0", "2940", "240", "0", "0"},
      {"192.168.1.13", "45352", "10", "0", "0", "40", "80", "0", "0"},
      {"192.168.1.13", "45352", "11", "0", "0", "0", "0", "0", "60"},
  };
  EXPECT_EQ(Query(kTrafficSql), traffic);
}

// The names fixture (tests/fixtures/capture_names.pcap, `capture_gen names`): with the
// name settings at their defaults every source gives its name in its order; with all
// three at 0 the names are the plain ones (HTTP Host, else the address with /nodns) and
// the QUIC flow makes no row. Time stamps as milliseconds since 2024-03-01 12:00 UTC.
TEST_F(ReplayTest, NamesFixtureGivesEachSourcesNames) {
  const std::string names = std::string(TRAWL_FIXTURES) + "/capture_names.pcap";
  const char* connectionsSql =
      "SELECT w.Workstation_Name, w.IP_Address, h.Host_Name, c.Resource, c.Protocol, c.Port, c.Bytes_Sent, "
      "c.Bytes_Recv, CAST(ROUND((c.Access_Time - 45352.5) * 86400000) AS INTEGER), c.Duration "
      "FROM Connections c JOIN Workstations w ON w.Workstation_ID = c.Workstation_ID "
      "JOIN Hosts h ON h.Host_ID = c.Host_ID ORDER BY c.rowid";
  // F (TLS over two segments, out of order, the first sent twice), G (no TLS: the name
  // .20 asked for), H (TLS without a server name: the name .21 asked for), J (HTTP), K
  // (TLS without a name, nothing asked: the address), I (QUIC, 60 idle seconds later).
  // Bytes are IPv4 total lengths: TCP headers 20, the hello 1457 bytes (1200 + 257).
  const std::vector<std::vector<std::string>> named = {
      {"reception-pc", "192.168.1.20", "video.example.com", "", "443", "443", "2897", "1120", "1000", "0"},
      {"reception-pc", "192.168.1.20", "www.video.example", "", "0", "22", "141", "80", "2000", "0"},
      {"192.168.1.21", "192.168.1.21", "files.example.net", "", "0", "8443", "461", "40", "3000", "0"},
      {"192.168.1.21", "192.168.1.21", "intranet.example", "/wiki", "80", "80", "166", "80", "6000", "0"},
      {"reception-pc", "192.168.1.20", "192.0.2.99", "", "0", "443", "217", "80", "7000", "0"},
      {"192.168.1.21", "192.168.1.21", "quic.example.org", "", "443", "443", "2544", "1756", "4000", "1"},
  };
  ASSERT_EQ(Replay({names, "/localnet", "192.168.1.0/24", "/nodns"}), 0) << err;
  EXPECT_EQ(Query(connectionsSql), named);

  // UDP counts as before: .21's DNS exchange with 8.8.8.8 (40 and 79) and the QUIC
  // datagrams; the answers from the router and the DHCP broadcast count nothing.
  const std::vector<std::vector<std::string>> traffic = {
      {"192.168.1.20", "45352", "12", "0", "84", "1280", "3255", "0", "0"},
      {"192.168.1.21", "45352", "12", "0", "0", "120", "627", "1835", "2584"},
  };
  EXPECT_EQ(Query(kTrafficSql), traffic);

  fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db", fs::copy_options::overwrite_existing);
  fs::remove(home / "trawlmeter.db-wal");
  fs::remove(home / "trawlmeter.db-shm");
  std::ofstream(home / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"
                                       << "\"TlsHostNames\"=dword:00000000\n\"DnsAnswerNames\"=dword:00000000\n"
                                       << "\"WorkstationNames\"=dword:00000000\n";
  const std::vector<std::vector<std::string>> plain = {
      {"192.168.1.20", "192.168.1.20", "203.0.113.50", "", "0", "443", "2897", "1120", "1000", "0"},
      {"192.168.1.20", "192.168.1.20", "203.0.113.51", "", "0", "22", "141", "80", "2000", "0"},
      {"192.168.1.21", "192.168.1.21", "198.51.100.30", "", "0", "8443", "461", "40", "3000", "0"},
      {"192.168.1.21", "192.168.1.21", "intranet.example", "/wiki", "80", "80", "166", "80", "6000", "0"},
      {"192.168.1.20", "192.168.1.20", "192.0.2.99", "", "0", "443", "217", "80", "7000", "0"},
  };
  ASSERT_EQ(Replay({names, "/localnet", "192.168.1.0/24", "/nodns"}), 0) << err;
  EXPECT_EQ(Query(connectionsSql), plain);
  EXPECT_EQ(Query(kTrafficSql), traffic);
}

// The dual-stack fixture (tests/fixtures/capture_dualstack.pcap, made by `capture_gen
// dualstack`): one PC over both families by one Ethernet address is one workstation,
// a host seen only over IPv6 is named by its address.
TEST_F(ReplayTest, DualStackFixtureGivesExactRows) {
  const std::string dual = std::string(TRAWL_FIXTURES) + "/capture_dualstack.pcap";
  ASSERT_EQ(Replay({dual, "/localnet", "192.168.1.0/24", "/localnet6", "2001:db8:1::/64", "/nodns"}), 0) << err;
  EXPECT_NE(out.find("Replayed 23 packets"), std::string::npos) << out;
  EXPECT_NE(out.find("2 connections stored"), std::string::npos) << out;
  EXPECT_NE(out.find("; IPv6 prefixes 2001:db8:1::/64\n"), std::string::npos) << out;
  // F: the PC from its temporary address, SYN, ACK and FIN of 60 bytes and a GET of 108
  // (40 + 8 destination options + 20 + 40) sent; SYN-ACK and FIN of 60 and 1,060 of data
  // received. G: the IPv6-only host, a SYN of 68 (hop-by-hop) and 360 of data sent,
  // 60 and 1,260 received, still open at the end; named by its text without lookups.
  const std::vector<std::vector<std::string>> connections = {
      {"192.168.1.10", "www6.example", "/v6", "80", "80", "288", "1180", "100", "0"},
      {"2001:db8:1::20", "2001:db8:ffff::443", "", "0", "443", "428", "1320", "1000", "0"},
  };
  EXPECT_EQ(Query(kConnectionsSql), connections);
  // 192.168.1.10 at 10: IPv4 DNS 60 sent and 108 received; over IPv6 the TCP above, an
  // ICMPv6 echo of 104 each way, a fragmented datagram of 1,280 + 348 received and 100
  // sent behind a VLAN tag. Its first IPv6 packet came before any IPv4: 60 for its own
  // address. The link-local, multicast and in-office packets count nothing.
  const std::vector<std::vector<std::string>> traffic = {
      {"192.168.1.10", "45352", "10", "104", "104", "1180", "288", "1736", "160"},
      {"192.168.1.10", "45352", "11", "0", "0", "0", "0", "0", "80"},
      {"2001:db8:1::10", "45352", "10", "0", "0", "0", "0", "0", "60"},
      {"2001:db8:1::20", "45352", "10", "0", "0", "1320", "428", "0", "0"},
  };
  EXPECT_EQ(Query(kTrafficSql), traffic);

  // With /localnet and no /localnet6, IPv6 counts nowhere.
  fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db", fs::copy_options::overwrite_existing);
  fs::remove(home / "trawlmeter.db-wal");
  fs::remove(home / "trawlmeter.db-shm");
  ASSERT_EQ(Replay({dual, "/localnet", "192.168.1.0/24", "/nodns"}), 0) << err;
  EXPECT_EQ(out.find("IPv6 prefixes"), std::string::npos) << out;
  EXPECT_TRUE(Query(kConnectionsSql).empty());
  const std::vector<std::vector<std::string>> v4only = {
      {"192.168.1.10", "45352", "10", "0", "0", "0", "0", "108", "60"},
  };
  EXPECT_EQ(Query(kTrafficSql), v4only);

  // With the setting Ipv6Accounting 0 the prefixes given change nothing: exactly the
  // IPv4-only rows.
  fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db", fs::copy_options::overwrite_existing);
  fs::remove(home / "trawlmeter.db-wal");
  fs::remove(home / "trawlmeter.db-shm");
  std::ofstream(home / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"
                                       << "\"Ipv6Accounting\"=dword:00000000\n";
  ASSERT_EQ(Replay({dual, "/localnet", "192.168.1.0/24", "/localnet6", "2001:db8:1::/64", "/nodns"}), 0) << err;
  EXPECT_EQ(out.find("IPv6 prefixes"), std::string::npos) << out;
  EXPECT_TRUE(Query(kConnectionsSql).empty());
  EXPECT_EQ(Query(kTrafficSql), v4only);
}

TEST_F(ReplayTest, SameFileGivesTheSameDatabaseEveryRun) {
  auto dump = [&] {
    std::vector<std::vector<std::string>> rows;
    for (const char* sql : {"SELECT * FROM Users ORDER BY 1", "SELECT * FROM Workstations ORDER BY 1",
                            "SELECT * FROM Hosts ORDER BY 1", "SELECT * FROM Connections ORDER BY rowid",
                            "SELECT * FROM Traffic ORDER BY rowid"}) {
      for (auto& r : Query(sql)) rows.push_back(r);
      rows.push_back({"--"});
    }
    return rows;
  };
  ASSERT_EQ(Replay({fixture, "/LOCALNET", "192.168.1.0/24", "-nodns"}), 0) << err;
  const auto first = dump();
  fs::copy_file(kStage + "/trawlmeter-empty.db", home / "trawlmeter.db", fs::copy_options::overwrite_existing);
  fs::remove(home / "trawlmeter.db-wal");
  fs::remove(home / "trawlmeter.db-shm");
  ASSERT_EQ(Replay({fixture, "/localnet", "192.168.1.0/24", "/nodns"}), 0) << err;
  EXPECT_EQ(dump(), first);
}

// Changes a database file behind the product's back, as an admin's sqlite3 would.
void ExecSql(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST_F(ReplayTest, ATimeAlreadyStoredIsRefusedUnlessForced) {
  auto count = [&](const char* table) { return Query(std::string("SELECT COUNT(*) FROM ") + table)[0][0]; };
  ASSERT_EQ(Replay({fixture, "/localnet", "192.168.1.0/24", "/nodns"}), 0) << err;
  const std::string connections = count("Connections"), traffic = count("Traffic");
  ASSERT_EQ(connections, "6");

  // The same file again: refused, nothing stored, and the message says why and what to do.
  EXPECT_EQ(Replay({fixture, "/localnet", "192.168.1.0/24", "/nodns"}), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("the database already holds measurements from the time of this file"), std::string::npos)
      << err;
  EXPECT_NE(err.find("6 connections"), std::string::npos) << err;
  EXPECT_NE(err.find("Give /force"), std::string::npos) << err;
  EXPECT_EQ(count("Connections"), connections);
  EXPECT_EQ(count("Traffic"), traffic);

  // Only the traffic hour overlaps (the connections gone): still refused.
  ExecSql((home / "trawlmeter.db").string(), "DELETE FROM Connections");
  EXPECT_EQ(Replay({fixture, "/localnet", "192.168.1.0/24", "/nodns"}), 1);
  EXPECT_NE(err.find("0 connections, " + traffic + " traffic rows"), std::string::npos) << err;

  // /force stores it all the same.
  ASSERT_EQ(Replay({fixture, "/localnet", "192.168.1.0/24", "/nodns", "-FORCE"}), 0) << err;
  EXPECT_EQ(count("Connections"), "6");

  // Measurements of another time do not stand in the way.
  // (The replay's maintenance may then delete those as old; the file's own rows stay.)
  ExecSql((home / "trawlmeter.db").string(),
          "UPDATE Connections SET Access_Time = Access_Time - 1; UPDATE Traffic SET Traffic_Date = Traffic_Date - 1");
  EXPECT_EQ(Replay({fixture, "/localnet", "192.168.1.0/24", "/nodns"}), 0) << err;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Connections WHERE Access_Time >= 45352")[0][0], "6");
}

TEST_F(ReplayTest, BadInputIsAClearErrorWithExitCodeOne) {
  const fs::path text = home / "notes.txt";
  std::ofstream(text) << "this is not a capture file\n";
  const fs::path raw = home / "raw.pcap";  // a valid capture file of raw IP, no Ethernet
  {
    const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 101};
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no capture file given"},
      {{(home / "missing.pcap").string(), "/nodns"}, "cannot read capture file " + (home / "missing.pcap").string()},
      {{text.string()}, "cannot read capture file " + text.string()},
      {{raw.string(), "/localnet", "10.0.0.0/8"}, raw.string() + " is not a capture of an Ethernet interface"},
      {{fixture, "/localnet", "192.168.1.0/33"}, "/localnet needs a subnet"},
      {{fixture, "/localnet", "192.168.1/24"}, "/localnet needs a subnet"},
      {{fixture, "/localnet", "256.168.1.0/24"}, "/localnet needs a subnet"},
      {{fixture, "/localnet"}, "/localnet needs a subnet"},
      {{fixture, "/localnet6"}, "/localnet6 needs an IPv6 prefix"},
      {{fixture, "/localnet6", "10.0.0.0/8"}, "/localnet6 needs an IPv6 prefix"},
      {{fixture, "/localnet6", "2001:db8::/129"}, "/localnet6 needs an IPv6 prefix"},
      {{fixture, "/localnet7", "2001:db8::/64"}, "unknown switch /localnet7"},
      {{fixture, "/fast"}, "unknown switch /fast"},
      {{fixture, fixture}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replay(c.args), 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  // Without /localnet the subnet comes from the configured interface, which must exist.
  std::ofstream(home / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kettlewick\\Trawlmeter]\n"
                                       << "\"NetInterface\"=\"nosuch9\"\n";
  EXPECT_EQ(Replay({fixture, "/nodns"}), 1);
  EXPECT_NE(err.find("the configured interface nosuch9 is not on this machine"), std::string::npos) << err;
  // Nothing reached the database.
  EXPECT_TRUE(Query("SELECT * FROM Connections").empty());
}

TEST(ReplayArgs, LocalNetIsMaskedAndSwitchesIgnoreCase) {
  TReplayOptions o;
  std::string error;
  ASSERT_TRUE(ParseReplayArgs({"-NoDns", "/tmp/x.pcap", "/LocalNet", "10.1.2.3/8"}, o, error)) << error;
  EXPECT_EQ(o.File, "/tmp/x.pcap");
  EXPECT_TRUE(o.NoDns);
  EXPECT_FALSE(o.Force);
  EXPECT_EQ(o.LocalNet, 0x0A000000u);
  EXPECT_EQ(o.LocalMask, 0xFF000000u);
  ASSERT_TRUE(ParseReplayArgs({"x.pcap", "/localnet", "0.0.0.0/0", "/Force"}, o, error));
  EXPECT_EQ(o.LocalMask, 0u);
  EXPECT_TRUE(o.Force);
  ASSERT_TRUE(ParseReplayArgs({"x.pcap", "/localnet", "192.168.1.77/32"}, o, error));
  EXPECT_EQ(o.LocalNet, 0xC0A8014Du);
  EXPECT_TRUE(o.LocalPrefixes6.empty());
  // /localnet6 may come more than once; its host bits are cleared.
  ASSERT_TRUE(ParseReplayArgs({"x.pcap", "/LOCALNET6", "2001:db8:1::77/48", "-localnet6", "fd00::/8"}, o, error))
      << error;
  ASSERT_EQ(o.LocalPrefixes6.size(), 2u);
  EXPECT_EQ(PrefixText(o.LocalPrefixes6[0]), "2001:db8:1::/48");
  EXPECT_EQ(PrefixText(o.LocalPrefixes6[1]), "fd00::/8");
  EXPECT_FALSE(o.HasLocalNet);
  // A path that only looks like a switch with digits is still a file.
  ASSERT_TRUE(ParseReplayArgs({"/6x"}, o, error)) << error;
  EXPECT_EQ(o.File, "/6x");
}

TEST(ReplayPacer, MarksRunBeforeTheFirstPacketAtOrPastThemAndTimeNeverRunsBack) {
  setenv("TZ", "UTC", 1);
  tzset();
  TReplayClock clock(1.0);
  TReplayPacer pacer(clock);
  std::vector<std::pair<uint64_t, uint32_t>> marks;  // mark, tick seen by the cycle
  auto run = [&](uint64_t mark) { marks.emplace_back(mark, clock.TickCount()); };
  const uint32_t t = 1709290790;
  pacer.OnFrame(t, 250000, run);  // first packet: tick 0
  EXPECT_EQ(clock.TickCount(), 0u);
  EXPECT_DOUBLE_EQ(clock.Now(), 45352.0 + (10 * 3600 + 59 * 60 + 50.25) / 86400.0);
  pacer.OnFrame(t, 749999, run);  // 499.999 ms: no mark yet
  EXPECT_TRUE(marks.empty());
  pacer.OnFrame(t, 750000, run);  // exactly 500 ms: the mark runs first
  EXPECT_EQ(marks, (std::vector<std::pair<uint64_t, uint32_t>>{{500, 500}}));
  pacer.OnFrame(t + 2, 0, run);  // 1750 ms: marks 1000 and 1500
  EXPECT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[2], (std::pair<uint64_t, uint32_t>{1500, 1500}));
  EXPECT_EQ(clock.TickCount(), 1750u);
  pacer.OnFrame(t, 0, run);  // stamped earlier: counts at the previous time
  EXPECT_EQ(clock.TickCount(), 1750u);
  EXPECT_EQ(marks.size(), 3u);
}

}  // namespace
