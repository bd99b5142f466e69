// Adapter access over the bound packet library: list the adapters, open one into a
// capture handle, read its frames into a handler, close it. The handle owns the open
// adapter, the library's packet object and the receive buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/Packet32.h"
#include "capture/bpf.h"

constexpr uint32_t kPcapBufferSize = 256000;      // one receive's headers and frames
// Kept by the kernel between reads. Linux captures into a ring of this size, where every
// frame takes its whole captured length (up to 64 KB with merged offload frames), so it
// must hold a burst or a stall of the capture thread: 32 MB is a second and more at
// 100 Mbit/s.
constexpr uint32_t kPcapDriverBufferSize = 32u << 20;

struct TPcap {
  LPADAPTER Adapter = nullptr;
  LPPACKET Packet = nullptr;
  uint32_t BufferSize = kPcapBufferSize;
  std::unique_ptr<uint8_t[]> Buffer;
  uint32_t Next = 0;       // offset of the next unread capture header
  uint32_t Remaining = 0;  // received bytes from Next on; 0 when everything was handed over

  TPcap() = default;
  TPcap(const TPcap&) = delete;
  TPcap& operator=(const TPcap&) = delete;
  // Closes the adapter and frees the packet object (through the bound library).
  ~TPcap();
};
using TPcapPtr = std::unique_ptr<TPcap>;

// Called once per frame. header is a copy; frame points into the receive buffer and has
// header.CapLen readable bytes; it is overwritten by the next receive.
using TPcapHandler = void (*)(void* user, const TBpfHdr& header, const uint8_t* frame);

// The adapters' names in the library's order, joined by the separator. The library
// delivers 16-bit names here; the 8-bit layout is kept for libraries that use it.
std::string PcapGetAdapterNames(char separator);
std::string PcapGetAdapterNamesAs(char separator, bool eightBitNames);

// Opens an adapter; on failure returns null and sets errorText to the failed step's
// message ("Cannot Open Adapter \"eth9\"", ...), with nothing left allocated.
TPcapPtr PcapOpenLive(const std::string& adapterName, bool promiscuous, std::string& errorText);

// Hands frames to the handler: all of one receive (count <= 0) or at most count, leaving
// the rest for the next call, which then does not receive. Returns the frames handed
// over, 0 after a read timeout without traffic, -1 when the receive failed (the handle
// is unchanged). A capture header or frame that runs past the received bytes ends the
// walk, so no read reaches beyond what the library delivered.
int PcapRead(TPcap& handle, int count, TPcapHandler handler, void* user);
// The same with a look-ahead: before frame i goes to handler, lookAhead has been shown
// every frame of the same receive up to frame i + aheadFrames (each once per call, in
// order; the first ones before frame 0), so their lookups can start early. A hint only:
// the frames still go to handler as usual. lookAhead sees only frames that pass the same
// guards (a frame the walk would stop at is never shown), and it may see frames beyond
// count that the next call then delivers.
int PcapRead(TPcap& handle, int count, TPcapHandler handler, void* user, TPcapHandler lookAhead,
             int aheadFrames);

// Releases the handle and clears the reference; a null reference is ignored.
void PcapClose(TPcapPtr& handle);

// Whether the system uses the 8-bit adapter name layout; never on this platform.
bool IsWin9xFamily();

// For capture files: the file has been read to its end (a failed read means "done").
bool PcapEndOfFile(const TPcap& handle);
// Why a capture file ended early (damaged or cut off), or "".
std::string PcapAdapterError(const TPcap& handle);

// A live adapter's capture statistics since it was opened (see PacketGetCaptureStats);
// false for a capture file, or when the library or the system gives none. Call it from
// the thread that reads the handle, or while nothing reads it.
struct TPcapStats {
  uint64_t Received = 0;
  uint64_t Dropped = 0;
  uint64_t InterfaceDropped = 0;
};
bool PcapGetStats(const TPcap& handle, TPcapStats& stats);
