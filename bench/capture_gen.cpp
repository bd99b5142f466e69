// Capture file generator: writes classic pcap files (Ethernet, microsecond stamps) of a
// small office behind one router, for the replay test's fixture and the benchmarks.
//
//   capture_gen fixture OUT.pcap
//       the small, fixed scenario the replay test checks row by row (see FixtureScenario)
//   capture_gen dualstack OUT.pcap
//       the same for IPv4 and IPv6 side by side (see DualStackScenario)
//   capture_gen names OUT.pcap
//       the names fixture (see NamesScenario): TLS and QUIC hellos, DNS answers, a DHCP
//       request, checked row by row by the replay test
//   capture_gen office OUT.pcap --packets N --open C [--rate PPS] [--seed S] [--start UNIX]
//                             [--ipv6 PERCENT]
//       N packets, about C TCP connections open at any moment: mostly TCP (HTTP on 80 and
//       8080, TLS-like on 443), some UDP and ICMP, a few ARP and IPv6 frames; with
//       --ipv6, that share of the connections runs over IPv6 (the office's 2001:db8:1::/64,
//       each workstation from the Ethernet address of its IPv4 side)
//
// The office is 192.168.1.0/24 (workstations from .10 up); every other address is
// outside. IPv4 header checksums are real; TCP and UDP checksums are left zero.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocols/TestHello.h"
#include "protocols/TestQuic.h"

namespace {

constexpr uint32_t kOfficeNet = 0xC0A80100;  // 192.168.1.0
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

uint32_t Ip(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}

// ---------------------------------------------------------------------------------
// Output

class PcapFile {
 public:
  explicit PcapFile(const char* path) : f_(std::fopen(path, "wb")) {
    if (!f_) {
      std::fprintf(stderr, "capture_gen: cannot write %s: %s\n", path, std::strerror(errno));
      std::exit(1);
    }
    const uint32_t magic = 0xA1B2C3D4, snaplen = 65535, linktype = 1;
    const uint16_t major = 2, minor = 4;
    const int32_t zone = 0;
    const uint32_t sigfigs = 0;
    Put(&magic, 4);
    Put(&major, 2);
    Put(&minor, 2);
    Put(&zone, 4);
    Put(&sigfigs, 4);
    Put(&snaplen, 4);
    Put(&linktype, 4);
  }
  ~PcapFile() {
    Flush();
    if (std::fclose(f_) != 0) {
      std::fprintf(stderr, "capture_gen: write failed: %s\n", std::strerror(errno));
      std::exit(1);
    }
  }
  // A frame stamped at `micros` (Unix time); capLen below the frame's size cuts it as
  // a small snap length would, the wire length staying the frame's size.
  void Write(uint64_t micros, const std::vector<uint8_t>& frame, size_t capLen = SIZE_MAX) {
    const uint32_t caplen = static_cast<uint32_t>(capLen < frame.size() ? capLen : frame.size());
    const uint32_t hdr[4] = {static_cast<uint32_t>(micros / 1000000), static_cast<uint32_t>(micros % 1000000), caplen,
                             static_cast<uint32_t>(frame.size())};
    Put(hdr, sizeof hdr);
    Put(frame.data(), caplen);
    ++frames_;
  }
  uint64_t Frames() const { return frames_; }

 private:
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
    if (buf_.size() >= (1u << 20)) Flush();
  }
  void Flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      std::fprintf(stderr, "capture_gen: write failed: %s\n", std::strerror(errno));
      std::exit(1);
    }
    buf_.clear();
  }
  FILE* f_;
  std::vector<uint8_t> buf_;
  uint64_t frames_ = 0;
};

// ---------------------------------------------------------------------------------
// Frames

struct Mac {
  uint8_t b[6];
};
const Mac kRouter{{0x02, 0x00, 0x5e, 0x00, 0x00, 0x01}};
Mac HostMac(uint32_t ip) { return Mac{{0x02, 0x10, 0x00, static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)}}; }
const Mac kBroadcast{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

bool IsLocal(uint32_t ip) { return (ip & 0xFFFFFF00) == kOfficeNet; }

void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v >> 8);
  f[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  Put16(f, at, static_cast<uint16_t>(v >> 16));
  Put16(f, at + 2, static_cast<uint16_t>(v));
}

std::vector<uint8_t> Ethernet(const Mac& dst, const Mac& src, uint16_t type, size_t payload) {
  std::vector<uint8_t> f(14 + payload, 0);
  std::memcpy(&f[0], dst.b, 6);
  std::memcpy(&f[6], src.b, 6);
  Put16(f, 12, type);
  return f;
}

// An IPv4 packet in an Ethernet frame; the frame's MACs follow the direction (a local
// sender talks to the router, a local receiver hears from it). l4 is the header and
// data after the IPv4 header.
std::vector<uint8_t> Ipv4(uint32_t src, uint32_t dst, uint8_t protocol, const std::vector<uint8_t>& l4) {
  static uint16_t id = 1;
  const Mac srcMac = IsLocal(src) ? HostMac(src) : kRouter;
  const Mac dstMac = IsLocal(dst) ? ((dst & 0xFF) == 0xFF ? kBroadcast : HostMac(dst)) : kRouter;
  std::vector<uint8_t> f = Ethernet(dstMac, srcMac, 0x0800, 20 + l4.size());
  f[14] = 0x45;
  Put16(f, 16, static_cast<uint16_t>(20 + l4.size()));
  Put16(f, 18, id++);
  Put16(f, 20, 0x4000);
  f[22] = 64;
  f[23] = protocol;
  Put32(f, 26, src);
  Put32(f, 30, dst);
  uint32_t sum = 0;
  for (size_t i = 14; i < 34; i += 2) sum += static_cast<uint32_t>((f[i] << 8) | f[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  Put16(f, 24, static_cast<uint16_t>(~sum));
  std::memcpy(&f[34], l4.data(), l4.size());
  return f;
}

std::vector<uint8_t> TcpBytes(uint16_t sport, uint16_t dport, uint8_t flags, uint32_t seq, uint32_t ack,
                              const std::string& data) {
  std::vector<uint8_t> l4(20 + data.size(), 0);
  Put16(l4, 0, sport);
  Put16(l4, 2, dport);
  Put32(l4, 4, seq);
  Put32(l4, 8, ack);
  l4[12] = 5 << 4;
  l4[13] = flags;
  Put16(l4, 14, 64240);
  std::memcpy(l4.data() + 20, data.data(), data.size());
  return l4;
}

std::vector<uint8_t> Tcp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t flags, uint32_t seq,
                         uint32_t ack, const std::string& data) {
  return Ipv4(src, dst, 6, TcpBytes(sport, dport, flags, seq, ack, data));
}

std::vector<uint8_t> Udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, size_t payload) {
  std::vector<uint8_t> l4(8 + payload, 0);
  Put16(l4, 0, sport);
  Put16(l4, 2, dport);
  Put16(l4, 4, static_cast<uint16_t>(8 + payload));
  for (size_t i = 0; i < payload; ++i) l4[8 + i] = static_cast<uint8_t>('a' + i % 26);
  return Ipv4(src, dst, 17, l4);
}

std::vector<uint8_t> Icmp(uint32_t src, uint32_t dst, bool reply, size_t payload) {
  std::vector<uint8_t> l4(8 + payload, 0);
  l4[0] = reply ? 0 : 8;
  Put16(l4, 4, 0x1234);
  return Ipv4(src, dst, 1, l4);
}

std::vector<uint8_t> Arp(uint32_t sender, uint32_t target) {
  std::vector<uint8_t> f = Ethernet(kBroadcast, HostMac(sender), 0x0806, 28);
  const uint8_t fixed[8] = {0, 1, 8, 0, 6, 4, 0, 1};
  std::memcpy(&f[14], fixed, 8);
  std::memcpy(&f[22], HostMac(sender).b, 6);
  Put32(f, 28, sender);
  Put32(f, 38, target);
  return f;
}

std::vector<uint8_t> Ipv6(uint32_t localIp, size_t payload) {
  std::vector<uint8_t> f = Ethernet(kRouter, HostMac(localIp), 0x86DD, 40 + payload);
  f[14] = 0x60;
  Put16(f, 18, static_cast<uint16_t>(payload));
  f[20] = 17;
  f[21] = 64;
  f[22] = 0xfe;
  f[23] = 0x80;
  f[38] = 0x20;
  f[39] = 0x01;
  return f;
}

// ---------------------------------------------------------------------------------
// The fixture: each conversation is described where it is written. Times are offsets
// from 2024-03-01 10:59:50 UTC, so the traffic crosses 11:00. Conversations overlap in
// time; the frames are collected and written in time order.

class Timeline {
 public:
  void Write(uint64_t micros, std::vector<uint8_t> frame, size_t capLen = SIZE_MAX) {
    frames_.push_back({micros, std::move(frame), capLen});
  }
  void SaveTo(PcapFile& out) {
    std::stable_sort(frames_.begin(), frames_.end(), [](const Item& a, const Item& b) { return a.micros < b.micros; });
    for (const Item& f : frames_) out.Write(f.micros, f.frame, f.capLen);
  }

 private:
  struct Item {
    uint64_t micros;
    std::vector<uint8_t> frame;
    size_t capLen;
  };
  std::vector<Item> frames_;
};

void FixtureScenario(const char* path) {
  PcapFile file(path);
  Timeline out;
  const uint64_t t0 = 1709290790ull * 1000000;
  auto at = [&](double seconds) { return t0 + static_cast<uint64_t>(std::llround(seconds * 1e6)); };
  const uint32_t h10 = Ip(192, 168, 1, 10), h11 = Ip(192, 168, 1, 11), h12 = Ip(192, 168, 1, 12),
                 h13 = Ip(192, 168, 1, 13);
  const uint32_t dns = Ip(8, 8, 8, 8);
  const std::string none;
  const std::string payload1460(1460, 'd'), payload700(700, 'd'), payload1000(1000, 'd'), payload500(500, 'd');

  out.Write(at(0.000), Arp(h10, Ip(192, 168, 1, 1)));           // ARP: not counted
  out.Write(at(0.010), Udp(h10, dns, 53001, 53, 32));             // UDP 60 sent
  out.Write(at(0.030), Udp(dns, h10, 53, 53001, 80));             // UDP 108 received

  // A: .10 -> 203.0.113.5:80, one GET, closed by both sides, then the client's last ACK
  // (a new record that never opens).
  {
    const uint32_t r = Ip(203, 0, 113, 5);
    const std::string get = "GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: gen\r\n\r\n";
    out.Write(at(0.100), Tcp(h10, r, 40000, 80, kSyn, 1000, 0, none));
    out.Write(at(0.120), Tcp(r, h10, 80, 40000, kSyn | kAck, 5000, 1001, none));
    out.Write(at(0.121), Tcp(h10, r, 40000, 80, kAck, 1001, 5001, none));
    out.Write(at(0.122), Tcp(h10, r, 40000, 80, kPsh | kAck, 1001, 5001, get));
    out.Write(at(0.150), Tcp(r, h10, 80, 40000, kAck, 5001, 1001, payload1460));
    out.Write(at(0.151), Tcp(r, h10, 80, 40000, kPsh | kAck, 6461, 1001, payload700));
    out.Write(at(0.152), Tcp(h10, r, 40000, 80, kAck, 1070, 7161, none));
    out.Write(at(0.200), Tcp(h10, r, 40000, 80, kFin | kAck, 1070, 7161, none));
    out.Write(at(0.220), Tcp(r, h10, 80, 40000, kFin | kAck, 7161, 1071, none));
    out.Write(at(0.221), Tcp(h10, r, 40000, 80, kAck, 1071, 7162, none));
  }
  // B: .11 -> 198.51.100.7:8080 through a proxy, two requests on one kept-alive
  // connection (two rows), closed by both sides.
  {
    const uint32_t r = Ip(198, 51, 100, 7);
    const std::string get1 = "GET http://intranet.example/a?b=1 HTTP/1.0\r\nHost: intranet.example\r\n\r\n";
    const std::string get2 = "GET /second HTTP/1.1\r\nHost: intranet.example\r\n\r\n";
    out.Write(at(1.000), Tcp(h11, r, 40001, 8080, kSyn, 1, 0, none));
    out.Write(at(1.020), Tcp(r, h11, 8080, 40001, kSyn | kAck, 1, 2, none));
    out.Write(at(1.021), Tcp(h11, r, 40001, 8080, kAck, 2, 2, none));
    out.Write(at(1.022), Tcp(h11, r, 40001, 8080, kPsh | kAck, 2, 2, get1));
    out.Write(at(1.050), Tcp(r, h11, 8080, 40001, kPsh | kAck, 2, 100, payload1000));
    out.Write(at(1.060), Tcp(h11, r, 40001, 8080, kAck, 100, 1002, none));
    out.Write(at(2.000), Tcp(h11, r, 40001, 8080, kPsh | kAck, 100, 1002, get2));
    out.Write(at(2.030), Tcp(r, h11, 8080, 40001, kPsh | kAck, 1002, 200, payload500));
    out.Write(at(2.031), Tcp(h11, r, 40001, 8080, kAck, 200, 1502, none));
    out.Write(at(3.000), Tcp(h11, r, 40001, 8080, kFin | kAck, 200, 1502, none));
    out.Write(at(3.010), Tcp(r, h11, 8080, 40001, kFin | kAck, 1502, 201, none));
  }
  // C: .12 -> 192.0.2.9:443, TLS-like, across 11:00, still open at the end of the file;
  // its last data frame is cut to 64 captured bytes (the IPv4 length says 1500).
  {
    const uint32_t r = Ip(192, 0, 2, 9);
    out.Write(at(4.000), Tcp(h12, r, 40002, 443, kSyn, 1, 0, none));
    out.Write(at(4.030), Tcp(r, h12, 443, 40002, kSyn | kAck, 1, 2, none));
    out.Write(at(4.031), Tcp(h12, r, 40002, 443, kAck, 2, 2, none));
    out.Write(at(4.032), Tcp(h12, r, 40002, 443, kPsh | kAck, 2, 2, std::string(300, '\x16')));
    out.Write(at(4.070), Tcp(r, h12, 443, 40002, kPsh | kAck, 2, 302, std::string(1200, '\x17')));
    out.Write(at(4.071), Tcp(h12, r, 40002, 443, kAck, 302, 1202, none));
    out.Write(at(12.000), Tcp(h12, r, 40002, 443, kPsh | kAck, 302, 1202, std::string(200, '\x17')));
    out.Write(at(12.050), Tcp(r, h12, 443, 40002, kAck, 1202, 502, std::string(1400, '\x17')));
    out.Write(at(12.060), Tcp(r, h12, 443, 40002, kAck, 2602, 502, std::string(1460, '\x17')), 64);
  }
  // D: .13 -> 203.0.113.80:80, opened and then silent: retired after 900 idle seconds.
  {
    const uint32_t r = Ip(203, 0, 113, 80);
    out.Write(at(5.000), Tcp(h13, r, 40003, 80, kSyn, 1, 0, none));
    out.Write(at(5.010), Tcp(r, h13, 80, 40003, kSyn | kAck, 1, 2, none));
    out.Write(at(5.011), Tcp(h13, r, 40003, 80, kAck, 2, 2, none));
  }
  // E: .10 -> 203.0.113.5:80 again, no request, closed by the client only: retired 10
  // idle seconds after its FIN.
  {
    const uint32_t r = Ip(203, 0, 113, 5);
    out.Write(at(6.000), Tcp(h10, r, 40004, 80, kSyn, 1, 0, none));
    out.Write(at(6.010), Tcp(r, h10, 80, 40004, kSyn | kAck, 1, 2, none));
    out.Write(at(6.011), Tcp(h10, r, 40004, 80, kAck, 2, 2, none));
    out.Write(at(6.100), Tcp(h10, r, 40004, 80, kFin | kAck, 2, 2, none));
  }
  // Never opened: an unanswered SYN and a bare RST. Counted as traffic, never stored.
  out.Write(at(7.000), Tcp(h10, Ip(203, 0, 113, 99), 40005, 80, kSyn, 1, 0, none));
  out.Write(at(7.500), Tcp(h11, Ip(203, 0, 113, 7), 40006, 80, kRst, 1, 0, none));
  // ICMP echo: 84 bytes each way.
  out.Write(at(8.000), Icmp(h12, Ip(8, 8, 4, 4), false, 56));
  out.Write(at(8.020), Icmp(Ip(8, 8, 4, 4), h12, true, 56));
  // Not counted: IPv6, traffic inside the office, a broadcast, a network address.
  out.Write(at(8.500), Ipv6(h12, 32));
  out.Write(at(9.000), Tcp(h10, h11, 5000, 6000, kSyn, 1, 0, none));
  out.Write(at(9.100), Udp(h10, Ip(192, 168, 1, 255), 137, 137, 50));
  out.Write(at(9.200), Udp(h10, Ip(10, 0, 0, 0), 5000, 5000, 20));
  // After 11:00.
  out.Write(at(15.000), Udp(h13, dns, 53002, 53, 32));
  out.Write(at(920.000), Udp(h10, dns, 53003, 53, 32));
  out.SaveTo(file);
}

// ---------------------------------------------------------------------------------
// The dual-stack fixture: one PC over IPv4 and IPv6 by one Ethernet address (its IPv6
// from a stable and a temporary address), a host seen only over IPv6, extension
// headers, a fragmented datagram, ICMPv6, a VLAN tag, and IPv6 that never counts. The
// office's IPv6 prefix is 2001:db8:1::/64. Times as in the fixture above.

using Addr6 = std::array<uint8_t, 16>;

Addr6 V6(std::initializer_list<uint16_t> groups) {  // all eight groups
  Addr6 a{};
  size_t i = 0;
  for (uint16_t g : groups) {
    a[2 * i] = static_cast<uint8_t>(g >> 8);
    a[2 * i + 1] = static_cast<uint8_t>(g);
    ++i;
  }
  return a;
}

// An IPv6 packet in an Ethernet frame (optionally behind an 802.1Q tag): next is the
// first Next Header, body the extension headers and upper-layer bytes after the fixed
// header.
std::vector<uint8_t> Ipv6Frame(const Mac& dst, const Mac& src, const Addr6& from, const Addr6& to, uint8_t next,
                               const std::vector<uint8_t>& body, uint16_t vlan = 0) {
  const size_t tag = vlan ? 4 : 0;
  std::vector<uint8_t> f = Ethernet(dst, src, vlan ? 0x8100 : 0x86DD, tag + 40 + body.size());
  if (vlan) {
    Put16(f, 14, vlan);
    Put16(f, 16, 0x86DD);
  }
  const size_t ip = 14 + tag;
  f[ip] = 0x60;
  Put16(f, ip + 4, static_cast<uint16_t>(body.size()));
  f[ip + 6] = next;
  f[ip + 7] = 64;
  std::memcpy(&f[ip + 8], from.data(), 16);
  std::memcpy(&f[ip + 24], to.data(), 16);
  std::memcpy(&f[ip + 40], body.data(), body.size());
  return f;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An options header (hop-by-hop or destination options) of 8 bytes: next header, length
// 0, a PadN option.
std::vector<uint8_t> Options8(uint8_t next) { return {next, 0, 1, 4, 0, 0, 0, 0}; }

std::vector<uint8_t> FragmentHeader(uint8_t next, uint16_t offsetUnits, bool more, uint32_t id) {
  std::vector<uint8_t> h(8, 0);
  h[0] = next;
  Put16(h, 2, static_cast<uint16_t>((offsetUnits << 3) | (more ? 1 : 0)));
  Put32(h, 4, id);
  return h;
}

void DualStackScenario(const char* path) {
  PcapFile file(path);
  Timeline out;
  const uint64_t t0 = 1709290790ull * 1000000;
  auto at = [&](double seconds) { return t0 + static_cast<uint64_t>(std::llround(seconds * 1e6)); };
  const uint32_t pc4 = Ip(192, 168, 1, 10);
  const Mac pcMac = HostMac(pc4);
  const Mac v6OnlyMac{{0x02, 0x10, 0x00, 0x00, 0x00, 0x20}};
  const Addr6 pcStable = V6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0x10});
  const Addr6 pcTemp = V6({0x2001, 0xdb8, 1, 0, 0x8d3a, 0x1f2e, 0x9c4b, 0x77e1});
  const Addr6 v6Only = V6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0x20});
  const Addr6 web = V6({0x2001, 0xdb8, 0xffff, 0, 0, 0, 0, 0x80});
  const Addr6 tls = V6({0x2001, 0xdb8, 0xffff, 0, 0, 0, 0, 0x443});
  const Addr6 ping = V6({0x2001, 0xdb8, 0xffff, 0, 0, 0, 0, 1});
  const Addr6 linkLocal = V6({0xfe80, 0, 0, 0, 0x10, 0, 0, 0x10});
  const Addr6 allNodes = V6({0xff02, 0, 0, 0, 0, 0, 0, 1});
  const std::string none;

  // The PC's first IPv6 packet comes before any IPv4: it counts for its own address.
  out.Write(at(0.000), Ipv6Frame(kRouter, pcMac, pcStable, ping, 17, std::vector<uint8_t>(20)));  // UDP 60 sent
  // Its IPv4 teaches the Ethernet address: from now on its IPv6 counts for 192.168.1.10.
  out.Write(at(0.010), Udp(pc4, Ip(8, 8, 8, 8), 53001, 53, 32));  // UDP 60 sent
  out.Write(at(0.030), Udp(Ip(8, 8, 8, 8), pc4, 53, 53001, 80));  // UDP 108 received

  // F: the PC from its temporary address to web:80, a GET behind a destination options
  // header, closed by both sides. IPv6 TCP frames: 40 + 20 (+ 8 options, + data).
  {
    const std::string get = "GET /v6 HTTP/1.1\r\nHost: www6.example\r\n\r\n";  // 40 bytes
    out.Write(at(0.100), Ipv6Frame(kRouter, pcMac, pcTemp, web, 6, TcpBytes(41000, 80, kSyn, 1, 0, none)));
    out.Write(at(0.120), Ipv6Frame(pcMac, kRouter, web, pcTemp, 6, TcpBytes(80, 41000, kSyn | kAck, 1, 2, none)));
    out.Write(at(0.121), Ipv6Frame(kRouter, pcMac, pcTemp, web, 6, TcpBytes(41000, 80, kAck, 2, 2, none)));
    out.Write(at(0.122), Ipv6Frame(kRouter, pcMac, pcTemp, web, 60, Cat(Options8(6), TcpBytes(41000, 80, kPsh | kAck, 2, 2, get))));
    out.Write(at(0.150), Ipv6Frame(pcMac, kRouter, web, pcTemp, 6, TcpBytes(80, 41000, kPsh | kAck, 2, 42, std::string(1000, 'w'))));
    out.Write(at(0.200), Ipv6Frame(kRouter, pcMac, pcTemp, web, 6, TcpBytes(41000, 80, kFin | kAck, 42, 1002, none)));
    out.Write(at(0.220), Ipv6Frame(pcMac, kRouter, web, pcTemp, 6, TcpBytes(80, 41000, kFin | kAck, 1002, 43, none)));
  }
  // G: a host seen only over IPv6 to tls:443 behind a hop-by-hop header on its SYN,
  // open until the end of the file.
  {
    out.Write(at(1.000), Ipv6Frame(kRouter, v6OnlyMac, v6Only, tls, 0, Cat(Options8(6), TcpBytes(42000, 443, kSyn, 1, 0, none))));
    out.Write(at(1.030), Ipv6Frame(v6OnlyMac, kRouter, tls, v6Only, 6, TcpBytes(443, 42000, kSyn | kAck, 1, 2, none)));
    out.Write(at(1.031), Ipv6Frame(kRouter, v6OnlyMac, v6Only, tls, 6, TcpBytes(42000, 443, kAck, 2, 2, std::string(300, '\x16'))));
    out.Write(at(1.070), Ipv6Frame(v6OnlyMac, kRouter, tls, v6Only, 6, TcpBytes(443, 42000, kAck, 2, 302, std::string(1200, '\x17'))));
  }
  // ICMPv6 echo from the PC's stable address: 104 bytes each way, as ICMP.
  {
    std::vector<uint8_t> echo(64, 0);
    echo[0] = 128;
    std::vector<uint8_t> reply = echo;
    reply[0] = 129;
    out.Write(at(2.000), Ipv6Frame(kRouter, pcMac, pcStable, ping, 58, echo));
    out.Write(at(2.020), Ipv6Frame(pcMac, kRouter, ping, pcStable, 58, reply));
  }
  // A fragmented UDP datagram to the PC: the first piece (fragment header, UDP header and
  // 1224 bytes: 40 + 8 + 1232 = 1280) and the rest (40 + 8 + 300 = 348), both UDP.
  {
    std::vector<uint8_t> udp(1232, 'u');
    Put16(udp, 0, 443);
    Put16(udp, 2, 50000);
    Put16(udp, 4, 1532);
    out.Write(at(3.000), Ipv6Frame(pcMac, kRouter, ping, pcTemp, 44, Cat(FragmentHeader(17, 0, true, 77), udp)));
    out.Write(at(3.001), Ipv6Frame(pcMac, kRouter, ping, pcTemp, 44, Cat(FragmentHeader(17, 154, false, 77), std::vector<uint8_t>(300, 'u'))));
  }
  // Behind an 802.1Q tag: UDP 40 + 8 + 52 = 100 from the PC.
  {
    std::vector<uint8_t> udp(60, 0);
    Put16(udp, 0, 50001);
    Put16(udp, 2, 443);
    out.Write(at(4.000), Ipv6Frame(kRouter, pcMac, pcTemp, ping, 17, udp, 5));
  }
  // Never counted: neighbour discovery between link-local addresses, multicast, IPv6
  // inside the office.
  out.Write(at(5.000), Ipv6Frame(kBroadcast, pcMac, linkLocal, allNodes, 58, std::vector<uint8_t>(24)));
  out.Write(at(5.100), Ipv6Frame(kBroadcast, pcMac, pcStable, allNodes, 17, std::vector<uint8_t>(30)));
  out.Write(at(5.200), Ipv6Frame(v6OnlyMac, pcMac, pcStable, v6Only, 6, TcpBytes(5000, 6000, kSyn, 1, 0, none)));
  // After 11:00: the PC's temporary address again, still its IPv4 workstation.
  out.Write(at(15.000), Ipv6Frame(kRouter, pcMac, pcTemp, ping, 17, std::vector<uint8_t>(40)));  // UDP 80 sent
  out.SaveTo(file);
}

// ---------------------------------------------------------------------------------
// The names fixture: where the names of connections and workstations come from.

std::vector<uint8_t> UdpData(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport,
                             const std::vector<uint8_t>& data) {
  std::vector<uint8_t> l4(8 + data.size(), 0);
  Put16(l4, 0, sport);
  Put16(l4, 2, dport);
  Put16(l4, 4, static_cast<uint16_t>(8 + data.size()));
  std::memcpy(l4.data() + 8, data.data(), data.size());
  return Ipv4(src, dst, 17, l4);
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

// A DNS response to an A query for `name`: a CNAME to `alias` (when not empty), then an
// A record for each address under the last name, the owners written as compression
// pointers.
std::vector<uint8_t> DnsAnswer(uint16_t id, const std::string& name, const std::string& alias,
                               const std::vector<uint32_t>& addresses, uint32_t ttl) {
  std::vector<uint8_t> m(12, 0);
  Put16(m, 0, id);
  Put16(m, 2, 0x8180);
  Put16(m, 4, 1);
  Put16(m, 6, static_cast<uint16_t>(addresses.size() + (alias.empty() ? 0 : 1)));
  PutName(m, name);
  m.insert(m.end(), {0, 1, 0, 1});
  uint16_t owner = 0xC00C;
  auto header = [&](uint16_t type, uint16_t rdlength) {
    m.push_back(static_cast<uint8_t>(owner >> 8));
    m.push_back(static_cast<uint8_t>(owner));
    m.insert(m.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(ttl >> shift));
    m.push_back(static_cast<uint8_t>(rdlength >> 8));
    m.push_back(static_cast<uint8_t>(rdlength));
  };
  if (!alias.empty()) {
    std::vector<uint8_t> target;
    PutName(target, alias);
    header(5, static_cast<uint16_t>(target.size()));
    owner = static_cast<uint16_t>(0xC000 | m.size());
    m.insert(m.end(), target.begin(), target.end());
  }
  for (uint32_t a : addresses) {
    header(1, 4);
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(a >> shift));
  }
  return m;
}

// A DHCPREQUEST as a client without an address broadcasts it: from 0.0.0.0:68 to
// 255.255.255.255:67, asking for `requested`, naming itself with option 12.
std::vector<uint8_t> DhcpRequest(uint32_t client, uint32_t requested, const std::string& hostName) {
  std::vector<uint8_t> m(236, 0);
  m[0] = 1;  // BOOTREQUEST
  m[1] = 1;
  m[2] = 6;
  Put32(m, 4, 0x3903F326);
  std::memcpy(&m[28], HostMac(client).b, 6);
  m.insert(m.end(), {0x63, 0x82, 0x53, 0x63, 53, 1, 3, 50, 4});
  for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(requested >> shift));
  m.push_back(12);
  m.push_back(static_cast<uint8_t>(hostName.size()));
  m.insert(m.end(), hostName.begin(), hostName.end());
  m.push_back(255);
  std::vector<uint8_t> f = UdpData(0, 0xFFFFFFFF, 68, 67, m);
  std::memcpy(&f[0], kBroadcast.b, 6);
  std::memcpy(&f[6], HostMac(client).b, 6);
  return f;
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every name source once, with the order between them:
//   .20 names itself "reception-pc" in a DHCP request; .21 never does (reverse DNS, or
//   its address with /nodns).
//   .20 asks the router for www.video.example (CNAME edge.cdn.example, 203.0.113.50 and
//   .51); .21 asks 8.8.8.8 for files.example.net (198.51.100.30).
//   F: .20 -> 203.0.113.50:443, a TLS hello for video.example.com in two segments, the
//      second sent first and the first sent twice: the server name wins.
//   G: .20 -> 203.0.113.51:22, no TLS: the name .20 asked for, www.video.example.
//   H: .21 -> 198.51.100.30:8443, a TLS hello without a server name: the name asked.
//   I: .21 -> 198.51.100.40:443 over QUIC, the hello split over two Initials: a
//      connection row named quic.example.org, retired after 60 idle seconds.
//   J: .21 -> 192.0.2.77:80, HTTP with Host intranet.example.
//   K: .20 -> 192.0.2.99:443, TLS without a name and no DNS answer: reverse DNS.
// Times are offsets from 2024-03-01 12:00:00 UTC.
void NamesScenario(const char* path) {
  PcapFile file(path);
  Timeline out;
  const uint64_t t0 = 1709294400ull * 1000000;
  auto at = [&](double seconds) { return t0 + static_cast<uint64_t>(std::llround(seconds * 1e6)); };
  const uint32_t h20 = Ip(192, 168, 1, 20), h21 = Ip(192, 168, 1, 21), router = Ip(192, 168, 1, 1);
  const std::string none;
  using namespace testhello;

  out.Write(at(0.000), DhcpRequest(h20, h20, "reception-pc"));
  out.Write(at(0.100), UdpData(h20, router, 51000, 53, {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  out.Write(at(0.110), UdpData(router, h20, 53, 51000,
                               DnsAnswer(0x1234, "www.video.example", "edge.cdn.example",
                                         {Ip(203, 0, 113, 50), Ip(203, 0, 113, 51)}, 300)));
  out.Write(at(0.200), UdpData(h21, Ip(8, 8, 8, 8), 51001, 53, {0x56, 0x78, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  out.Write(at(0.230), UdpData(Ip(8, 8, 8, 8), h21, 53, 51001,
                               DnsAnswer(0x5678, "files.example.net", "", {Ip(198, 51, 100, 30)}, 60)));
  // F
  {
    const uint32_t r = Ip(203, 0, 113, 50);
    const std::string hello = AsText(Record(ClientHelloMessage({Grease(0xA), SupportedVersions(), KeyShare(1216),
                                                                 ServerName("video.example.com"), Padding(100)}))
                                         .Bytes);
    const std::string first = hello.substr(0, 1200), second = hello.substr(1200);
    out.Write(at(1.000), Tcp(h20, r, 41000, 443, kSyn, 100, 0, none));
    out.Write(at(1.020), Tcp(r, h20, 443, 41000, kSyn | kAck, 900, 101, none));
    out.Write(at(1.021), Tcp(h20, r, 41000, 443, kAck, 101, 901, none));
    out.Write(at(1.022), Tcp(h20, r, 41000, 443, kPsh | kAck, 101 + 1200, 901, second));
    out.Write(at(1.023), Tcp(h20, r, 41000, 443, kAck, 101, 901, first));
    out.Write(at(1.250), Tcp(h20, r, 41000, 443, kAck, 101, 901, first));
    out.Write(at(1.300), Tcp(r, h20, 443, 41000, kPsh | kAck, 901, 101 + static_cast<uint32_t>(hello.size()),
                             std::string(1000, '\x16')));
    out.Write(at(1.400), Tcp(h20, r, 41000, 443, kFin | kAck, 101 + static_cast<uint32_t>(hello.size()), 1901, none));
    out.Write(at(1.420), Tcp(r, h20, 443, 41000, kFin | kAck, 1901, 102 + static_cast<uint32_t>(hello.size()), none));
  }
  // G
  {
    const uint32_t r = Ip(203, 0, 113, 51);
    out.Write(at(2.000), Tcp(h20, r, 41001, 22, kSyn, 1, 0, none));
    out.Write(at(2.020), Tcp(r, h20, 22, 41001, kSyn | kAck, 1, 2, none));
    out.Write(at(2.021), Tcp(h20, r, 41001, 22, kPsh | kAck, 2, 2, "SSH-2.0-OpenSSH_9.2\r\n"));
    out.Write(at(2.100), Tcp(h20, r, 41001, 22, kFin | kAck, 23, 2, none));
    out.Write(at(2.120), Tcp(r, h20, 22, 41001, kFin | kAck, 2, 24, none));
  }
  // H
  {
    const uint32_t r = Ip(198, 51, 100, 30);
    const std::string hello = AsText(Record(ClientHelloMessage({SupportedVersions(), Padding(200)})).Bytes);
    out.Write(at(3.000), Tcp(h21, r, 41002, 8443, kSyn, 1, 0, none));
    out.Write(at(3.020), Tcp(r, h21, 8443, 41002, kSyn | kAck, 1, 2, none));
    out.Write(at(3.021), Tcp(h21, r, 41002, 8443, kPsh | kAck, 2, 2, hello));
    out.Write(at(3.100), Tcp(h21, r, 41002, 8443, kRst, 2 + static_cast<uint32_t>(hello.size()), 0, none));
    out.Write(at(3.101), Tcp(h21, r, 41002, 8443, kRst, 2 + static_cast<uint32_t>(hello.size()), 0, none));
  }
  // I
  {
    using namespace testquic;
    const uint32_t r = Ip(198, 51, 100, 40);
    const TBytes message =
        ClientHelloMessage({SupportedVersions(), KeyShare(1216), ServerName("quic.example.org")}).Bytes;
    const size_t half = 900;
    TPacket p1;
    p1.Frames = CryptoFrame(0, TBytes(message.begin(), message.begin() + half));
    p1.PadTo = 1200;
    TPacket p2 = p1;
    p2.PacketNumber = 1;
    p2.Frames = CryptoFrame(half, TBytes(message.begin() + half, message.end()));
    out.Write(at(4.000), UdpData(h21, r, 50000, 443, Seal(p1)));
    out.Write(at(4.001), UdpData(h21, r, 50000, 443, Seal(p2)));
    out.Write(at(4.030), UdpData(r, h21, 443, 50000, std::vector<uint8_t>(1200, 0xC5)));
    out.Write(at(4.040), UdpData(h21, r, 50000, 443, std::vector<uint8_t>(60, 0x45)));
    out.Write(at(5.000), UdpData(r, h21, 443, 50000, std::vector<uint8_t>(500, 0x45)));
  }
  // J
  {
    const uint32_t r = Ip(192, 0, 2, 77);
    out.Write(at(6.000), Tcp(h21, r, 41003, 80, kSyn, 1, 0, none));
    out.Write(at(6.020), Tcp(r, h21, 80, 41003, kSyn | kAck, 1, 2, none));
    out.Write(at(6.021), Tcp(h21, r, 41003, 80, kPsh | kAck, 2, 2,
                             "GET /wiki HTTP/1.1\r\nHost: intranet.example\r\n\r\n"));
    out.Write(at(6.100), Tcp(h21, r, 41003, 80, kFin | kAck, 50, 2, none));
    out.Write(at(6.120), Tcp(r, h21, 80, 41003, kFin | kAck, 2, 51, none));
  }
  // K
  {
    const uint32_t r = Ip(192, 0, 2, 99);
    const std::string hello = AsText(Record(ClientHelloMessage({SupportedVersions()})).Bytes);
    out.Write(at(7.000), Tcp(h20, r, 41004, 443, kSyn, 1, 0, none));
    out.Write(at(7.020), Tcp(r, h20, 443, 41004, kSyn | kAck, 1, 2, none));
    out.Write(at(7.021), Tcp(h20, r, 41004, 443, kPsh | kAck, 2, 2, hello));
    out.Write(at(7.100), Tcp(h20, r, 41004, 443, kFin | kAck, 2 + static_cast<uint32_t>(hello.size()), 2, none));
    out.Write(at(7.120), Tcp(r, h20, 443, 41004, kFin | kAck, 2, 3 + static_cast<uint32_t>(hello.size()), none));
  }
  // Packet time moves on past the QUIC connection's 60 idle seconds.
  out.Write(at(70.000), Icmp(h20, Ip(8, 8, 4, 4), false, 56));
  out.SaveTo(file);
}

// ---------------------------------------------------------------------------------
// The office

struct OfficeOptions {
  uint64_t packets = 1000000;
  uint32_t open = 1000;
  uint32_t rate = 5000;  // packets per second of capture time
  uint32_t seed = 1;
  uint64_t start = 1709280000;  // 2024-03-01 08:00 UTC
  uint32_t ipv6 = 0;            // percent of connections over IPv6
};

struct Conn {
  uint32_t local = 0, remote = 0;
  uint16_t lport = 0, rport = 0;
  uint32_t cseq = 0, sseq = 0;
  uint32_t dataLeft = 0;  // server data segments still to send
  uint32_t sinceAck = 0;
  bool opened = false;
  bool v6 = false;  // over IPv6: the workstation's 2001:db8:1::/64 address, the server's 2001:db8:ff00::/40 one
};

class Office {
 public:
  Office(const OfficeOptions& o, PcapFile& out) : o_(o), out_(out), rng_(o.seed), conns_(o.open) {
    hosts_ = 40;
    servers_ = o.open / 20 < 2000 ? 2000 : o.open / 20;
    nextPort_.assign(hosts_, 1024);
    now_ = o.start * 1000000;
  }

  void Run() {
    while (out_.Frames() < o_.packets) {
      const uint32_t p = Rand(1000);
      if (p < 880) {
        Step(conns_[Rand(static_cast<uint32_t>(conns_.size()))]);
      } else if (p < 960) {
        const uint32_t h = Host(Rand(hosts_));
        const uint32_t r = Rand(2) ? Ip(8, 8, 8, 8) : Ip(1, 1, 1, 1);
        const uint16_t port = static_cast<uint16_t>(30000 + Rand(30000));
        Emit(Udp(h, r, port, 53, 30 + Rand(30)));
        Emit(Udp(r, h, 53, port, 60 + Rand(200)));
      } else if (p < 980) {
        const uint32_t h = Host(Rand(hosts_));
        const uint32_t r = Server(Rand(servers_));
        Emit(Icmp(h, r, false, 56));
        Emit(Icmp(r, h, true, 56));
      } else if (p < 990) {
        Emit(Arp(Host(Rand(hosts_)), Ip(192, 168, 1, 1)));
      } else {
        Emit(Ipv6(Host(Rand(hosts_)), 20 + Rand(500)));
      }
    }
  }

 private:
  uint32_t Rand(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  uint32_t Host(uint32_t i) const { return kOfficeNet + 10 + i; }
  // Outside servers; the last octet is never 0 or 255.
  uint32_t Server(uint32_t i) const { return Ip(23, 0, 0, 0) + (i / 254) * 256 + 1 + i % 254; }

  void Emit(const std::vector<uint8_t>& frame) {
    if (out_.Frames() >= o_.packets) return;
    // Exponential gaps around the mean rate.
    const double u = (static_cast<double>(rng_() % 1000000) + 0.5) / 1e6;
    now_ += static_cast<uint64_t>(-std::log(u) * 1e6 / o_.rate);
    out_.Write(now_, frame);
  }

  // A TCP segment of the connection, out (from the workstation) or in, over its family.
  // Over IPv6 the workstation sends from the same Ethernet address as over IPv4.
  std::vector<uint8_t> Segment(const Conn& c, bool out, uint8_t flags, uint32_t seq, uint32_t ack,
                               const std::string& data) {
    if (!c.v6) {
      return out ? Tcp(c.local, c.remote, c.lport, c.rport, flags, seq, ack, data)
                 : Tcp(c.remote, c.local, c.rport, c.lport, flags, seq, ack, data);
    }
    const Addr6 local = V6({0x2001, 0xdb8, 1, 0, 0, 0, 0, static_cast<uint16_t>(c.local & 0xFF)});
    const Addr6 remote = V6({0x2001, 0xdb8, static_cast<uint16_t>(0xff00 | ((c.remote >> 16) & 0xFF)), 0, 0, 0,
                             static_cast<uint16_t>(c.remote >> 8 & 0xFF), static_cast<uint16_t>(c.remote & 0xFF)});
    return out ? Ipv6Frame(kRouter, HostMac(c.local), local, remote, 6, TcpBytes(c.lport, c.rport, flags, seq, ack, data))
               : Ipv6Frame(HostMac(c.local), kRouter, remote, local, 6, TcpBytes(c.rport, c.lport, flags, seq, ack, data));
  }

  std::string Request(const Conn& c) {
    if (c.rport == 443) {
      std::string hello(200 + Rand(320), '\0');
      hello[0] = 0x16;
      for (size_t i = 5; i < hello.size(); ++i) hello[i] = static_cast<char>(rng_());
      return hello;
    }
    const uint32_t site = c.remote & 0xFFFF;
    return "GET /page/" + std::to_string(Rand(5000)) + ".html HTTP/1.1\r\nHost: www.site" + std::to_string(site) +
           ".example\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: */*\r\n\r\n";
  }

  // A new connection in the slot: the handshake and the request go out at once (a real
  // handshake takes milliseconds), the data follows step by step. Slots open at their
  // first step, so the number of open connections ramps up to the slot count.
  void Open(Conn& c) {
    const uint32_t h = Rand(hosts_);
    c.local = Host(h);
    c.lport = nextPort_[h];
    nextPort_[h] = static_cast<uint16_t>(nextPort_[h] == 65535 ? 1024 : nextPort_[h] + 1);
    c.remote = Server(Rand(servers_));
    const uint32_t k = Rand(100);
    c.rport = k < 45 ? 80 : k < 50 ? 8080 : 443;
    c.cseq = static_cast<uint32_t>(rng_());
    c.sseq = static_cast<uint32_t>(rng_());
    // Mostly short pages, some long downloads.
    c.dataLeft = Rand(10) == 0 ? 20 + Rand(200) : 1 + Rand(12);
    c.sinceAck = 0;
    c.opened = true;
    c.v6 = o_.ipv6 > 0 && Rand(100) < o_.ipv6;  // no draw without IPv6: the IPv4 files stay as they were
    const std::string none;
    Emit(Segment(c, true, kSyn, c.cseq++, 0, none));
    Emit(Segment(c, false, kSyn | kAck, c.sseq++, c.cseq, none));
    Emit(Segment(c, true, kAck, c.cseq, c.sseq, none));
    const std::string req = Request(c);
    Emit(Segment(c, true, kPsh | kAck, c.cseq, c.sseq, req));
    c.cseq += static_cast<uint32_t>(req.size());
  }

  void Step(Conn& c) {
    const std::string none;
    if (!c.opened) {
      Open(c);
      return;
    }
    if (c.dataLeft > 0) {
      const size_t n = c.dataLeft == 1 ? 100 + Rand(1360) : 1460;
      Emit(Segment(c, false, kAck, c.sseq, c.cseq, std::string(n, 'x')));
      c.sseq += static_cast<uint32_t>(n);
      --c.dataLeft;
      // Delayed ACKs: one for every second segment, and after the last.
      if (++c.sinceAck == 2 || c.dataLeft == 0) {
        Emit(Segment(c, true, kAck, c.cseq, c.sseq, none));
        c.sinceAck = 0;
      }
      return;
    }
    // Done: the client closes, the server answers, the last ACK; a new one takes the slot.
    Emit(Segment(c, true, kFin | kAck, c.cseq, c.sseq, none));
    Emit(Segment(c, false, kFin | kAck, c.sseq, c.cseq + 1, none));
    Emit(Segment(c, true, kAck, c.cseq + 1, c.sseq + 1, none));
    Open(c);
  }

  OfficeOptions o_;
  PcapFile& out_;
  std::mt19937_64 rng_;
  std::vector<Conn> conns_;
  uint32_t hosts_;
  uint32_t servers_;
  std::vector<uint16_t> nextPort_;
  uint64_t now_;
};

uint64_t Number(const char* text) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (!end || *end) {
    std::fprintf(stderr, "capture_gen: not a number: %s\n", text);
    std::exit(2);
  }
  return v;
}

int Usage() {
  std::fprintf(stderr,
               "usage: capture_gen fixture OUT.pcap\n"
               "       capture_gen dualstack OUT.pcap\n"
               "       capture_gen names OUT.pcap\n"
               "       capture_gen office OUT.pcap --packets N --open C [--rate PPS] [--seed S] [--start UNIX]\n"
               "                          [--ipv6 PERCENT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode == "fixture" && argc == 3) {
    FixtureScenario(argv[2]);
    return 0;
  }
  if (mode == "dualstack" && argc == 3) {
    DualStackScenario(argv[2]);
    return 0;
  }
  if (mode == "names" && argc == 3) {
    NamesScenario(argv[2]);
    return 0;
  }
  if (mode != "office") return Usage();
  OfficeOptions o;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const uint64_t v = Number(argv[i + 1]);
    if (k == "--packets") o.packets = v;
    else if (k == "--open") o.open = static_cast<uint32_t>(v);
    else if (k == "--rate") o.rate = static_cast<uint32_t>(v);
    else if (k == "--seed") o.seed = static_cast<uint32_t>(v);
    else if (k == "--start") o.start = v;
    else if (k == "--ipv6" && v <= 100) o.ipv6 = static_cast<uint32_t>(v);
    else return Usage();
  }
  if ((argc - 3) % 2 != 0 || o.open == 0 || o.rate == 0) return Usage();
  PcapFile out(argv[2]);
  Office(o, out).Run();
  return 0;
}
