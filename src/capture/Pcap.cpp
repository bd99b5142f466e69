// Adapter access: the adapter name list walks, the open sequence with its failure texts,
// and the reader that walks a receive's capture headers.
#include "capture/Pcap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "capture/Ndis_def.h"

namespace {

// The buffer holds 40,960 bytes and the size handed to the library is 20,480, the number of 16-bit
// characters that fit in it.
constexpr size_t kNameBufferBytes = 40960;
constexpr uint32_t kNameBufferSize = 20480;
constexpr size_t kNameBlockBytes = 2048;

// Names arrive zero-separated and end at a double zero. Within the first size bytes, each inner
// zero and each blank becomes the separator, and the result is cut at the first zero left. For
// example, "A\0B C\0\0D\0" gives "A,B,C".
std::string WalkEightBit(std::vector<uint8_t>& buf, uint32_t size, char separator) {
  const size_t n = std::min<size_t>(size, buf.size());
  for (size_t i = 0; i < n; ++i) {
    if (buf[i] == 0) {
      // A zero in the last byte has no successor to inspect, so the walk ends there rather than
      // reading past the buffer.
      if (i + 1 >= buf.size() || buf[i + 1] == 0) break;
      buf[i] = static_cast<uint8_t>(separator);
    } else if (buf[i] == ' ') {
      buf[i] = static_cast<uint8_t>(separator);
    }
  }
  const auto end = std::find(buf.begin(), buf.end(), uint8_t{0});
  return std::string(buf.begin(), end);
}

// Bytes are reinterpreted as 16-bit characters in host order, and inner zeros become the
// separator. Characters from 0x100 up narrow to '?'. Only size characters are examined: with
// "A\0B\0\0" and size 1, the zero after A stays and the result is "A".
std::string WalkSixteenBit(const std::vector<uint8_t>& bytes, uint32_t size, char separator) {
  std::vector<uint16_t> chars(bytes.size() / 2);
  std::memcpy(chars.data(), bytes.data(), chars.size() * 2);
  const size_t n = std::min<size_t>(size, chars.size());
  for (size_t i = 0; i < n; ++i) {
    if (chars[i] == 0 && i + 1 < chars.size() && chars[i + 1] != 0) chars[i] = static_cast<uint8_t>(separator);
  }
  std::string out;
  for (uint16_t c : chars) {
    if (c == 0) break;
    out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  return out;
}

// memcpy reads the count at its offset without assuming the packet object's alignment.
uint32_t ReceivedBytes(LPPACKET packet) {
  uint32_t n = 0;
  std::memcpy(&n, reinterpret_cast<const uint8_t*>(packet) + TRAWL_PACKET_BYTES_RECEIVED_OFFSET, sizeof n);
  return n;
}

}  // namespace

// Only what was obtained is released, so a handle abandoned partway through PcapOpenLive cleans
// itself up.
TPcap::~TPcap() {
  const TPacket32Table& p = Packet32();
  if (Adapter && p.PacketCloseAdapter) p.PacketCloseAdapter(Adapter);
  if (Packet && p.PacketFreePacket) p.PacketFreePacket(Packet);
}

bool IsWin9xFamily() { return false; }

// IsWin9xFamily returns false, so this always takes the 16-bit walk.
std::string PcapGetAdapterNames(char separator) { return PcapGetAdapterNamesAs(separator, IsWin9xFamily()); }

std::string PcapGetAdapterNamesAs(char separator, bool eightBitNames) {
  const TPacket32Table& p = Packet32();
  if (!p.PacketGetAdapterNames) return "";
  std::vector<uint8_t> buf(kNameBufferBytes, 0);
  uint32_t size = kNameBufferSize;
  // The library may write back a smaller size, which then bounds the walk.
  p.PacketGetAdapterNames(reinterpret_cast<char*>(buf.data()), &size);
  return eightBitNames ? WalkEightBit(buf, size, separator) : WalkSixteenBit(buf, size, separator);
}

TPcapPtr PcapOpenLive(const std::string& adapterName, bool promiscuous, std::string& errorText) {
  const TPacket32Table& p = Packet32();
  // nothrow turns an allocation failure into an error text instead of an exception.
  TPcapPtr h(new (std::nothrow) TPcap);
  if (!h) {
    errorText = "Cannot allocate pcap object";
    return nullptr;
  }
  // The name goes to the library as a NUL-terminated text of at most 2,047 characters;
  // a longer one is refused rather than cut to a different name.
  const std::string name = adapterName.substr(0, adapterName.find('\0'));
  // A name that is too long, or a missing entry point, leaves Adapter null. It is then reported
  // under the caller's full name.
  if (name.size() < kNameBlockBytes && p.PacketOpenAdapter) {
    std::vector<char> block(kNameBlockBytes, 0);
    std::memcpy(block.data(), name.data(), name.size());
    h->Adapter = p.PacketOpenAdapter(block.data());
  }
  if (!h->Adapter) {
    errorText = "Cannot Open Adapter \"" + adapterName + "\"";
    return nullptr;
  }
  // Every later failure returns null, and h's destructor closes the adapter and frees any packet
  // object.
  if (promiscuous) {
    if (!p.PacketSetHwFilter(h->Adapter, NDIS_PACKET_TYPE_PROMISCUOUS)) {
      errorText = "Cannot set Device Filter to Promiscuous mode";
      return nullptr;
    }
  } else if (!p.PacketSetHwFilter(h->Adapter, NDIS_PACKET_TYPE_DIRECTED)) {
    errorText = "Cannot set Device Filter to Directed mode";
    return nullptr;
  }
  TrawlNetType netType{};
  if (!p.PacketGetNetType(h->Adapter, &netType)) {
    errorText = "Cannot determine network type and speed";
    return nullptr;
  }
  h->Buffer.reset(new (std::nothrow) uint8_t[h->BufferSize]());
  if (!h->Buffer) {
    errorText = "Cannot allocate Link Header space";
    return nullptr;
  }
  h->Packet = p.PacketAllocatePacket();
  if (!h->Packet) {
    errorText = "Cannot allocate Global Packet Object";
    return nullptr;
  }
  // The packet object points into Buffer, which the same handle owns.
  p.PacketInitPacket(h->Packet, h->Buffer.get(), h->BufferSize);
  if (!p.PacketSetBuff(h->Adapter, static_cast<int>(kPcapDriverBufferSize))) {
    errorText = "Not enough memory to allocate Driver buffer";
    return nullptr;
  }
  return h;
}

int PcapRead(TPcap& handle, int count, TPcapHandler handler, void* user) {
  return PcapRead(handle, count, handler, user, nullptr, 0);
}

namespace {

// The frame at pos, when its header and bytes lie wholly before end.
bool WholeFrameAt(const uint8_t* buf, size_t pos, size_t end, TBpfHdr& h) {
  // pos < end is checked before end - pos, so the subtraction cannot wrap. The 64-bit sum keeps
  // HdrLen + CapLen from overflowing.
  if (pos >= end || end - pos < kBpfHeaderFieldBytes) return false;
  h = ReadBpfHdr(buf + pos);
  return h.HdrLen >= kBpfHeaderFieldBytes && uint64_t{h.HdrLen} + h.CapLen <= end - pos;
}

}  // namespace

int PcapRead(TPcap& handle, int count, TPcapHandler handler, void* user, TPcapHandler lookAhead,
             int aheadFrames) {
  size_t pos = 0;
  size_t end = 0;
  if (handle.Remaining == 0) {
    // A failed receive returns before Next or Remaining change.
    if (!Packet32().PacketReceivePacket(handle.Adapter, handle.Packet, 1)) return -1;
    // Clamping to BufferSize stops an oversized count, such as 4,000,000,000, from widening the
    // walk.
    end = std::min(ReceivedBytes(handle.Packet), handle.BufferSize);
  } else {
    pos = handle.Next;
    end = std::min<size_t>(size_t{handle.Next} + handle.Remaining, handle.BufferSize);
  }
  const uint8_t* buf = handle.Buffer.get();
  int frames = 0;
  // The look-ahead cursor: the first frame not yet shown, and how many frames lie
  // between the current one and it.
  size_t ahead = pos;
  int lead = 0;
  // Placing the cursor at end keeps the inner loop from ever running.
  if (!lookAhead || aheadFrames < 0) ahead = end;
  TBpfHdr h;
  while (WholeFrameAt(buf, pos, end, h)) {
    // lead stays at most aheadFrames + 1. With aheadFrames 2, frames 1 to 3 are shown before frame
    // 1 is handled, then one more frame after each handled frame.
    for (TBpfHdr n; lead <= aheadFrames && WholeFrameAt(buf, ahead, end, n); ++lead) {
      lookAhead(user, n, buf + ahead + n.HdrLen);
      ahead += BPF_WORDALIGN(uint64_t{n.HdrLen} + n.CapLen);
    }
    handler(user, h, buf + pos + h.HdrLen);
    pos += BPF_WORDALIGN(uint64_t{h.HdrLen} + h.CapLen);
    --lead;
    ++frames;
    // With count 2 and five frames, the calls return 2, 2 and 1. Only the first call receives.
    if (count > 0 && frames >= count) {
      handle.Next = static_cast<uint32_t>(std::min(pos, end));
      handle.Remaining = static_cast<uint32_t>(end - handle.Next);
      return frames;
    }
  }
  // Whatever follows a frame that fails the guards is dropped, and the next call receives anew.
  handle.Remaining = 0;
  return frames;
}

void PcapClose(TPcapPtr& handle) { handle.reset(); }

bool PcapEndOfFile(const TPcap& handle) {
  const TPacket32Table& p = Packet32();
  // Without the entry point or an adapter, this answers false.
  return p.PacketEndOfFile && handle.Adapter && p.PacketEndOfFile(handle.Adapter) != 0;
}

bool PcapGetStats(const TPcap& handle, TPcapStats& stats) {
  const TPacket32Table& p = Packet32();
  TrawlCaptureStats s{};
  // On any failure, stats is left untouched.
  if (!p.PacketGetCaptureStats || !handle.Adapter || !p.PacketGetCaptureStats(handle.Adapter, &s)) return false;
  stats.Received = s.Received;
  stats.Dropped = s.Dropped;
  stats.InterfaceDropped = s.InterfaceDropped;
  return true;
}

std::string PcapAdapterError(const TPcap& handle) {
  const TPacket32Table& p = Packet32();
  if (!p.PacketGetAdapterError || !handle.Adapter) return "";
  const char* text = p.PacketGetAdapterError(handle.Adapter);
  // A null text becomes the empty string.
  return text ? text : "";
}
