// Tests for the IPv6 header walk: a table of packets (each extension-header chain,
// fragments, ICMPv6, cut and lying lengths, endless chains), then every prefix of a
// long chain.
#include "protocols/Ipv6Packet.h"

#include <gtest/gtest.h>

#include "accounting/TestFrames.h"

namespace {

using namespace testframes;

// Every case builds its packet from kA to kB, and the loop checks both addresses on each result,
// so a swap of source and destination fails every row.
const TIpAddress kA = V6("2001:db8::10");
const TIpAddress kB = V6("2001:db8:ffff::1");

// One table row: the built packet, how many of its bytes the parser sees, and the fields expected
// back. upperOffset is compared only when upperHeader is true.
struct Case {
  const char* name;
  std::vector<uint8_t> packet;
  size_t captured;  // 0: all of it
  uint8_t protocol;
  bool upperHeader;
  uint32_t upperOffset;
  uint32_t end;
  bool fragment;
  uint16_t fragmentOffset;
};

// Filler whose bytes do not matter; only its length moves the expected offsets.
std::vector<uint8_t> Body(size_t n) { return std::vector<uint8_t>(n, 0xAB); }
// resize appends zero bytes, which gives trailing bytes past what the payload length claims.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t extra) {
  bytes.resize(bytes.size() + extra);
  return bytes;
}

TEST(Ipv6PacketTest, WalksTheExtensionHeaderChains) {
  const auto tcp = TcpSegment(1025, 443, kSyn);
  // The expected offsets add up header by header. In the UDP row, 88 is the 40-byte fixed header
  // plus 8, 16 and 24 bytes of extension headers, and the 8-byte body brings End to 96. The last
  // two rows show the walk stops after eight extension headers. With eight, TCP is found at 40 + 8
  // × 8 = 104. With nine the protocol is unknown, yet End still covers all 132 bytes.
  const std::vector<Case> cases = {
      {"plain TCP", Ip6Packet(kA, kB, 6, tcp), 0, 6, true, 40, 60, false, 0},
      {"ICMPv6", Ip6Packet(kA, kB, 58, Body(8)), 0, 58, true, 40, 48, false, 0},
      {"no next header", Ip6Packet(kA, kB, 59, {}), 0, 59, true, 40, 40, false, 0},
      {"hop-by-hop", Ip6Packet(kA, kB, 6, tcp, {Options6(0)}), 0, 6, true, 48, 68, false, 0},
      {"hop-by-hop, destination options, routing, UDP",
       Ip6Packet(kA, kB, 17, Body(8), {Options6(0), Options6(60, 2), Options6(43, 3)}), 0, 17, true, 88, 96, false, 0},
      {"destination options twice around routing",
       Ip6Packet(kA, kB, 6, tcp, {Options6(60), Options6(43), Options6(60)}), 0, 6, true, 64, 84, false, 0},
      {"first fragment", Ip6Packet(kA, kB, 6, tcp, {Fragment6(0, true)}), 0, 6, true, 48, 68, true, 0},
      {"non-first fragment names its protocol", Ip6Packet(kA, kB, 17, Body(100), {Fragment6(185, false)}), 0, 17,
       false, 0, 148, true, 185},
      {"non-first fragment behind hop-by-hop", Ip6Packet(kA, kB, 6, Body(64), {Options6(0), Fragment6(8, true)}), 0,
       6, false, 0, 120, true, 8},
      {"ESP is an upper protocol", Ip6Packet(kA, kB, 50, Body(32)), 0, 50, true, 40, 72, false, 0},
      {"link padding behind the payload", Ip6Packet(kA, kB, 6, Padded(tcp, 6), {}, 20), 0, 6, true, 40, 60, false, 0},
      // (the builder's buffer holds 60 bytes; a claimed payload of 10 ends the packet at 50)
      {"payload length shorter than the headers", Ip6Packet(kA, kB, 6, tcp, {}, 10), 0, 6, true, 40, 50, false, 0},
      {"capture cut inside the TCP header", Ip6Packet(kA, kB, 6, tcp), 50, 6, true, 40, 50, false, 0},
      {"capture cut right after the fixed header", Ip6Packet(kA, kB, 6, tcp, {Options6(0)}), 40,
       kIpv6UnknownProtocol, false, 0, 40, false, 0},
      {"capture cut inside an options header", Ip6Packet(kA, kB, 6, tcp, {Options6(0, 2)}), 50,
       kIpv6UnknownProtocol, false, 0, 50, false, 0},
      {"capture cut inside the fragment header", Ip6Packet(kA, kB, 6, tcp, {Fragment6(0, true)}), 43,
       kIpv6UnknownProtocol, false, 0, 43, false, 0},
      {"non-first fragment known from its first four bytes", Ip6Packet(kA, kB, 17, Body(8), {Fragment6(3, false)}),
       44, 17, false, 0, 44, true, 3},
      {"options length past the packet", Ip6Packet(kA, kB, 6, tcp, {Options6(60, 1, 200)}), 0,
       kIpv6UnknownProtocol, false, 0, 68, false, 0},
      {"options within the capture but past the payload length", Ip6Packet(kA, kB, 6, tcp, {Options6(0, 2)}, 8), 0,
       kIpv6UnknownProtocol, false, 0, 48, false, 0},
      {"eight headers are walked",
       Ip6Packet(kA, kB, 6, tcp, std::vector<TExt6>(8, Options6(60))), 0, 6, true, 104, 124, false, 0},
      {"nine headers are too many",
       Ip6Packet(kA, kB, 6, tcp, std::vector<TExt6>(9, Options6(60))), 0, kIpv6UnknownProtocol, false, 0, 132, false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A zero captured means the whole packet is given.
    const size_t n = c.captured ? c.captured : c.packet.size();
    // An exactly sized copy, so a read past the captured bytes is caught.
    const std::vector<uint8_t> bytes(c.packet.begin(), c.packet.begin() + static_cast<long>(n));
    const auto got = ParseIpv6Packet(bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Source, kA);
    EXPECT_EQ(got->Destination, kB);
    EXPECT_EQ(got->Protocol, c.protocol);
    EXPECT_EQ(got->UpperHeader, c.upperHeader);
    // Rows without an upper header put 0 here, but the value is not compared for them.
    if (c.upperHeader) {
      EXPECT_EQ(got->UpperOffset, c.upperOffset);
    }
    EXPECT_EQ(got->End, c.end);
    EXPECT_EQ(got->Fragment, c.fragment);
    // Checked on every row, so a packet without a fragment header must report offset 0.
    EXPECT_EQ(got->FragmentOffset, c.fragmentOffset);
  }
}

TEST(Ipv6PacketTest, FragmentFieldsAndPayloadLength) {
  const auto p = Ip6Packet(kA, kB, 17, Body(24), {Fragment6(0, true, 0xCAFE)});
  const auto got = ParseIpv6Packet(p);
  ASSERT_TRUE(got);
  // 32 is the 8-byte fragment header plus the 24-byte body.
  EXPECT_EQ(got->PayloadLength, 32);
  EXPECT_TRUE(got->MoreFragments);
  EXPECT_EQ(got->ExtensionHeaders, 1u);
  const auto last = ParseIpv6Packet(Ip6Packet(kA, kB, 17, Body(24), {Fragment6(100, false)}));
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->MoreFragments);
}

TEST(Ipv6PacketTest, RefusesWhatIsNoIpv6Header) {
  auto p = Ip6Packet(kA, kB, 6, TcpSegment(1, 2, kAck));
  // 39 bytes is one short of the 40-byte fixed header, so this input is refused rather than read,
  // and so is the empty span.
  EXPECT_FALSE(ParseIpv6Packet(std::span<const uint8_t>(p.data(), 39)));
  EXPECT_FALSE(ParseIpv6Packet(std::span<const uint8_t>()));
  p[0] = 0x45;  // an IPv4 header
  // 0x45 puts 4 in the version nibble, and that is refused.
  EXPECT_FALSE(ParseIpv6Packet(p));
}

// Every prefix of a long chain: the result never points past the bytes given, and the
// protocol is either the true one or unknown.
TEST(Ipv6PacketTest, EveryPrefixStaysInsideItsBytes) {
  // TCP with a payload behind five extension headers. The fragment header has offset 0, so the TCP
  // header stays readable in the full packet.
  const auto full = Ip6Packet(kA, kB, 6, TcpSegment(1025, 80, kAck, "GET / HTTP/1.1\r\n"),
                              {Options6(0), Options6(60, 2), Options6(43), Fragment6(0, false), Options6(60)});
  // Starts at 40 because shorter inputs are refused, as the test above shows.
  for (size_t n = 40; n <= full.size(); ++n) {
    const std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(n));
    const auto got = ParseIpv6Packet(bytes);
    ASSERT_TRUE(got) << n;
    EXPECT_LE(got->End, n);
    EXPECT_LE(got->UpperOffset, got->End);
    EXPECT_TRUE(got->Protocol == 6 || got->Protocol == kIpv6UnknownProtocol) << n;
    // An upper header is reported exactly when the protocol came out as TCP, so no prefix reports
    // the protocol without its offset.
    EXPECT_EQ(got->UpperHeader, got->Protocol == 6) << n;
    if (got->UpperHeader) {
      // 88 is the fixed header plus 8, 16, 8, 8 and 8 bytes for the five extension headers in
      // order.
      EXPECT_EQ(got->UpperOffset, 40u + 8 + 16 + 8 + 8 + 8);
    }
  }
}

}  // namespace
