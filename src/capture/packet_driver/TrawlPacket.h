/* The packet library's C interface: the fifteen entry points the capture layer binds
 * at run time, plus a few extras (end of a capture file, last open error) that the
 * binding looks up but does not require. Everything here has C linkage so the names
 * can be found with dlsym. Results named "int" are nonzero on success. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden visibility; only these names are exported. */
#if defined(TRAWL_PACKET_BUILD)
#define TRAWL_PACKET_API __attribute__((visibility("default")))
#else
#define TRAWL_PACKET_API
#endif

typedef struct TrawlAdapter* LPADAPTER; /* opaque to callers */
typedef struct TrawlPacket* LPPACKET;   /* received byte count at byte offset 32 */

/* Byte offset of the received byte count inside a packet object. */
#define TRAWL_PACKET_BYTES_RECEIVED_OFFSET 32

/* Network type record filled by PacketGetNetType. */
typedef struct TrawlNetType {
  uint32_t LinkType;  /* NDIS medium: 0 for Ethernet; 0x80000000 | link type otherwise */
  uint32_t LinkSpeed; /* bits per second; 0 when unknown */
} TrawlNetType;

/* Device names as 16-bit characters, each ended by one zero, the list by two.
 * *bufferSize is the buffer's room in 16-bit characters; it is set to the characters
 * used (or needed, when the result is 0 because the room is too small). */
TRAWL_PACKET_API int PacketGetAdapterNames(char* buffer, uint32_t* bufferSize);
/* A device name, or "file:" followed by the path of a capture file. NULL on failure. */
TRAWL_PACKET_API LPADAPTER PacketOpenAdapter(char* adapterName);
TRAWL_PACKET_API void PacketCloseAdapter(LPADAPTER adapter);
TRAWL_PACKET_API LPPACKET PacketAllocatePacket(void);
TRAWL_PACKET_API void PacketInitPacket(LPPACKET packet, void* buffer, uint32_t length);
TRAWL_PACKET_API void PacketFreePacket(LPPACKET packet);
/* Waits up to the read timeout for frames, then fills the packet's buffer with capture
 * headers and frames. For a capture file it never waits and fails at the end. */
TRAWL_PACKET_API int PacketReceivePacket(LPADAPTER adapter, LPPACKET packet, int sync);
TRAWL_PACKET_API int PacketSendPacket(LPADAPTER adapter, LPPACKET packet, int sync);
TRAWL_PACKET_API int PacketSetHwFilter(LPADAPTER adapter, uint32_t filter);
TRAWL_PACKET_API int PacketRequest(LPADAPTER adapter, int set, void* oidData);
TRAWL_PACKET_API int PacketSetBuff(LPADAPTER adapter, int size);
TRAWL_PACKET_API int PacketSetBpf(LPADAPTER adapter, void* program);
TRAWL_PACKET_API int PacketGetStats(LPADAPTER adapter, void* stats);
TRAWL_PACKET_API int PacketGetNetType(LPADAPTER adapter, TrawlNetType* type);
TRAWL_PACKET_API int PacketSetReadTimeout(LPADAPTER adapter, int timeoutMs);

/* Extras. */
/* 1 once a capture file has been read to its end (a failed receive then means "done"),
 * 0 otherwise and always for a live device. */
TRAWL_PACKET_API int PacketEndOfFile(LPADAPTER adapter);
/* Why the adapter stopped early (a damaged capture file), or "" when it did not. */
TRAWL_PACKET_API const char* PacketGetAdapterError(LPADAPTER adapter);
/* The reason the calling thread's last PacketOpenAdapter failed, or "". */
TRAWL_PACKET_API const char* PacketGetLastOpenError(void);

/* Capture statistics of a live device, counted from the adapter's open on and never
 * going down: a handle reopened by a settings change (buffer, mode, timeout) carries
 * the counts on, and the library's 32-bit counters are widened. */
typedef struct TrawlCaptureStats {
  uint64_t Received;         /* frames that reached the capture, the dropped ones included */
  uint64_t Dropped;          /* dropped by the kernel: the capture buffer was full */
  uint64_t InterfaceDropped; /* dropped by the interface or its driver before the capture */
} TrawlCaptureStats;
/* 0 for a capture file or when the system gives no figures. Call it from the thread
 * that receives, or while nothing receives. */
TRAWL_PACKET_API int PacketGetCaptureStats(LPADAPTER adapter, TrawlCaptureStats* stats);

#ifdef __cplusplus
}
#endif
