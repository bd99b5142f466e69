// Table of cases for counting offload-merged packets as their wire segments.
#include "accounting/UnitWireSegments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An IPv4 header (ihl words) with the total length, protocol and fragment field, then a
// TCP data offset of tcpWords (TCP only); capturedLength bytes of it are "captured".
std::vector<uint8_t> Packet(uint8_t protocol, uint32_t total, uint8_t ihl = 5, uint8_t tcpWords = 8,
                            uint16_t fragment = 0x4000) {
  std::vector<uint8_t> p(ihl * 4 + 20, 0);
  p[0] = static_cast<uint8_t>(0x40 | ihl);
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[6] = static_cast<uint8_t>(fragment >> 8);
  p[7] = static_cast<uint8_t>(fragment);
  p[9] = protocol;
  p[ihl * 4 + 12] = static_cast<uint8_t>(tcpWords << 4);
  return p;
}

}  // namespace

TEST(WireSegments, MergedPacketsCountAsTheirSegmentsOthersAsTheyAre) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    uint32_t captured, total, mtu, wire;
  } cases[] = {
      // 65,160 bytes of payload in 45 segments of 1,448 with 52 bytes of headers each.
      {"TCP merged, timestamps", Packet(6, 65212), 54, 65212, 1500, 65160 + 45 * 52},
      {"TCP at the MTU", Packet(6, 1500), 54, 1500, 1500, 1500},
      {"TCP one byte over", Packet(6, 1501), 54, 1501, 1500, 1449 + 2 * 52},
      {"TCP without options, IP options", Packet(6, 10000, 6, 5), 44, 10000, 1500, 9956 + 7 * 44},
      {"UDP segmentation", Packet(17, 3000), 28, 3000, 1500, 2972 + 3 * 28},
      {"ICMP", Packet(1, 3000), 28, 3000, 1500, 3000},
      {"fragment with more to come", Packet(6, 3000, 5, 8, 0x2000), 54, 3000, 1500, 3000},
      {"later fragment", Packet(6, 3000, 5, 8, 0x0010), 54, 3000, 1500, 3000},
      {"TCP header not captured", Packet(6, 3000), 30, 3000, 1500, 3000},
      {"headers larger than the MTU", Packet(6, 3000), 54, 3000, 40, 3000},
      {"no MTU known", Packet(6, 3000), 54, 3000, 0, 3000},
      {"header shorter than 20 bytes", Packet(6, 3000, 4), 54, 3000, 1500, 3000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WireBytesOfMergedPacket(c.packet.data(), c.captured, c.total, c.mtu), c.wire) << c.what;
}

TEST(WireSegments, IPv6PacketsRepeatTheirExtensionHeadersInEverySegment) {
  // 40 bytes of IPv6 header, 8 of an extension header, then TCP with 32 bytes of header.
  std::vector<uint8_t> p(48 + 32, 0);
  p[48 + 12] = 8 << 4;
  struct Case {
    const char* what;
    uint8_t protocol;
    uint32_t captured, total, wire;
  } cases[] = {
      // headers 80: 2,920 bytes of payload in three segments of at most 1,420.
      {"TCP", 6, 80, 3000, 2920 + 3 * 80},
      {"UDP", 17, 56, 3000, 2944 + 3 * 56},
      {"TCP header not captured", 6, 56, 3000, 3000},
      {"no larger than the MTU", 6, 80, 1500, 1500},
      {"ICMPv6", 58, 80, 3000, 3000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WireBytesOfMergedUpper(p.data(), c.captured, 48, c.protocol, c.total, 1500), c.wire) << c.what;
}

