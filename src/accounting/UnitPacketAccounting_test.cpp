// The capture handler driven with synthetic packets: boundary filtering, traffic per
// protocol and hour, the connection state machine, HTTP requests, and truncated or
// lying packets (each in an exactly sized buffer, so AddressSanitizer sees any read
// past the captured bytes).
#include "accounting/UnitPacketAccounting.h"

#include <gtest/gtest.h>

#include <future>
#include <tuple>

#include "accounting/TestFrames.h"

using namespace testframes;
using namespace std::string_literals;

namespace {

const uint32_t kHost = Ip(192, 168, 1, 10);
const uint32_t kServer = Ip(203, 0, 113, 5);

class PacketAccountingTest : public ::testing::Test {
 protected:
  PacketAccountingTest() : handler(connections, traffic, clock) {
    handler.SetLocalNet(Ip(192, 168, 1, 0), Ip(255, 255, 255, 0));
  }

  void Feed(const std::vector<uint8_t>& packet) { FeedCaptured(packet, packet.size()); }
  // Only the first `captured` bytes exist, in a buffer of exactly that size.
  void FeedCaptured(const std::vector<uint8_t>& packet, size_t captured) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[captured]);
    std::copy(packet.begin(), packet.begin() + static_cast<long>(captured), buf.get());
    handler.CaptureIP(buf.get(), static_cast<uint32_t>(captured));
  }
  std::vector<TrafficPtr> Traffic() { return traffic.TakeAll(); }
  TConnectionRecord& Conn(size_t i) { return connections[i]; }

  platform::ManualClock clock{5000, 45000.5};
  TConnectionList connections;
  TTrafficList traffic;
  TPacketAccounting handler;
};

TEST_F(PacketAccountingTest, OnlyTrafficAcrossTheBoundaryToRealHostsCounts) {
  const struct {
    uint32_t src, dst;
  } ignored[] = {
      {kHost, Ip(192, 168, 1, 255)},  // broadcast
      {kHost, Ip(10, 0, 0, 0)},       // last octet 0, though outside
      {kHost, Ip(192, 168, 1, 20)},   // both local
      {Ip(8, 8, 8, 8), Ip(1, 1, 1, 1)},  // neither local
  };
  for (const auto& c : ignored) {
    Feed(TcpPacket(c.src, 1025, c.dst, 80, kSyn));
    Feed(IpPacket(c.src, c.dst, 17, std::vector<uint8_t>(80)));
  }
  EXPECT_EQ(traffic.Count(), 0u);
  EXPECT_EQ(connections.Count(), 0u);
}

TEST_F(PacketAccountingTest, NonTcpCountsPerProtocolWithoutConnection) {
  Feed(IpPacket(kHost, Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));  // total 100
  Feed(IpPacket(Ip(8, 8, 8, 8), kHost, 17, std::vector<uint8_t>(30)));
  Feed(IpPacket(Ip(8, 8, 8, 8), kHost, 1, std::vector<uint8_t>(64)));
  Feed(IpPacket(kHost, Ip(8, 8, 8, 8), 47, std::vector<uint8_t>(64)));
  auto t = Traffic();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->HostAddr, TIpAddress::FromV4(kHost));
  EXPECT_EQ(t[0]->UdpSent, 100u);
  EXPECT_EQ(t[0]->UdpRecv, 50u);
  EXPECT_EQ(t[0]->IcmpRecv, 84u);
  EXPECT_EQ(t[0]->TcpRecv + t[0]->TcpSent + t[0]->IcmpSent, 0u);
  EXPECT_EQ(connections.Count(), 0u);
}

TEST_F(PacketAccountingTest, TrafficStartsNewRecordAfterTheFullHour) {
  clock.SetNow(45000.0 + 9.999 / 24);
  Feed(IpPacket(kHost, Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));
  clock.SetNow(45000.0 + 10.0 / 24);
  Feed(IpPacket(kHost, Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));
  auto t = Traffic();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]->TrafficHour, 9);
  EXPECT_EQ(t[1]->TrafficHour, 10);
}

// Held across packets, the list locks keep other threads out until ReleaseLists; the
// records come out as with a lock per packet.
TEST_F(PacketAccountingTest, HeldListsWaitForReleaseAndCountTheSame) {
  auto otherThreadGets = [](std::recursive_mutex& m) {
    return std::async(std::launch::async, [&m] {
      const bool got = m.try_lock();
      if (got) m.unlock();
      return got;
    }).get();
  };
  handler.SetHoldLists(true);
  Feed(TcpPacket(kHost, 1025, kServer, 80, kSyn));
  Feed(IpPacket(kHost, kServer, 17, std::vector<uint8_t>(80)));
  EXPECT_FALSE(otherThreadGets(connections.Lock()));
  EXPECT_FALSE(otherThreadGets(traffic.Lock()));
  handler.ReleaseLists();
  EXPECT_TRUE(otherThreadGets(connections.Lock()));
  EXPECT_TRUE(otherThreadGets(traffic.Lock()));
  handler.ReleaseLists();  // holding nothing: no effect
  ASSERT_EQ(connections.Count(), 1u);
  EXPECT_EQ(Conn(0).BytesSent, 40u);
  auto t = Traffic();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->TcpSent, 40u);
  EXPECT_EQ(t[0]->UdpSent, 100u);
}

TEST_F(PacketAccountingTest, OutgoingConnectionLifecycle) {
  auto syn = TcpPacket(kHost, 1025, kServer, 443, kSyn);
  Feed(syn);
  ASSERT_EQ(connections.Count(), 1u);
  TConnectionRecord& rec = Conn(0);
  EXPECT_EQ(rec.Outbound, 1);
  EXPECT_EQ(rec.State, csOneWay);
  EXPECT_EQ(rec.BytesSent, syn.size());
  EXPECT_EQ(rec.LocalPort, 1025);
  EXPECT_EQ(rec.RemotePort, 443);

  clock.Advance(30);
  Feed(TcpPacket(kServer, 443, kHost, 1025, kSyn | kAck));
  EXPECT_EQ(rec.State, csEstablished);
  EXPECT_EQ(rec.BytesRecv, 40u);
  EXPECT_EQ(rec.LastTick, 5030u);
  // A packet to port 443 is counted, never parsed.
  Feed(TcpPacket(kHost, 1025, kServer, 443, kAck | kPsh, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(rec.Resource);
  Feed(TcpPacket(kServer, 443, kHost, 1025, kFin | kAck));
  EXPECT_EQ(rec.State, csClosing);
  Feed(TcpPacket(kHost, 1025, kServer, 443, kFin | kAck));
  EXPECT_EQ(rec.State, csClosed);
  // A later packet of the same four values starts a new record behind the closed one.
  Feed(TcpPacket(kHost, 1025, kServer, 443, kSyn));
  ASSERT_EQ(connections.Count(), 2u);
  EXPECT_EQ(Conn(1).State, csOneWay);
  auto t = Traffic();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->TcpSent, rec.BytesSent + Conn(1).BytesSent);
  EXPECT_EQ(t[0]->TcpRecv, rec.BytesRecv);
}

TEST_F(PacketAccountingTest, TheLastAcksOfASimultaneousCloseOpenNoConnection) {
  Feed(TcpPacket(kHost, 1025, kServer, 80, kSyn));
  Feed(TcpPacket(kServer, 80, kHost, 1025, kSyn | kAck));
  // Both FINs cross, then each side acknowledges the other's: two ACKs after the close,
  // one each way, which would look like an established connection of their own.
  Feed(TcpPacket(kHost, 1025, kServer, 80, kFin | kAck));
  Feed(TcpPacket(kServer, 80, kHost, 1025, kFin | kAck));
  ASSERT_EQ(Conn(0).State, csClosed);
  Feed(TcpPacket(kHost, 1025, kServer, 80, kAck));
  Feed(TcpPacket(kServer, 80, kHost, 1025, kAck));
  EXPECT_EQ(connections.Count(), 1u);
  auto t = Traffic();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->TcpSent, 3 * 40u);  // still counted as traffic
  // A SYN on the same four values is a new connection.
  Feed(TcpPacket(kHost, 1025, kServer, 80, kSyn));
  ASSERT_EQ(connections.Count(), 2u);
  EXPECT_EQ(Conn(1).State, csOneWay);
}

TEST_F(PacketAccountingTest, ServerConnectionFromOutsideAndBareReset) {
  Feed(TcpPacket(kServer, 40000, kHost, 22, kSyn));
  EXPECT_EQ(Conn(0).Outbound, 0);
  EXPECT_EQ(Conn(0).State, csOneWay);
  EXPECT_EQ(Conn(0).LocalPort, 22);
  Feed(TcpPacket(kHost, 22, kServer, 40000, kSyn | kAck));
  EXPECT_EQ(Conn(0).State, csEstablished);

  // A bare RST first: neither SYN nor ACK, and FIN/RST before establishment does nothing.
  Feed(TcpPacket(kServer, 40001, kHost, 22, kRst));
  EXPECT_EQ(Conn(1).State, csNew);
  // Packets in the first direction only never establish.
  Feed(TcpPacket(kServer, 40001, kHost, 22, kAck));
  Feed(TcpPacket(kServer, 40001, kHost, 22, kAck));
  EXPECT_EQ(Conn(1).State, csOneWay);
}

TEST_F(PacketAccountingTest, HttpRequestsTakeHostAndPath) {
  Feed(TcpPacket(kHost, 1025, kServer, 80, kSyn));
  Feed(TcpPacket(kServer, 80, kHost, 1025, kSyn | kAck));
  auto get1 = TcpPacket(kHost, 1025, kServer, 80, kAck | kPsh,
                        "GET /index.html HTTP/1.1\r\nHost: server1\r\n\r\n");
  Feed(get1);
  TConnectionRecord& first = Conn(0);
  EXPECT_EQ(first.HostName, "server1");
  EXPECT_EQ(first.Resource, "/index.html");
  EXPECT_EQ(first.Protocol, 80);
  // The answer comes in; the next request on the kept-alive connection splits it.
  Feed(TcpPacket(kServer, 80, kHost, 1025, kAck, std::string(500, 'x')));
  auto get2 = TcpPacket(kHost, 1025, kServer, 80, kAck | kPsh,
                        "GET /second HTTP/1.1\r\nHost: server1\r\n\r\n");
  Feed(get2);
  ASSERT_EQ(connections.Count(), 2u);
  EXPECT_EQ(first.State, csClosed);
  EXPECT_EQ(first.BytesSent, 40 + get1.size());
  EXPECT_EQ(first.BytesRecv, 40 + 540u);
  TConnectionRecord& second = Conn(1);
  EXPECT_EQ(second.State, csEstablished);
  EXPECT_EQ(second.Outbound, 1);
  EXPECT_EQ(second.Resource, "/second");
  EXPECT_EQ(second.BytesSent, get2.size());
  EXPECT_EQ(second.BytesRecv, 0u);

  // Through a proxy on 8080, with the absolute target; a zero byte ends the text.
  Feed(TcpPacket(kHost, 1026, kServer, 8080, kAck | kPsh,
                 "GET http://server1/a?b=1 HTTP/1.0\r\nHost: server1\r\n\r\n\0Host: bad\r\n"s));
  EXPECT_EQ(Conn(2).Resource, "/a?b=1");
  EXPECT_EQ(Conn(2).HostName, "server1");
  // Requests are read only from the local side.
  Feed(TcpPacket(kServer, 80, kHost, 1027, kAck | kPsh, "GET /in HTTP/1.1\r\nHost: in\r\n\r\n"));
  EXPECT_FALSE(Conn(3).Resource);
}

TEST_F(PacketAccountingTest, NonFirstFragmentCountsBytesButTouchesNoConnection) {
  auto frag = TcpPacket(kHost, 1025, kServer, 80, kSyn, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  Put16(frag, 6, 0x0010);  // fragment offset 16 (x 8 bytes): no TCP header inside
  Feed(frag);
  EXPECT_EQ(connections.Count(), 0u);
  auto t = Traffic();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->TcpSent, frag.size());
  // The first fragment (offset 0, more fragments) does carry the header.
  auto first = TcpPacket(kHost, 1025, kServer, 80, kSyn);
  Put16(first, 6, 0x2000);
  Feed(first);
  EXPECT_EQ(connections.Count(), 1u);
}

// Packets whose headers claim more than was captured or than they hold.
TEST_F(PacketAccountingTest, TruncatedAndLyingPacketsAreCountedAsFarAsTheyCanBe) {
  const std::string request = "GET /p HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    size_t captured;
    uint64_t countedBytes;  // traffic bytes expected (0: packet ignored)
    bool connection;
    std::optional<std::string> resource;
    uint32_t wire = TPacketAccounting::kWireUnknown;  // the frame's length on the wire, less the link header
  };
  auto base = [&] { return TcpPacket(kHost, 1025, kServer, 80, kAck, request); };
  const size_t full = base().size();
  std::vector<Case> cases;
  cases.push_back({"complete", base(), full, full, true, "/p"});
  cases.push_back({"snapped inside the payload", base(), 50, full, true, std::nullopt});
  {
    auto p = base();
    Put16(p, 2, 4000);  // total length far beyond the capture
    cases.push_back({"total length beyond capture", p, p.size(), 4000, true, "/p"});
    // A frame from the wire counts no more than it brought, whatever its header claims.
    cases.push_back({"total length beyond the frame", p, p.size(), p.size(), true, "/p", static_cast<uint32_t>(p.size())});
    cases.push_back({"total length beyond a snapped frame", p, 50, 1000, true, std::nullopt, 1000});
  }
  cases.push_back({"snapped frame counts in full", base(), 50, full, true, std::nullopt, static_cast<uint32_t>(full)});
  {
    auto p = base();
    Put16(p, 2, 30);  // link padding behind the packet: the frame is longer than the total length
    cases.push_back({"frame longer than the total length", p, p.size(), 30, false, std::nullopt, 1500});
  }
  {
    auto p = base();
    Put16(p, 2, 30);  // total length inside the TCP header: the rest is padding
    cases.push_back({"total length inside TCP header", p, p.size(), 30, false, std::nullopt});
  }
  cases.push_back({"only the IPv4 header", base(), 20, full, false, std::nullopt});
  cases.push_back({"ports and flags only", base(), 34, full, true, std::nullopt});
  cases.push_back({"below the IPv4 header", base(), 19, 0, false, std::nullopt});
  {
    auto p = base();
    p[0] = 0x43;  // header length 3 words
    cases.push_back({"header length below 5", p, p.size(), full, false, std::nullopt});
  }
  {
    auto p = base();
    p[0] = 0x4F;  // 60-byte header: the ports would lie past the packet's end
    cases.push_back({"header length 15", p, p.size(), full, false, std::nullopt});
  }
  {
    auto p = base();
    p[32] = 0xF0;  // data offset 60 bytes, past the end
    cases.push_back({"data offset beyond the packet", p, p.size(), full, true, std::nullopt});
  }
  {
    auto p = base();
    p[32] = 0x20;  // data offset 2 words
    cases.push_back({"data offset below 5", p, p.size(), full, true, std::nullopt});
  }
  {
    auto p = base();
    p[32] = 0xF0;
    Put16(p, 2, 4000);
    cases.push_back({"data offset and total length lie", p, p.size(), 4000, true, std::nullopt});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TConnectionList conns;
    TTrafficList traf;
    TPacketAccounting h(conns, traf, clock);
    h.SetLocalNet(Ip(192, 168, 1, 0), Ip(255, 255, 255, 0));
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.captured]);
    std::copy(c.packet.begin(), c.packet.begin() + static_cast<long>(c.captured), buf.get());
    // The look-ahead hint reads the same frame first and must stay inside it too.
    h.Prefetch(buf.get(), static_cast<uint32_t>(c.captured));
    h.CaptureIP(buf.get(), static_cast<uint32_t>(c.captured), c.wire);
    auto t = traf.TakeAll();
    EXPECT_EQ(t.empty() ? 0 : t[0]->TcpSent, c.countedBytes);
    ASSERT_EQ(conns.Count(), c.connection ? 1u : 0u);
    if (c.connection) {
      EXPECT_EQ(conns[0].BytesSent, c.countedBytes);
      EXPECT_EQ(conns[0].Resource, c.resource);
    }
  }
}

TEST_F(PacketAccountingTest, LookAheadHintsChangeNoResult) {
  // A connection closed and reopened on the same ports (the closed record is skipped,
  // a new one appended), HTTP on a second connection, and traffic of other hours: fed
  // once plainly and once the way the capture loop does, each packet hinted a few
  // frames before it is handled.
  std::vector<std::vector<uint8_t>> packets;
  for (int round = 0; round < 2; ++round) {
    packets.push_back(TcpPacket(kHost, 1025, kServer, 443, kSyn));
    packets.push_back(TcpPacket(kServer, 443, kHost, 1025, kSyn | kAck));
    packets.push_back(TcpPacket(kHost, 1025, kServer, 443, kAck | kFin, std::string(100, 'u')));
    packets.push_back(TcpPacket(kServer, 443, kHost, 1025, kAck | kFin));
  }
  packets.push_back(TcpPacket(kHost, 1030, kServer, 80, kAck, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
  packets.push_back(IpPacket(kHost, Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));
  struct Run {
    std::vector<TConnectionRecord> connections;
    std::vector<TTrafficRecord> traffic;
  };
  auto run = [&](bool lookAhead) {
    platform::ManualClock c{5000, 45000.5};
    TConnectionList conns;
    TTrafficList traf;
    TPacketAccounting h(conns, traf, c);
    h.SetLocalNet(Ip(192, 168, 1, 0), Ip(255, 255, 255, 0));
    h.SetHintsFrom(0);
    const size_t ahead = TPacketAccounting::kLookAheadFrames;
    for (size_t i = 0; i < packets.size(); ++i) {
      if (lookAhead) {
        for (size_t j = i == 0 ? 0 : i + ahead; j <= i + ahead && j < packets.size(); ++j) {
          h.Prefetch(packets[j].data(), static_cast<uint32_t>(packets[j].size()));
        }
      }
      h.CaptureIP(packets[i].data(), static_cast<uint32_t>(packets[i].size()));
      c.Advance(1000000);  // a new hour every few packets
    }
    Run r;
    for (size_t i = 0; i < conns.Count(); ++i) r.connections.push_back(conns[i]);
    for (auto& t : traf.TakeAll()) r.traffic.push_back(*t);
    return r;
  };
  const Run plain = run(false);
  const Run hinted = run(true);
  ASSERT_EQ(plain.connections.size(), 3u);
  ASSERT_EQ(hinted.connections.size(), plain.connections.size());
  for (size_t i = 0; i < plain.connections.size(); ++i) {
    const TConnectionRecord& a = plain.connections[i];
    const TConnectionRecord& b = hinted.connections[i];
    EXPECT_EQ(std::tie(a.LocalAddr, a.RemoteAddr, a.LocalPort, a.RemotePort, a.State, a.BytesSent, a.BytesRecv, a.LastTick, a.Resource, a.HostName),
              std::tie(b.LocalAddr, b.RemoteAddr, b.LocalPort, b.RemotePort, b.State, b.BytesSent, b.BytesRecv, b.LastTick, b.Resource, b.HostName))
        << "connection " << i;
  }
  ASSERT_EQ(hinted.traffic.size(), plain.traffic.size());
  for (size_t i = 0; i < plain.traffic.size(); ++i) {
    const TTrafficRecord& a = plain.traffic[i];
    const TTrafficRecord& b = hinted.traffic[i];
    EXPECT_EQ(std::tie(a.HostAddr, a.TrafficHour, a.TcpSent, a.TcpRecv, a.UdpSent),
              std::tie(b.HostAddr, b.TrafficHour, b.TcpSent, b.TcpRecv, b.UdpSent))
        << "traffic " << i;
  }
}

TEST_F(PacketAccountingTest, ConnectionBytesPassFourGibibytes) {
  Feed(TcpPacket(kHost, 1025, kServer, 443, kSyn));
  Conn(0).BytesRecv = 0xFFFFFF00u;
  Feed(TcpPacket(kServer, 443, kHost, 1025, kAck, std::string(1000, 'd')));
  EXPECT_EQ(Conn(0).BytesRecv, 0xFFFFFF00ull + 1040);
}

}  // namespace
