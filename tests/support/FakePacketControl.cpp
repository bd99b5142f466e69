// Binds the capture layer to the stand-in packet library and builds capture buffers.
#include "FakePacketControl.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "capture/Packet32.h"

namespace {

// Looks the name up in the opened library and stores it in the typed slot; a missing entry throws
// with the name, so a library without one of the controls fails the binding at once.
template <class F>
void Load(void* lib, const char* name, F& slot) {
  void* p = dlsym(lib, name);
  if (!p) throw std::runtime_error(std::string("fake packet library lacks ") + name);
  slot = reinterpret_cast<F>(p);
}

}  // namespace

// Each char becomes two bytes, itself then zero; no UTF-8 decoding is done, so "ab" gives 'a', 0,
// 'b', 0.
std::vector<uint8_t> Utf16Bytes(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

FakePacket& UseFakePacketLibrary(const std::string& variant) {
  // Index 0 holds the "full" controls and index 1 those of every other variant; being static, the
  // reference returned stays valid, and a later call for the same variant overwrites its pointers.
  static FakePacket controls[2];
  const std::string dir = std::string(FAKE_PACKET_DIR) + "/" + variant + "/";
  setenv("TRAWLMETER_HOME", dir.c_str(), 1);
  ResetPacket32Binding();
  // RTLD_NOW resolves every symbol here, so a library that cannot bind fails now rather than at
  // its first call.
  void* lib = dlopen((dir + kPacketLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw std::runtime_error(dlerror());
  FakePacket& c = controls[variant == "full" ? 0 : 1];
  Load(lib, "FakePacket_Reset", c.Reset);
  Load(lib, "FakePacket_SetNames", c.SetNames);
  Load(lib, "FakePacket_AddKnownAdapter", c.AddKnownAdapter);
  Load(lib, "FakePacket_SetFailing", c.SetFailing);
  Load(lib, "FakePacket_QueueReceive", c.QueueReceive);
  Load(lib, "FakePacket_SetEndOfFile", c.SetEndOfFile);
  Load(lib, "FakePacket_Calls", c.Calls);
  Load(lib, "FakePacket_PendingReceives", c.PendingReceives);
  Load(lib, "FakePacket_LastOpenName", c.LastOpenName);
  Load(lib, "FakePacket_OpenAdapters", c.OpenAdapters);
  Load(lib, "FakePacket_LivePackets", c.LivePackets);
  Load(lib, "FakePacket_LastFilter", c.LastFilter);
  Load(lib, "FakePacket_LastBuff", c.LastBuff);
  Load(lib, "FakePacket_LastTimeout", c.LastTimeout);
  // The controls start each test from an empty script.
  c.Reset();
  return c;
}

CaptureBuffer& CaptureBuffer::Add(const std::vector<uint8_t>& frame, uint32_t seconds, uint32_t micros,
                                  uint32_t wireLength) {
  // Header layout: bytes 0..15 are seconds, microseconds, captured length and wire length as
  // 32-bit host-order values, bytes 16..17 the header length, the rest up to hdrlen_ zero. With
  // hdrlen_ 20 and a 14-byte frame on an empty buffer, the frame sits at 20..33 and the size 34 is
  // padded to 36.
  const size_t start = bytes_.size();
  bytes_.resize(start + hdrlen_, 0);
  const uint32_t fields[4] = {seconds, micros, static_cast<uint32_t>(frame.size()),
                              wireLength ? wireLength : static_cast<uint32_t>(frame.size())};
  std::memcpy(&bytes_[start], fields, sizeof fields);
  std::memcpy(&bytes_[start + 16], &hdrlen_, 2);
  offsets_.push_back(bytes_.size());
  bytes_.insert(bytes_.end(), frame.begin(), frame.end());
  bytes_.resize((bytes_.size() + 3) & ~size_t{3}, 0);
  return *this;
}

CaptureBuffer& CaptureBuffer::AddRaw(uint32_t capLen, const std::vector<uint8_t>& bytes) {
  // Unlike Add, no timestamps and no padding, and the header's lengths come from capLen rather
  // than from the bytes, so a header can claim more than follows.
  const size_t start = bytes_.size();
  bytes_.resize(start + hdrlen_, 0);
  const uint32_t fields[4] = {0, 0, capLen, capLen};
  std::memcpy(&bytes_[start], fields, sizeof fields);
  std::memcpy(&bytes_[start + 16], &hdrlen_, 2);
  offsets_.push_back(bytes_.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> EthernetFrame(uint16_t etherType, size_t payload, uint8_t tag) {
  // Both MAC addresses stay zero; the type is written big-endian in bytes 12..13, and the pattern
  // wraps modulo 256.
  std::vector<uint8_t> f(14 + payload, 0);
  f[12] = static_cast<uint8_t>(etherType >> 8);
  f[13] = static_cast<uint8_t>(etherType);
  for (size_t i = 0; i < payload; ++i) f[14 + i] = static_cast<uint8_t>(tag + i);
  return f;
}
