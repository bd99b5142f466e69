// Packets merged by an offload (GRO/LRO on receive, TSO/GSO on send) reach the capture
// as one IP packet larger than the interface's MTU, standing for several that crossed
// the wire, each with its own IP and TCP or UDP header. Where such an offload stays on,
// a packet is counted as those segments: its payload plus one set of headers per
// segment of at most MTU bytes.
#pragma once

#include <cstdint>

// The IPv4 bytes on the wire of a packet with the given total length; ip has
// capturedLength readable bytes. A packet no larger than the MTU, of another protocol,
// a fragment, or whose transport header was not captured is counted as it is.
uint32_t WireBytesOfMergedPacket(const uint8_t* ip, uint32_t capturedLength, uint32_t totalLength, uint32_t mtu);

// The same for a packet whose transport header starts upperOffset bytes into it (after
// the IPv6 header and its extension headers, which every segment repeats); ip has
// capturedEnd readable bytes, protocol is the transport's (6 TCP, 17 UDP).
uint32_t WireBytesOfMergedUpper(const uint8_t* ip, uint32_t capturedEnd, uint32_t upperOffset, uint8_t protocol,
                                uint32_t totalLength, uint32_t mtu);
