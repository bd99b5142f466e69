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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "accounting/UnitFirstBytes.h"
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

// The fields every packet touches come first and share one cache line, so a packet of
// one of many open connections costs one memory access for its record.
struct alignas(64) TConnectionRecord {
  uint64_t Key = 0;
  uint8_t State = csNew;
  uint8_t Outbound = 0;  // 1 when the creating packet came from the local side
  uint16_t Protocol = 0;  // 80 once an HTTP request was seen
  uint32_t LocalAddr = 0;
  uint32_t RemoteAddr = 0;
  uint16_t LocalPort = 0;
  uint16_t RemotePort = 0;
  uint64_t BytesRecv = 0;  // 64-bit: a single transfer may pass 4 GiB
  uint64_t BytesSent = 0;
  uint32_t StartTick = 0;
  uint32_t LastTick = 0;
  uint32_t ListSlot = 0;                // ConnectionList's own: the record's place in its slots
  double AccessTime = 0;                // local date-time of creation
  std::string UserName;                 // LocalAddr as dotted text
  std::string UserDomain;               // "DOMAIN"
  std::optional<std::string> HostName;  // Host header or reverse lookup; absent until known
  std::optional<std::string> Resource;  // HTTP path seen on the connection
  // Server names: the client's first bytes while they are being gathered (null
  // otherwise), where they begin, and whether that work is still to come, under way or
  // over.
  TFirstBytesPtr FirstBytes;
  uint32_t FirstSeq = 0;
  uint8_t NameWork = nwNone;  // TNameWork

  // Records are made by the hundred thousand on the capture thread and freed on others
  // (cycle, writer); their blocks go through a small cache of freed ones instead of the
  // general allocator's slower aligned path each time.
  static void* operator new(std::size_t size, std::align_val_t alignment);
  static void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;
};
using ConnectionPtr = std::unique_ptr<TConnectionRecord>;

// ((LocalAddr ^ LocalPort) << 32) | (RemoteAddr ^ RemotePort)
inline uint64_t ConnectionKey(uint32_t localAddr, uint32_t remoteAddr, uint16_t localPort,
                              uint16_t remotePort) {
  return (static_cast<uint64_t>(localAddr ^ localPort) << 32) | (remoteAddr ^ remotePort);
}

// A record filled as at creation: key, state csNew, user name, "DOMAIN", the clock's
// date-time and tick. Not yet in any list.
ConnectionPtr MakeConnection(uint32_t localAddr, uint32_t remoteAddr, uint16_t localPort,
                             uint16_t remotePort, const platform::Clock& clock);

// ---------------------------------------------------------------------------
// Traffic records: one local host, one date and hour, bytes by protocol.

struct TTrafficRecord {
  double TrafficDate = 0;  // whole days since 1899-12-30
  int32_t TrafficHour = 0; // 0..23
  uint32_t HostAddr = 0;
  std::string UserName;    // HostAddr as dotted text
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
