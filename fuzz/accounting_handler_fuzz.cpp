// Fuzz target for the capture handler: a sequence of packets (each in a buffer of
// exactly its captured size, so any read past it is caught), clock steps with
// processing cycles, and traffic takes, ending with a clean-stop retire.
//
// Input: chunks of [control byte][...]. Control & 3: 0 or 1 = a packet, two bytes of
// length then that many bytes (cut at the input's end); 2 = advance the clock by the
// next two bytes x 16 ms and run the processing cycle; 3 = the writer takes traffic
// records older than 15 s. For a packet, control & 4 hands it to the IPv6 entry instead
// of the IPv4 one, control & 8 first takes 14 bytes as its Ethernet header (Ethernet
// addresses for the workstation mapping), and control & 16 then two bytes as its wire
// length. The monitored subnet is 192.168.1.0/24 with the IPv6 prefixes
// 2001:db8:1::/48 and fd00::/8.
// The entry points and the seed runner come from FuzzSeedRunner.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSeedRunner.h"
#include "accounting/TestFrames.h"
#include "accounting/TestLogger.h"
#include "accounting/UnitPacketAccounting.h"
#include "accounting/UnitProcessCycle.h"

namespace {

using Bytes = FuzzBytes;

void AddPacket(Bytes& input, const Bytes& packet) {
  input.push_back(0);
  input.push_back(static_cast<uint8_t>(packet.size() >> 8));
  input.push_back(static_cast<uint8_t>(packet.size()));
  input.insert(input.end(), packet.begin(), packet.end());
}

// An IPv6 (or, v6 false, IPv4) packet with its Ethernet header: the host's Ethernet
// address as source when sent, else as destination.
void AddFramed(Bytes& input, const Bytes& packet, uint8_t host, bool sent, bool v6 = true) {
  input.push_back(v6 ? 4 | 8 : 8);
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, host}, router[6] = {0x02, 0, 0, 0, 0, 1};
  input.insert(input.end(), sent ? router : mac, (sent ? router : mac) + 6);
  input.insert(input.end(), sent ? mac : router, (sent ? mac : router) + 6);
  input.push_back(v6 ? 0x86 : 0x08);
  input.push_back(v6 ? 0xDD : 0x00);
  input.push_back(static_cast<uint8_t>(packet.size() >> 8));
  input.push_back(static_cast<uint8_t>(packet.size()));
  input.insert(input.end(), packet.begin(), packet.end());
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  platform::ManualClock clock(0xFFFF0000u, 45000.99);  // near the tick wrap and midnight
  TConnectionList connections;
  TTrafficList traffic;
  TConnectionQueue resolveQueue;
  TestLogger logger;
  TPacketAccounting handler(connections, traffic, clock);
  handler.SetLocalNet(testframes::Ip(192, 168, 1, 0), testframes::Ip(255, 255, 255, 0));
  handler.SetLocalPrefixes6({*ParsePrefixText("2001:db8:1::/48"), *ParsePrefixText("fd00::/8")});
  handler.SetHintsFrom(0);  // the hints' reads are fuzzed too, however few connections

  size_t pos = 0;
  while (pos < size) {
    const uint8_t control = data[pos++];
    switch (control & 3) {
      case 0:
      case 1: {
        std::unique_ptr<uint8_t[]> ethernet;
        if (control & 8) {
          if (size - pos < 14) return;
          ethernet.reset(new uint8_t[14]);
          std::memcpy(ethernet.get(), data + pos, 14);
          pos += 14;
        }
        uint32_t wire = TPacketAccounting::kWireUnknown;
        if (control & 16) {
          if (size - pos < 2) return;
          wire = (uint32_t{data[pos]} << 8) | data[pos + 1];
          pos += 2;
        }
        if (size - pos < 2) return;
        size_t len = (size_t{data[pos]} << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        std::unique_ptr<uint8_t[]> packet(new uint8_t[len ? len : 1]);
        if (len) std::memcpy(packet.get(), data + pos, len);
        pos += len;
        if (control & 4) {
          handler.CaptureIPv6(packet.get(), static_cast<uint32_t>(len), wire, ethernet.get());
        } else {
          // The capture loop's look-ahead hint reads the same bytes first.
          handler.Prefetch(packet.get(), static_cast<uint32_t>(len));
          handler.CaptureIP(packet.get(), static_cast<uint32_t>(len), wire, ethernet.get());
        }
        break;
      }
      case 2: {
        if (size - pos < 2) return;
        clock.Advance(((uint32_t{data[pos]} << 8) | data[pos + 1]) * 16u);
        pos += 2;
        ProcessConnections(connections, resolveQueue, clock, logger);
        break;
      }
      case 3:
        traffic.TakeOlderThan(clock.TickCount(), 15000);
        break;
    }
  }
  RetireAllConnections(connections, resolveQueue, logger);
  resolveQueue.TakeAll();
  traffic.TakeAll();
}

// A web conversation, a proxied request, a kept-alive second request, a server
// connection, UDP and ICMP, and truncated or lying headers.
std::vector<Bytes> FuzzSeeds() {
  using namespace testframes;
  const uint32_t host = Ip(192, 168, 1, 10), server = Ip(203, 0, 113, 5);
  std::vector<Bytes> seeds;
  {
    Bytes in;
    AddPacket(in, TcpPacket(host, 1025, server, 80, kSyn));
    AddPacket(in, TcpPacket(server, 80, host, 1025, kSyn | kAck));
    AddPacket(in, TcpPacket(host, 1025, server, 80, kAck | kPsh, "GET /index.html HTTP/1.1\r\nHost: server1\r\n\r\n"));
    AddPacket(in, TcpPacket(host, 1025, server, 80, kAck | kPsh, "POST /form HTTP/1.1\r\nhost: 203.0.113.5\r\n\r\n"));
    in.insert(in.end(), {2, 0, 100});
    AddPacket(in, TcpPacket(server, 80, host, 1025, kFin | kAck));
    AddPacket(in, TcpPacket(host, 1025, server, 80, kFin | kAck));
    in.insert(in.end(), {2, 4, 0, 3});
    seeds.push_back(in);
  }
  {
    Bytes in;
    AddPacket(in, TcpPacket(host, 1026, server, 8080, kAck | kPsh, "GET http://s/a?b=1 HTTP/1.0\r\nHost: " + std::string(300, 'h') + "\r\n\r\n"));
    AddPacket(in, TcpPacket(server, 40000, host, 22, kSyn));
    AddPacket(in, TcpPacket(host, 22, server, 40000, kSyn | kAck));
    AddPacket(in, TcpPacket(server, 40001, host, 22, kRst));
    AddPacket(in, IpPacket(host, Ip(8, 8, 8, 8), 17, Bytes(80)));
    AddPacket(in, IpPacket(Ip(8, 8, 8, 8), host, 1, Bytes(64)));
    in.insert(in.end(), {2, 255, 255});
    seeds.push_back(in);
  }
  {
    Bytes in;
    auto p = TcpPacket(host, 1025, server, 80, kAck, "GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
    auto lying = p;
    lying[2] = 0x0F;  // total length far beyond the packet
    AddPacket(in, lying);
    auto shortHeader = p;
    shortHeader[0] = 0x43;
    AddPacket(in, shortHeader);
    auto longHeader = p;
    longHeader[0] = 0x4F;
    AddPacket(in, longHeader);
    auto offset = p;
    offset[32] = 0xF0;
    AddPacket(in, offset);
    auto fragment = p;
    fragment[7] = 0x10;
    AddPacket(in, fragment);
    AddPacket(in, Bytes(p.begin(), p.begin() + 34));
    AddPacket(in, Bytes(p.begin(), p.begin() + 19));
    seeds.push_back(in);
  }
  {
    // Dual stack: one PC by one Ethernet address over both families, a web request
    // over IPv6, extension headers, fragments, ICMPv6 and a lying payload length.
    Bytes in;
    const TIpAddress pc = V6("2001:db8:1::10"), privacy = V6("2001:db8:1::8d3a:1f2e"), far = V6("2001:db8:ffff::1");
    AddFramed(in, IpPacket(host, Ip(8, 8, 8, 8), 17, Bytes(40)), 0x0A, true, false);
    AddFramed(in, Tcp6Packet(privacy, 50000, far, 80, kSyn), 0x0A, true);
    AddFramed(in, Tcp6Packet(far, 80, privacy, 50000, kSyn | kAck), 0x0A, false);
    AddFramed(in, Tcp6Packet(privacy, 50000, far, 80, kAck | kPsh, "GET / HTTP/1.1\r\nHost: [2001:db8:ffff::1]\r\n\r\n",
                             {Options6(0), Options6(60)}), 0x0A, true);
    AddFramed(in, Ip6Packet(pc, far, 17, Bytes(64), {Fragment6(0, true)}), 0x0B, true);
    AddFramed(in, Ip6Packet(pc, far, 17, Bytes(64), {Fragment6(9, false)}), 0x0B, true);
    AddFramed(in, Ip6Packet(far, pc, 58, Bytes(16)), 0x0B, false);
    AddFramed(in, Ip6Packet(pc, far, 6, Bytes(20), {Options6(43, 1, 200)}), 0x0B, true);
    // A payload length of 65,000 in a frame that brought 60 bytes.
    const Bytes lying = Ip6Packet(pc, far, 6, TcpSegment(1, 2, kAck), {}, 65000);
    in.insert(in.end(), {4 | 16, 0, 60, static_cast<uint8_t>(lying.size() >> 8), static_cast<uint8_t>(lying.size())});
    in.insert(in.end(), lying.begin(), lying.end());
    seeds.push_back(in);
  }
  return seeds;
}

