// One type for a host address of either family, so that records, indexes and tables keep
// IPv4 and IPv6 hosts side by side. An IPv4 address is held in its IPv4-mapped form
// (::ffff:a.b.c.d), which no IPv6 host on the wire uses as its own address, so the two
// families never collide and an IPv4 address converts both ways without loss.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

struct TIpAddress {
  std::array<uint8_t, 16> Bytes{};  // network order

  static TIpAddress FromV4(uint32_t address) {  // host order, first octet high
    TIpAddress a;
    a.Bytes[10] = 0xFF;
    a.Bytes[11] = 0xFF;
    a.Bytes[12] = static_cast<uint8_t>(address >> 24);
    a.Bytes[13] = static_cast<uint8_t>(address >> 16);
    a.Bytes[14] = static_cast<uint8_t>(address >> 8);
    a.Bytes[15] = static_cast<uint8_t>(address);
    return a;
  }
  // 16 bytes in network order, as in an IPv6 header.
  static TIpAddress FromV6(const uint8_t* bytes) {
    TIpAddress a;
    std::memcpy(a.Bytes.data(), bytes, 16);
    return a;
  }

  bool IsV4() const {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(Bytes.data(), kMapped, 12) == 0;
  }
  // The IPv4 address (host order); only meaningful when IsV4().
  uint32_t V4() const {
    return (static_cast<uint32_t>(Bytes[12]) << 24) | (static_cast<uint32_t>(Bytes[13]) << 16) |
           (static_cast<uint32_t>(Bytes[14]) << 8) | Bytes[15];
  }

  friend bool operator==(const TIpAddress&, const TIpAddress&) = default;
  friend auto operator<=>(const TIpAddress&, const TIpAddress&) = default;
};

// Dotted text for IPv4 ("10.0.0.1", as IpToText), the compressed form of RFC 5952 for
// IPv6 ("2001:db8::1": lower case, no leading zeros, the longest run of two or more zero
// groups as "::", the first such run on a tie).
std::string AddressText(const TIpAddress& address);
// The reverse: dotted IPv4 text or any valid IPv6 text (also with an embedded dotted
// tail); nothing for anything else.
std::optional<TIpAddress> ParseAddressText(std::string_view text);

// A 64-bit mix of the 16 bytes for hash tables.
inline uint64_t AddressHash(const TIpAddress& a) {
  uint64_t hi, lo;
  std::memcpy(&hi, a.Bytes.data(), 8);
  std::memcpy(&lo, a.Bytes.data() + 8, 8);
  uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ (hi + 0x632BE59BD9B4E019ull);
  return h ^ (h >> 29);
}

struct TIpAddressHash {
  size_t operator()(const TIpAddress& a) const { return static_cast<size_t>(AddressHash(a)); }
};
