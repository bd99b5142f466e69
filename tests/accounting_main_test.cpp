// The main and capture modules end to end: frames from the stand-in packet library go
// through the capture component, the handler, the processing cycle, the resolver and
// the writer into a real database; interface selection with its fatal texts; reload.
#include "accounting/UnitMain.h"

#include <gtest/gtest.h>

#include <set>


#include "accounting/TestFrames.h"
#include "accounting/TestLogger.h"
#include "platform/NetInterfaces.h"
#include "platform/Offloads.h"
#include "platform/Registry.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/DbAccess.h"
#include "support/Eventually.h"
#include "support/FakePacketControl.h"
#include "support/TempDatabase.h"

using namespace testframes;

namespace {

const uint32_t kHost = Ip(192, 168, 1, 10);
const uint32_t kWeb = Ip(203, 0, 113, 5);
const uint32_t kOther = Ip(203, 0, 113, 7);

using trawltest::Eventually;

// An Ethernet frame around an IPv4 packet.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& ip) {
  std::vector<uint8_t> f(14 + ip.size());
  f[12] = 0x08;
  std::copy(ip.begin(), ip.end(), f.begin() + 14);
  return f;
}

class NamedLookup : public THostNameLookup {
 public:
  std::string ResolveHostName(const std::string& dotted) override {
    return dotted == "203.0.113.7" ? "other.example" : dotted;
  }
};

struct MainFixture : ::testing::Test {
  MainFixture() {
    fake = &UseFakePacketLibrary("full");
    fake->SetAdapterNames(std::string("veth0\0eth0\0ETH1-usb", 19));
    fake->AddKnownAdapter("eth0");
    settings = std::make_unique<TTrawlSettings>(registry, interfaces, db.Dir() + "/");
    settings->SetDatabase(db.ConnectionString());
    settings->SetNetInterface("eth0");
  }
  TDbResultSet Query(const std::string& sql) { return TDbConnection(db.ConnectionString()).Query(sql); }
  size_t LineIndex(const std::string& text) {
    auto lines = logger.Lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(text, 0) == 0) return i;
    return SIZE_MAX;
  }

  FakePacket* fake = nullptr;
  trawltest::TempDatabase db;
  platform::MemoryRegistry registry;
  platform::FixedInterfaceSource interfaces{
      {platform::InterfaceInfo{2, false, "eth0", "Ethernet", "192.168.1.5", "255.255.255.0", "192.168.1.1", {}}}};
  std::unique_ptr<TTrawlSettings> settings;
  TestLogger logger;
  platform::ManualClock clock{100000, 45000.0 + 10.5 / 24};
  NamedLookup lookup;

  // A main module the test drives itself: no timer, no writer thread, the fixed lookup.
  TMainOptions DrivenOptions() {
    TMainOptions options;
    options.StartTimer = false;
    options.StartWriterThread = false;
    options.Lookup = &lookup;
    return options;
  }
};

TEST_F(MainFixture, CleanStopStoresEverythingMeasured) {
  TMainOptions options = DrivenOptions();
  TmodMain main(*settings, logger, clock, interfaces, options);

  const std::string get = "GET /index.html HTTP/1.1\r\nHost: server1\r\n\r\n";
  const std::vector<std::vector<uint8_t>> packets = {
      TcpPacket(kHost, 1025, kWeb, 80, kSyn),
      TcpPacket(kWeb, 80, kHost, 1025, kSyn | kAck),
      TcpPacket(kHost, 1025, kWeb, 80, kAck | kPsh, get),
      TcpPacket(kWeb, 80, kHost, 1025, kAck | kPsh, std::string(900, 'r')),
      TcpPacket(kHost, 2000, kOther, 443, kSyn),
      TcpPacket(kOther, 443, kHost, 2000, kSyn | kAck),
      IpPacket(kHost, Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)),
      TcpPacket(kHost, 3000, kOther, 443, kSyn),  // never answered
  };
  CaptureBuffer buffer;
  for (const auto& p : packets) buffer.Add(Frame(p));
  fake->Queue(buffer.Bytes());
  // The last frame makes the third connection record: all frames have been handled.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(main.ConnectionList().Lock());
    return main.ConnectionList().Count() == 3;
  }));
  // Both connections are open and far from any idle limit: only a clean stop hands
  // them on.
  main.tmrProcessTimer();
  EXPECT_EQ(main.ResolveQueue().Count(), 0u);

  main.Shutdown();
  main.Shutdown();  // a second stop changes nothing
  EXPECT_FALSE(main.SnifferModule().SnoopIp.Active());

  auto rows = Query(
      "SELECT h.Host_Name, c.Resource, c.Protocol, c.Port, c.Bytes_Recv, c.Bytes_Sent "
      "FROM Connections c JOIN Hosts h ON h.Host_ID = c.Host_ID ORDER BY c.rowid").Rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<std::string>(rows[0][0]), "server1");
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "/index.html");
  EXPECT_EQ(std::get<int64_t>(rows[0][2]), 80);
  EXPECT_EQ(std::get<int64_t>(rows[0][3]), 80);
  EXPECT_EQ(std::get<int64_t>(rows[0][4]), static_cast<int64_t>(packets[1].size() + packets[3].size()));
  EXPECT_EQ(std::get<int64_t>(rows[0][5]), static_cast<int64_t>(packets[0].size() + packets[2].size()));
  EXPECT_EQ(std::get<std::string>(rows[1][0]), "other.example");
  EXPECT_EQ(std::get<int64_t>(rows[1][3]), 443);

  auto traffic = Query("SELECT Traffic_Hour, TCP_Recv, TCP_Sent, UDP_Sent FROM Traffic").Rows;
  ASSERT_EQ(traffic.size(), 1u);
  int64_t recv = 0, sent = 0;
  for (const auto& p : packets) {
    if (p[9] != 6) continue;
    (p[12] == 192 ? sent : recv) += static_cast<int64_t>(p.size());
  }
  EXPECT_EQ(std::get<int64_t>(traffic[0][0]), 10);
  EXPECT_EQ(std::get<int64_t>(traffic[0][1]), recv);
  EXPECT_EQ(std::get<int64_t>(traffic[0][2]), sent);
  EXPECT_EQ(std::get<int64_t>(traffic[0][3]), 100);
}

TEST_F(MainFixture, TimerRetiresClosedConnectionsAndReloadRestartsCapture) {
  TMainOptions options;
  options.StartWriterThread = false;
  options.Lookup = &lookup;
  TmodMain main(*settings, logger, clock, interfaces, options);
  CaptureBuffer buffer;
  buffer.Add(Frame(TcpPacket(kHost, 1025, kOther, 443, kSyn)))
      .Add(Frame(TcpPacket(kOther, 443, kHost, 1025, kSyn | kAck)))
      .Add(Frame(TcpPacket(kOther, 443, kHost, 1025, kFin | kAck)))
      .Add(Frame(TcpPacket(kHost, 1025, kOther, 443, kFin | kAck)));
  fake->Queue(buffer.Bytes());
  // The 500 ms timer and the resolver's polling carry it to StoreQueue, named.
  ASSERT_TRUE(Eventually([&] { return main.StoreQueue().Count() == 1; }));
  auto stored = main.StoreQueue().TakeAll();
  EXPECT_EQ(stored[0]->HostName, "other.example");
  EXPECT_EQ(stored[0]->State, csClosed);

  const size_t before = logger.Lines().size();
  EXPECT_TRUE(main.NameSources().DnsAnswerNames);
  EXPECT_TRUE(main.SnifferModule().Accounting().Ipv6Accounting());
  settings->DnsAnswerNames = 0;
  settings->Ipv6Accounting = 0;
  settings->Save();  // OnChange: the main module's Reload
  EXPECT_FALSE(main.SnifferModule().Accounting().Ipv6Accounting());
  EXPECT_FALSE(main.NameSources().DnsAnswerNames);  // the name switches follow the settings
  EXPECT_TRUE(main.NameSources().TlsHostNames);
  auto lines = logger.Lines();
  ASSERT_GT(lines.size(), before);
  EXPECT_EQ(lines[before], "Reloading configuration...");
  const size_t db = LineIndex("Database = ");
  size_t nif = SIZE_MAX;
  for (size_t i = before; i < lines.size(); ++i)
    if (lines[i] == "Network Interface = eth0") nif = i;
  ASSERT_NE(nif, SIZE_MAX);
  EXPECT_LT(db, nif);
  EXPECT_EQ(lines[nif + 1], "Interface IP Address = 192.168.1.5");
  EXPECT_EQ(lines[nif + 2], "Interface IP Subnet = 255.255.255.0");
  EXPECT_TRUE(main.SnifferModule().SnoopIp.Active());
  main.Shutdown();
}

TEST_F(MainFixture, InterfaceSelectionAndItsFatalTexts) {
  TConnectionList connections;
  TTrafficList traffic;
  auto sniffer = [&](bool start) {
    return std::make_unique<TmodSniffer>(*settings, connections, traffic, logger, clock, interfaces, start);
  };

  auto s = sniffer(false);
  int index = -1;
  // An exact name wins over an earlier name that contains it; otherwise the first name
  // that contains it, without regard to case.
  EXPECT_TRUE(s->GetPcapAdapterIndex("eth0", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(s->GetPcapAdapterIndex("Eth1", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(s->GetPcapAdapterIndex("wlan0", index));
  EXPECT_FALSE(s->GetAdaptersAddress("ETH0"));  // interface names are exact
  EXPECT_TRUE(s->GetAdaptersAddress("eth0"));
  EXPECT_EQ(s->LocalNet(), Ip(192, 168, 1, 0));
  EXPECT_EQ(s->LocalMask(), Ip(255, 255, 255, 0));
  EXPECT_TRUE(s->Accounting().LocalPrefixes6().empty());
  // The interface's IPv6 prefixes become the local ones and get a line of their own.
  auto withV6 = interfaces.Interfaces();
  withV6[0].Ipv6Prefixes = {"2001:db8:1::/64", "fd00:1::/64", "not a prefix"};
  interfaces.Set(withV6);
  EXPECT_TRUE(s->GetAdaptersAddress("eth0"));
  EXPECT_EQ(logger.Lines().back(), "Interface IPv6 Prefixes = 2001:db8:1::/64, fd00:1::/64");
  EXPECT_EQ(s->Accounting().LocalPrefixes6(),
            (std::vector<TIpv6Prefix>{*ParsePrefixText("2001:db8:1::/64"), *ParsePrefixText("fd00:1::/64")}));
  s.reset();

  const struct {
    std::string netInterface;
    std::string names;
    std::string fatal;
  } cases[] = {
      {"eth0", std::string(), "Sniffer.AdapterNames() failed. Check that libpcap is properly installed."},
      {"eth9", std::string("eth0", 4), "Sniffer.GetAdaptersAddress() failed for interface eth9"},
      {"eth0", std::string("wlan0", 5),
       "Sniffer.GetPcapAdapterIndex() failed. Make sure you have selected a valid network interface to monitor."},
  };
  for (const auto& c : cases) {
    fake->SetAdapterNames(c.names);
    settings->SetNetInterface(c.netInterface);
    EXPECT_THROW(sniffer(true), FatalLogged) << c.fatal;
    ASSERT_FALSE(logger.Fatal.empty());
    EXPECT_EQ(logger.Fatal.back(), c.fatal);
  }
}

}  // namespace

namespace {

// The offloads of "eth0" as a driver keeps them: rx-lro cannot be switched off.
class FakeOffloads : public platform::OffloadControl {
 public:
  std::set<std::string> on = {"rx-gro", "rx-lro", "tx-tcp-segmentation"};
  int sets = 0;
  std::vector<std::string> MergingOffloadsOn(const std::string& name) override {
    EXPECT_EQ(name, "eth0");
    return {on.begin(), on.end()};
  }
  void SetOffloads(const std::string&, const std::vector<std::string>& names, bool switchOn) override {
    ++sets;
    for (const auto& n : names) {
      if (switchOn) on.insert(n);
      else if (n != "rx-lro") on.erase(n);
    }
  }
  unsigned InterfaceMtu(const std::string&) override { return 1500; }
};

size_t CountLines(TestLogger& logger, const std::string& text) {
  size_t n = 0;
  for (const auto& l : logger.Lines()) n += l == text ? 1 : 0;
  return n;
}

}  // namespace

TEST_F(MainFixture, OffloadsAreOffWhileCapturingAndRestoredAtReloadAndStop) {
  FakeOffloads offloads;
  TMainOptions options = DrivenOptions();
  options.Offloads = &offloads;
  TmodMain main(*settings, logger, clock, interfaces, options);
  const std::set<std::string> stuck = {"rx-lro"};
  EXPECT_EQ(offloads.on, stuck);
  EXPECT_EQ(CountLines(logger, "Offloads switched off on eth0 while capturing: rx-gro, tx-tcp-segmentation"), 1u);
  EXPECT_EQ(CountLines(logger, "Offloads that stay on at eth0: rx-lro"), 1u);

  main.Reload();  // restores, then switches off again for the new capture
  EXPECT_EQ(CountLines(logger, "Offloads restored on eth0: rx-gro, tx-tcp-segmentation"), 1u);
  EXPECT_EQ(CountLines(logger, "Offloads switched off on eth0 while capturing: rx-gro, tx-tcp-segmentation"), 2u);
  EXPECT_EQ(offloads.on, stuck);

  // rx-lro stayed on: a packet it merged counts as the segments on the wire, with one
  // warning: 3,000 bytes of payload in three segments of at most 1,460 with 40 bytes
  // of headers each.
  CaptureBuffer buffer;
  buffer.Add(Frame(TcpPacket(kHost, 1025, kWeb, 443, kAck, std::string(3000, 'x'))))
      .Add(Frame(TcpPacket(kHost, 1025, kWeb, 443, kAck, std::string(3000, 'y'))));
  fake->Queue(buffer.Bytes());
  ASSERT_TRUE(Eventually([&] { return main.SnifferModule().Accounting().MergedPackets() == 2; }));
  main.Shutdown();
  EXPECT_EQ(CountLines(logger, "Offloads restored on eth0: rx-gro, tx-tcp-segmentation"), 2u);
  EXPECT_EQ(offloads.on, (std::set<std::string>{"rx-gro", "rx-lro", "tx-tcp-segmentation"}));
  auto traffic = Query("SELECT TCP_Sent FROM Traffic").Rows;
  ASSERT_EQ(traffic.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(traffic[0][0]), 2 * (3000 + 3 * 40));
  size_t warnings = 0;
  for (const auto& l : logger.Lines()) warnings += l.rfind("Warning: the capture receives packets merged", 0) == 0;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(MainFixture, OffloadsKeptBySettingAreLeftAlone) {
  FakeOffloads offloads;
  settings->CaptureOffloadsOff = false;
  TMainOptions options = DrivenOptions();
  options.Offloads = &offloads;
  TmodMain main(*settings, logger, clock, interfaces, options);
  main.Shutdown();
  EXPECT_EQ(offloads.sets, 0);
  EXPECT_EQ(offloads.on.size(), 3u);
}

