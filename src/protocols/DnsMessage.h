// Reading the names workstations ask for from the DNS answers they receive (RFC 1035
// over UDP from port 53): the question's name and the addresses the answer section
// gives for it, directly or through CNAME records. A pure function over a byte span;
// any bytes are safe (compression loops, lengths past the end, huge counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/IpAddress.h"

// The most CNAME records followed from the question's name: real chains are a few
// long, and a bound keeps a crafted loop cheap.
constexpr size_t kDnsMaxCnameChain = 16;

struct TDnsAddress {
  TIpAddress Address;
  // Seconds: the smallest TTL along the way from the question's name, so the pair
  // (name, address) is not kept longer than any record that made it. A TTL with the
  // top bit set counts as 0 (RFC 2181 8).
  uint32_t Ttl = 0;
};

struct TDnsAnswer {
  std::string Name;  // the first question's name, lower case, without a trailing dot
  uint8_t Rcode = 0;
  // Each A and AAAA record of class IN in the answer section whose owner is the
  // question's name or a name reached from it through CNAME records (at most
  // kDnsMaxCnameChain), once per address, in the order of the records. Empty when
  // Rcode is not 0.
  std::vector<TDnsAddress> Addresses;
};

// Nothing when the message is not a response (QR bit clear), not a standard query
// (opcode not 0), has no question or its first question cannot be read, or the name
// is the root or holds a byte outside printable ASCII without space, or a dot inside
// a label. Names follow compression pointers only backwards (a pointer to itself or
// further on ends the name as unreadable) and may be at most 255 bytes on the wire.
// A record that cannot be read ends the answer section; the records before it count
// (a truncated response keeps its complete records).
std::optional<TDnsAnswer> ParseDnsResponse(std::span<const uint8_t> message);
