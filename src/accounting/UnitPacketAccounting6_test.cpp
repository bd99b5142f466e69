// The capture handler's IPv6 side, driven with synthetic frames: a table of packets
// (extension-header chains, fragments, ICMPv6, addresses that never count, cut and
// lying headers, each in an exactly sized buffer so AddressSanitizer sees any read
// past the captured bytes), connections and HTTP over IPv6, and the Ethernet-address
// mapping that keeps a dual-stack PC one workstation.
#include <gtest/gtest.h>

#include <memory>

#include "accounting/TestFrames.h"
#include "accounting/UnitPacketAccounting.h"

using namespace testframes;

namespace {

using TMac = std::array<uint8_t, 6>;
// Distinct locally administered Ethernet addresses stand for separate hosts. The frames are built
// so that a host's address is the source when it sends and the destination when it receives, and
// the router's address fills the other side.
const TMac kMacA = {0x02, 0, 0, 0, 0, 0x0A};
const TMac kMacB = {0x02, 0, 0, 0, 0, 0x0B};
const TMac kMacC = {0x02, 0, 0, 0, 0, 0x0C};
const TMac kRouter = {0x02, 0, 0, 0, 0, 0x01};

// Addresses under the fixture's prefixes: kPc and kPrivacy lie in 2001:db8:1::/48, kUla in
// fd00:1::/64. kServer lies outside both, so packets between it and any of them count once, for
// the local side.
const TIpAddress kPc = V6("2001:db8:1::10");
const TIpAddress kPrivacy = V6("2001:db8:1:0:8d3a:1f2e:9c4b:77e1");
const TIpAddress kUla = V6("fd00:1::20");
const TIpAddress kServer = V6("2001:db8:ffff::1");

// An Ethernet header: destination, source, EtherType.
std::vector<uint8_t> Ethernet(const TMac& dst, const TMac& src, uint16_t type = 0x86DD) {
  // A fixed 14-byte header: destination in bytes 0–5, source in 6–11, EtherType in 12–13. The
  // default 0x86DD is IPv6; callers pass 0x0800 for IPv4 frames.
  std::vector<uint8_t> e(14);
  std::copy(dst.begin(), dst.end(), e.begin());
  std::copy(src.begin(), src.end(), e.begin() + 6);
  Put16(e, 12, type);
  return e;
}

class PacketAccounting6Test : public ::testing::Test {
 protected:
  PacketAccounting6Test() : handler(connections, traffic, clock) {
    handler.SetLocalNet(Ip(192, 168, 1, 0), Ip(255, 255, 255, 0));
    handler.SetLocalPrefixes6({*ParsePrefixText("2001:db8:1::/48"), *ParsePrefixText("fd00:1::/64")});
  }
  // Only the first `captured` bytes exist (0: all), in a buffer of exactly that size.
  void Feed6(const std::vector<uint8_t>& packet, size_t captured = 0,
             uint32_t wire = TPacketAccounting::kWireUnknown, const std::vector<uint8_t>* eth = nullptr) {
    // Copying only n bytes into a heap buffer of exactly n means AddressSanitizer reports any read
    // at or past capturedLength.
    const size_t n = captured ? captured : packet.size();
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
    std::copy(packet.begin(), packet.begin() + static_cast<long>(n), buf.get());
    // The Ethernet header gets its own exact-size buffer as well. Without eth, link stays null and
    // CaptureIPv6 names the workstation by its local IPv6 address.
    std::unique_ptr<uint8_t[]> link;
    if (eth) {
      link.reset(new uint8_t[eth->size()]);
      std::copy(eth->begin(), eth->end(), link.get());
    }
    handler.CaptureIPv6(buf.get(), static_cast<uint32_t>(n), wire, link.get());
  }
  // An IPv6 frame sent (out) by or to the host with that Ethernet address.
  void Feed6From(const TMac& mac, const std::vector<uint8_t>& packet) {
    // The local host sends this frame, so its Ethernet address is the source, and the handler
    // looks up that address's IPv4 host.
    const auto eth = Ethernet(kRouter, mac);
    Feed6(packet, 0, TPacketAccounting::kWireUnknown, &eth);
  }
  void Feed6To(const TMac& mac, const std::vector<uint8_t>& packet) {
    const auto eth = Ethernet(mac, kRouter);
    Feed6(packet, 0, TPacketAccounting::kWireUnknown, &eth);
  }
  // IPv4 frames are passed without an exact-size copy, because these tests check what they teach
  // (the Ethernet-to-IPv4 mapping), not their bounds.
  void Feed4From(const TMac& mac, const std::vector<uint8_t>& packet) {
    const auto eth = Ethernet(kRouter, mac, 0x0800);
    handler.CaptureIP(packet.data(), static_cast<uint32_t>(packet.size()), TPacketAccounting::kWireUnknown,
                      eth.data());
  }
  void Feed4To(const TMac& mac, const std::vector<uint8_t>& packet) {
    const auto eth = Ethernet(mac, kRouter, 0x0800);
    handler.CaptureIP(packet.data(), static_cast<uint32_t>(packet.size()), TPacketAccounting::kWireUnknown,
                      eth.data());
  }
  // Bytes per workstation text: (ICMP, TCP, UDP), sent and received together.
  std::map<std::string, std::array<uint64_t, 3>> Totals() {
    // Records are keyed by UserName and summed, so several records under one name (for instance
    // sent and received, or other hours) merge into one triple.
    std::map<std::string, std::array<uint64_t, 3>> out;
    for (const auto& r : traffic.TakeAll()) {
      auto& t = out[r->UserName];
      t[0] += r->IcmpRecv + r->IcmpSent;
      t[1] += r->TcpRecv + r->TcpSent;
      t[2] += r->UdpRecv + r->UdpSent;
    }
    return out;
  }

  platform::ManualClock clock{5000, 45000.5};
  TConnectionList connections;
  TTrafficList traffic;
  TPacketAccounting handler;
};

// Each case runs on a fresh handler, so its counts stand alone. Byte counts are 40 for the fixed
// header plus what follows it. For example, "non-first fragment of UDP" is 40 + 8 (fragment
// header) + 100 = 148, and "snapped frame counts in full" captures 96 bytes but counts 40 + 20 +
// 1400 = 1460 from the payload length and wire length.
TEST_F(PacketAccounting6Test, TableOfPackets) {
  const auto tcp = TcpSegment(50000, 443, kSyn);
  const auto body = [](size_t n) { return std::vector<uint8_t>(n, 0x5A); };
  // kNone expects a traffic record with zero bytes in every counter, for protocols with no counter
  // or headers that could not be walked. kIgnored expects no record and no connection.
  enum Counter { kIgnored, kIcmp, kTcp, kUdp, kNone };
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    Counter counter;     // where the bytes go; kNone: a record without bytes, kIgnored: none
    uint64_t bytes;
    bool sent;           // from the local side
    bool connection;
    size_t captured = 0;  // 0: all
    uint32_t wire = TPacketAccounting::kWireUnknown;
  };
  // Several cases set the payload length apart from the real size. With 65000 and wire 60, the
  // count is capped at 60. With 20 and wire 1000, link padding is not counted (40 + 20 = 60). With
  // 10, the count is 50, and the TCP header lies beyond the packet, so no connection is made.
  const std::vector<Case> cases = {
      {"plain TCP out", Ip6Packet(kPc, kServer, 6, tcp), kTcp, 60, true, true},
      {"plain TCP in", Ip6Packet(kServer, kPc, 6, TcpSegment(443, 50000, kSyn | kAck)), kTcp, 60, false, true},
      {"unique local address", Ip6Packet(kUla, kServer, 6, tcp), kTcp, 60, true, true},
      {"hop-by-hop before TCP", Ip6Packet(kPc, kServer, 6, tcp, {Options6(0)}), kTcp, 68, true, true},
      {"hop-by-hop, destination options, routing, UDP",
       Ip6Packet(kPc, kServer, 17, body(12), {Options6(0), Options6(60, 2), Options6(43)}), kUdp, 84, true, false},
      {"ICMPv6 echo counts as ICMP", Ip6Packet(kServer, kPc, 58, body(16)), kIcmp, 56, false, false},
      {"first fragment of TCP", Ip6Packet(kPc, kServer, 6, tcp, {Fragment6(0, true)}), kTcp, 68, true, true},
      {"non-first fragment of UDP", Ip6Packet(kPc, kServer, 17, body(100), {Fragment6(100, true)}), kUdp, 148, true,
       false},
      {"non-first fragment of TCP touches no connection", Ip6Packet(kServer, kPc, 6, body(64), {Fragment6(8, false)}),
       kTcp, 112, false, false},
      {"ESP counts under no counter", Ip6Packet(kPc, kServer, 50, body(40)), kNone, 0, true, false},
      {"link-local source", Ip6Packet(V6("fe80::1"), kServer, 6, tcp), kIgnored, 0, true, false},
      {"link-local destination", Ip6Packet(kPc, V6("febf::1"), 6, tcp), kIgnored, 0, true, false},
      {"multicast destination", Ip6Packet(kPc, V6("ff02::1"), 17, body(8)), kIgnored, 0, true, false},
      {"global multicast", Ip6Packet(kPc, V6("ff0e::101"), 17, body(8)), kIgnored, 0, true, false},
      {"unspecified source", Ip6Packet(V6("::"), kServer, 58, body(8)), kIgnored, 0, true, false},
      {"loopback", Ip6Packet(kPc, V6("::1"), 6, tcp), kIgnored, 0, true, false},
      {"IPv4-mapped remote", Ip6Packet(kPc, V6("::ffff:8.8.8.8"), 6, tcp), kIgnored, 0, true, false},
      {"local to local", Ip6Packet(kPc, kUla, 6, tcp), kIgnored, 0, true, false},
      {"neither local", Ip6Packet(kServer, V6("2001:db8:fffe::2"), 6, tcp), kIgnored, 0, true, false},
      {"just outside the /48", Ip6Packet(V6("2001:db8:2::10"), kServer, 6, tcp), kIgnored, 0, true, false},
      {"capture cut inside the TCP header", Ip6Packet(kPc, kServer, 6, tcp), kTcp, 60, true, false, 50},
      {"capture cut inside the extension headers", Ip6Packet(kPc, kServer, 6, tcp, {Options6(0, 2)}), kNone, 0, true,
       false, 48},
      {"options header longer than the packet", Ip6Packet(kPc, kServer, 6, tcp, {Options6(60, 1, 255)}), kNone, 0,
       true, false},
      {"payload length beyond the frame", Ip6Packet(kPc, kServer, 6, tcp, {}, 65000), kTcp, 60, true, true, 0, 60},
      {"snapped frame counts in full", Ip6Packet(kPc, kServer, 6, TcpSegment(50000, 443, kAck, std::string(1400, 'x'))),
       kTcp, 1460, true, true, 96, 1460},
      {"link padding behind the packet", Ip6Packet(kPc, kServer, 6, tcp, {}, 20), kTcp, 60, true, true, 0, 1000},
      {"payload length inside the TCP header", Ip6Packet(kPc, kServer, 6, tcp, {}, 10), kTcp, 50, true, false},
      {"only the fixed header", Ip6Packet(kPc, kServer, 6, tcp), kTcp, 60, true, false, 40},
      {"below the fixed header", Ip6Packet(kPc, kServer, 6, tcp), kIgnored, 0, true, false, 39},
      {"no IPv6 version", [&] {
         // Overwriting the first byte with IPv4's version and header length makes the version
         // nibble 4, which CaptureIPv6 must reject even though the rest is a valid IPv6 packet.
         auto p = Ip6Packet(kPc, kServer, 6, tcp);
         p[0] = 0x45;
         return p;
       }(),
       kIgnored, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No SetLocalNet here: only the IPv6 prefixes decide these cases.
    TConnectionList conns;
    TTrafficList traf;
    TPacketAccounting h(conns, traf, clock);
    h.SetLocalPrefixes6({*ParsePrefixText("2001:db8:1::/48"), *ParsePrefixText("fd00:1::/64")});
    // Same exact-size buffer rule as Feed6. For example, captured 39 leaves less than the 40-byte
    // fixed header, so the packet must be ignored.
    const size_t n = c.captured ? c.captured : c.packet.size();
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
    std::copy(c.packet.begin(), c.packet.begin() + static_cast<long>(n), buf.get());
    h.CaptureIPv6(buf.get(), static_cast<uint32_t>(n), c.wire);
    auto t = traf.TakeAll();
    // Ignored packets must leave both lists empty; a traffic record with zero bytes would fail
    // here.
    if (c.counter == kIgnored) {
      EXPECT_TRUE(t.empty());
      EXPECT_EQ(conns.Count(), 0u);
      continue;
    }
    ASSERT_EQ(t.size(), 1u);
    const TTrafficRecord& r = *t[0];
    // Indexed by Counter. The zeros at kIgnored and kNone make a kNone case expect 0 bytes in the
    // chosen direction.
    const uint64_t sent[] = {0, r.IcmpSent, r.TcpSent, r.UdpSent, 0};
    const uint64_t recv[] = {0, r.IcmpRecv, r.TcpRecv, r.UdpRecv, 0};
    // The total across all six counters must equal the expected bytes, so nothing is counted twice
    // or under another protocol.
    EXPECT_EQ(r.IcmpSent + r.IcmpRecv + r.TcpSent + r.TcpRecv + r.UdpSent + r.UdpRecv, c.bytes);
    EXPECT_EQ(c.sent ? sent[c.counter] : recv[c.counter], c.bytes);
    // ASSERT, not EXPECT, because conns[0] is read just below and would not exist when the count
    // is 0.
    ASSERT_EQ(conns.Count(), c.connection ? 1u : 0u);
    if (c.connection) {
      EXPECT_EQ(c.sent ? conns[0].BytesSent : conns[0].BytesRecv, c.bytes);
      EXPECT_EQ(conns[0].Outbound, c.sent ? 1 : 0);
    }
  }
}

// The fixture's list is used here, so connections[0] stays the first record across the later
// packets.
TEST_F(PacketAccounting6Test, ConnectionStateMachineAndHttpOverIpv6) {
  Feed6(Tcp6Packet(kPc, 50000, kServer, 80, kSyn));
  Feed6(Tcp6Packet(kServer, 80, kPc, 50000, kSyn | kAck));
  ASSERT_EQ(connections.Count(), 1u);
  TConnectionRecord& rec = connections[0];
  // SYN out and then SYN|ACK in is enough to reach csEstablished; no third ACK is needed.
  EXPECT_EQ(rec.State, csEstablished);
  EXPECT_EQ(rec.LocalAddr, kPc);
  EXPECT_EQ(rec.RemoteAddr, kServer);
  // No Ethernet header is passed, so the user name is the local IPv6 address's text and the
  // workstation is that address.
  EXPECT_EQ(rec.UserName, "2001:db8:1::10");
  EXPECT_EQ(rec.Workstation, kPc);
  // A Host header naming the remote address in brackets leaves the name to the resolver.
  Feed6(Tcp6Packet(kPc, 50000, kServer, 80, kAck | kPsh, "GET /a HTTP/1.1\r\nHost: [2001:db8:ffff::1]\r\n\r\n"));
  EXPECT_FALSE(rec.HostName);
  EXPECT_EQ(rec.Resource, "/a");
  // A second request on the kept-alive connection starts a new record for the same host.
  Feed6(Tcp6Packet(kPc, 50000, kServer, 80, kAck | kPsh, "GET /b HTTP/1.1\r\nHost: www.example.com\r\n\r\n"));
  // The first record is closed rather than reused. The second request gets its own record with its
  // own host and resource.
  ASSERT_EQ(connections.Count(), 2u);
  EXPECT_EQ(connections[0].State, csClosed);
  EXPECT_EQ(connections[1].HostName, "www.example.com");
  EXPECT_EQ(connections[1].Resource, "/b");
  EXPECT_EQ(connections[1].UserName, "2001:db8:1::10");
  // FIN from both sides closes the current record, which is the second one.
  Feed6(Tcp6Packet(kPc, 50000, kServer, 80, kFin | kAck));
  Feed6(Tcp6Packet(kServer, 80, kPc, 50000, kFin | kAck));
  EXPECT_EQ(connections[1].State, csClosed);
  // The FINs crossed: the two ACKs after them open no record of their own.
  Feed6(Tcp6Packet(kPc, 50000, kServer, 80, kAck));
  Feed6(Tcp6Packet(kServer, 80, kPc, 50000, kAck));
  EXPECT_EQ(connections.Count(), 2u);
  // The same four values over IPv4-mapped addresses are another connection: none here.
  EXPECT_EQ(connections.FindConnection(ConnectionKey(TIpAddress::FromV4(Ip(192, 168, 1, 10)), kServer, 50000, 80)),
            nullptr);
}

TEST_F(PacketAccounting6Test, DualStackPcIsOneWorkstationByItsEthernetAddress) {
  // IPv6 before any IPv4 of the host: its own address names it.
  Feed6From(kMacA, Ip6Packet(kPc, kServer, 17, std::vector<uint8_t>(60)));  // 100 bytes
  // Its IPv4 frames teach the mapping, sending and receiving.
  Feed4From(kMacA, IpPacket(Ip(192, 168, 1, 10), Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));  // 100
  // From now on every IPv6 address of the host counts for 192.168.1.10, both ways.
  Feed6From(kMacA, Ip6Packet(kPrivacy, kServer, 17, std::vector<uint8_t>(60)));
  // ICMPv6 to the host: 40 + 24 = 64 bytes on the ICMP counter. kMacA is the destination here
  // because the host receives.
  Feed6To(kMacA, Ip6Packet(kServer, kPc, 58, std::vector<uint8_t>(24)));  // 64, ICMP
  // A TCP SYN of 60 bytes opens the test's only connection. Its workstation and user name come
  // from the learned IPv4 host, not from kPrivacy.
  Feed6From(kMacA, Tcp6Packet(kPrivacy, 50001, kServer, 443, kSyn));      // 60, TCP
  // Another PC whose IPv4 is seen only received.
  Feed4To(kMacB, IpPacket(Ip(8, 8, 8, 8), Ip(192, 168, 1, 11), 17, std::vector<uint8_t>(30)));  // 50
  Feed6To(kMacB, Ip6Packet(kServer, kUla, 17, std::vector<uint8_t>(10)));                        // 50
  // Without its frame's Ethernet header a packet names itself.
  Feed6(Ip6Packet(kPrivacy, kServer, 17, std::vector<uint8_t>(0)));  // 40
  const auto totals = Totals();
  const std::map<std::string, std::array<uint64_t, 3>> expected = {
      {"2001:db8:1::10", {0, 0, 100}},
      {"192.168.1.10", {64, 60, 200}},
      {"192.168.1.11", {0, 0, 100}},
      {"2001:db8:1:0:8d3a:1f2e:9c4b:77e1", {0, 0, 40}},
  };
  EXPECT_EQ(totals, expected);
  ASSERT_EQ(connections.Count(), 1u);
  EXPECT_EQ(connections[0].LocalAddr, kPrivacy);
  EXPECT_EQ(TIpAddress::FromV4(Ip(192, 168, 1, 10)), connections[0].Workstation);
  EXPECT_EQ(connections[0].UserName, "192.168.1.10");
}

TEST_F(PacketAccounting6Test, AnAddressTakenOverByAnotherHostNoLongerNamesTheFirst) {
  Feed4From(kMacA, IpPacket(Ip(192, 168, 1, 10), Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));
  // Host C takes 192.168.1.10 over (a new lease); A moves to .12 later.
  Feed4From(kMacC, IpPacket(Ip(192, 168, 1, 10), Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));
  // kMacA's entry no longer leads to a host that still holds .10, so this packet names itself: 40
  // + 10 = 50 bytes under kPc's text.
  Feed6From(kMacA, Ip6Packet(kPc, kServer, 17, std::vector<uint8_t>(10)));      // A: its own address
  Feed6From(kMacC, Ip6Packet(kPrivacy, kServer, 17, std::vector<uint8_t>(10)));  // C: .10
  Feed4From(kMacA, IpPacket(Ip(192, 168, 1, 12), Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));
  Feed6From(kMacA, Ip6Packet(kPc, kServer, 17, std::vector<uint8_t>(10)));  // A: .12
  const auto totals = Totals();
  // .10 gets 100 from A's first IPv4 frame, 100 from C's, and 50 from C's IPv6 packet. A's later
  // IPv6 packet goes to .12 instead.
  EXPECT_EQ(totals.at("192.168.1.10")[2], 100u + 100u + 50u);
  EXPECT_EQ(totals.at("2001:db8:1::10")[2], 50u);
  EXPECT_EQ(totals.at("192.168.1.12")[2], 100u + 50u);
}

TEST_F(PacketAccounting6Test, PrefixesDecideAndCanChange) {
  // An empty prefix list turns IPv6 accounting off in effect, so the following packet makes no
  // record.
  handler.SetLocalPrefixes6({});
  Feed6(Ip6Packet(kPc, kServer, 17, std::vector<uint8_t>(10)));
  EXPECT_EQ(traffic.Count(), 0u);
  // Without IPv6 prefixes IPv4 frames teach nothing either.
  Feed4From(kMacA, IpPacket(Ip(192, 168, 1, 10), Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)));
  traffic.TakeAll();
  handler.SetLocalPrefixes6({*ParsePrefixText("2001:db8:ffff::/64")});
  EXPECT_EQ(handler.LocalPrefixes6().size(), 1u);
  // With the new prefix, kServer is the local side and receives. Nothing was learned earlier, so
  // the record is named by kServer's own address text.
  Feed6From(kMacA, Ip6Packet(kPc, kServer, 17, std::vector<uint8_t>(10)));  // the server's side is local now
  const auto totals = Totals();
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals.begin()->first, "2001:db8:ffff::1");
}

// Three runs compare. IPv6 on with only the IPv4 frames fed, IPv6 off with every frame fed, and
// every frame with IPv6 on. The first two must give identical traffic and connection records.
TEST(Ipv6AccountingSwitch, OffGivesExactlyTheIpv4OnlyCounts) {
  // A dual-stack capture: (Ethernet destination, source, packet, is IPv6).
  struct Frame {
    TMac dst, src;
    std::vector<uint8_t> packet;
    bool v6;
  };
  const uint32_t pc4 = Ip(192, 168, 1, 10), web4 = Ip(93, 184, 216, 34);
  const std::vector<Frame> frames = {
      {kRouter, kMacA, TcpPacket(pc4, 40000, web4, 80, kSyn), false},
      {kMacA, kRouter, TcpPacket(web4, 80, pc4, 40000, kSyn | kAck), false},
      {kRouter, kMacA, TcpPacket(pc4, 40000, web4, 80, kAck, "GET / HTTP/1.1\r\nHost: a.example\r\n\r\n"), false},
      {kRouter, kMacA, Tcp6Packet(kPc, 50000, kServer, 443, kSyn), true},
      {kMacA, kRouter, Tcp6Packet(kServer, 443, kPc, 50000, kSyn | kAck), true},
      {kRouter, kMacA, Ip6Packet(kPrivacy, kServer, 17, std::vector<uint8_t>(60)), true},
      {kMacB, kRouter, Ip6Packet(kServer, kUla, 58, std::vector<uint8_t>(24)), true},
      {kRouter, kMacA, IpPacket(pc4, Ip(8, 8, 8, 8), 17, std::vector<uint8_t>(80)), false},
      {kMacB, kRouter, IpPacket(Ip(8, 8, 8, 8), Ip(192, 168, 1, 11), 1, std::vector<uint8_t>(30)), false},
  };
  // Every record field that IPv6 handling could change is captured, so defaulted equality compares
  // them all.
  struct Counts {
    std::vector<std::tuple<std::string, double, int32_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>>
        traffic;
    std::vector<std::tuple<std::string, std::string, uint16_t, uint16_t, uint8_t, uint64_t, uint64_t, std::string>>
        connections;
    bool operator==(const Counts&) const = default;
  };
  // Feeds the frames (all of them, or the IPv4 ones only) to a fresh handler.
  auto run = [&](bool ipv6On, bool ipv4Only, bool thenOn) {
    platform::ManualClock clock{5000, 45000.5};
    TConnectionList connections;
    TTrafficList traffic;
    TPacketAccounting handler(connections, traffic, clock);
    handler.SetLocalNet(Ip(192, 168, 1, 0), Ip(255, 255, 255, 0));
    // The switch is set before the prefixes; either order must give the same flag, since the
    // packet paths read prefixes and switch together.
    handler.SetIpv6Accounting(ipv6On);
    handler.SetLocalPrefixes6({*ParsePrefixText("2001:db8:1::/48"), *ParsePrefixText("fd00:1::/64")});
    for (const Frame& f : frames) {
      // ipv4Only skips the IPv6 frames, giving the reference counts for a handler that never saw
      // IPv6.
      if (ipv4Only && f.v6) continue;
      const auto eth = Ethernet(f.dst, f.src, f.v6 ? 0x86DD : 0x0800);
      if (f.v6) {
        handler.CaptureIPv6(f.packet.data(), static_cast<uint32_t>(f.packet.size()), TPacketAccounting::kWireUnknown,
                            eth.data());
      } else {
        handler.CaptureIP(f.packet.data(), static_cast<uint32_t>(f.packet.size()), TPacketAccounting::kWireUnknown,
                          eth.data());
      }
    }
    // After a run with IPv6 off, the switch is turned on and one more IPv6 frame from kMacA is
    // fed. Since no mapping was learned while off, it counts under kPc's text for 40 + 10 = 50
    // bytes, as a third record.
    if (thenOn) {
      // Switched on later: the IPv4 frames seen while off taught no Ethernet address.
      handler.SetIpv6Accounting(true);
      const auto eth = Ethernet(kRouter, kMacA);
      const auto packet = Ip6Packet(kPc, kServer, 17, std::vector<uint8_t>(10));
      handler.CaptureIPv6(packet.data(), static_cast<uint32_t>(packet.size()), TPacketAccounting::kWireUnknown,
                          eth.data());
    }
    Counts out;
    for (const auto& r : traffic.TakeAll())
      out.traffic.emplace_back(r->UserName, r->TrafficDate, r->TrafficHour, r->IcmpRecv, r->IcmpSent, r->TcpRecv,
                               r->TcpSent, r->UdpRecv, r->UdpSent);
    connections.ForEach([&](const TConnectionRecord& r) {
      out.connections.emplace_back(AddressText(r.LocalAddr), AddressText(r.RemoteAddr), r.LocalPort, r.RemotePort,
                                   r.State, r.BytesRecv, r.BytesSent, r.UserName);
    });
    return out;
  };
  const Counts ipv4Only = run(true, true, false);
  ASSERT_EQ(ipv4Only.traffic.size(), 2u);
  ASSERT_EQ(ipv4Only.connections.size(), 1u);
  EXPECT_EQ(run(false, false, false), ipv4Only);
  const Counts both = run(true, false, false);
  // With IPv6 on, the IPv6 TCP SYN and SYN|ACK add a second connection, and the IPv6 bytes change
  // the traffic records.
  EXPECT_NE(both, ipv4Only);
  EXPECT_EQ(both.connections.size(), 2u);

  const Counts later = run(false, false, true);
  ASSERT_EQ(later.traffic.size(), 3u);
  EXPECT_EQ(std::get<0>(later.traffic[2]), "2001:db8:1::10");  // not 192.168.1.10
  EXPECT_EQ(std::get<7>(later.traffic[2]) + std::get<8>(later.traffic[2]), 50u);
}

TEST(PrefixTextTest, ParsesAndWritesPrefixes) {
  // The written form clears address bits beyond the length. For example, 0x2001's top bit is 0, so
  // "2001:db8::/1" keeps nothing and writes "::/1". Hex digits come out in lower case and zero
  // runs are shortened.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"2001:db8:1::/48", "2001:db8:1::/48"},
      {"2001:DB8:1:2:3:4:5:6/64", "2001:db8:1:2::/64"},
      {"fd12:3456:789a::1/56", "fd12:3456:789a::/56"},
      {"2001:db8::/1", "::/1"},
      {"2001:db8::1/128", "2001:db8::1/128"},
  };
  for (const auto& [text, written] : good) {
    const auto p = ParsePrefixText(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(PrefixText(*p), written);
  }
  // Rejected: no length, length 0 or above 128, an empty or non-numeric length, an IPv4 address, a
  // missing or invalid address, and a length with leading zeros.
  for (const char* bad : {"2001:db8::", "2001:db8::/0", "2001:db8::/129", "2001:db8::/", "10.0.0.0/8",
                          "2001:db8::/4a", "/64", "x/64", "2001:db8::/0064"}) {
    EXPECT_FALSE(ParsePrefixText(bad)) << bad;
  }
}

TEST(WorkstationMacsTest, GroupAddressesAndBoundedRoom) {
  // A small table, so that learning 1000 hosts must push old entries out.
  TWorkstationMacs macs(8);
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Broadcast is a group address, never one host's, so Learn must not store it and Find must not
  // return it.
  macs.Learn(broadcast, 1);
  EXPECT_FALSE(macs.Find(broadcast));
  // Many more hosts than room: the table stays bounded, the latest hosts are found,
  // and nothing ever names a host by another's Ethernet address.
  for (uint32_t host = 1; host <= 1000; ++host) {
    // Each host's Ethernet address carries the host number in its last two bytes, so every address
    // in the loop is distinct.
    const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    macs.Learn(mac, 0x0A000000 + host);
  }
  const uint8_t last[6] = {0x02, 0, 0, 0, 1000 >> 8, 1000 & 0xFF};
  EXPECT_EQ(macs.Find(last), 0x0A000000u + 1000);
  for (uint32_t host = 1; host <= 1000; ++host) {
    const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    const auto found = macs.Find(mac);
    // Entries that were pushed out may be missing; any that are found must map to their own host,
    // never to another's.
    if (found) {
      EXPECT_EQ(*found, 0x0A000000 + host);
    }
  }
}

}  // namespace
