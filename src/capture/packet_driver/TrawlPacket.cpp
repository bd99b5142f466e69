// The packet library (libtrawlpacket.so): the fifteen packet driver entry points over
// libpcap. A receive fills the caller's buffer with BPF-style capture headers, each
// followed by its frame and padded to a multiple of 4 bytes. An adapter name of the
// form "file:<path>" opens a capture file instead of a device; its frames come with
// their original time stamps and the receive fails once the file is used up, which
// PacketEndOfFile then tells apart from a real failure.
#include "capture/packet_driver/TrawlPacket.h"

#include <fcntl.h>
#include <poll.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capture/packet_driver/PcapFileReader.h"
#include "capture/packet_driver/TrawlPacketObject.h"

namespace {

constexpr uint32_t kHeaderLength = 20;  // 18 bytes of fields, padded to keep frames aligned
constexpr int kSnapLength = 65535;
constexpr uint32_t kPromiscuousFilter = 0x0020;
constexpr char kFilePrefix[] = "file:";
constexpr size_t kFileBufferBytes = 1 << 20;

uint32_t WordAlign(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

struct PendingFrame {
  pcap_pkthdr header;
  std::vector<uint8_t> bytes;
};

// Where a receive writes: the caller's buffer and how much of it is used.
struct Sink {
  uint8_t* buffer;
  uint32_t room;
  uint32_t used = 0;

  // Appends one frame with its capture header. A frame too large for an empty buffer is
  // cut to what fits (its wire length stays), so one oversized frame cannot stall the
  // reader; otherwise a frame that does not fit is refused and kept for the next receive.
  bool Put(const pcap_pkthdr& h, const uint8_t* data) {
    uint32_t caplen = h.caplen;
    if (kHeaderLength + uint64_t{caplen} > room - used) {
      if (used != 0 || room < kHeaderLength + 4) return false;
      caplen = (room - kHeaderLength) & ~uint32_t{3};
    }
    uint8_t* p = buffer + used;
    const uint32_t fields[4] = {static_cast<uint32_t>(h.ts.tv_sec), static_cast<uint32_t>(h.ts.tv_usec),
                                caplen, h.len};
    std::memcpy(p, fields, sizeof fields);
    const uint16_t hdrlen = kHeaderLength;
    std::memcpy(p + 16, &hdrlen, 2);
    p[18] = p[19] = 0;
    std::memcpy(p + kHeaderLength, data, caplen);
    const uint32_t step = WordAlign(uint64_t{kHeaderLength} + caplen);
    // Padding bytes are zeroed so nothing uninitialised ever reaches the caller.
    std::memset(p + kHeaderLength + caplen, 0, step - kHeaderLength - caplen);
    used += step;
    return true;
  }
};

// Why the last PacketOpenAdapter failed. Adapters are opened by the one thread that
// controls capture, so a process-wide text will do; it is deliberately not thread_local:
// thread-local storage in a library loaded with dlopen trips the leak checker of the
// sanitizer builds when the process ends.
std::string lastOpenError;

}  // namespace

struct TrawlAdapter {
  std::string device;  // device name, or the file's path
  bool isFile = false;
  pcap_t* pcap = nullptr;
  int promiscuous = 0;
  int bufferSize = 0;  // 0: libpcap's default
  int timeoutMs = 1000;
  bool endOfFile = false;
  std::string error;
  std::deque<PendingFrame> carry;  // frames that did not fit the caller's last buffer
  // A classic pcap file read by our own reader (pcap is then a dead handle that only
  // answers for the link type); null when libpcap reads the file.
  std::unique_ptr<TPcapFileReader> reader;
  // Capture statistics: the widened totals, and the handle's last 32-bit readings they
  // were last brought up to (received, dropped, dropped by the interface).
  uint64_t statTotals[3] = {0, 0, 0};
  uint32_t statLast[3] = {0, 0, 0};
};

namespace {

// Brings the adapter's totals up to the handle's counters. libpcap keeps them per
// handle in 32 bits; the difference modulo 2^32 is what came since the last reading.
bool UpdateStats(TrawlAdapter& a) {
  pcap_stat s{};
  if (!a.pcap || pcap_stats(a.pcap, &s) != 0) return false;
  const uint32_t now[3] = {s.ps_recv, s.ps_drop, s.ps_ifdrop};
  for (int i = 0; i < 3; ++i) {
    a.statTotals[i] += static_cast<uint32_t>(now[i] - a.statLast[i]);
    a.statLast[i] = now[i];
  }
  return true;
}

// Opens or reopens a device with the adapter's settings. libpcap takes promiscuous
// mode, buffer size and timeout only before activation, so a change means a new handle.
bool ActivateDevice(TrawlAdapter& a, std::string& why, bool* promiscRefused = nullptr) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_create(a.device.c_str(), errbuf);
  if (!p) {
    why = errbuf;
    return false;
  }
  pcap_set_snaplen(p, kSnapLength);
  pcap_set_promisc(p, a.promiscuous);
  pcap_set_timeout(p, a.timeoutMs);
  if (a.bufferSize > 0) pcap_set_buffer_size(p, a.bufferSize);
  const int rc = pcap_activate(p);
  if (rc < 0) {
    why = pcap_geterr(p);
    if (why.empty()) why = pcap_statustostr(rc);
    pcap_close(p);
    return false;
  }
  if (rc == PCAP_WARNING_PROMISC_NOTSUP && a.promiscuous && promiscRefused) *promiscRefused = true;
  // Waits are done with poll() so the read timeout holds even when no frame arrives
  // (libpcap's own wait may block until traffic comes).
  if (pcap_setnonblock(p, 1, errbuf) != 0) {
    why = errbuf;
    pcap_close(p);
    return false;
  }
  if (a.pcap) {
    // The old handle's counts so far stay in the totals; the new one counts from 0.
    UpdateStats(a);
    pcap_close(a.pcap);
  }
  for (uint32_t& last : a.statLast) last = 0;
  a.pcap = p;
  return true;
}

bool Reconfigure(TrawlAdapter& a) {
  if (a.isFile) return true;
  std::string why;
  bool refused = false;
  if (!ActivateDevice(a, why, &refused)) {
    a.error = why;
    return false;
  }
  return !refused;
}

void DrainCarry(TrawlAdapter& a, Sink& sink) {
  while (!a.carry.empty()) {
    PendingFrame& f = a.carry.front();
    if (!sink.Put(f.header, f.bytes.data())) break;
    a.carry.pop_front();
  }
}

struct DispatchContext {
  TrawlAdapter* adapter;
  Sink* sink;
};

void DispatchFrame(u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
  auto* ctx = reinterpret_cast<DispatchContext*>(user);
  if (ctx->sink->Put(*h, bytes)) return;
  ctx->adapter->carry.push_back(PendingFrame{*h, std::vector<uint8_t>(bytes, bytes + h->caplen)});
}

// A frame that does not fit stays in the reader for the next receive.
int ReceiveFromReader(TrawlAdapter& a, Sink& sink) {
  while (!a.endOfFile) {
    TPcapFileReader::Record r;
    const TPcapFileReader::Step step = a.reader->Next(r);
    if (step == TPcapFileReader::Step::Frame) {
      pcap_pkthdr h{};
      h.ts.tv_sec = r.Seconds;
      h.ts.tv_usec = r.Microseconds;
      h.caplen = r.CapLen;
      h.len = r.WireLen;
      if (!sink.Put(h, r.Data)) break;
      a.reader->Consume();
    } else {
      // A damaged or cut-off record ends the file as a clean end does; what was read
      // before it stands.
      if (step == TPcapFileReader::Step::Error) a.error = a.reader->Error();
      a.endOfFile = true;
    }
  }
  return sink.used > 0 || !a.endOfFile;
}

int ReceiveFromFile(TrawlAdapter& a, Sink& sink) {
  if (a.reader) return ReceiveFromReader(a, sink);
  DrainCarry(a, sink);
  while (a.carry.empty() && !a.endOfFile) {
    pcap_pkthdr* h = nullptr;
    const u_char* bytes = nullptr;
    const int rc = pcap_next_ex(a.pcap, &h, &bytes);
    if (rc == 1) {
      if (!sink.Put(*h, bytes)) a.carry.push_back(PendingFrame{*h, std::vector<uint8_t>(bytes, bytes + h->caplen)});
    } else {
      // -2 is the clean end; -1 a damaged or cut-off file: everything read so far stands.
      if (rc == PCAP_ERROR) a.error = pcap_geterr(a.pcap);
      a.endOfFile = true;
    }
  }
  return sink.used > 0 || !a.endOfFile || !a.carry.empty();
}

int ReceiveFromDevice(TrawlAdapter& a, Sink& sink, bool wait) {
  if (!a.carry.empty()) {
    DrainCarry(a, sink);
    return 1;
  }
  if (!a.pcap) return 0;
  DispatchContext ctx{&a, &sink};
  int rc = pcap_dispatch(a.pcap, -1, DispatchFrame, reinterpret_cast<u_char*>(&ctx));
  if (rc == 0 && wait) {
    pollfd pfd{pcap_get_selectable_fd(a.pcap), POLLIN, 0};
    if (pfd.fd >= 0 && poll(&pfd, 1, a.timeoutMs > 0 ? a.timeoutMs : -1) > 0) {
      rc = pcap_dispatch(a.pcap, -1, DispatchFrame, reinterpret_cast<u_char*>(&ctx));
    }
  }
  if (rc == PCAP_ERROR) {
    a.error = pcap_geterr(a.pcap);
    return sink.used > 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int PacketGetAdapterNames(char* buffer, uint32_t* bufferSize) {
  if (!buffer || !bufferSize) return 0;
  pcap_if_t* devices = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  std::vector<uint16_t> names;
  if (pcap_findalldevs(&devices, errbuf) == 0) {
    for (pcap_if_t* d = devices; d; d = d->next) {
      if (!d->name || !*d->name) continue;
      for (const char* c = d->name; *c; ++c) names.push_back(static_cast<unsigned char>(*c));
      names.push_back(0);
    }
    pcap_freealldevs(devices);
  }
  names.push_back(0);
  if (names.size() == 1) names.push_back(0);
  const uint32_t room = *bufferSize;
  *bufferSize = static_cast<uint32_t>(names.size());
  if (names.size() > room) return 0;
  std::memcpy(buffer, names.data(), names.size() * sizeof(uint16_t));
  return 1;
}

LPADAPTER PacketOpenAdapter(char* adapterName) {
  lastOpenError.clear();
  if (!adapterName) {
    lastOpenError = "no adapter name";
    return nullptr;
  }
  auto* a = new (std::nothrow) TrawlAdapter;
  if (!a) {
    lastOpenError = "out of memory";
    return nullptr;
  }
  const std::string name = adapterName;
  if (name.compare(0, sizeof kFilePrefix - 1, kFilePrefix) == 0) {
    a->isFile = true;
    a->device = name.substr(sizeof kFilePrefix - 1);
    const int fd = ::open(a->device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      lastOpenError = a->device + ": " + std::strerror(errno);
      delete a;
      return nullptr;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // Classic Ethernet captures, the common case, are read by our own reader; libpcap
    // reads one frame per call with two stdio reads each, which costs about as much as
    // the whole rest of a replay.
    auto reader = std::make_unique<TPcapFileReader>();
    if (reader->Open(fd)) {
      a->pcap = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, kSnapLength, PCAP_TSTAMP_PRECISION_MICRO);
      if (!a->pcap) {
        lastOpenError = "out of memory";
        delete a;  // the file closes with the reader on return
        return nullptr;
      }
      a->reader = std::move(reader);
      return a;
    }
    // Any other format goes to libpcap, from the file's start (the reader did not move
    // the offset), through our own stream with a large buffer: stdio's default would
    // read a few kilobytes per system call.
    FILE* fp = ::fdopen(fd, "rb");
    if (!fp) {
      lastOpenError = a->device + ": " + std::strerror(errno);
      ::close(fd);
      delete a;
      return nullptr;
    }
    std::setvbuf(fp, nullptr, _IOFBF, kFileBufferBytes);
    a->pcap = pcap_fopen_offline_with_tstamp_precision(fp, PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (!a->pcap) {
      std::fclose(fp);  // not taken over on failure
      lastOpenError = errbuf;
      delete a;
      return nullptr;
    }
    return a;
  }
  a->device = name;
  std::string why;
  if (name.empty() || !ActivateDevice(*a, why)) {
    lastOpenError = name.empty() ? "no adapter name" : why;
    delete a;
    return nullptr;
  }
  return a;
}

void PacketCloseAdapter(LPADAPTER adapter) {
  if (!adapter) return;
  if (adapter->pcap) pcap_close(adapter->pcap);
  delete adapter;
}

LPPACKET PacketAllocatePacket(void) { return new (std::nothrow) TrawlPacket; }

void PacketInitPacket(LPPACKET packet, void* buffer, uint32_t length) {
  if (!packet) return;
  packet->Buffer = buffer;
  packet->Length = length;
  packet->BytesReceived = 0;
}

void PacketFreePacket(LPPACKET packet) { delete packet; }

int PacketReceivePacket(LPADAPTER adapter, LPPACKET packet, int sync) {
  if (!adapter || !packet || !packet->Buffer) return 0;
  packet->BytesReceived = 0;
  Sink sink{static_cast<uint8_t*>(packet->Buffer), packet->Length};
  const int ok = adapter->isFile ? ReceiveFromFile(*adapter, sink) : ReceiveFromDevice(*adapter, sink, sync != 0);
  packet->BytesReceived = sink.used;
  return ok;
}

int PacketSendPacket(LPADAPTER adapter, LPPACKET packet, int /*sync*/) {
  if (!adapter || adapter->isFile || !adapter->pcap || !packet || !packet->Buffer) return 0;
  return pcap_inject(adapter->pcap, packet->Buffer, packet->Length) == static_cast<int>(packet->Length);
}

int PacketSetHwFilter(LPADAPTER adapter, uint32_t filter) {
  if (!adapter) return 0;
  const int promiscuous = (filter & kPromiscuousFilter) ? 1 : 0;
  if (adapter->isFile || promiscuous == adapter->promiscuous) return 1;
  adapter->promiscuous = promiscuous;
  return Reconfigure(*adapter);
}

int PacketRequest(LPADAPTER /*adapter*/, int /*set*/, void* /*oidData*/) {
  return 0;  // no driver object identifiers behind libpcap
}

int PacketSetBuff(LPADAPTER adapter, int size) {
  if (!adapter || size <= 0) return 0;
  if (adapter->isFile || size == adapter->bufferSize) return 1;
  adapter->bufferSize = size;
  return Reconfigure(*adapter);
}

int PacketSetBpf(LPADAPTER adapter, void* program) {
  if (!adapter || !adapter->pcap || !program) return 0;
  return pcap_setfilter(adapter->pcap, static_cast<bpf_program*>(program)) == 0;
}

// stats: two 32-bit counters, frames received and frames dropped.
int PacketGetStats(LPADAPTER adapter, void* stats) {
  if (!adapter || adapter->isFile || !adapter->pcap || !stats) return 0;
  pcap_stat s{};
  if (pcap_stats(adapter->pcap, &s) != 0) return 0;
  const uint32_t out[2] = {s.ps_recv, s.ps_drop};
  std::memcpy(stats, out, sizeof out);
  return 1;
}

int PacketGetNetType(LPADAPTER adapter, TrawlNetType* type) {
  if (!adapter || !adapter->pcap || !type) return 0;
  const int dlt = pcap_datalink(adapter->pcap);
  type->LinkType = dlt == DLT_EN10MB ? 0u : (0x80000000u | static_cast<uint32_t>(dlt));
  type->LinkSpeed = 0;
  if (!adapter->isFile) {
    const std::string path = "/sys/class/net/" + adapter->device + "/speed";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      long mbps = 0;
      if (std::fscanf(f, "%ld", &mbps) == 1 && mbps > 0) {
        const unsigned long long bps = static_cast<unsigned long long>(mbps) * 1000000ull;
        type->LinkSpeed = bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
      }
      std::fclose(f);
    }
  }
  return 1;
}

int PacketSetReadTimeout(LPADAPTER adapter, int timeoutMs) {
  if (!adapter) return 0;
  if (adapter->isFile || timeoutMs == adapter->timeoutMs) return 1;
  adapter->timeoutMs = timeoutMs;
  return Reconfigure(*adapter);
}

int PacketEndOfFile(LPADAPTER adapter) {
  return adapter && adapter->isFile && adapter->endOfFile && adapter->carry.empty();
}

const char* PacketGetAdapterError(LPADAPTER adapter) { return adapter ? adapter->error.c_str() : ""; }

const char* PacketGetLastOpenError(void) { return lastOpenError.c_str(); }

int PacketGetCaptureStats(LPADAPTER adapter, TrawlCaptureStats* stats) {
  if (!adapter || adapter->isFile || !stats || !UpdateStats(*adapter)) return 0;
  stats->Received = adapter->statTotals[0];
  stats->Dropped = adapter->statTotals[1];
  stats->InterfaceDropped = adapter->statTotals[2];
  return 1;
}

}  // extern "C"
