// Names read off the wire on their way to and from the workstations: the DNS answers a
// workstation receives (which name gave which address) and the DHCP requests it sends
// (the host name it gives itself). The capture handler calls these on the capture
// thread for UDP from port 53 to a local host and UDP from port 68 to 67; decoding is
// src/protocols/'s, the tables are the name sources'.
#pragma once

#include <cstdint>
#include <span>

#include "accounting/UnitDnsAnswerNames.h"
#include "accounting/UnitWorkstationNames.h"
#include "common/IpAddress.h"

// A DNS response the workstation received: each address its question's name gave
// (directly or through CNAMEs) is noted with that name for the answer's TTL. Anything
// that is not a readable response notes nothing.
void NoteDnsAnswer(TDnsAnswerNames& names, const TIpAddress& workstation, std::span<const uint8_t> message,
                   uint32_t nowTick);

// A DHCP request a workstation sent: its host name, by its hardware address and by the
// address it asks for or holds. Anything that is not a readable request notes nothing.
void NoteDhcpRequest(TWorkstationNames& names, std::span<const uint8_t> message);
