// Tests of the database writer and maintenance against real SQLite files, with a manual
// clock and passes driven by hand.
#include "storage/UnitDbLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "accounting/TestLogger.h"
#include "accounting/UnitLists.h"
#include "accounting/UnitNameSources.h"
#include "common/Exceptions.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/DbAccess.h"
#include "storage/DbUpgrade.h"
#include "support/TempDatabase.h"

namespace {

// A whole day number on the clock's scale of days, where the fraction is the time of day: kToday +
// 10.0 / 24 is 10:00 that day. Traffic and capture-statistics rows store this number as their
// date, and nightly maintenance counts midnights from it.
constexpr double kToday = 45000.0;  // 2023-03-15

// The writer with everything around it: a database in its own folder D (named as the
// default database, so a fallback finds it), settings over an in-memory registry, the
// two lists, a test logger and a manual clock at 10:00.
struct WriterFixture : ::testing::Test {
  // Each helper query below opens its own connection to this database, apart from the writer's, so
  // a test sees only what the writer committed.
  trawltest::TempDatabase db;
  platform::MemoryRegistry registry;
  // One fixed interface, so settings built over it do not depend on the machine running the tests.
  platform::FixedInterfaceSource interfaces{{platform::InterfaceInfo{1, false, "eth0", "Ethernet", "10.0.0.1",
                                                                     "255.255.255.0", "10.0.0.254", {}}}};
  std::unique_ptr<TTrawlSettings> settings;
  TConnectionQueue storeQueue;
  TTrafficList trafficList;
  TestLogger logger;
  // Starts at tick 100000 with Now at 10:00 of kToday; Advance moves both together, so 14 h 5 min
  // later the maintenance test is at 00:05 the next day.
  platform::ManualClock clock{100000, kToday + 10.0 / 24};

  WriterFixture() {
    // The folder D is the settings' home, which makes the default database the file in D; the
    // fallback tests rely on this.
    settings = std::make_unique<TTrawlSettings>(registry, interfaces, db.Dir() + "/");
    settings->SetDatabase(db.ConnectionString());
  }

  // With startThread false no pass runs unless a test calls RunPass, so everything happens at the
  // manual clock's readings.
  std::unique_ptr<TDbLayer> MakeWriter() {
    return std::make_unique<TDbLayer>(*settings, storeQueue, trafficList, logger, clock, false);
  }

  // Builds a connection from local port 40000 to remote port 80 with 1000 bytes received and 200
  // sent; ms becomes the tick distance the writer rounds to whole seconds.
  ConnectionPtr Connection(uint32_t local, uint32_t remote, std::optional<std::string> host,
                           std::optional<std::string> resource = std::nullopt, uint32_t ms = 1000) {
    auto c = MakeConnection(TIpAddress::FromV4(local), TIpAddress::FromV4(remote), 40000, 80, clock);
    c->HostName = std::move(host);
    c->Resource = std::move(resource);
    // Protocol is 80 only when a request text is given; the first test reads 80 back and the
    // nameless connection reads 0.
    c->Protocol = c->Resource ? 80 : 0;
    // LastTick minus StartTick is the duration: the default 1000 ms is stored as 1 second, and
    // 2500 ms as 2.
    c->LastTick = c->StartTick + ms;
    c->BytesRecv = 1000;
    c->BytesSent = 200;
    return c;
  }

  // Opens a fresh connection per call, so no read transaction outlives the query and the writer is
  // never held back by a helper.
  TDbResultSet Query(const std::string& sql) {
    TDbConnection c(db.ConnectionString());
    return c.Query(sql);
  }
  // Text is appended after FROM, so callers can pass "table WHERE ..." as well as a bare table
  // name.
  int64_t Count(const std::string& table) {
    return std::get<int64_t>(Query("SELECT COUNT(*) FROM " + table).Rows[0][0]);
  }
  // Counts lines that contain part anywhere, so a message logged twice counts 2 and a prefix
  // matches every line that starts with it.
  int CountLines(const std::string& part) {
    int n = 0;
    for (const auto& l : logger.Lines()) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

// std::get throws std::bad_variant_access when the column holds another type, so these helpers
// also check that the value was stored as an integer or as text.
int64_t Int(const TDbValue& v) { return std::get<int64_t>(v); }
const std::string& Text(const TDbValue& v) { return std::get<std::string>(v); }

}  // namespace

TEST_F(WriterFixture, FirstConnectionCreatesItsUserWorkstationAndHostThenItsRow) {
  auto writer = MakeWriter();
  // With the first pass spent on maintenance, the next pass writes only the queued connection.
  writer->RunPass();  // first pass: maintenance on the empty database
  auto c = Connection(0x0A000007, 0x5DB8D822, "www.example.com", "/index.html?q=1", 2500);
  // 5000000000 is above 2^32 = 4294967296, so the byte column must keep 64 bits.
  c->BytesRecv = 5000000000ull;  // past 32 bits
  double start = c->AccessTime;
  storeQueue.Append(std::move(c));
  writer->RunPass();

  EXPECT_EQ(storeQueue.Count(), 0u);
  auto users = Query("SELECT User_ID, User_Name, User_Domain FROM Users");
  ASSERT_EQ(users.Rows.size(), 1u);
  // With no user known for the connection, the user row is named by the local address.
  EXPECT_EQ(Text(users.Rows[0][1]), "10.0.0.7");
  EXPECT_EQ(Text(users.Rows[0][2]), "DOMAIN");
  auto ws = Query("SELECT Workstation_Name, IP_Address FROM Workstations");
  ASSERT_EQ(ws.Rows.size(), 1u);
  EXPECT_EQ(Text(ws.Rows[0][0]), "10.0.0.7");
  EXPECT_EQ(Text(ws.Rows[0][1]), "10.0.0.7");
  auto hosts = Query("SELECT Host_Name, IP_Address FROM Hosts");
  ASSERT_EQ(hosts.Rows.size(), 1u);
  EXPECT_EQ(Text(hosts.Rows[0][0]), "www.example.com");
  // The host row keeps the remote address as dotted text beside the name the connection carried.
  EXPECT_EQ(Text(hosts.Rows[0][1]), "93.184.216.34");

  auto row = Query("SELECT * FROM Connections");
  ASSERT_EQ(row.Rows.size(), 1u);
  const auto& r = row.Rows[0];
  // User, workstation and host IDs are all 1 because each row was the first inserted into its
  // table.
  EXPECT_EQ(Int(r[0]), 1);
  EXPECT_EQ(Int(r[1]), 1);
  EXPECT_EQ(Int(r[2]), 1);
  EXPECT_EQ(Text(r[3]), "/index.html?q=1");
  EXPECT_EQ(Int(r[4]), 80);
  EXPECT_EQ(Int(r[5]), 80);
  EXPECT_DOUBLE_EQ(std::get<double>(r[6]), start);
  // 2500 ms is stored as 2: a half second rounds to the even neighbour.
  EXPECT_EQ(Int(r[7]), 2);
  EXPECT_EQ(Int(r[8]), 5000000000);
  EXPECT_EQ(Int(r[9]), 200);
  EXPECT_EQ(writer->ConnectionsWritten(), 1u);
}

// IPv6 addresses are stored as their RFC 5952 text; a connection counted for the IPv4
// workstation of a dual-stack PC goes to that workstation's row, and its traffic too.
TEST_F(WriterFixture, Ipv6AddressesAreStoredAsTextAndDualStackPcsShareTheirWorkstation) {
  auto writer = MakeWriter();
  writer->RunPass();
  const TIpAddress pc6 = *ParseAddressText("2001:db8:1:0:8d3a:1f2e:9c4b:77e1");
  // Given in capitals with every zero written out; it comes back lower-case with the run of zero
  // groups compressed to "::".
  const TIpAddress remote6 = *ParseAddressText("2001:DB8:FFFF:0:0:0:0:1");
  auto own = MakeConnection(pc6, remote6, 40000, 443, clock);  // an IPv6-only host
  own->HostName = "v6.example";
  auto mapped = MakeConnection(pc6, remote6, 40001, 443, clock);
  // The local address stays IPv6, but the connection names the IPv4 workstation, so its row goes
  // to that workstation; the third connection then finds the row already made.
  mapped->Workstation = TIpAddress::FromV4(0x0A000007);
  mapped->UserName = "10.0.0.7";
  mapped->HostName = "v6.example";
  storeQueue.Append(std::move(own));
  storeQueue.Append(std::move(mapped));
  storeQueue.Append(Connection(0x0A000007, 0x5DB8D822, "www.example.com"));
  trafficList.AddTraffic(pc6, 6, 10, 20, clock);
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 6, 1, 2, clock);
  // 16 seconds puts both traffic records past the 15-second age, so this pass writes them.
  clock.Advance(16000);
  writer->RunPass();
  auto ws = Query("SELECT Workstation_ID, IP_Address FROM Workstations ORDER BY Workstation_ID").Rows;
  ASSERT_EQ(ws.size(), 2u);
  // The IPv6 workstation gets the lower ID because its connection came first in the queue.
  EXPECT_EQ(Text(ws[0][1]), "2001:db8:1:0:8d3a:1f2e:9c4b:77e1");
  EXPECT_EQ(Text(ws[1][1]), "10.0.0.7");
  EXPECT_EQ(Text(Query("SELECT IP_Address FROM Hosts WHERE Host_Name = 'v6.example'").Rows[0][0]), "2001:db8:ffff::1");
  auto conns = Query("SELECT Workstation_ID FROM Connections ORDER BY rowid").Rows;
  ASSERT_EQ(conns.size(), 3u);
  EXPECT_EQ(Int(conns[0][0]), Int(ws[0][0]));
  EXPECT_EQ(Int(conns[1][0]), Int(ws[1][0]));
  EXPECT_EQ(Int(conns[2][0]), Int(ws[1][0]));
  auto traffic = Query("SELECT Workstation_ID, TCP_Recv FROM Traffic ORDER BY Workstation_ID").Rows;
  ASSERT_EQ(traffic.size(), 2u);
  // Each workstation has its own Traffic row: 10 received bytes for the IPv6 one, 1 for the IPv4
  // one.
  EXPECT_EQ(Int(traffic[0][1]), 10);
  EXPECT_EQ(Int(traffic[1][1]), 1);
}

TEST_F(WriterFixture, ConnectionsWithoutRequestOrNameAndWithAwkwardTexts) {
  auto writer = MakeWriter();
  // Quotes, a semicolon, a percent escape and a double dash must all come back unchanged.
  const std::string awkward = "/a'b\"c;:d,%20e -- f";
  // A connection without a host name gets a host row with an empty name, an empty request and
  // protocol 0, as the first row checked below shows.
  storeQueue.Append(Connection(0x0A000007, 0x01020304, std::nullopt));
  storeQueue.Append(Connection(0x0A000007, 0x01020305, std::string("Name:With'Quote"), awkward));
  // Same name in other letters, and the same name from another address: one host.
  storeQueue.Append(Connection(0x0A000007, 0x01020306, std::string("name:with'quote")));
  writer->RunPass();
  auto rows = Query(
      "SELECT h.Host_Name, c.Resource, c.Protocol, c.Host_ID FROM Connections c JOIN Hosts h "
      "ON h.Host_ID = c.Host_ID ORDER BY c.rowid");
  ASSERT_EQ(rows.Rows.size(), 3u);
  EXPECT_EQ(Text(rows.Rows[0][0]), "");
  EXPECT_EQ(Text(rows.Rows[0][1]), "");
  EXPECT_EQ(Int(rows.Rows[0][2]), 0);
  EXPECT_EQ(Text(rows.Rows[1][0]), "Name:With'Quote");
  EXPECT_EQ(Text(rows.Rows[1][1]), awkward);
  // The third connection's host matches the second's, though its name differs in case and it came
  // from another remote address.
  EXPECT_EQ(Int(rows.Rows[2][3]), Int(rows.Rows[1][3]));
  // Two hosts: the empty-named one and the shared one.
  EXPECT_EQ(Count("Hosts"), 2);
}

// Cases traced: 2500 gives 2 and 3500 gives 4 (halves to even), 1500 gives 2, 500 gives 0, 499
// gives 0, 501 gives 1, and 0 ms gives 0.
TEST_F(WriterFixture, DurationsRoundHalfToEven) {
  struct Case {
    uint32_t start, ms;
    int64_t seconds;
  } cases[] = {{1000, 2500, 2}, {1000, 3500, 4}, {1000, 499, 0},       {1000, 1500, 2},
               {1000, 500, 0},  {1000, 501, 1},  {0xFFFFFF00u, 2500, 2}, {1000, 0, 0}};
  auto writer = MakeWriter();
  for (const auto& c : cases) {
    auto r = Connection(0x0A000007, 0x01020304, std::string("h"));
    r->StartTick = c.start;
    // 0xFFFFFF00 + 2500 wraps to 2244; only the unsigned 32-bit difference gives back 2500 ms,
    // stored as 2.
    r->LastTick = c.start + c.ms;  // wraps for the second-last case
    storeQueue.Append(std::move(r));
  }
  writer->RunPass();
  auto rows = Query("SELECT Duration FROM Connections ORDER BY rowid");
  ASSERT_EQ(rows.Rows.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Int(rows.Rows[i][0]), cases[i].seconds) << cases[i].ms << " ms";
}

// The two connections go through separate passes, so the second spelling must reach the row made
// by the first pass rather than insert another.
TEST_F(WriterFixture, UserNamesInAnyCaseShareOneId) {
  auto writer = MakeWriter();
  auto a = Connection(0x0A000007, 0x01020304, std::string("h"));
  a->UserName = "alice";
  a->UserDomain = "office";
  auto b = Connection(0x0A000008, 0x01020304, std::string("h"));
  b->UserName = "ALICE";
  b->UserDomain = "Office";
  storeQueue.Append(std::move(a));
  writer->RunPass();
  storeQueue.Append(std::move(b));
  writer->RunPass();
  auto users = Query("SELECT User_Name, User_Domain FROM Users");
  ASSERT_EQ(users.Rows.size(), 1u);
  // Name and domain are stored in capitals, though the domain was never given in capitals by
  // either connection.
  EXPECT_EQ(Text(users.Rows[0][0]), "ALICE");
  EXPECT_EQ(Text(users.Rows[0][1]), "OFFICE");
  EXPECT_EQ(Count("Connections WHERE User_ID = 1"), 2);
}

TEST_F(WriterFixture, TrafficOfOneHourAddsUpInOneRowOnceOlderThanFifteenSeconds) {
  auto writer = MakeWriter();
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 6, 1000, 100, clock);
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 17, 50, 5, clock);
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 1, 3000000000ull, 1, clock);
  // Protocol 47 is none of the three counted protocols, so this record creates no user or
  // workstation.
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000009), 47, 999, 999, clock);  // counted nowhere
  clock.Advance(15000);
  writer->RunPass();
  // Exactly 15000 ms is not older than 15 seconds; one more millisecond makes the records due.
  EXPECT_EQ(Count("Traffic"), 0) << "15.0 seconds old is not yet due";
  clock.Advance(1);
  writer->RunPass();
  EXPECT_EQ(trafficList.Count(), 0u);
  // A second record of the same host and hour, made after the first was written.
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 6, 1000, 100, clock);
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 1, 3000000000ull, 0, clock);
  // The second pair is made at 10:00:15 and aged 15001 ms, still within hour 10, so it adds to the
  // same row.
  clock.Advance(15001);
  writer->RunPass();

  auto rows = Query("SELECT * FROM Traffic");
  ASSERT_EQ(rows.Rows.size(), 1u);
  const auto& r = rows.Rows[0];
  // r[0] is the whole day number and r[1] the hour, 10, of the row.
  EXPECT_DOUBLE_EQ(std::get<double>(r[0]), kToday);
  EXPECT_EQ(Int(r[1]), 10);
  std::vector<int64_t> counters;
  for (size_t i = 4; i < 10; ++i) counters.push_back(Int(r[i]));
  // Trace: ICMP received 3e9 + 3e9 = 6e9 and sent 1 + 0; TCP received 1000 + 1000 and sent 100 +
  // 100; UDP 50 and 5 from the single record, in that column order.
  EXPECT_EQ(counters, (std::vector<int64_t>{6000000000, 1, 2000, 200, 50, 5}));
  // The host with only other protocols left no trace at all.
  EXPECT_EQ(Count("Users"), 1);
  EXPECT_EQ(Count("Workstations"), 1);
  // Two after six AddTraffic calls: the calls of one workstation within one pass count as a single
  // record, and the protocol-47 host counts for none.
  EXPECT_EQ(writer->TrafficRecordsWritten(), 2u);
}

TEST_F(WriterFixture, WorkstationNamesFillOnlyWhileTheRowIsNamedByItsAddress) {
  TNameSources names;
  auto writer = MakeWriter();
  writer->SetNameSources(&names);
  auto nameOf = [&](const char* address) {
    auto r = Query(std::string("SELECT Workstation_Name FROM Workstations WHERE IP_Address='") + address + "'");
    return r.Rows.empty() ? std::string("(no row)") : Text(r.Rows[0][0]);
  };
  auto store = [&](uint32_t local) {
    storeQueue.Append(Connection(local, 0x5DB8D822, "www.example.com"));
    writer->RunPass();
  };
  store(0x0A000007);
  // With no source knowing the address yet, the row keeps the address as its name.
  EXPECT_EQ(nameOf("10.0.0.7"), "10.0.0.7");  // nothing known yet
  names.Workstations.NoteDhcpRequest(std::nullopt, TIpAddress::FromV4(0x0A000007), "alice-pc");
  // The DHCP name is known before this pass, and the row is still named by its address, so the
  // pass renames it.
  store(0x0A000007);
  EXPECT_EQ(nameOf("10.0.0.7"), "alice-pc");

  // A name an administrator gave stays, whatever the sources learn later.
  {
    TDbConnection c(db.ConnectionString());
    // A second connection renames the row, so it is no longer named by its address.
    c.Execute("UPDATE Workstations SET Workstation_Name='Reception' WHERE IP_Address='10.0.0.7'");
  }
  names.Workstations.NoteDhcpRequest(std::nullopt, TIpAddress::FromV4(0x0A000007), "bob-pc");
  store(0x0A000007);
  // The later DHCP name is ignored because the row's name is no longer its address.
  EXPECT_EQ(nameOf("10.0.0.7"), "Reception");

  // A workstation seen through traffic only is named as well; a reverse name serves when
  // there is no DHCP name.
  names.Workstations.NoteReverseName(TIpAddress::FromV4(0x0A000009), "pc9.office.lan", clock.TickCount());
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000009), 6, 1000, 100, clock);
  clock.Advance(15001);
  // The workstation appears only through traffic aged 15001 ms, and it is still named from the
  // reverse name.
  writer->RunPass();
  EXPECT_EQ(nameOf("10.0.0.9"), "pc9.office.lan");

  // Switched off: names stay the addresses.
  names.WorkstationNames = false;
  names.Workstations.NoteDhcpRequest(std::nullopt, TIpAddress::FromV4(0x0A000008), "carol-pc");
  store(0x0A000008);
  EXPECT_EQ(nameOf("10.0.0.8"), "10.0.0.8");
}

TEST_F(WriterFixture, MaintenanceDeletesOldRowsAndUnreferencedHostsThenCompacts) {
  {
    TDbConnection c(db.ConnectionString());
    c.Execute("INSERT INTO Hosts (Host_Name) VALUES ('old-only'); INSERT INTO Hosts (Host_Name) VALUES ('both')");
    // Host 1 has only a row from 0.1 day before kToday, and host 2 has one such row and one from
    // 0.1 day after it.
    for (auto [host, t] : {std::pair{1, kToday - 0.1}, {2, kToday - 0.1}, {2, kToday + 0.1}})
      c.Execute("INSERT INTO Connections (User_ID, Workstation_ID, Host_ID, Access_Time) VALUES (1, 1, :h, :t)",
                {{"h", int64_t{host}}, {"t", t}});
  }
  // The compaction's scratch file left behind by an earlier run must be gone after maintenance.
  std::ofstream(db.File("dbcompact.db")) << "left over by a failed run";
  // With 1 day, only rows from kToday on are kept: both rows at kToday - 0.1 go, though at Now =
  // kToday + 0.417 they are less than a day old.
  settings->DbOldDays = 1;
  auto writer = MakeWriter();
  writer->RunPass();  // the first pass runs maintenance

  EXPECT_EQ(CountLines("Database maintenance completed successfully"), 1);
  EXPECT_FALSE(std::filesystem::exists(db.File("dbcompact.db")));
  EXPECT_EQ(Count("Connections"), 1);  // today's
  auto hosts = Query("SELECT Host_Name FROM Hosts");
  ASSERT_EQ(hosts.Rows.size(), 1u);
  // 'old-only' lost its only connection, so the host went too; 'both' still has today's row.
  EXPECT_EQ(Text(hosts.Rows[0][0]), "both");
  EXPECT_EQ(std::get<std::string>(Query("PRAGMA integrity_check").Rows[0][0]), "ok");

  // The writer caches host 'gone'; next night its only connection is old and both go.
  storeQueue.Append(Connection(0x0A000007, 0x01020304, std::string("gone")));
  writer->RunPass();
  // ID 3 follows the two hosts inserted above.
  EXPECT_EQ(Int(Query("SELECT Host_ID FROM Hosts WHERE Host_Name = 'gone'").Rows[0][0]), 3);
  // From 10:00, 14 h 5 min reaches 00:05 of the next day. The row written at kToday + 10/24 and
  // 'both''s row at kToday + 0.1 are now before the cut-off, and 'gone' is no longer referenced.
  clock.Advance((14 * 60 + 5) * 60000);  // 00:05 the next day
  writer->RunPass();
  EXPECT_EQ(CountLines("Database maintenance completed successfully"), 2);
  EXPECT_EQ(Count("Connections"), 0);
  EXPECT_EQ(Count("Hosts"), 0);
  // HostCache was emptied: the host is inserted again under a new ID, never the old one.
  storeQueue.Append(Connection(0x0A000007, 0x01020304, std::string("gone")));
  writer->RunPass();
  // 4 rather than 3, though Hosts is empty; an ID the writer still held for 'gone' would point at
  // a deleted row.
  EXPECT_EQ(Int(Query("SELECT Host_ID FROM Connections").Rows[0][0]), 4);
  EXPECT_EQ(Int(Query("SELECT Host_ID FROM Hosts WHERE Host_Name = 'gone'").Rows[0][0]), 4);
}

TEST_F(WriterFixture, MaintenanceOffOrZeroDaysDeletesNothing) {
  // Deletion switched off, 0 days, and a negative count: each case inserts a row with Access_Time
  // 1.0, far in the past.
  for (auto [del, days] : {std::pair{false, 1}, {true, 0}, {true, -3}}) {
    {
      TDbConnection c(db.ConnectionString());
      c.Execute("INSERT INTO Connections (User_ID, Workstation_ID, Host_ID, Access_Time) VALUES (1, 1, 1, 1.0)");
    }
    settings->DbOldDelete = del;
    settings->DbOldDays = days;
    // A new writer per case, so each case's first pass runs maintenance under its own settings.
    auto writer = MakeWriter();
    writer->RunPass();
  }
  EXPECT_EQ(Count("Connections"), 3);
  // Not even a maintenance line is logged under these settings.
  EXPECT_EQ(CountLines("Database maintenance"), 0);
}

TEST_F(WriterFixture, MaintenanceRunsOnTheFirstPassThenOncePerNight) {
  struct Case {
    double startTime;  // time of day at start
    std::vector<std::pair<uint32_t, int>> steps;  // advance ms, then expected runs so far
  } cases[] = {
      // Started at 10:00: first pass, then the first pass after midnight, not again that night.
      {10.0 / 24, {{0, 1}, {3600000, 1}, {13 * 3600000 + 300000, 2}, {300000, 2}, {86400000, 3}}},
      // Started at 00:05: first pass, not again in the same window, next night again.
      {5.0 / 1440, {{0, 1}, {300000, 1}, {86400000 - 300000, 2}}},
  };
  for (const auto& c : cases) {
    // Lines of the earlier case are subtracted, since the logger is shared across cases.
    int before = CountLines("Database maintenance completed successfully");
    clock.SetNow(kToday + c.startTime);
    auto writer = MakeWriter();
    for (auto [advance, runs] : c.steps) {
      clock.Advance(advance);
      writer->RunPass();
      EXPECT_EQ(CountLines("Database maintenance completed successfully") - before, runs)
          << "start " << c.startTime << ", after " << advance;
    }
  }
}

TEST_F(WriterFixture, UnopenableDatabaseFallsBackToTheDefaultAndLogsTwoLines) {
  // A missing file, and existing files that are no database (an empty one, which SQLite
  // would happily make into one): each refused, left exactly as it was.
  const struct {
    const char* name;
    std::optional<std::string> content;
  } cases[] = {{"missing.db", std::nullopt}, {"empty.db", std::string()}, {"notes.txt", std::string("just notes\n")}};
  int expectedRows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = logger.Lines().size();
    const std::string file = db.File(c.name);
    if (c.content) trawltest::WriteFileText(file, *c.content);
    // The password in the connection string must not reach the log: the expected line below stops
    // right after "PassWord=".
    settings->SetDatabase("Provider=SQLite;Data Source=" + file + ";PassWord=Hunter2");
    auto writer = MakeWriter();
    auto all = logger.Lines();
    std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Database = Provider=SQLite;Data Source=" + file + ";PassWord=");
    // The second line names the exception and the refused file, and ends with the notice of the
    // fallback.
    EXPECT_EQ(lines[1].rfind("TDbLayer.RefreshSettings() EDatabaseError Exception: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(file), std::string::npos);
    const std::string tail = ". Trying default database connection...";
    ASSERT_GT(lines[1].size(), tail.size());
    EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
    // The fallback is stored in the settings, so the default database's connection string replaces
    // the refused one.
    EXPECT_EQ(settings->Database(), settings->DefaultDatabase());

    storeQueue.Append(Connection(0x0A000007, 0x01020304, std::string("h")));
    writer->RunPass();
    // Every case falls back to the same database in D, so the count grows by one per case: 1, 2,
    // 3.
    EXPECT_EQ(Count("Connections"), ++expectedRows);  // the default database is the one in D
    // The writer is destroyed before the file checks, so nothing it holds open can still be
    // written afterwards.
    writer.reset();
    if (c.content) {
      EXPECT_EQ(trawltest::ReadFileText(file), *c.content);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    // No write-ahead log file is left beside the refused path either.
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
  }
}

TEST_F(WriterFixture, OpeningUpgradesAnEarlierSchemaAndRefusesANewerOneWithTheDefaultAsFallback) {
  // A database of the first release, with a row, named by the settings.
  trawltest::TempDatabase old("old.db", trawltest::SchemaV0Text());
  {
    TDbConnection c(old.ConnectionString());
    c.Execute("INSERT INTO Hosts (Host_Name, IP_Address) VALUES ('kept', '1.2.3.4')");
  }
  settings->SetDatabase(old.ConnectionString());
  auto writer = MakeWriter();
  // An upgradable database is kept as the settings' choice, with no fallback.
  EXPECT_EQ(settings->Database(), old.ConnectionString());
  {
    TDbConnection c(old.ConnectionString());
    EXPECT_EQ(Int(c.Query("PRAGMA user_version").Rows[0][0]), CurrentSchemaVersion());
    EXPECT_EQ(Int(c.Query("SELECT COUNT(*) FROM Hosts WHERE Host_Name='kept'").Rows[0][0]), 1);
  }
  // With a current schema version of 0 there would be no upgrade and so no line.
  EXPECT_EQ(CountLines("Database upgraded from version 0 to "), CurrentSchemaVersion() > 0 ? 1 : 0);
  writer.reset();

  // One written by a later program: refused, untouched, and the default database used.
  const int newer = CurrentSchemaVersion() + 1;
  // A user_version one above this program's marks the file as made by a later program.
  trawltest::TempDatabase later("later.db", trawltest::SchemaText() + ";PRAGMA user_version=" +
                                                std::to_string(newer));
  settings->SetDatabase(later.ConnectionString());
  writer = MakeWriter();
  EXPECT_EQ(CountLines("newer than this program's"), 1);
  // The newer file is refused, and the settings fall back to the default database.
  EXPECT_EQ(settings->Database(), settings->DefaultDatabase());
  TDbConnection c(later.ConnectionString());
  // The refused file keeps its version: opening it did not downgrade or rewrite it.
  EXPECT_EQ(Int(c.Query("PRAGMA user_version").Rows[0][0]), newer);
}

TEST_F(WriterFixture, WhenTheDefaultDatabaseFailsTooItIsFatal) {
  trawltest::TempFolder emptyHome;
  // The default database of these settings would lie in an empty folder, so it is missing, and a
  // missing file is refused as in the fallback test.
  TTrawlSettings other(registry, interfaces, emptyHome.Dir() + "/");
  // A provider other than SQLite, which opening refuses as unknown.
  other.SetDatabase("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb");
  // The test logger turns LogFatal into a FatalLogged exception, which ends the constructor.
  EXPECT_THROW({ TDbLayer writer(other, storeQueue, trafficList, logger, clock, false); }, FatalLogged);
  ASSERT_EQ(logger.Fatal.size(), 1u);
  EXPECT_EQ(logger.Fatal[0].rfind("TDbLayer.RefreshSettings() EDatabaseError Exception: ", 0), 0u);
  // Lines()[0] is the "Database = " line, so the provider message is on the line after it.
  EXPECT_NE(logger.Lines()[1].find("Unknown database provider \"Microsoft.Jet.OLEDB.4.0\""), std::string::npos);
}

TEST_F(WriterFixture, AFailedPassIsRetriedUntilTheDatabaseTakesTheRecords) {
  auto writer = MakeWriter();
  writer->RunPass();
  TDbConnection other(db.ConnectionString());
  // Inserts into Connections now fail, and every pass is refused until the table is renamed back.
  other.Execute("ALTER TABLE Connections RENAME TO Broken");
  storeQueue.Append(Connection(0x0A000007, 0x01020304, std::string("a")));
  storeQueue.Append(Connection(0x0A000008, 0x01020305, std::string("b")));
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 6, 10, 20, clock);
  clock.Advance(15001);
  writer->RunPass();
  writer->RunPass();
  // Both connections are back in the queue after two refused passes.
  EXPECT_EQ(storeQueue.Count(), 2u);
  EXPECT_EQ(CountLines("TDbLayer.Execute() EDatabaseError Exception:"), 1);  // once per streak
  // The rows made for users in the refused passes were rolled back with them.
  EXPECT_EQ(Count("Users"), 0);  // the user rows went with the rollback

  other.Execute("ALTER TABLE Broken RENAME TO Connections");
  writer->RunPass();
  EXPECT_EQ(storeQueue.Count(), 0u);
  EXPECT_EQ(Count("Connections"), 2);
  // The held traffic record is written in the pass that goes through, together with the
  // connections.
  EXPECT_EQ(Count("Traffic"), 1);
  // No ID from the rolled-back passes survived in a cache.
  EXPECT_EQ(Count("Connections c WHERE EXISTS (SELECT 1 FROM Users u WHERE u.User_ID = c.User_ID) AND "
                  "EXISTS (SELECT 1 FROM Hosts h WHERE h.Host_ID = c.Host_ID)"),
            2);
  EXPECT_EQ(CountLines("Database writes resumed"), 1);

  // Host_Days holds exactly the stored rows' sums (nothing of the refused passes), and a
  // later pass adds to the same host's day.
  storeQueue.Append(Connection(0x0A000009, 0x01020304, std::string("a")));
  writer->RunPass();
  // Host_Days must equal the sums over Connections grouped by whole day (the CAST cuts off the
  // time of day) and host.
  const auto sums = Query("SELECT Host_Day, Host_ID, Connections, Bytes_Recv, Bytes_Sent FROM Host_Days ORDER BY 1, 2");
  EXPECT_EQ(sums.Rows, Query("SELECT CAST(Access_Time AS INTEGER), Host_ID, COUNT(*), SUM(Bytes_Recv), "
                             "SUM(Bytes_Sent) FROM Connections GROUP BY 1, 2 ORDER BY 1, 2")
                           .Rows);
  // Two rows: hosts 'a' and 'b' on the same day. The later connection to 'a' raises its count to
  // 2.
  ASSERT_EQ(sums.Rows.size(), 2u);
  EXPECT_EQ(Int(Query("SELECT Connections FROM Host_Days JOIN Hosts USING (Host_ID) WHERE Host_Name = 'a'").Rows[0][0]),
            2);
}

TEST_F(WriterFixture, AnOutageOfManyMinutesUnderTrafficEndsWithEveryConnectionStored) {
  auto writer = MakeWriter();
  writer->RunPass();
  TDbConnection other(db.ConnectionString());
  // A rename under the writer makes every pass of the loop below fail.
  other.Execute("ALTER TABLE Connections RENAME TO Broken");
  // Ten minutes of passes the database refuses, with new connections and traffic of
  // the same hour all along.
  uint64_t tcp = 0;
  // 600 passes of one second each, from 10:00 to 10:10, so all traffic belongs to hour 10.
  for (int second = 0; second < 600; ++second) {
    if (second % 10 == 0) storeQueue.Append(Connection(0x0A000007, 0x01020304 + second, std::string("h")));
    trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 6, 100, 10, clock);
    // Each second adds 100 received and 10 sent bytes, 66000 in all.
    tcp += 110;
    clock.Advance(1000);
    writer->RunPass();
  }
  EXPECT_TRUE(logger.Fatal.empty());
  EXPECT_EQ(CountLines("TDbLayer.Execute() EDatabaseError Exception:"), 1);
  // One connection every 10 seconds over 600 seconds makes 60, all kept, below the default
  // held-connection limit.
  EXPECT_EQ(storeQueue.Count(), 60u);

  other.Execute("ALTER TABLE Broken RENAME TO Connections");
  // StopAndFlush writes the held records whatever their age: 60 connections and one Traffic row
  // with all 66000 bytes.
  writer->StopAndFlush();
  EXPECT_EQ(Count("Connections"), 60);
  auto traffic = Query("SELECT COUNT(*), SUM(TCP_Recv + TCP_Sent) FROM Traffic");
  EXPECT_EQ(Int(traffic.Rows[0][0]), 1);
  EXPECT_EQ(Int(traffic.Rows[0][1]), static_cast<int64_t>(tcp));
  EXPECT_EQ(CountLines("Database writes resumed after 600 failed passes."), 1);
}

TEST_F(WriterFixture, ConnectionsPastTheBoundAreDroppedWithALogLineTheOldestKept) {
  auto writer = MakeWriter();
  // A limit of 3 lets five connections during the outage reach the bound.
  writer->SetHeldConnectionLimit(3);
  writer->RunPass();
  TDbConnection other(db.ConnectionString());
  other.Execute("ALTER TABLE Connections RENAME TO Broken");
  for (int i = 0; i < 5; ++i) {
    storeQueue.Append(Connection(0x0A000007, 0x01020300 + i, "h" + std::to_string(i)));
    writer->RunPass();
  }
  // The three oldest are held (h0 to h2); h3 and h4 were dropped.
  EXPECT_EQ(storeQueue.Count(), 3u);
  // The bound's line is logged once, however many records it drops.
  EXPECT_EQ(CountLines("More than 3 connection records wait for the database"), 1);
  other.Execute("ALTER TABLE Broken RENAME TO Connections");
  writer->RunPass();
  auto hosts = Query("SELECT h.Host_Name FROM Connections c JOIN Hosts h ON h.Host_ID = c.Host_ID ORDER BY c.rowid");
  ASSERT_EQ(hosts.Rows.size(), 3u);
  EXPECT_EQ(Text(hosts.Rows[0][0]), "h0");
  EXPECT_EQ(Text(hosts.Rows[2][0]), "h2");
  // The drop count is reported once, when writes go through again.
  EXPECT_EQ(CountLines("2 connection records had to be dropped meanwhile"), 1);
}

TEST_F(WriterFixture, ADatabaseFileDeletedWhileOpenIsWrittenBackWithItsRows) {
  auto writer = MakeWriter();
  writer->RunPass();
  storeQueue.Append(Connection(0x0A000007, 0x01020304, std::string("before")));
  writer->RunPass();
  ASSERT_EQ(Count("Connections"), 1);
  // The path disappears while the writer's connection still has the file open.
  std::filesystem::remove(db.Path());

  storeQueue.Append(Connection(0x0A000007, 0x01020305, std::string("after")));
  // This pass notices the missing path and writes the database back to it.
  writer->RunPass();
  ASSERT_TRUE(std::filesystem::exists(db.Path()));
  EXPECT_EQ(CountLines("was deleted while in use; it is written back"), 1);
  EXPECT_EQ(CountLines("has been written back with everything it held"), 1);
  // One more pass before checking the queue, so the test holds whether 'after' is stored by the
  // pass that restores the file or by this one.
  writer->RunPass();
  EXPECT_EQ(storeQueue.Count(), 0u);
  auto hosts = Query("SELECT h.Host_Name FROM Connections c JOIN Hosts h ON h.Host_ID = c.Host_ID ORDER BY c.rowid");
  ASSERT_EQ(hosts.Rows.size(), 2u);
  EXPECT_EQ(Text(hosts.Rows[0][0]), "before");
  EXPECT_EQ(Text(hosts.Rows[1][0]), "after");
  EXPECT_EQ(Text(Query("PRAGMA integrity_check").Rows[0][0]), "ok");
  // No leftover beside the database path once it has been written back.
  EXPECT_FALSE(std::filesystem::exists(db.Path() + ".restore"));
}

TEST_F(WriterFixture, AReaderHoldingALongQueryDoesNotMakeTheWriterFail) {
  auto writer = MakeWriter();
  // 50 ms, so the first pass's compaction gives way to the reader quickly instead of waiting the
  // default 10 seconds.
  writer->SetCompactionWait(std::chrono::milliseconds(50));
  TDbConnection reader(db.ConnectionString(), nullptr, true);
  // The open transaction with a query keeps a read going through all three passes.
  reader.Execute("BEGIN");
  reader.Query("SELECT * FROM Connections");
  for (int i = 0; i < 3; ++i) {
    storeQueue.Append(Connection(0x0A000007, 0x01020304 + i, std::string("h") + std::to_string(i)));
    writer->RunPass();  // the first one also tries maintenance
  }
  EXPECT_EQ(writer->ConnectionsWritten(), 3u);
  // None of the write passes failed while the reader held its transaction.
  EXPECT_EQ(CountLines("TDbLayer.Execute()"), 0);
  // Compaction gave way to the reader and left the file as it was.
  EXPECT_EQ(CountLines("TDbLayer.RunDbMaintenance() EDatabaseError Exception: The database is in use"), 1);
  EXPECT_FALSE(std::filesystem::exists(db.File("dbcompact.db")));
  reader.Execute("COMMIT");
  // After COMMIT the reader's new transaction sees all three rows.
  EXPECT_EQ(std::get<int64_t>(reader.Query("SELECT COUNT(*) FROM Connections").Rows[0][0]), 3);
}

TEST_F(WriterFixture, CaptureStatisticsAddUpPerHourAndAnHourWithDropsIsLogged) {
  TCaptureStatsQueue stats;
  TDbLayer writer(*settings, storeQueue, trafficList, logger, clock, false, &stats);
  writer.RunPass();
  // Two records of hour 10 (a capture restarted within the hour) and one of hour 11.
  stats.Append({kToday, 10, {1000, 0, 0}});
  stats.Append({kToday, 10, {500, 30, 2}});
  stats.Append({kToday, 11, {700, 0, 0}});
  writer.RunPass();
  EXPECT_EQ(stats.Count(), 0u);
  auto rows = Query("SELECT Stats_Date, Stats_Hour, Packets_Received, Packets_Dropped, Interface_Dropped "
                    "FROM Capture_Stats ORDER BY Stats_Hour");
  ASSERT_EQ(rows.Rows.size(), 2u);
  EXPECT_EQ(DbValueText(rows.Rows[0][0]), "45000");
  EXPECT_EQ(Int(rows.Rows[0][1]), 10);
  // Hour 10 sums both records: 1000 + 500 received, 0 + 30 and 0 + 2 dropped.
  EXPECT_EQ(Int(rows.Rows[0][2]), 1500);
  EXPECT_EQ(Int(rows.Rows[0][3]), 30);
  EXPECT_EQ(Int(rows.Rows[0][4]), 2);
  EXPECT_EQ(Int(rows.Rows[1][2]), 700);
  EXPECT_EQ(CountLines("Capture dropped"), 1);
  // Only the record {500, 30, 2} has drops: 30 + 2 = 32 dropped of 500 + 2 = 502, and 32 / 502 is
  // about 6.37%.
  EXPECT_EQ(CountLines("Capture dropped 32 of 502 packets (6.37%) in the hour from 10:00 on 2023-03-15 "
                       "(kernel 30, interface 2)"),
            1);

  // A refused pass keeps the records for the next one; the stop writes them.
  TDbConnection other(db.ConnectionString());
  // Renaming the table makes the next pass's capture-statistics insert fail, so the pass is
  // refused.
  other.Execute("ALTER TABLE Capture_Stats RENAME TO Broken");
  stats.Append({kToday, 12, {10, 1, 0}});
  writer.RunPass();
  EXPECT_EQ(stats.Count(), 1u);
  other.Execute("ALTER TABLE Broken RENAME TO Capture_Stats");
  // StopAndFlush writes what the refused pass held, now that the table is back.
  writer.StopAndFlush();
  EXPECT_EQ(Int(Query("SELECT Packets_Dropped FROM Capture_Stats WHERE Stats_Hour=12").Rows[0][0]), 1);
}

TEST_F(WriterFixture, StopWritesEverythingQueuedAndEveryTrafficRecord) {
  // startThread true: the writer's own thread runs passes while the test queues records.
  auto writer = std::make_unique<TDbLayer>(*settings, storeQueue, trafficList, logger, clock, true);
  for (int i = 0; i < 50; ++i) storeQueue.Append(Connection(0x0A000007, 0x01020304 + i, std::string("h")));
  // Under 15 seconds old, so only the stop's flush of every traffic record writes it.
  trafficList.AddTraffic(TIpAddress::FromV4(0x0A000007), 6, 10, 20, clock);  // young
  // Settings refreshes from another thread meanwhile never meet a pass half-way.
  std::thread web([&] {
    for (int i = 0; i < 20; ++i) writer->RefreshSettings();
  });
  web.join();
  writer->StopAndFlush();
  // The second call finds the loop already ended and has nothing left to write.
  writer->StopAndFlush();  // twice is harmless
  EXPECT_EQ(Count("Connections"), 50);
  EXPECT_EQ(Count("Traffic"), 1);
  EXPECT_EQ(storeQueue.Count(), 0u);
  EXPECT_EQ(trafficList.Count(), 0u);
  EXPECT_TRUE(logger.Fatal.empty());
}

TEST(ExtractDbFileName, FindsTheFileOfSQLiteConnectionStringsOnly) {
  struct Case {
    const char* cs;
    bool found;
    const char* file;
  } cases[] = {
      {"Provider=SQLite;Data Source=/data/traffic.db;Mode=Share", true, "/data/traffic.db"},
      {"provider=sqlite;data source=/data/traffic.db", true, "/data/traffic.db"},
      {"Provider=SQLite;Data Source=relative.db", true, "relative.db"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\traffic.mdb", false, ""},
      {"Provider=SQLite", false, ""},
      {"Data Source=/data/traffic.db", false, ""},
  };
  for (const auto& c : cases) {
    std::string file;
    EXPECT_EQ(ExtractDbFileName(c.cs, file), c.found) << c.cs;
    // The output is checked only when a file was found; for the other cases its value is not
    // specified.
    if (c.found) {
      EXPECT_EQ(file, c.file);
    }
  }
}
