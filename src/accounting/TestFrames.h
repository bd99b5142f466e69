// Builds IPv4 packets in memory for tests, the fuzzer's seeds and benchmarks: a header
// with the fields the handler reads, an optional TCP header and payload. Each packet
// is its own exactly sized buffer, so a read past its end is caught by AddressSanitizer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/IpAddress.h"

namespace testframes {

constexpr uint8_t kSyn = 0x02, kAck = 0x10, kFin = 0x01, kRst = 0x04, kPsh = 0x08;

inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

// The same address as the records hold it.
inline TIpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return TIpAddress::FromV4(Ip(a, b, c, d)); }

inline void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put16(v, at, static_cast<uint16_t>(x >> 16));
  Put16(v, at + 2, static_cast<uint16_t>(x));
}

// An IPv4 packet without options. totalLength 0 means the real length.
inline std::vector<uint8_t> IpPacket(uint32_t src, uint32_t dst, uint8_t protocol,
                                     const std::vector<uint8_t>& body, uint16_t totalLength = 0) {
  // Sized once and filled in place (growing by insert trips a false bounds warning in
  // g++ 12 at -O2).
  std::vector<uint8_t> p(20 + body.size());
  std::copy(body.begin(), body.end(), p.begin() + 20);
  p[0] = 0x45;
  Put16(p, 2, totalLength ? totalLength : static_cast<uint16_t>(20 + body.size()));
  p[8] = 64;
  p[9] = protocol;
  Put32(p, 12, src);
  Put32(p, 16, dst);
  return p;
}

// A TCP header without options, then the payload.
inline std::vector<uint8_t> TcpSegment(uint16_t srcPort, uint16_t dstPort, uint8_t flags,
                                       const std::string& payload = {}) {
  std::vector<uint8_t> t(20 + payload.size());
  std::copy(payload.begin(), payload.end(), t.begin() + 20);
  Put16(t, 0, srcPort);
  Put16(t, 2, dstPort);
  t[12] = 5 << 4;
  t[13] = flags;
  return t;
}

inline std::vector<uint8_t> TcpPacket(uint32_t src, uint16_t srcPort, uint32_t dst, uint16_t dstPort,
                                      uint8_t flags, const std::string& payload = {}) {
  return IpPacket(src, dst, 6, TcpSegment(srcPort, dstPort, flags, payload));
}

}  // namespace testframes
