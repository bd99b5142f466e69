// Fuzz target for the IPv6 header walk: the input is the captured bytes from the IPv6
// header on.
//
// Checks, beyond crashes and sanitizer findings (the input lies in a buffer of exactly
// its size): the readable end lies within the input and within 40 + the payload
// length; an upper header lies within the readable end; a non-first fragment has no
// upper header; the walk stops at its bound.
//
// The entry points and the seed runner come from FuzzSeedRunner.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzSeedRunner.h"
#include "accounting/TestFrames.h"
#include "protocols/Ipv6Packet.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ipv6_packet_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

void FuzzOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const auto got = ParseIpv6Packet(std::span<const uint8_t>(copy.get(), size));
  if (!got) {
    Check(size < kIpv6HeaderBytes || (data[0] >> 4) != 6, "a refused IPv6 header");
    return;
  }
  Check(got->End <= size && got->End >= kIpv6HeaderBytes, "a readable end outside the input");
  Check(got->End <= kIpv6HeaderBytes + got->PayloadLength, "a readable end past the payload length");
  Check(!got->UpperHeader || (got->UpperOffset >= kIpv6HeaderBytes && got->UpperOffset <= got->End),
        "an upper header outside the readable bytes");
  Check(!(got->Fragment && got->FragmentOffset != 0) || !got->UpperHeader, "a non-first fragment with an upper header");
  Check(got->UpperHeader || got->Protocol == kIpv6UnknownProtocol || (got->Fragment && got->FragmentOffset != 0),
        "a protocol without a header for it");
  Check(got->ExtensionHeaders <= kIpv6MaxExtensionHeaders, "more headers walked than the bound");
}

std::vector<FuzzBytes> FuzzSeeds() {
  using namespace testframes;
  const TIpAddress a = V6("2001:db8::10"), b = V6("2606:4700::1111");
  const auto tcp = TcpSegment(50000, 443, kSyn | kAck);
  return {
      Ip6Packet(a, b, 6, tcp),
      Ip6Packet(a, b, 58, std::vector<uint8_t>(8, 0x80)),
      Ip6Packet(a, b, 17, std::vector<uint8_t>(16), {Options6(0), Options6(60, 2), Options6(43, 3)}),
      Ip6Packet(a, b, 6, tcp, {Fragment6(0, true)}),
      Ip6Packet(a, b, 17, std::vector<uint8_t>(64), {Options6(0), Fragment6(77, false)}),
      Ip6Packet(a, b, 6, tcp, std::vector<TExt6>(9, Options6(60))),
      Ip6Packet(a, b, 6, tcp, {Options6(60, 1, 255)}, 12),
  };
}
