// Addresses as two 64-bit words for the per-packet path: the connection and traffic
// lookups build, compare and hash 128-bit addresses for every packet, and word
// operations keep that as cheap as the 32-bit arithmetic of an IPv4-only handler
// (byte-wise building and the generic comparison through memcmp cost a fifth of the
// handler's speed). The words hold the bytes in memory order, so they are only
// compared, hashed and put back, never read as numbers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/IpAddress.h"

namespace addrwords {

inline uint64_t Word0(const TIpAddress& a) {
  uint64_t w;
  std::memcpy(&w, a.Bytes.data(), 8);
  return w;
}
inline uint64_t Word1(const TIpAddress& a) {
  uint64_t w;
  std::memcpy(&w, a.Bytes.data() + 8, 8);
  return w;
}
inline TIpAddress FromWords(uint64_t w0, uint64_t w1) {
  TIpAddress a;
  std::memcpy(a.Bytes.data(), &w0, 8);
  std::memcpy(a.Bytes.data() + 8, &w1, 8);
  return a;
}

// What XORing a 16-bit number (network order) into the address's last two bytes does
// to Word1.
inline uint64_t LastBytes(uint16_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint64_t>(static_cast<uint16_t>((x >> 8) | (x << 8))) << 48;
  } else {
    return x;
  }
}

// Word1 of the IPv4-mapped address ::ffff:a.b.c.d (Word0 is 0).
inline uint64_t MappedWord1(uint32_t v4) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint32_t swapped = ((v4 & 0xFF) << 24) | ((v4 & 0xFF00) << 8) | ((v4 >> 8) & 0xFF00) | (v4 >> 24);
    return (static_cast<uint64_t>(swapped) << 32) | 0xFFFF0000ull;
  } else {
    return 0x0000FFFF00000000ull | v4;
  }
}

// TIpAddress::FromV4 built as words.
inline TIpAddress Mapped(uint32_t v4) { return FromWords(0, MappedWord1(v4)); }

inline bool Same(const TIpAddress& a, const TIpAddress& b) {
  return ((Word0(a) ^ Word0(b)) | (Word1(a) ^ Word1(b))) == 0;
}

}  // namespace addrwords
