// The capture header that the packet library writes before every frame of a receive,
// and the alignment rule by which the next header is found.
#pragma once

#include <cstdint>
#include <cstring>

// Byte layout in the receive buffer (machine byte order): seconds at 0, microseconds at
// 4, captured length at 8, length on the wire at 12, header length at 16 (16 bits).
constexpr uint32_t kBpfHeaderFieldBytes = 18;

struct TBpfHdr {
  uint32_t TimestampSec = 0;
  uint32_t TimestampUsec = 0;
  uint32_t CapLen = 0;   // bytes of the frame present in the buffer
  uint32_t DataLen = 0;  // length of the frame on the wire
  uint16_t HdrLen = 0;   // from the header's start to the frame's first byte
};

// n rounded up to the next multiple of 4.
constexpr uint64_t BPF_WORDALIGN(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Reads a header from the buffer without assuming its alignment.
inline TBpfHdr ReadBpfHdr(const uint8_t* p) {
  TBpfHdr h;
  std::memcpy(&h.TimestampSec, p, 4);
  std::memcpy(&h.TimestampUsec, p + 4, 4);
  std::memcpy(&h.CapLen, p + 8, 4);
  std::memcpy(&h.DataLen, p + 12, 4);
  std::memcpy(&h.HdrLen, p + 16, 2);
  return h;
}
