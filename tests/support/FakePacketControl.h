// Test side of the stand-in packet library: binds the capture layer to it (through
// the home folder, as the product finds the real one) and reaches its FakePacket_*
// controls; builds receive buffers of capture headers and frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Each byte of the text widened to a 16-bit little-endian character, as the adapter
// name buffer holds names.
std::vector<uint8_t> Utf16Bytes(const std::string& text);

struct FakePacket {
  void (*Reset)();
  void (*SetNames)(const void* data, uint32_t bytes, uint32_t sizeOut);
  void (*AddKnownAdapter)(const char* name);
  void (*SetFailing)(const char* entry);
  void (*QueueReceive)(const void* data, uint32_t bytes, uint32_t reported, int ok);
  void (*SetEndOfFile)(int on);
  int (*Calls)(const char* entry);
  int (*PendingReceives)();
  const char* (*LastOpenName)();
  int (*OpenAdapters)();
  int (*LivePackets)();
  uint32_t (*LastFilter)();
  int (*LastBuff)();
  int (*LastTimeout)();

  // Queues one receive whose reported byte count is the buffer's size.
  void Queue(const std::vector<uint8_t>& bytes) {
    QueueReceive(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), 1);
  }
  // The adapter list: names separated by '\0'; the zeros that close the list are added.
  void SetAdapterNames(const std::string& names) {
    auto bytes = Utf16Bytes(names);
    bytes.insert(bytes.end(), 4, 0);
    SetNames(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  }
};

// "full" (all fifteen names) or "missing" (no PacketSendPacket). Points the home folder
// at that variant's folder, forgets any earlier binding and returns its controls, reset.
// The caller still calls InitializePacket32 (directly or through the component).
FakePacket& UseFakePacketLibrary(const std::string& variant = "full");

// Receive buffer builder: capture headers with the given header length, frames padded
// to the next multiple of 4.
class CaptureBuffer {
 public:
  // headerLength is at least 18, the header's own fields.
  explicit CaptureBuffer(uint16_t headerLength = 20) : hdrlen_(headerLength < 18 ? 18 : headerLength) {}
  // wireLength 0: the frame's own size.
  CaptureBuffer& Add(const std::vector<uint8_t>& frame, uint32_t seconds = 0, uint32_t micros = 0,
                     uint32_t wireLength = 0);
  // A frame whose header claims capLen bytes, followed by only the bytes given.
  CaptureBuffer& AddRaw(uint32_t capLen, const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<size_t> Offsets() const { return offsets_; }

 private:
  uint16_t hdrlen_;
  std::vector<uint8_t> bytes_;
  std::vector<size_t> offsets_;  // where each frame's first byte lies
};

// An Ethernet frame of the given type with `payload` bytes after the 14-byte header,
// filled with a recognisable pattern (byte i of the payload is tag + i).
std::vector<uint8_t> EthernetFrame(uint16_t etherType, size_t payload, uint8_t tag = 0);
