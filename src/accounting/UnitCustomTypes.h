// The records that travel down the accounting pipeline (capture handler -> processing
// cycle -> name resolver -> database writer), the lists that carry them between
// threads, and the logger every module reports through.
//
// Ownership: a record belongs to the list that holds it; whoever takes it out owns it
// (std::unique_ptr) until it appends it to the next list or drops it.
// Lock order: TrafficList before ConnectionList before ResolveQueue before StoreQueue
// (only the capture thread holds TrafficList with another list lock); the logger's lock
// is taken last.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "accounting/AddressWords.h"
#include "accounting/UnitFirstBytes.h"
#include "common/IpAddress.h"
#include "platform/Clock.h"

// ---------------------------------------------------------------------------
// Connection records

enum TConnectionState : uint8_t {
  csNew = 0,          // created; no SYN or ACK seen yet
  csOneWay = 1,       // SYN or ACK seen, only in the direction of the first packet
  csEstablished = 2,  // SYN or ACK seen both ways
  csClosing = 3,      // one FIN or RST after establishment
  csClosed = 4,       // finished; no longer found by key, handed on at the next cycle
  csFlow = 5,         // a datagram flow (QUIC): open while packets come, over after 60 idle seconds
};

// Reading a server name from a connection's first bytes.
enum TNameWork : uint8_t {
  nwNone = 0,       // not begun: no client payload seen yet, its first sequence number unknown
  nwStartKnown = 1, // the client's SYN was seen: FirstSeq is where its payload begins
  nwGathering = 2,  // FirstBytes holds what came so far
  nwDone = 3,       // a name was found or the attempt given up; nothing more is read
};

// Owns a record's gathering buffer. A copy of a record (a snapshot, as tests take)
// starts without one: the buffer belongs to the record the capture handler works on.
class TFirstBytesPtr : public std::unique_ptr<TFirstBytes> {
 public:
  TFirstBytesPtr() = default;
  TFirstBytesPtr(const TFirstBytesPtr&) : std::unique_ptr<TFirstBytes>() {}
  TFirstBytesPtr(TFirstBytesPtr&&) = default;
  TFirstBytesPtr& operator=(const TFirstBytesPtr&) {
    reset();
    return *this;
  }
  TFirstBytesPtr& operator=(TFirstBytesPtr&&) = default;
  TFirstBytesPtr& operator=(std::unique_ptr<TFirstBytes>&& p) {
    std::unique_ptr<TFirstBytes>::operator=(std::move(p));
    return *this;
  }
};

// The transport a connection record follows (its IP protocol number). The key holds it,
// so a flow of one transport never matches a record of another.
constexpr uint8_t kTransportTcp = 6;
constexpr uint8_t kTransportUdp = 17;  // QUIC connections

// What tells connection records apart: each address with its port XORed into its last
// 16 bits, and the transport. Like the addresses it is 128 bits a side; for IPv4 (held
// mapped) the XOR touches only the IPv4 part, so two IPv4 address and port pairs with
// the same XOR give the same key (local 10.0.0.1 port 1024 and 10.0.0.0 port 1025),
// and such connections share the record found first, as they always have.
struct TConnectionKey {
  TIpAddress Local;
  TIpAddress Remote;
  uint8_t Transport = kTransportTcp;
  friend bool operator==(const TConnectionKey& a, const TConnectionKey& b) {
    return a.Transport == b.Transport && addrwords::Same(a.Local, b.Local) && addrwords::Same(a.Remote, b.Remote);
  }
};

inline TConnectionKey ConnectionKey(const TIpAddress& localAddr, const TIpAddress& remoteAddr,
                                    uint16_t localPort, uint16_t remotePort,
                                    uint8_t transport = kTransportTcp) {
  using namespace addrwords;
  return {FromWords(Word0(localAddr), Word1(localAddr) ^ LastBytes(localPort)),
          FromWords(Word0(remoteAddr), Word1(remoteAddr) ^ LastBytes(remotePort)), transport};
}

// The 64 bits the lists' hash indexes file a key under. For IPv4 keys of one transport
// it is a one-to-one fold of the two 32-bit halves (no two such keys share it); IPv6
// keys mix in their upper halves.
inline uint64_t ConnectionKeyHash(const TConnectionKey& key) {
  using namespace addrwords;
  return Word1(key.Local) ^ std::rotl(Word1(key.Remote), 32) ^
         ((Word0(key.Local) + key.Transport) * 0x9E3779B97F4A7C15ull) ^ (Word0(key.Remote) * 0xC2B2AE3D27D4EB4Full);
}

// The fields every packet touches (key, state, bytes, last tick) come first and fill
// exactly one cache line, so a packet of one of many open connections costs one memory
// access for its record.
struct alignas(64) TConnectionRecord {
  TIpAddress LocalAddr;
  TIpAddress RemoteAddr;
  uint16_t LocalPort = 0;
  uint16_t RemotePort = 0;
  uint8_t State = csNew;
  uint8_t Outbound = 0;   // 1 when the creating packet came from the local side
  uint8_t Transport = kTransportTcp;
  uint8_t NameWork = nwNone;  // TNameWork: read on every client packet, so kept up here
  uint16_t Protocol = 0;  // 80 once an HTTP request was seen, 443 for a server name
  bool Tcp4 = false;      // TCP over IPv4, set at creation: the kind FindConnection4 looks for
  uint32_t LastTick = 0;
  uint64_t BytesRecv = 0;  // 64-bit: a single transfer may pass 4 GiB
  uint64_t BytesSent = 0;
  uint32_t StartTick = 0;
  uint32_t ListSlot = 0;                // ConnectionList's own: the record's place in its slots
  double AccessTime = 0;                // local date-time of creation
  // The workstation the connection is stored for: LocalAddr, except for an IPv6
  // connection of a host also seen over IPv4, which counts for that IPv4 address.
  TIpAddress Workstation;
  std::string UserName;                 // Workstation as text (AddressText)
  std::string UserDomain;               // "DOMAIN"
  std::optional<std::string> HostName;  // Host header or reverse lookup; absent until known
  std::optional<std::string> Resource;  // HTTP path seen on the connection
  // Server names: the client's first bytes while they are being gathered (null
  // otherwise), where they begin, and whether that work is still to come, under way or
  // over.
  TFirstBytesPtr FirstBytes;
  uint32_t FirstSeq = 0;

  TConnectionKey Key() const { return ConnectionKey(LocalAddr, RemoteAddr, LocalPort, RemotePort, Transport); }
  bool HasKey(const TConnectionKey& key) const {
    using namespace addrwords;
    return ((Word0(LocalAddr) ^ Word0(key.Local)) | (Word0(RemoteAddr) ^ Word0(key.Remote)) |
            (Word1(LocalAddr) ^ LastBytes(LocalPort) ^ Word1(key.Local)) |
            (Word1(RemoteAddr) ^ LastBytes(RemotePort) ^ Word1(key.Remote))) == 0 &&
           Transport == key.Transport;
  }

  // Records are made by the hundred thousand on the capture thread and freed on others
  // (cycle, writer); their blocks go through a small cache of freed ones instead of the
  // general allocator's slower aligned path each time.
  static void* operator new(std::size_t size, std::align_val_t alignment);
  static void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;
};
using ConnectionPtr = std::unique_ptr<TConnectionRecord>;
static_assert(offsetof(TConnectionRecord, BytesSent) + sizeof(uint64_t) <= 64,
              "the per-packet fields must share the record's first cache line");

// A record filled as at creation: addresses, ports, transport, state csNew, workstation
// and user name (the local address and its text), "DOMAIN", the clock's date-time and
// tick. Not yet in any list.
ConnectionPtr MakeConnection(const TIpAddress& localAddr, const TIpAddress& remoteAddr, uint16_t localPort,
                             uint16_t remotePort, const platform::Clock& clock,
                             uint8_t transport = kTransportTcp);

// ---------------------------------------------------------------------------
// Traffic records: one local host, one date and hour, bytes by protocol.

struct TTrafficRecord {
  double TrafficDate = 0;  // whole days since 1899-12-30
  int32_t TrafficHour = 0; // 0..23
  TIpAddress HostAddr;     // the workstation (see TConnectionRecord::Workstation)
  bool HostIsV4 = false;   // HostAddr.IsV4(), set with it: what AddTraffic4 looks for
  std::string UserName;    // HostAddr as text (AddressText)
  std::string UserDomain;  // "DOMAIN"
  uint64_t IcmpRecv = 0, IcmpSent = 0;
  uint64_t TcpRecv = 0, TcpSent = 0;
  uint64_t UdpRecv = 0, UdpSent = 0;
  uint32_t CreatedTick = 0;
};
using TrafficPtr = std::unique_ptr<TTrafficRecord>;

// ---------------------------------------------------------------------------
// A FIFO of records handed between two threads (ResolveQueue, StoreQueue). Appends go
// to the back, takers serve the front, order is kept. Every call locks for its moment
// only; nobody holds the lock across slow work.
template <class T>
class TRecordQueue {
 public:
  void Append(std::unique_ptr<T> record) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(record));
  }
  void AppendAll(std::vector<std::unique_ptr<T>> records) {
    std::lock_guard lock(mutex_);
    for (auto& r : records) items_.push_back(std::move(r));
  }
  // Everything queued, front first; the queue is left empty.
  std::vector<std::unique_ptr<T>> TakeAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::unique_ptr<T>> out;
    out.reserve(items_.size());
    for (auto& r : items_) out.push_back(std::move(r));
    items_.clear();
    return out;
  }
  // Puts records back at the front, in their order (a failed write retries them).
  void PrependAll(std::vector<std::unique_ptr<T>> records) {
    std::lock_guard lock(mutex_);
    for (auto it = records.rbegin(); it != records.rend(); ++it) items_.push_front(std::move(*it));
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::recursive_mutex mutex_;
  std::deque<std::unique_ptr<T>> items_;
};
using TConnectionQueue = TRecordQueue<TConnectionRecord>;

// ConnectionList and TrafficList keep list order with a hash index beside it; they are
// declared in UnitLists.h.

// ---------------------------------------------------------------------------
// The logger every module reports through. The service's implementation writes the
// log file; tests use TestLogger (accounting/TestLogger.h).

class TEventLogger {
 public:
  virtual ~TEventLogger() = default;
  // One ordinary line: "[ddddd hh:nn:ss] text", kept in the session log as well.
  virtual void Log(const std::string& text) = 0;
  // A fatal error: writes "[...] (FATAL ERROR) text", stops the modules and ends the
  // process with exit code 1. Never returns.
  [[noreturn]] virtual void LogFatal(const std::string& text) = 0;

  // The session log as HTML: each line HTML-escaped, then "<br>\r\n" after it.
  std::string SessionLogHtml();

 protected:
  // Appends a finished line to the session log (callers hold Lock).
  void AddSessionLine(const std::string& line) { SessionLog.push_back(line); }

  std::recursive_mutex Lock;
  std::vector<std::string> SessionLog;
};
