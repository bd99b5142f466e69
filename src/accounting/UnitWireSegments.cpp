// Counting an offload-merged packet as its wire segments.
#include "accounting/UnitWireSegments.h"

uint32_t WireBytesOfMergedUpper(const uint8_t* ip, uint32_t capturedEnd, uint32_t upperOffset, uint8_t protocol,
                                uint32_t totalLength, uint32_t mtu) {
  // A packet that fits the MTU crossed the wire as it is; this also covers every packet when the
  // MTU is unknown and larger than the packet.
  if (totalLength <= mtu) return totalLength;
  uint32_t headers;
  if (protocol == 6) {
    if (capturedEnd < upperOffset + 13) return totalLength;
    // The TCP data offset is the high nibble of byte 12 in 32-bit words, so byte 12 must be
    // captured (hence upperOffset + 13); headers then counts everything before the payload.
    headers = upperOffset + (ip[upperOffset + 12] >> 4) * 4u;
  } else if (protocol == 17) {
    headers = upperOffset + 8;
  } else {
    return totalLength;
  }
  // With no payload, or no room for a single payload byte beside the headers (an MTU of 0 or 40
  // here), the packet is counted as it is; this also keeps perSegment above zero.
  if (headers >= totalLength || headers + 1 > mtu) return totalLength;
  const uint64_t payload = totalLength - headers;
  const uint64_t perSegment = mtu - headers;
  // Ceiling division: a 65,212-byte TCP packet with 52 bytes of headers and an MTU of 1,500 has
  // 65,160 bytes of payload in 1,448-byte segments, 45 of them, so 65,160 + 45 × 52 = 67,500.
  const uint64_t segments = (payload + perSegment - 1) / perSegment;
  const uint64_t wire = payload + segments * headers;
  return wire > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wire);
}

uint32_t WireBytesOfMergedPacket(const uint8_t* ip, uint32_t capturedLength, uint32_t totalLength, uint32_t mtu) {
  if (totalLength <= mtu || capturedLength < 20) return totalLength;
  const uint32_t ipHeader = (ip[0] & 0x0F) * 4u;
  // The mask 0x3FFF keeps MF and the offset but drops DF, so an unfragmented packet with DF set is
  // not a fragment.
  const bool fragment = ((ip[6] << 8 | ip[7]) & 0x3FFF) != 0;  // MF set or an offset
  if (ipHeader < 20 || fragment) return totalLength;
  return WireBytesOfMergedUpper(ip, capturedLength, ipHeader, ip[9], totalLength, mtu);
}
