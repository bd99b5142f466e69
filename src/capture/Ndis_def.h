// Packet filter values handed to the packet library: which frames an adapter passes.
#pragma once

#include <cstdint>

constexpr uint32_t NDIS_PACKET_TYPE_DIRECTED = 0x0001;     // frames addressed to the adapter
constexpr uint32_t NDIS_PACKET_TYPE_PROMISCUOUS = 0x0020;  // every frame on the wire
