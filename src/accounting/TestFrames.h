// Builds IPv4 and IPv6 packets in memory for tests, the fuzzer's seeds and benchmarks: a
// header with the fields the handler reads, IPv6 extension headers, an optional TCP
// header and payload. Each packet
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

// ---------------------------------------------------------------------------
// IPv6

inline TIpAddress V6(const std::string& text) { return *ParseAddressText(text); }

// One extension header: its type and its bytes after the first (Next Header) byte; the
// builder fills in each Next Header. Use the helpers below.
struct TExt6 {
  uint8_t type;
  std::vector<uint8_t> rest;
};
// Hop-by-hop (0), routing (43) or destination options (60) of units x 8 bytes, the
// length byte set to match (lengthByte overrides it, for lying headers).
inline TExt6 Options6(uint8_t type, unsigned units = 1, int lengthByte = -1) {
  std::vector<uint8_t> rest(units * 8 - 1);
  rest[0] = static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(units) - 1);
  return {type, rest};
}
// A fragment header: offset in 8-byte units, more-fragments flag.
inline TExt6 Fragment6(uint16_t offset, bool more, uint32_t id = 0x1234) {
  std::vector<uint8_t> rest(7);
  const uint16_t field = static_cast<uint16_t>((offset << 3) | (more ? 1 : 0));
  rest[1] = static_cast<uint8_t>(field >> 8);
  rest[2] = static_cast<uint8_t>(field);
  for (int i = 0; i < 4; ++i) rest[3 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  return {44, rest};
}

// An IPv6 packet: fixed header, the extension headers in order, then body under the
// given upper-layer protocol. payloadLength -1 means the real length.
inline std::vector<uint8_t> Ip6Packet(const TIpAddress& src, const TIpAddress& dst, uint8_t protocol,
                                      const std::vector<uint8_t>& body, const std::vector<TExt6>& exts = {},
                                      int payloadLength = -1) {
  size_t extBytes = 0;
  for (const auto& e : exts) extBytes += 1 + e.rest.size();
  std::vector<uint8_t> p(40 + extBytes + body.size());
  p[0] = 0x60;
  Put16(p, 4, static_cast<uint16_t>(payloadLength >= 0 ? payloadLength : static_cast<int>(extBytes + body.size())));
  p[6] = exts.empty() ? protocol : exts[0].type;
  p[7] = 64;
  std::copy(src.Bytes.begin(), src.Bytes.end(), p.begin() + 8);
  std::copy(dst.Bytes.begin(), dst.Bytes.end(), p.begin() + 24);
  size_t at = 40;
  for (size_t i = 0; i < exts.size(); ++i) {
    p[at] = i + 1 < exts.size() ? exts[i + 1].type : protocol;
    std::copy(exts[i].rest.begin(), exts[i].rest.end(), p.begin() + static_cast<long>(at) + 1);
    at += 1 + exts[i].rest.size();
  }
  std::copy(body.begin(), body.end(), p.begin() + static_cast<long>(at));
  return p;
}

inline std::vector<uint8_t> Tcp6Packet(const TIpAddress& src, uint16_t srcPort, const TIpAddress& dst, uint16_t dstPort,
                                       uint8_t flags, const std::string& payload = {},
                                       const std::vector<TExt6>& exts = {}) {
  return Ip6Packet(src, dst, 6, TcpSegment(srcPort, dstPort, flags, payload), exts);
}

}  // namespace testframes
