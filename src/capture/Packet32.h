// Run-time binding of the packet library (libtrawlpacket.so): the library is loaded by
// name the first time capture needs it and its fifteen entry points are looked up one
// by one, so a machine without it reports "no adapters" instead of failing to start.
#pragma once

#include "capture/packet_driver/TrawlPacket.h"

constexpr const char* kPacketLibraryName = "libtrawlpacket.so";

// The process-wide entry point table. Written only by InitializePacket32 and complete
// before it reports success; read-only afterwards.
struct TPacket32Table {
  decltype(&::PacketGetAdapterNames) PacketGetAdapterNames = nullptr;
  decltype(&::PacketOpenAdapter) PacketOpenAdapter = nullptr;
  decltype(&::PacketCloseAdapter) PacketCloseAdapter = nullptr;
  decltype(&::PacketAllocatePacket) PacketAllocatePacket = nullptr;
  decltype(&::PacketInitPacket) PacketInitPacket = nullptr;
  decltype(&::PacketFreePacket) PacketFreePacket = nullptr;
  decltype(&::PacketReceivePacket) PacketReceivePacket = nullptr;
  decltype(&::PacketSendPacket) PacketSendPacket = nullptr;
  decltype(&::PacketSetHwFilter) PacketSetHwFilter = nullptr;
  decltype(&::PacketRequest) PacketRequest = nullptr;
  decltype(&::PacketSetBuff) PacketSetBuff = nullptr;
  decltype(&::PacketSetBpf) PacketSetBpf = nullptr;
  decltype(&::PacketGetStats) PacketGetStats = nullptr;
  decltype(&::PacketGetNetType) PacketGetNetType = nullptr;
  decltype(&::PacketSetReadTimeout) PacketSetReadTimeout = nullptr;

  // Extras: looked up after the fifteen, never required; null when the library lacks them.
  decltype(&::PacketEndOfFile) PacketEndOfFile = nullptr;
  decltype(&::PacketGetAdapterError) PacketGetAdapterError = nullptr;
  decltype(&::PacketGetLastOpenError) PacketGetLastOpenError = nullptr;
  decltype(&::PacketGetCaptureStats) PacketGetCaptureStats = nullptr;
};

const TPacket32Table& Packet32();

// True when all fifteen entry points are bound. Loads the library from D (the home
// folder), then from the executable's folder, then through the normal library search.
// Once it has succeeded it returns true at once; after a failure the next call tries
// again. Writes no message.
bool InitializePacket32();

// Forgets a binding so a test can bind another library; a loaded library stays loaded.
void ResetPacket32Binding();
