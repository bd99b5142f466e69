// Packets merged by an offload (GRO/LRO on receive, TSO/GSO on send) reach the capture
// as one IPv4 packet larger than the interface's MTU, standing for several that crossed
// the wire, each with its own IPv4 and TCP or UDP header. Where such an offload stays on,
// a packet is counted as those segments: its payload plus one set of headers per
// segment of at most MTU bytes.
#pragma once

#include <cstdint>

// The IPv4 bytes on the wire of a packet with the given total length; ip has
// capturedLength readable bytes. A packet no larger than the MTU, of another protocol,
// a fragment, or whose transport header was not captured is counted as it is.
uint32_t WireBytesOfMergedPacket(const uint8_t* ip, uint32_t capturedLength, uint32_t totalLength, uint32_t mtu);
