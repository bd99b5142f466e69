// The packet object's layout, for the libraries that implement the packet interface
// (the real one and the tests' stand-in). Callers see only LPPACKET and read the
// received byte count at its fixed offset, so the layout must not drift between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/packet_driver/TrawlPacket.h"

struct TrawlPacket {
  void* Buffer = nullptr;
  uint32_t Length = 0;
  uint32_t Reserved0 = 0;
  uint8_t Reserved1[16] = {};
  uint32_t BytesReceived = 0;
  uint32_t Reserved2 = 0;
};
static_assert(offsetof(TrawlPacket, BytesReceived) == TRAWL_PACKET_BYTES_RECEIVED_OFFSET,
              "callers read the received byte count at this offset");
