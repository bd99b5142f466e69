// The IPv6 header and extension-header walk. Every read is checked against End first.
#include "protocols/Ipv6Packet.h"

#include <algorithm>

namespace {

constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kDestinationOptions = 60;
constexpr uint32_t kFragmentHeaderBytes = 8;

}  // namespace

std::optional<TIpv6Packet> ParseIpv6Packet(std::span<const uint8_t> captured) {
  if (captured.size() < kIpv6HeaderBytes) return std::nullopt;
  const uint8_t* p = captured.data();
  if ((p[0] >> 4) != 6) return std::nullopt;
  TIpv6Packet out;
  out.PayloadLength = static_cast<uint16_t>((p[4] << 8) | p[5]);
  out.Source = TIpAddress::FromV6(p + 8);
  out.Destination = TIpAddress::FromV6(p + 24);
  const size_t wire = kIpv6HeaderBytes + size_t{out.PayloadLength};
  out.End = static_cast<uint32_t>(std::min(captured.size(), wire));

  uint8_t next = p[6];
  uint32_t at = kIpv6HeaderBytes;
  for (;;) {
    if (next != kHopByHop && next != kRouting && next != kFragment && next != kDestinationOptions) {
      out.Protocol = next;
      out.UpperHeader = true;
      out.UpperOffset = at;
      return out;
    }
    if (out.ExtensionHeaders == kIpv6MaxExtensionHeaders) return out;  // unknown
    if (out.End - at < 2) return out;  // cut short: unknown
    const uint8_t following = p[at];
    uint32_t length;
    if (next == kFragment) {
      length = kFragmentHeaderBytes;
      if (out.End - at < 4) return out;
      const uint16_t field = static_cast<uint16_t>((p[at + 2] << 8) | p[at + 3]);
      out.Fragment = true;
      out.FragmentOffset = static_cast<uint16_t>(field >> 3);
      out.MoreFragments = (field & 1) != 0;
      ++out.ExtensionHeaders;
      if (out.FragmentOffset != 0) {
        // A later piece of a fragmented packet: the protocol is known, its header is in
        // the first piece.
        out.Protocol = following;
        return out;
      }
    } else {
      length = (uint32_t{p[at + 1]} + 1) * 8;
      ++out.ExtensionHeaders;
    }
    if (out.End - at < length) return out;  // the header runs past the readable bytes
    at += length;
    next = following;
  }
}
