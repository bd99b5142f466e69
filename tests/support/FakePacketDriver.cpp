// A stand-in packet library for the capture tests: the fifteen entry points (or
// fourteen, without PacketSendPacket, when FAKE_PACKET_OMIT_SEND is defined) acting on
// a scripted state that the test sets through the FakePacket_* functions: the adapter
// name buffer, the adapters that open, scripted receives, failing steps, call counts.
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/packet_driver/TrawlPacket.h"
#include "capture/packet_driver/TrawlPacketObject.h"

// C linkage and default visibility keep the names unmangled and exported, so dlsym finds them by
// their plain names.
#define FAKE_API extern "C" __attribute__((visibility("default")))

// The handle PacketOpenAdapter returns as LPADAPTER; PacketCloseAdapter deletes it.
struct TrawlAdapter {
  std::string name;
};

namespace {

// One scripted receive: bytes are copied into the caller's buffer, reported goes to BytesReceived,
// and ok is the call's return value.
struct Receive {
  std::vector<uint8_t> bytes;
  uint32_t reported;
  int ok;
};

// All scripted state, guarded by one mutex; S() builds it on first use.
struct State {
  std::mutex lock;
  std::vector<uint8_t> names;
  uint32_t namesSize = 0;  // value written back to *bufferSize; 0 leaves it alone
  std::set<std::string> known;
  std::set<std::string> failing;
  std::map<std::string, int> calls;
  std::deque<Receive> receives;
  std::string lastOpenName;
  // Reset leaves these two counts as they are, so handles are counted across resets.
  int openAdapters = 0;
  int livePackets = 0;
  uint32_t lastFilter = 0;
  int lastBuff = 0;
  int lastTimeout = 0;
  bool endOfFile = false;
};

State& S() {
  static State state;
  return state;
}

// The call is counted even when the entry is set to fail; the result is false only for entries
// passed to FakePacket_SetFailing, and each entry point decides what to do with it.
bool Count(const char* entry) {
  State& s = S();
  std::lock_guard g(s.lock);
  ++s.calls[entry];
  return s.failing.count(entry) == 0;
}

}  // namespace

// --- control ---------------------------------------------------------------------

FAKE_API void FakePacket_Reset() {
  // Clears the script, counts and recorded values, but not openAdapters or livePackets.
  State& s = S();
  std::lock_guard g(s.lock);
  s.names.clear();
  s.namesSize = 0;
  s.known.clear();
  s.failing.clear();
  s.calls.clear();
  s.receives.clear();
  s.lastOpenName.clear();
  s.lastFilter = 0;
  s.lastBuff = 0;
  s.lastTimeout = 0;
  s.endOfFile = false;
}

// sizeOut 0 means PacketGetAdapterNames leaves *bufferSize untouched.
FAKE_API void FakePacket_SetNames(const void* data, uint32_t bytes, uint32_t sizeOut) {
  State& s = S();
  std::lock_guard g(s.lock);
  const auto* p = static_cast<const uint8_t*>(data);
  s.names.assign(p, p + bytes);
  s.namesSize = sizeOut;
}

FAKE_API void FakePacket_AddKnownAdapter(const char* name) {
  State& s = S();
  std::lock_guard g(s.lock);
  s.known.insert(name);
}

FAKE_API void FakePacket_SetFailing(const char* entry) {
  State& s = S();
  std::lock_guard g(s.lock);
  s.failing.insert(entry);
}

// The next receive delivers these bytes and reports `reported` at offset 32.
FAKE_API void FakePacket_QueueReceive(const void* data, uint32_t bytes, uint32_t reported, int ok) {
  State& s = S();
  std::lock_guard g(s.lock);
  const auto* p = static_cast<const uint8_t*>(data);
  // A zero byte count gives an empty vector, so data is not read at all then.
  s.receives.push_back(Receive{bytes ? std::vector<uint8_t>(p, p + bytes) : std::vector<uint8_t>{}, reported, ok});
}

// With nothing queued, receives fail and PacketEndOfFile reports the end.
FAKE_API void FakePacket_SetEndOfFile(int on) {
  State& s = S();
  std::lock_guard g(s.lock);
  s.endOfFile = on != 0;
}

FAKE_API int FakePacket_Calls(const char* entry) {
  State& s = S();
  std::lock_guard g(s.lock);
  auto it = s.calls.find(entry);
  return it == s.calls.end() ? 0 : it->second;
}

FAKE_API int FakePacket_PendingReceives() {
  State& s = S();
  std::lock_guard g(s.lock);
  return static_cast<int>(s.receives.size());
}

// The pointer refers to the stored string and changes on the next open.
FAKE_API const char* FakePacket_LastOpenName() { return S().lastOpenName.c_str(); }
FAKE_API int FakePacket_OpenAdapters() { return S().openAdapters; }
FAKE_API int FakePacket_LivePackets() { return S().livePackets; }
FAKE_API uint32_t FakePacket_LastFilter() { return S().lastFilter; }
FAKE_API int FakePacket_LastBuff() { return S().lastBuff; }
FAKE_API int FakePacket_LastTimeout() { return S().lastTimeout; }

// --- the packet library's entry points ------------------------------------------

FAKE_API int PacketGetAdapterNames(char* buffer, uint32_t* bufferSize) {
  // Count takes the lock itself and std::mutex is not recursive, so it runs before the lock_guard.
  // Its result is not used here, so this entry never fails.
  Count("PacketGetAdapterNames");
  State& s = S();
  std::lock_guard g(s.lock);
  std::memcpy(buffer, s.names.data(), s.names.size());
  if (s.namesSize) *bufferSize = s.namesSize;
  return 1;
}

FAKE_API LPADAPTER PacketOpenAdapter(char* adapterName) {
  // The name is recorded even when the open fails; the open fails when the entry is set failing or
  // the name was never added as known.
  const bool ok = Count("PacketOpenAdapter");
  State& s = S();
  std::lock_guard g(s.lock);
  s.lastOpenName = adapterName;
  if (!ok || s.known.count(adapterName) == 0) return nullptr;
  ++s.openAdapters;
  return new TrawlAdapter{adapterName};
}

FAKE_API void PacketCloseAdapter(LPADAPTER adapter) {
  Count("PacketCloseAdapter");
  if (!adapter) return;
  --S().openAdapters;
  delete adapter;
}

FAKE_API LPPACKET PacketAllocatePacket(void) {
  // A failed allocation returns null without raising the live count.
  if (!Count("PacketAllocatePacket")) return nullptr;
  ++S().livePackets;
  return new TrawlPacket;
}

FAKE_API void PacketInitPacket(LPPACKET packet, void* buffer, uint32_t length) {
  Count("PacketInitPacket");
  // Receives copy at most this Length into this Buffer.
  packet->Buffer = buffer;
  packet->Length = length;
}

FAKE_API void PacketFreePacket(LPPACKET packet) {
  Count("PacketFreePacket");
  if (!packet) return;
  --S().livePackets;
  delete packet;
}

FAKE_API int PacketReceivePacket(LPADAPTER, LPPACKET packet, int) {
  Count("PacketReceivePacket");
  State& s = S();
  std::unique_lock g(s.lock);
  // Empty queue: with end of file set the receive fails; otherwise it sleeps outside the lock, so
  // the controls are not held up, and succeeds with zero bytes.
  if (s.receives.empty()) {
    if (s.endOfFile) return 0;
    // Nothing queued: behave like a read timeout, briefly, so capture threads idle.
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    packet->BytesReceived = 0;
    return 1;
  }
  Receive r = std::move(s.receives.front());
  s.receives.pop_front();
  // Only min(bytes, Length) is copied, yet BytesReceived is the scripted count: 100 bytes reported
  // as 200 into a 64-byte buffer copy 64 and report 200.
  const size_t n = r.bytes.size() < packet->Length ? r.bytes.size() : packet->Length;
  if (n) std::memcpy(packet->Buffer, r.bytes.data(), n);
  packet->BytesReceived = r.reported;
  return r.ok;
}

#ifndef FAKE_PACKET_OMIT_SEND
FAKE_API int PacketSendPacket(LPADAPTER, LPPACKET, int) { return Count("PacketSendPacket"); }
#endif

FAKE_API int PacketSetHwFilter(LPADAPTER, uint32_t filter) {
  // The value is recorded before Count, so it is kept even when the entry is set to fail;
  // PacketSetBuff and PacketSetReadTimeout do the same.
  S().lastFilter = filter;
  return Count("PacketSetHwFilter");
}

FAKE_API int PacketRequest(LPADAPTER, int, void*) { return Count("PacketRequest"); }

FAKE_API int PacketSetBuff(LPADAPTER, int size) {
  S().lastBuff = size;
  return Count("PacketSetBuff");
}

FAKE_API int PacketSetBpf(LPADAPTER, void*) { return Count("PacketSetBpf"); }
FAKE_API int PacketGetStats(LPADAPTER, void*) { return Count("PacketGetStats"); }

FAKE_API int PacketGetNetType(LPADAPTER, TrawlNetType* type) {
  // Every call reports link type 0 and a speed of 100000000.
  type->LinkType = 0;
  type->LinkSpeed = 100000000;
  return Count("PacketGetNetType");
}

FAKE_API int PacketSetReadTimeout(LPADAPTER, int timeoutMs) {
  S().lastTimeout = timeoutMs;
  return Count("PacketSetReadTimeout");
}

FAKE_API int PacketEndOfFile(LPADAPTER) {
  State& s = S();
  std::lock_guard g(s.lock);
  // True only once end of file is set and the queue is drained, so receives queued before
  // SetEndOfFile(1) are still delivered.
  return s.endOfFile && s.receives.empty();
}
