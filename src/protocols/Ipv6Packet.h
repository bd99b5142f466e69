// Reading an IPv6 packet's headers (RFC 8200): the fixed header's addresses and payload
// length, then the chain of extension headers the accounting must step over to find
// the upper-layer protocol and where its header starts. A pure function over the
// captured bytes; any bytes are safe (lengths past the end, endless chains).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/IpAddress.h"

constexpr uint32_t kIpv6HeaderBytes = 40;
// The most extension headers walked. A real chain has a few (RFC 8200 4.1 orders
// six kinds, each at most once but destination options twice); a longer one is treated
// as unreadable rather than walked at any length.
constexpr unsigned kIpv6MaxExtensionHeaders = 8;
// Protocol value for a packet whose chain could not be walked to its end (cut short by
// the capture or by the payload length, or too long). 255 is reserved and never names
// a real protocol.
constexpr uint8_t kIpv6UnknownProtocol = 255;

struct TIpv6Packet {
  TIpAddress Source;
  TIpAddress Destination;
  uint16_t PayloadLength = 0;  // as the fixed header states it: the packet is 40 + this on the wire
  // The upper-layer protocol: the Next Header value that ends the chain (6 TCP, 17 UDP,
  // 58 ICMPv6, 59 no next header, ...); for a non-first fragment the one its fragment
  // header names; kIpv6UnknownProtocol when the chain could not be read to its end.
  uint8_t Protocol = kIpv6UnknownProtocol;
  // True when the upper-layer header begins at UpperOffset in these bytes: false for a
  // non-first fragment (it carries no such header) and for an unknown protocol.
  bool UpperHeader = false;
  uint32_t UpperOffset = 0;  // from the start of the IPv6 header; at most End
  // The readable end, from the start of the IPv6 header: the captured bytes, never past
  // 40 + PayloadLength (bytes behind that are link padding).
  uint32_t End = 0;
  unsigned ExtensionHeaders = 0;  // walked: hop-by-hop, routing, fragment, destination options
  bool Fragment = false;          // a fragment header was walked
  uint16_t FragmentOffset = 0;    // in 8-byte units; 0 for the first fragment
  bool MoreFragments = false;
};

// Nothing when fewer than 40 bytes were captured or the version is not 6. Otherwise the
// fields above. The extension headers walked are hop-by-hop options (0), routing (43),
// fragment (44) and destination options (60), each read only within End; any other
// Next Header value (ESP and AH included) is taken as the upper-layer protocol.
std::optional<TIpv6Packet> ParseIpv6Packet(std::span<const uint8_t> captured);
