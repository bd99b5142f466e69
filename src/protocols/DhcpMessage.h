// Reading what a workstation says about itself in its DHCP requests (BOOTP client
// messages, UDP 68 -> 67, RFC 2131/2132): its hardware address, the message type, the
// address it asks for or holds, and the host name it sends. A pure function over a byte
// span; any bytes are safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/IpAddress.h"

struct TDhcpRequest {
  // chaddr, only for Ethernet (htype 1, hlen 6).
  std::optional<std::array<uint8_t, 6>> HardwareAddress;
  // Option 53 (1 DISCOVER, 3 REQUEST, 8 INFORM, ...); 0 when absent.
  uint8_t MessageType = 0;
  // Option 50 (requested IP address), else ciaddr when it is not 0.0.0.0.
  std::optional<TIpAddress> RequestedAddress;
  // Option 12 (host name), else the name in option 81 (client FQDN, RFC 4702: flags,
  // two rcode bytes, then the name, in DNS wire format when the E flag is set, a full
  // or a partial name, else as ASCII). Kept as sent, a fully qualified name included;
  // trailing NUL bytes (some clients send them) are dropped. A name holding a byte
  // outside printable ASCII without space, or (in wire format) a compression pointer
  // or a dot inside a label, is refused: option 12 then falls back to option 81, and
  // with neither usable this is empty.
  std::string HostName;
};

// Nothing when the message is shorter than the fixed part and the magic cookie (240
// bytes), is not a request (op 1) or lacks the cookie 99.130.83.99. Options are walked
// from byte 240 to the end option or the end of the bytes; an option that runs past
// the end ends the walk (the options before it count). The first instance of an option
// counts; long options split into several instances (RFC 3396) are not joined, and
// option 52 (options carried in the sname and file fields) is not followed: host names
// fit one option, and clients do not overload their requests in practice.
std::optional<TDhcpRequest> ParseDhcpRequest(std::span<const uint8_t> message);
