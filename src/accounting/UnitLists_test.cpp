// ConnectionList's index against the plain walk it replaces, and TrafficList's records
// by host, date and hour.
#include "accounting/UnitLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <random>

#include "accounting/TestFrames.h"

using testframes::Ip;
using testframes::V4;

using testframes::V6;

TEST(ConnectionKeyTest, HalvesAreAddressXorPort) {
  const TConnectionKey key = ConnectionKey(V4(10, 0, 0, 1), V4(192, 168, 5, 5), 1024, 80);
  EXPECT_EQ(key.Local, TIpAddress::FromV4(0x0A000401));
  EXPECT_EQ(key.Remote, TIpAddress::FromV4(0xC0A80555));
  EXPECT_EQ(key.Transport, kTransportTcp);
  // Coinciding keys: 10.0.0.1:1024 and 10.0.0.0:1025 both give 0x0A000401.
  EXPECT_EQ(ConnectionKey(V4(10, 0, 0, 1), V4(0, 0, 0, 1), 1024, 0),
            ConnectionKey(V4(10, 0, 0, 0), V4(0, 0, 0, 1), 1025, 0));
  // IPv6 follows the same rule in the address's last 16 bits.
  EXPECT_EQ(ConnectionKey(V6("2001:db8::1"), V6("2001:db8:1::5"), 1024, 80).Local, V6("2001:db8::401"));
}

TEST(ConnectionKeyTest, FamilyAndTransportKeepKeysApart) {
  // (key a, key b, equal)
  const std::vector<std::tuple<TConnectionKey, TConnectionKey, bool>> cases = {
      // An IPv4 host and the IPv6 host with the same low 32 bits.
      {ConnectionKey(V4(10, 0, 0, 1), V4(8, 8, 8, 8), 1024, 443),
       ConnectionKey(V6("::a00:1"), V6("::808:808"), 1024, 443), false},
      // The same four values over TCP and over another transport.
      {ConnectionKey(V4(10, 0, 0, 1), V4(8, 8, 8, 8), 1024, 443),
       ConnectionKey(V4(10, 0, 0, 1), V4(8, 8, 8, 8), 1024, 443, 17), false},
      // Addresses that differ only in their upper 64 bits.
      {ConnectionKey(V6("2001:db8:0:1::1"), V6("2001:db8:ffff::2"), 1024, 443),
       ConnectionKey(V6("2001:db8:0:2::1"), V6("2001:db8:ffff::2"), 1024, 443), false},
      {ConnectionKey(V6("2001:db8::1"), V6("2001:db8::2"), 1024, 443),
       ConnectionKey(V6("2001:db8::1"), V6("2001:db8::2"), 1024, 443), true},
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(a == b, equal) << AddressText(a.Local) << " " << AddressText(b.Local);
    if (equal) {
      EXPECT_EQ(ConnectionKeyHash(a), ConnectionKeyHash(b));
    }
  }
  platform::ManualClock clock;
  TConnectionList list;
  std::lock_guard lock(list.Lock());
  TConnectionRecord* tcp = list.NewConnection(V4(10, 0, 0, 1), V4(8, 8, 8, 8), 1024, 443, clock);
  TConnectionRecord* udp = list.NewConnection(V4(10, 0, 0, 1), V4(8, 8, 8, 8), 1024, 443, clock, 17);
  EXPECT_EQ(udp->Transport, 17);
  EXPECT_EQ(list.FindConnection(tcp->Key()), tcp);
  EXPECT_EQ(list.FindConnection(udp->Key()), udp);
  EXPECT_EQ(list.FindConnection(ConnectionKey(V6("::a00:1"), V6("::808:808"), 1024, 443)), nullptr);
}

TEST(ConnectionListTest, Ipv4LookupsFromTheirWordsAgreeWithTheFullKeys) {
  // The capture handler's IPv4 path works the hashes out from the 32-bit values; the
  // lists file records under the hashes of their full keys. (local, remote, ports)
  const std::vector<std::tuple<uint32_t, uint32_t, uint16_t, uint16_t>> cases = {
      {Ip(10, 0, 0, 1), Ip(192, 168, 5, 5), 1024, 80},
      {Ip(10, 0, 0, 0), Ip(192, 168, 5, 5), 1025, 80},  // the same key as the first
      {Ip(255, 255, 255, 255), Ip(0, 0, 0, 0), 65535, 0},
      {Ip(172, 16, 9, 200), Ip(8, 8, 4, 4), 0, 65535},
  };
  const TTrafficHour at{45000, 13};
  for (const auto& [l, r, lp, rp] : cases) {
    EXPECT_EQ(IndexHash4(l, r, lp, rp), IndexHash(ConnectionKey(TIpAddress::FromV4(l), TIpAddress::FromV4(r), lp, rp)));
    EXPECT_EQ(IndexHash4(l, r, lp, rp, kTransportUdp),
              IndexHash(ConnectionKey(TIpAddress::FromV4(l), TIpAddress::FromV4(r), lp, rp, kTransportUdp)));
    EXPECT_EQ(TTrafficList::KeyOf4(l, at), TTrafficList::KeyOf(TIpAddress::FromV4(l), at));
  }

  platform::ManualClock clock;
  TConnectionList list;
  TConnectionRecord* tcp = list.NewConnection(V4(10, 0, 0, 1), V4(192, 168, 5, 5), 1024, 80, clock);
  EXPECT_EQ(list.FindConnection4(IndexHash4(Ip(10, 0, 0, 1), Ip(192, 168, 5, 5), 1024, 80)), tcp);
  EXPECT_EQ(list.FindConnection4(IndexHash4(Ip(10, 0, 0, 0), Ip(192, 168, 5, 5), 1025, 80)), tcp);
  // A QUIC record whose hash equals a TCP key's (remote port differing by the two
  // transports' bits) is not that connection.
  const uint16_t quicPort = 443 ^ kTransportTcp ^ kTransportUdp;
  list.NewConnection(V4(10, 0, 0, 2), V4(192, 168, 5, 5), 1024, quicPort, clock, kTransportUdp);
  ASSERT_EQ(IndexHash4(Ip(10, 0, 0, 2), Ip(192, 168, 5, 5), 1024, quicPort, kTransportUdp),
            IndexHash4(Ip(10, 0, 0, 2), Ip(192, 168, 5, 5), 1024, 443));
  EXPECT_EQ(list.FindConnection4(IndexHash4(Ip(10, 0, 0, 2), Ip(192, 168, 5, 5), 1024, 443)), nullptr);
  // Nor is a closed one.
  tcp->State = csClosed;
  EXPECT_EQ(list.FindConnection4(IndexHash4(Ip(10, 0, 0, 1), Ip(192, 168, 5, 5), 1024, 80)), nullptr);
}

TEST(ConnectionListTest, NewRecordIsFilledAsAtCreation) {
  platform::ManualClock clock(777, 45000.25);
  TConnectionList list;
  std::lock_guard lock(list.Lock());
  TConnectionRecord* rec = list.NewConnection(V4(10, 0, 0, 7), V4(8, 8, 8, 8), 1025, 80, clock);
  EXPECT_EQ(rec->State, csNew);
  EXPECT_EQ(rec->Transport, kTransportTcp);
  EXPECT_EQ(rec->UserName, "10.0.0.7");
  EXPECT_EQ(rec->UserDomain, "DOMAIN");
  EXPECT_FALSE(rec->HostName);
  EXPECT_FALSE(rec->Resource);
  EXPECT_EQ(rec->StartTick, 777u);
  EXPECT_EQ(rec->LastTick, 777u);
  EXPECT_EQ(rec->AccessTime, 45000.25);
  EXPECT_EQ(rec->Key(), ConnectionKey(V4(10, 0, 0, 7), V4(8, 8, 8, 8), 1025, 80));
  // An IPv6 host's user name is its RFC 5952 text.
  EXPECT_EQ(list.NewConnection(V6("2001:DB8:0:0:0::7"), V4(8, 8, 8, 8), 1025, 80, clock)->UserName, "2001:db8::7");
}

TEST(ConnectionListTest, ClosedRecordIsSkippedAndSuccessorAppendedBehindIt) {
  platform::ManualClock clock;
  TConnectionList list;
  std::lock_guard lock(list.Lock());
  const TIpAddress a = V4(10, 0, 0, 1), b = V4(1, 2, 3, 4);
  TConnectionRecord* first = list.NewConnection(a, b, 1024, 80, clock);
  // A coinciding key is served by the record found first.
  EXPECT_EQ(list.FindConnection(ConnectionKey(V4(10, 0, 0, 0), b, 1025, 80)), first);
  first->State = csClosed;
  EXPECT_EQ(list.FindConnection(first->Key()), nullptr);
  TConnectionRecord* second = list.NewConnection(a, b, 1024, 80, clock);
  EXPECT_EQ(list.FindConnection(first->Key()), second);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(&list[0], first);
  EXPECT_EQ(&list[1], second);
}

// The index must give exactly what a walk from the front gives, through growth,
// removals in sweeps, closed records, many records per key, and IPv4 and IPv6 keys of
// two transports side by side.
TEST(ConnectionListTest, IndexAgreesWithLinearSearchUnderRandomOperations) {
  platform::ManualClock clock;
  TConnectionList list;
  std::vector<TConnectionRecord*> model;  // list order
  std::mt19937 rng(12345);
  std::lock_guard lock(list.Lock());

  auto linearFind = [&](const TConnectionKey& key) -> TConnectionRecord* {
    for (auto* r : model)
      if (r->Key() == key && r->State != csClosed) return r;
    return nullptr;
  };
  struct Flow {
    TIpAddress local, remote;
    uint16_t localPort, remotePort;
    uint8_t transport;
  };
  // Few distinct keys at first (long runs of one key), many later (growth, rehash).
  auto randomFlow = [&](int spread) {
    const auto host = static_cast<uint8_t>(rng() % spread);
    TIpAddress local = V4(10, 0, 0, host);
    if (rng() % 3 == 0) {
      local = V6("2001:db8::");
      local.Bytes[15] = host;
    }
    return Flow{local, V4(9, 9, 9, static_cast<uint8_t>(rng() % 3)),
                static_cast<uint16_t>(1024 + rng() % spread), 80,
                static_cast<uint8_t>(rng() % 5 == 0 ? 17 : kTransportTcp)};
  };

  for (int round = 0; round < 60; ++round) {
    const int spread = round < 20 ? 4 : 250;
    for (int op = 0; op < 300; ++op) {
      const Flow f = randomFlow(spread);
      const TConnectionKey key = ConnectionKey(f.local, f.remote, f.localPort, f.remotePort, f.transport);
      TConnectionRecord* found = list.FindConnection(key);
      ASSERT_EQ(found, linearFind(key));
      if (!found || rng() % 4 == 0) {
        if (found) found->State = csClosed;
        TConnectionRecord* rec = list.NewConnection(f.local, f.remote, f.localPort, f.remotePort, clock, f.transport);
        model.push_back(rec);
      } else if (rng() % 3 == 0) {
        found->State = static_cast<uint8_t>(rng() % 5);
      }
    }
    // Remove a random part, keeping the rest in order.
    std::vector<TConnectionRecord*> kept;
    size_t index = 0;
    list.Sweep([&](ConnectionPtr& rec) {
      ASSERT_EQ(rec.get(), model[index]);
      ++index;
      if (rng() % 3 == 0) {
        rec.reset();
      } else {
        kept.push_back(rec.get());
      }
    });
    model = kept;
    ASSERT_EQ(list.Count(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(&list[i], model[i]);
    for (auto* r : model) ASSERT_EQ(list.FindConnection(r->Key()), linearFind(r->Key()));
  }
}

TEST(ConnectionListTest, SweepInterruptedByAnErrorLeavesTheListWhole) {
  platform::ManualClock clock;
  TConnectionList list;
  std::lock_guard lock(list.Lock());
  std::vector<TConnectionRecord*> recs;
  for (uint16_t port = 1; port <= 6; ++port)
    recs.push_back(list.NewConnection(V4(10, 0, 0, 1), V4(8, 8, 8, 8), port, 80, clock));
  std::vector<ConnectionPtr> taken;
  int visited = 0;
  EXPECT_THROW(list.Sweep([&](ConnectionPtr& rec) {
                 if (++visited == 4) throw std::runtime_error("stop");
                 if (visited != 2) taken.push_back(std::move(rec));
               }),
               std::runtime_error);
  // Taken: 1 and 3; kept: 2, then 4 (where it stopped), 5, 6.
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(&list[0], recs[1]);
  EXPECT_EQ(&list[1], recs[3]);
  EXPECT_EQ(&list[3], recs[5]);
  EXPECT_EQ(list.FindConnection(recs[0]->Key()), nullptr);
  EXPECT_EQ(list.FindConnection(recs[4]->Key()), recs[4]);
}

TEST(TrafficListTest, CountsByProtocolAndDirectionIn64Bits) {
  platform::ManualClock clock(1000, 45000.5);
  TTrafficList list;
  const TIpAddress host = V4(192, 168, 1, 10);
  list.AddTraffic(host, 1, 10, 20, clock);
  list.AddTraffic(host, 6, 3'000'000'000ull, 0, clock);
  list.AddTraffic(host, 6, 3'000'000'000ull, 5, clock);
  list.AddTraffic(host, 17, 0, 100, clock);
  auto recs = list.TakeAll();
  ASSERT_EQ(recs.size(), 1u);
  const TTrafficRecord& r = *recs[0];
  EXPECT_EQ(r.IcmpRecv, 10u);
  EXPECT_EQ(r.IcmpSent, 20u);
  EXPECT_EQ(r.TcpRecv, 6'000'000'000ull);  // past 4 GiB without wrapping
  EXPECT_EQ(r.TcpSent, 5u);
  EXPECT_EQ(r.UdpSent, 100u);
  EXPECT_EQ(r.TrafficDate, 45000.0);
  EXPECT_EQ(r.TrafficHour, 12);
  EXPECT_EQ(r.UserName, "192.168.1.10");
  EXPECT_EQ(r.UserDomain, "DOMAIN");
  EXPECT_EQ(r.CreatedTick, 1000u);
}

TEST(TrafficListTest, OtherProtocolCreatesZeroRecordAndHourChangeStartsNewRecord) {
  platform::ManualClock clock(1000, 45000.0 + 13.5 / 24);  // 13:30
  TTrafficList list;
  const TIpAddress host = V4(192, 168, 1, 10);
  list.AddTraffic(host, 47, 100, 100, clock);
  EXPECT_EQ(list.Count(), 1u);
  clock.SetNow(45000.0 + 13.99 / 24);
  list.AddTraffic(host, 6, 1, 0, clock);
  EXPECT_EQ(list.Count(), 1u);
  clock.SetNow(45000.0 + 14.0 / 24);  // the full hour
  list.AddTraffic(host, 6, 2, 0, clock);
  clock.SetNow(45001.0);  // midnight
  list.AddTraffic(host, 6, 4, 0, clock);
  auto recs = list.TakeAll();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]->TrafficHour, 13);
  EXPECT_EQ(recs[0]->TcpRecv, 1u);
  EXPECT_EQ(recs[0]->IcmpRecv + recs[0]->UdpRecv + recs[0]->UdpSent + recs[0]->TcpSent, 0u);
  EXPECT_EQ(recs[1]->TrafficHour, 14);
  EXPECT_EQ(recs[1]->TcpRecv, 2u);
  EXPECT_EQ(recs[2]->TrafficDate, 45001.0);
  EXPECT_EQ(recs[2]->TrafficHour, 0);
}

TEST(TrafficListTest, HostsOfBothFamiliesKeepTheirOwnRecords) {
  platform::ManualClock clock(1000, 45000.5);
  TTrafficList list;
  // IPv4 10.0.0.1, the IPv6 host with the same last 32 bits, one differing only in its
  // upper half, and the first one again.
  const std::vector<TIpAddress> hosts = {V4(10, 0, 0, 1), V6("::a00:1"), V6("2001:db8::a00:1"),
                                         V6("2001:db9::a00:1"), V4(10, 0, 0, 1)};
  for (size_t i = 0; i < hosts.size(); ++i) list.AddTraffic(hosts[i], 6, i + 1, 0, clock);
  auto recs = list.TakeAll();
  ASSERT_EQ(recs.size(), 4u);
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"10.0.0.1", 1 + 5}, {"::a00:1", 2}, {"2001:db8::a00:1", 3}, {"2001:db9::a00:1", 4}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recs[i]->UserName, expected[i].first);
    EXPECT_EQ(recs[i]->TcpRecv, expected[i].second) << expected[i].first;
  }
}

// The cache must give exactly what the full computation gives, also around every hour's
// start (where rounding to whole milliseconds decides), at midnight and when the
// date-time goes back.
TEST(TrafficListTest, HourCacheAgreesWithTheFullComputation) {
  std::vector<double> times;
  for (int h = 0; h <= 24; ++h) {
    const double start = 45000.0 + h / 24.0;
    for (double ms : {-1.5, -1.0, -0.6, -0.5, -0.4, 0.0, 0.4, 0.5, 1.0, 600000.0}) times.push_back(start + ms / 86400000.0);
    times.push_back(std::nextafter(start, 0.0));
    times.push_back(std::nextafter(start, 1e9));
  }
  std::sort(times.begin(), times.end());
  std::vector<double> backwards(times.rbegin(), times.rend());
  TTrafficHourCache cache;
  for (const auto* walk : {&times, &backwards}) {
    for (double t : *walk) {
      const TTrafficHour expected = TrafficHourAt(t), got = cache.Of(t);
      ASSERT_EQ(got.Date, expected.Date) << t;
      ASSERT_EQ(got.Hour, expected.Hour) << t;
    }
  }
}

TEST(TrafficListTest, TakeOlderThanFollowsTickAgeAcrossTheWrap) {
  platform::ManualClock clock(0xFFFFF000u, 45000.5);
  TTrafficList list;
  list.AddTraffic(V4(192, 168, 1, 10), 6, 1, 0, clock);
  clock.Advance(10000);  // tick wrapped past zero
  list.AddTraffic(V4(192, 168, 1, 11), 6, 1, 0, clock);
  EXPECT_TRUE(list.TakeOlderThan(clock.TickCount(), 15000).empty());
  clock.Advance(5001);
  auto taken = list.TakeOlderThan(clock.TickCount(), 15000);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->HostAddr, V4(192, 168, 1, 10));
  // The next packet of the taken host and hour starts a fresh record.
  list.AddTraffic(V4(192, 168, 1, 10), 6, 7, 0, clock);
  auto rest = list.TakeAll();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1]->HostAddr, V4(192, 168, 1, 10));
  EXPECT_EQ(rest[1]->TcpRecv, 7u);
}
