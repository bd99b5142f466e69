// The capture handler's name work, driven with whole packets: TLS server names over
// several segments in any order, DNS answers and DHCP requests into the name tables,
// and the switches that turn each off. Every packet sits in an exactly sized buffer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accounting/TestFrames.h"
#include "accounting/UnitNameSources.h"
#include "accounting/UnitPacketAccounting.h"
#include "protocols/TestHello.h"
#include "protocols/TestQuic.h"

using namespace testframes;

namespace {

const uint32_t kHost = Ip(192, 168, 1, 10);
const uint32_t kRouter = Ip(192, 168, 1, 1);
const uint32_t kServer = Ip(203, 0, 113, 5);
using Bytes = std::vector<uint8_t>;

// The sequence number goes into bytes 4 to 7 of the TCP header, and the payload follows the header
// before it is wrapped in an IPv4 packet with protocol 6.
Bytes Tcp(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, uint8_t flags, uint32_t seq,
          const Bytes& payload = {}) {
  Bytes t = TcpSegment(sport, dport, flags);
  Put32(t, 4, seq);
  t.insert(t.end(), payload.begin(), payload.end());
  return IpPacket(src, dst, 6, t);
}

// The length field at offset 4 counts the 8-byte header plus the payload, so a 100-byte payload
// gives 108. The checksum bytes stay zero.
Bytes Udp(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, const Bytes& payload) {
  Bytes u(8);
  Put16(u, 0, sport);
  Put16(u, 2, dport);
  Put16(u, 4, static_cast<uint16_t>(8 + payload.size()));
  u.insert(u.end(), payload.begin(), payload.end());
  return IpPacket(src, dst, 17, u);
}

// A response to an A query: question `name`, CNAME to `alias`, A records under it.
Bytes DnsAnswer(const std::string& name, const std::string& alias, const std::vector<uint32_t>& addresses,
                uint32_t ttl) {
  auto putName = [](Bytes& m, const std::string& n) {
    size_t start = 0;
    while (start < n.size()) {
      size_t dot = n.find('.', start);
      if (dot == std::string::npos) dot = n.size();
      m.push_back(static_cast<uint8_t>(dot - start));
      m.insert(m.end(), n.begin() + static_cast<long>(start), n.begin() + static_cast<long>(dot));
      start = dot + 1;
    }
    m.push_back(0);
  };
  // The header has ID 0x1234 and response flags, one question, and an answer count of one CNAME
  // plus one A record per address. Only the low byte of the count is set.
  Bytes m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<uint8_t>(addresses.size() + 1), 0, 0, 0, 0};
  putName(m, name);
  // QTYPE A and QCLASS IN.
  m.insert(m.end(), {0, 1, 0, 1});
  // The owner is a 2-byte compression pointer, class IN, then a big-endian TTL. The length's high
  // byte is 0, so data must stay under 256 bytes.
  auto record = [&](uint16_t owner, uint8_t type, const Bytes& data) {
    m.insert(m.end(), {static_cast<uint8_t>(owner >> 8), static_cast<uint8_t>(owner), 0, type, 0, 1});
    for (int s = 24; s >= 0; s -= 8) m.push_back(static_cast<uint8_t>(ttl >> s));
    m.push_back(0);
    m.push_back(static_cast<uint8_t>(data.size()));
    m.insert(m.end(), data.begin(), data.end());
  };
  Bytes target;
  putName(target, alias);
  // 0xC00C points at offset 12, where the question name starts right after the 12-byte header.
  record(0xC00C, 5, target);
  // The alias is the last target.size() bytes of m. For the test's names: 12 header + 19 name + 4
  // + 12 CNAME fields = 47, so aliasAt is 0xC02F.
  const uint16_t aliasAt = static_cast<uint16_t>(0xC000 | (m.size() - target.size()));
  for (uint32_t a : addresses)
    record(aliasAt, 1, {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                        static_cast<uint8_t>(a)});
  return m;
}

// The 236-byte BOOTP fixed part holds op 1, hardware type 1 and length 6, and a client address
// 02:00:00:00:00:macLast at bytes 28 to 33. Then come the magic cookie, option 53 with value 3,
// option 50 with the requested address, an optional option 12 host name, and end option 255.
Bytes DhcpRequest(uint8_t macLast, uint32_t requested, const std::string& hostName) {
  Bytes m(236, 0);
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  m[28] = 0x02;
  m[33] = macLast;
  m.insert(m.end(), {0x63, 0x82, 0x53, 0x63, 53, 1, 3, 50, 4});
  for (int s = 24; s >= 0; s -= 8) m.push_back(static_cast<uint8_t>(requested >> s));
  if (!hostName.empty()) {
    m.push_back(12);
    m.push_back(static_cast<uint8_t>(hostName.size()));
    m.insert(m.end(), hostName.begin(), hostName.end());
  }
  m.push_back(255);
  return m;
}

// handler is declared last, so the clock and lists it is built over are constructed before it.
class PacketNamesTest : public ::testing::Test {
 protected:
  PacketNamesTest() : handler(connections, traffic, clock) {
    handler.SetLocalNet(Ip(192, 168, 1, 0), Ip(255, 255, 255, 0));
    handler.SetNameSources(&names);
  }
  // Copying into a heap block of exactly packet.size() bytes puts any read past the end outside
  // the allocation, where a memory checker can see it.
  void Feed(const Bytes& packet) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[packet.size()]);
    std::copy(packet.begin(), packet.end(), buf.get());
    handler.CaptureIP(buf.get(), static_cast<uint32_t>(packet.size()));
  }
  // This is a linear search by local port that returns the first match or nullptr. Each connection
  // in these tests uses its own local port.
  TConnectionRecord* Find(uint16_t localPort) {
    for (size_t i = 0; i < connections.Count(); ++i)
      if (connections[i].LocalPort == localPort) return &connections[i];
    return nullptr;
  }

  platform::ManualClock clock{5000, 45000.5};
  TConnectionList connections;
  TTrafficList traffic;
  TNameSources names;
  TPacketAccounting handler;
};

// The 1216-byte key share makes the hello longer than 1000 bytes, so the split points 500 and 1000
// used below fall inside it.
Bytes Hello(const char* name) {
  using namespace testhello;
  return Record(ClientHelloMessage({Grease(0xA), SupportedVersions(), KeyShare(1216), ServerName(name), Padding(60)}))
      .Bytes;
}

TEST_F(PacketNamesTest, TlsNameFromTheClientsFirstSegmentsInAnyOrder) {
  const Bytes hello = Hello("video.example.com");
  const size_t a = 500, b = 1000, n = hello.size();
  auto part = [&](size_t from, size_t to) { return Bytes(hello.begin() + from, hello.begin() + to); };
  struct Case {
    const char* what;
    uint16_t remotePort;
    std::vector<std::pair<size_t, size_t>> segments;
  };
  // Protocol is expected to be 443 even for remote ports 8443 and 853. The retransmitted case
  // repeats one segment and overlaps another.
  const Case cases[] = {
      {"one segment", 443, {{0, n}}},
      {"two segments", 443, {{0, b}, {b, n}}},
      {"three segments", 8443, {{0, a}, {a, b}, {b, n}}},
      {"out of order", 443, {{b, n}, {0, a}, {a, b}}},
      {"retransmitted", 853, {{0, a}, {0, a}, {a, b}, {a, n}}},
  };
  // Each case gets a fresh local port, so its record is separate from earlier cases.
  uint16_t port = 40000;
  for (const Case& c : cases) {
    // The client data starts at seq 0xFFFFFE01 and reaches offset 1000 at 489, so the sequence
    // numbers wrap past 2^32 inside the hello.
    const uint32_t isn = 0xFFFFFE00u;
    Feed(Tcp(kHost, port, kServer, c.remotePort, kSyn, isn));
    Feed(Tcp(kServer, c.remotePort, kHost, port, kSyn | kAck, 77));
    // The SYN uses one sequence number, so byte `from` of the hello sits at isn + 1 + from.
    for (const auto& [from, to] : c.segments)
      Feed(Tcp(kHost, port, kServer, c.remotePort, kAck | kPsh, isn + 1 + static_cast<uint32_t>(from), part(from, to)));
    // The server's reply comes before the checks, so the name, state and name work must still hold
    // after it.
    Feed(Tcp(kServer, c.remotePort, kHost, port, kAck | kPsh, 78, Bytes(900, 0x16)));
    TConnectionRecord* rec = Find(port);
    ASSERT_NE(rec, nullptr) << c.what;
    EXPECT_EQ(rec->HostName.value_or("(none)"), "video.example.com") << c.what;
    EXPECT_EQ(rec->Protocol, 443) << c.what;
    EXPECT_FALSE(rec->Resource) << c.what;
    EXPECT_EQ(rec->NameWork, nwDone) << c.what;
    EXPECT_FALSE(rec->FirstBytes) << c.what;
    EXPECT_EQ(rec->State, csEstablished) << c.what;
    ++port;
  }
}

TEST_F(PacketNamesTest, WhatTlsNamesLeaveAlone) {
  const Bytes hello = Hello("tls.example");
  // Switched off: a hello on 443 is counted, never read (the plain behaviour).
  names.TlsHostNames = false;
  Feed(Tcp(kHost, 41000, kServer, 443, kSyn, 1));
  Feed(Tcp(kHost, 41000, kServer, 443, kAck | kPsh, 2, hello));
  names.TlsHostNames = true;
  // A local server's connection: the hello is the outside client's.
  Feed(Tcp(kServer, 5555, kHost, 443, kSyn, 1));
  // The SYN-ACK comes from the local side on port 443, so that end is the server and Find(443)
  // returns this record.
  Feed(Tcp(kHost, 443, kServer, 5555, kSyn | kAck, 1));
  Feed(Tcp(kServer, 5555, kHost, 443, kAck | kPsh, 2, hello));
  // HTTP keeps its Host rule; later bytes on the connection are not read as TLS.
  const std::string get = "GET /a HTTP/1.1\r\nHost: web.example\r\n\r\n";
  Feed(Tcp(kHost, 41001, kServer, 80, kSyn, 1));
  Feed(Tcp(kHost, 41001, kServer, 80, kAck | kPsh, 2, Bytes(get.begin(), get.end())));
  // The hello is sent at the sequence number right after the GET, so only being past the first
  // bytes keeps it from being read.
  Feed(Tcp(kHost, 41001, kServer, 80, kAck | kPsh, 2 + static_cast<uint32_t>(get.size()), hello));
  // Not TLS at the start: given up at once, a hello later on is not read.
  Feed(Tcp(kHost, 41002, kServer, 22, kSyn, 1));
  Feed(Tcp(kHost, 41002, kServer, 22, kAck | kPsh, 2, Bytes{'S', 'S', 'H', '-', '2'}));
  // 7 = 2 + 5, right after the 5-byte banner.
  Feed(Tcp(kHost, 41002, kServer, 22, kAck | kPsh, 7, hello));

  EXPECT_FALSE(Find(41000)->HostName);
  // With the switch off, Protocol stays 0 even on remote port 443, so the port alone does not set
  // it.
  EXPECT_EQ(Find(41000)->Protocol, 0);
  EXPECT_FALSE(Find(443)->HostName);
  EXPECT_EQ(Find(41001)->HostName, "web.example");
  EXPECT_EQ(Find(41001)->Protocol, 80);
  EXPECT_FALSE(Find(41002)->HostName);
  EXPECT_EQ(Find(41002)->NameWork, nwDone);
}

TEST_F(PacketNamesTest, DnsAnswersToLocalHostsNameTheAddressesTheyGive) {
  const Bytes answer = DnsAnswer("www.video.example", "edge.cdn.example", {kServer, Ip(203, 0, 113, 6)}, 300);
  Feed(Udp(kRouter, 53, kHost, 51000, answer));  // inside the subnet: not counted, still read
  Feed(Udp(Ip(8, 8, 8, 8), 53, Ip(192, 168, 1, 11), 51001, answer));
  Feed(Udp(Ip(8, 8, 8, 8), 53, Ip(10, 9, 9, 9), 51002, answer));  // not to a local host
  Feed(Udp(Ip(8, 8, 8, 8), 5353, Ip(192, 168, 1, 12), 53, answer));  // not from port 53
  const uint32_t now = clock.TickCount();
  auto asked = [&](uint32_t ws, uint32_t address) {
    // DnsAnswers is looked up by the asking workstation and the answered address.
    return names.DnsAnswers.Find(TIpAddress::FromV4(ws), TIpAddress::FromV4(address), now, now);
  };
  EXPECT_EQ(asked(kHost, kServer), "www.video.example");
  EXPECT_EQ(asked(kHost, Ip(203, 0, 113, 6)), "www.video.example");
  EXPECT_EQ(asked(Ip(192, 168, 1, 11), kServer), "www.video.example");
  EXPECT_EQ(names.DnsAnswers.Count(), 4u);
  // The answer from the router inside the subnet is not counted; those from outside are.
  auto t = traffic.TakeAll();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]->HostAddr, V4(192, 168, 1, 11));
  // 20 + 8 = the IPv4 and UDP headers around the DNS message.
  EXPECT_EQ(t[0]->UdpRecv, 20u + 8u + answer.size());
  EXPECT_EQ(t[1]->HostAddr, V4(192, 168, 1, 12));

  names.DnsAnswerNames = false;
  Feed(Udp(kRouter, 53, kHost, 51003, DnsAnswer("other.example", "x.example", {Ip(198, 51, 100, 1)}, 60)));
  // The count stays at 4 with DnsAnswerNames off.
  EXPECT_EQ(names.DnsAnswers.Count(), 4u);
  // Truncated and damaged answers are read only as far as they go.
  names.DnsAnswerNames = true;
  // Each prefix length from 0 up to one byte short is fed in an exactly sized buffer. The loop
  // asserts nothing, so it passes as long as feeding every cut succeeds.
  for (size_t cut = 0; cut < answer.size(); ++cut)
    Feed(Udp(kRouter, 53, kHost, 51004, Bytes(answer.begin(), answer.begin() + static_cast<long>(cut))));
}

TEST_F(PacketNamesTest, DhcpRequestsNameWorkstations) {
  // From an unconfigured client to the broadcast address, and a renewal from a local one.
  Feed(Udp(0, 68, Ip(255, 255, 255, 255), 67, DhcpRequest(0x10, kHost, "reception-pc")));
  Feed(Udp(Ip(192, 168, 1, 11), 68, kRouter, 67, DhcpRequest(0x11, Ip(192, 168, 1, 11), "lab-pc")));
  // From outside the subnet: not a workstation of ours.
  Feed(Udp(Ip(10, 0, 0, 5), 68, kRouter, 67, DhcpRequest(0x12, Ip(192, 168, 1, 12), "stranger")));
  EXPECT_EQ(names.Workstations.NameOf(TIpAddress::FromV4(kHost)), "reception-pc");
  EXPECT_EQ(names.Workstations.NameOf(TIpAddress::FromV4(Ip(192, 168, 1, 11))), "lab-pc");
  EXPECT_FALSE(names.Workstations.NameOf(TIpAddress::FromV4(Ip(192, 168, 1, 12))));
  // With WorkstationNames off, a valid request stores no name.
  names.WorkstationNames = false;
  Feed(Udp(0, 68, Ip(255, 255, 255, 255), 67, DhcpRequest(0x13, Ip(192, 168, 1, 13), "off-pc")));
  EXPECT_FALSE(names.Workstations.NameOf(TIpAddress::FromV4(Ip(192, 168, 1, 13))));
  // Only the request from outside crossed the boundary (counted for the router).
  auto t = traffic.TakeAll();
  ASSERT_EQ(t.size(), 1u);
  // The crossing request is counted for the router, the local end of that packet.
  EXPECT_EQ(t[0]->HostAddr, V4(192, 168, 1, 1));
}

TEST_F(PacketNamesTest, QuicInitialsOpenANamedConnectionRecord) {
  using namespace testquic;
  const Bytes message =
      testhello::ClientHelloMessage({testhello::SupportedVersions(), testhello::KeyShare(1216),
                                     testhello::ServerName("quic.example.org")})
          .Bytes;
  // The lambda seals one Initial whose CRYPTO frame carries message[from, to) at offset `from`,
  // padded to 1200 bytes.
  auto initial = [&](size_t from, size_t to, uint32_t pn, uint32_t version) {
    TPacket p;
    p.Version = version;
    p.PacketNumber = pn;
    p.Frames = CryptoFrame(from, Bytes(message.begin() + from, message.begin() + to));
    p.PadTo = 1200;
    return Seal(p);
  };
  const uint32_t quicServer = Ip(198, 51, 100, 40);
  // A server's datagram first, and plain UDP to 443: no record.
  Feed(Udp(quicServer, 443, kHost, 50000, Bytes(1200, 0xC5)));
  // Unsealed bytes to 443 do not count as an Initial.
  Feed(Udp(kHost, 50001, quicServer, 443, Bytes(100, 0x45)));
  EXPECT_EQ(connections.Count(), 0u);
  // The hello over two Initials of version 2.
  const Bytes first = initial(0, 900, 0, kQuicVersion2), second = initial(900, message.size(), 1, kQuicVersion2);
  Feed(Udp(kHost, 50000, quicServer, 443, first));
  ASSERT_EQ(connections.Count(), 1u);
  EXPECT_FALSE(connections[0].HostName);
  Feed(Udp(kHost, 50000, quicServer, 443, second));
  // These follow-up datagrams land on the same record, and they are what makes the byte counts
  // below.
  Feed(Udp(quicServer, 443, kHost, 50000, Bytes(1200, 0xC5)));
  Feed(Udp(kHost, 50000, quicServer, 443, Bytes(60, 0x45)));
  ASSERT_EQ(connections.Count(), 1u);
  const TConnectionRecord& rec = connections[0];
  EXPECT_EQ(rec.HostName.value_or("(none)"), "quic.example.org");
  EXPECT_EQ(rec.Transport, kTransportUdp);
  EXPECT_EQ(rec.State, csFlow);
  EXPECT_EQ(rec.Protocol, 443);
  EXPECT_EQ(rec.RemotePort, 443);
  EXPECT_EQ(rec.LocalPort, 50000);
  // Both Initials are padded to the same size, and each datagram adds 28 bytes of IPv4 and UDP
  // headers. The count is the two Initials plus the 60-byte datagram.
  EXPECT_EQ(rec.BytesSent, 2 * (28 + first.size()) + 28 + 60);
  // Only the server datagram after the record exists is counted. The one at the start came before
  // the record.
  EXPECT_EQ(rec.BytesRecv, 28u + 1200u);
  EXPECT_FALSE(rec.FirstBytes);
  // UDP is still counted as before.
  auto t = traffic.TakeAll();
  ASSERT_EQ(t.size(), 1u);
  // The extra 28 + 100 is the plain datagram that made no record.
  EXPECT_EQ(t[0]->UdpSent, rec.BytesSent + 28 + 100);

  // Switched off: a QUIC Initial makes no record.
  names.TlsHostNames = false;
  Feed(Udp(kHost, 50002, quicServer, 443, initial(0, message.size(), 0, kQuicVersion1)));
  EXPECT_EQ(connections.Count(), 1u);
  names.TlsHostNames = true;
  // A whole hello in one Initial of version 1, to another port than 443: only 443 counts.
  Feed(Udp(kHost, 50003, quicServer, 8443, initial(0, message.size(), 0, kQuicVersion1)));
  EXPECT_EQ(connections.Count(), 1u);
  Feed(Udp(kHost, 50004, quicServer, 443, initial(0, message.size(), 0, kQuicVersion1)));
  ASSERT_EQ(connections.Count(), 2u);
  EXPECT_EQ(connections[1].HostName.value_or("(none)"), "quic.example.org");
}

TEST_F(PacketNamesTest, OverIpv6TooTlsNamesAndDnsAnswersForTheWorkstation) {
  handler.SetLocalPrefixes6({*ParsePrefixText("2001:db8:1::/64")});
  const TIpAddress pc = V6("2001:db8:1::10"), far = V6("2001:db8:ffff::5");
  // feed6 also passes the Ethernet header, so the handler can link the IPv6 sender to a known
  // device.
  auto feed6 = [&](const Bytes& packet, const Bytes& ethernet) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[packet.size()]);
    std::copy(packet.begin(), packet.end(), buf.get());
    handler.CaptureIPv6(buf.get(), static_cast<uint32_t>(packet.size()), TPacketAccounting::kWireUnknown, ethernet.data());
  };
  // The PC's Ethernet address, learnt from its IPv4 traffic, maps it to 192.168.1.10.
  const Bytes toPc = {0x02, 0, 0, 0, 0, 0x10, 0x02, 0, 0, 0, 0, 0x01, 0x86, 0xDD};
  const Bytes fromPc = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x10, 0x86, 0xDD};
  const Bytes ipv4FromPc = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x10, 0x08, 0x00};
  const Bytes udp4 = Udp(kHost, 5000, Ip(8, 8, 8, 8), 53, Bytes(12));
  // This IPv4 packet from kHost, sent from the PC's Ethernet address, ties that address to
  // 192.168.1.10.
  handler.CaptureIP(udp4.data(), static_cast<uint32_t>(udp4.size()), TPacketAccounting::kWireUnknown, ipv4FromPc.data());

  // A DNS answer over IPv6 from the router's address inside the prefix.
  Bytes answer = DnsAnswer("v6.example", "cdn6.example", {}, 120);
  // DnsAnswer with no addresses writes an answer count of 1, so it is raised to 2 to cover the
  // AAAA added below.
  answer[7] = 2;  // the CNAME and one AAAA
  // The owner pointer is 40 = 12 header + 12 for "v6.example" + 4 QTYPE/QCLASS + 12 CNAME fields,
  // which points at the alias. The record has type 28, TTL 120 and length 16.
  answer.insert(answer.end(), {0xC0, static_cast<uint8_t>(12 + 12 + 4 + 12), 0, 28, 0, 1, 0, 0, 0, 120, 0, 16});
  answer.insert(answer.end(), far.Bytes.begin(), far.Bytes.end());
  // The UDP header is built here because Udp() wraps its payload in IPv4.
  Bytes udp(8);
  Put16(udp, 0, 53);
  Put16(udp, 2, 51000);
  Put16(udp, 4, static_cast<uint16_t>(8 + answer.size()));
  udp.insert(udp.end(), answer.begin(), answer.end());
  feed6(Ip6Packet(V6("2001:db8:1::1"), pc, 17, udp), toPc);
  const uint32_t now = clock.TickCount();
  // The answer went to the IPv6 address but is found under the PC's IPv4 address, through the
  // Ethernet link.
  EXPECT_EQ(names.DnsAnswers.Find(V4(192, 168, 1, 10), far, now, now).value_or("(none)"), "v6.example");

  // A TLS hello over IPv6.
  const Bytes hello = Hello("six.example");
  Bytes syn = Tcp6Packet(pc, 40100, far, 443, kSyn);
  // Offset 44 = the 40-byte IPv6 header + 4, which is the TCP sequence field. The data then starts
  // at 1001, after the SYN.
  Put32(syn, 44, 1000);
  feed6(syn, fromPc);
  Bytes data = Tcp6Packet(pc, 40100, far, 443, kAck | kPsh, std::string(hello.begin(), hello.end()));
  Put32(data, 44, 1001);
  feed6(data, fromPc);
  ASSERT_EQ(connections.Count(), 1u);
  EXPECT_EQ(connections[0].HostName.value_or("(none)"), "six.example");
  // The workstation is recorded as the IPv4 address learnt from the Ethernet address.
  EXPECT_EQ(connections[0].Workstation, V4(192, 168, 1, 10));
}

}  // namespace
