// ConnectionList and TrafficList: records in list order (it decides which record a
// lookup finds first and the order of retiring) with a hash index beside the list, so
// the cost per packet does not grow with the number of records.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "accounting/UnitCustomTypes.h"
#include "accounting/UnitRecordIndex.h"

// The date and hour a traffic record counts: the clock's local date (whole days) and
// the hour of its time of day rounded to whole milliseconds.
struct TTrafficHour {
  double Date = 0;
  int32_t Hour = 0;
};
TTrafficHour TrafficHourOf(const platform::Clock& clock);
TTrafficHour TrafficHourAt(double now);

// The same answer for one thread that asks packet after packet: while the date-time
// stays in the stretch from the last one worked out to a millisecond before the next
// hour starts, the hour is known without the division and rounding.
class TTrafficHourCache {
 public:
  TTrafficHour Of(double now);

 private:
  TTrafficHour hour_;
  double from_ = 1;  // [from_, until_): empty until the first call
  double until_ = 0;
};

// TrafficList: filled by the capture thread, drained by the database writer.
class TTrafficList {
 public:
  TTrafficList() = default;
  TTrafficList(const TTrafficList&) = delete;
  TTrafficList& operator=(const TTrafficList&) = delete;

  // Finds or creates the record of (host, the clock's date and hour) and adds the bytes
  // to the protocol's counters (1 ICMP, 6 TCP, 17 UDP; other protocols add nothing but
  // still create the record). Takes the list's lock for its moment.
  void AddTraffic(const TIpAddress& host, uint8_t protocol, uint64_t recv, uint64_t sent,
                  const platform::Clock& clock);
  // The same for an hour the caller has read from the clock just before.
  void AddTraffic(const TIpAddress& host, const TTrafficHour& at, uint8_t protocol, uint64_t recv,
                  uint64_t sent, const platform::Clock& clock);

  // Removes and returns, in list order, every record more than ageMs old at nowTick
  // (tick age modulo 2^32). Takes the lock for the moment of the removal only.
  std::vector<TrafficPtr> TakeOlderThan(uint32_t nowTick, uint32_t ageMs);
  // Removes and returns every record, in list order.
  std::vector<TrafficPtr> TakeAll();
  size_t Count() const;
  // Visits every record in list order under the lock (a reader such as the Now page
  // copies what it needs and lets go).
  void ForEach(const std::function<void(const TTrafficRecord&)>& visit) const;
  // The list's re-entrant lock, which every routine above takes for its moment; the
  // capture handler may hold it across several packets (see TPacketAccounting).
  std::recursive_mutex& Lock() { return mutex_; }

  // Starts loading the index entry a packet of this host will look up; no lock, only
  // for the thread that adds traffic.
  void Prefetch(const TIpAddress& host, const TTrafficHour& at) const;

  // The hash a record is filed under (KeyOf4: the same for FromV4(host), from the 32-bit
  // value), and the two routines above with it worked out already: the capture handler
  // works it out once per packet for both.
  static uint64_t KeyOf(const TIpAddress& host, const TTrafficHour& at);
  static uint64_t KeyOf4(uint32_t host, const TTrafficHour& at) {
    return (uint64_t{host} << 32) | DateHourBits(at.Date, at.Hour);
  }
  void AddTraffic(const TIpAddress& host, uint64_t key, const TTrafficHour& at, uint8_t protocol, uint64_t recv,
                  uint64_t sent, const platform::Clock& clock);
  // The same for FromV4(host) with its KeyOf4.
  void AddTraffic4(uint32_t host, uint64_t key, const TTrafficHour& at, uint8_t protocol, uint64_t recv,
                   uint64_t sent, const platform::Clock& clock);
  void Prefetch(uint64_t key) const { index_.Prefetch(key); }

  // KeyOf's date and hour part.
  static uint64_t DateHourBits(double date, int32_t hour) {
    return static_cast<uint32_t>(static_cast<int64_t>(date)) * 32u + static_cast<uint32_t>(hour);
  }

 private:
  // A new record of the host's hour at the back of the list, in the index under key.
  TTrafficRecord* Append(const TIpAddress& host, uint64_t key, const TTrafficHour& at, const platform::Clock& clock);
  static void AddTo(TTrafficRecord& rec, uint8_t protocol, uint64_t recv, uint64_t sent);

  mutable std::recursive_mutex mutex_;
  std::vector<TrafficPtr> records_;  // list order
  TRecordIndex<TTrafficRecord> index_;
};

// ConnectionList: filled by the capture thread, retired by the processing cycle.
//
// Unlike TTrafficList, the routines here take no lock: the handler and the cycle do
// several steps on one record and hold the list's lock across them (Lock()). The index
// gives exactly the results of a walk from the front: FindConnection returns the first
// record in list order with the key (TConnectionKey, all of it) whose State is not
// csClosed, so a closed record is
// skipped and a new record of the same key is appended behind it.
//
// The list also keeps a compact copy of every record's State and LastTick in list order,
// so the processing cycle can judge all records without loading each one (with many
// open connections that walk would otherwise miss the cache once per record, twice a
// second). Whoever changes the State of a listed record, or sets its LastTick back,
// calls Sync(record) afterwards, under the lock, before the next walk. A LastTick that
// only moves forward (a packet) may be left out of the copy: the copy then makes the
// record look idle longer than it is, so the walk loads it a little early, finds it
// staying, and refreshes the copy (the cycle calls Sync for every record it keeps).
struct TConnectionHot {
  uint32_t LastTick;
  uint8_t State;
};

// The hash the connection index files a key under. An IPv4 key (both sides mapped)
// folds its two 32-bit halves, address XOR port in host order, one-to-one into the two
// halves of the hash (with the transport in the low bits), so the per-packet path works
// it out from the 32-bit values it already holds (IndexHash4), no byte swaps and no
// 128-bit forms; any other key takes ConnectionKeyHash. Keys of both kinds may share a
// hash: the index tells them apart by the full key.
inline uint64_t IndexHash4(uint32_t local, uint32_t remote, uint16_t localPort, uint16_t remotePort,
                           uint8_t transport = kTransportTcp) {
  return ((uint64_t{local ^ localPort} << 32) | (remote ^ remotePort)) ^ transport;
}
inline uint64_t IndexHash(const TConnectionKey& key) {
  if (key.Local.IsV4() && key.Remote.IsV4()) [[likely]]
    return IndexHash4(key.Local.V4(), key.Remote.V4(), 0, 0, key.Transport);
  return ConnectionKeyHash(key);
}
class TConnectionList {
 public:
  TConnectionList() = default;
  TConnectionList(const TConnectionList&) = delete;
  TConnectionList& operator=(const TConnectionList&) = delete;

  // The list's re-entrant lock; hold it around every call below.
  std::recursive_mutex& Lock() { return mutex_; }

  // First record in list order whose Key() equals key and whose State is not csClosed.
  TConnectionRecord* FindConnection(const TConnectionKey& key) const {
    return FindConnection(key, IndexHash(key));
  }
  // The same with the key's hash (IndexHash) worked out already.
  TConnectionRecord* FindConnection(const TConnectionKey& key, uint64_t hash) const;
  // The same for an IPv4 TCP key, from its hash (IndexHash4) alone: that hash is
  // one-to-one among IPv4 TCP keys, so a record of that kind with the hash has the key.
  TConnectionRecord* FindConnection4(uint64_t hash) const;
  // Whether the list still holds a closed record of the key (with its hash), and the
  // same for an IPv4 TCP key from its hash alone.
  bool HasClosed(const TConnectionKey& key, uint64_t hash) const;
  bool HasClosed4(uint64_t hash) const;
  // Appends a record filled as at creation (MakeConnection) and returns it; the list
  // owns it.
  TConnectionRecord* NewConnection(const TIpAddress& localAddr, const TIpAddress& remoteAddr,
                                   uint16_t localPort, uint16_t remotePort, const platform::Clock& clock,
                                   uint8_t transport = kTransportTcp);
  // Copies the record's State and LastTick into the list's compact copy. The record
  // must be in this list.
  void Sync(const TConnectionRecord* record) { hot_[record->ListSlot] = {record->LastTick, record->State}; }

  size_t Count() const { return live_; }
  // The record at a position in list order (0 = front).
  TConnectionRecord& operator[](size_t index) const;
  // Visits every record in list order, skipping holes, in one pass.
  void ForEach(const std::function<void(const TConnectionRecord&)>& visit) const {
    for (const auto& r : records_)
      if (r) visit(*r);
  }

  // Walks the list from the front once. For each record, visit may move it out of the
  // pointer it is given; the record then leaves the list (and its index), the others
  // keep their order. visit must not add or remove records itself. If visit throws,
  // the list stays whole and consistent (the records taken so far are gone, the rest
  // stay) and the exception passes on.
  void Sweep(const std::function<void(ConnectionPtr& record)>& visit);

  // The same walk, visiting only the records for which select(copy of State and
  // LastTick) is true; the others stay untouched. select must not change the list. It
  // is also asked about holes (State kHole) and must say false for them: the walk runs
  // once per processing cycle over every slot, so it has no branch of its own there.
  static constexpr uint8_t kHole = 0xFF;
  template <class Select>
  void SweepSelected(Select select, const std::function<void(ConnectionPtr& record)>& visit);

  // Starts loading the index entry of a key's hash (IndexHash) for a lookup
  // soon; no lock, only for the thread that adds records.
  void Prefetch(uint64_t hash) const { index_.Prefetch(hash); }
  // Then, some time after Prefetch(hash), starts loading the record itself.
  void PrefetchRecord(uint64_t hash) const { index_.PrefetchRecord(hash); }

 private:
  // After visit ran on slot i: a record that was moved out leaves the index and its
  // slot becomes a hole; a record put in its place (never done by the cycle) is taken
  // into the index.
  void Settle(size_t i, const TConnectionRecord* before, uint64_t beforeKey);
  // Closes up the holes, keeping list order, when they outnumber the records.
  void CloseUpHoles(bool always);

  mutable std::recursive_mutex mutex_;
  // List order; a record that left leaves a null slot (a hole) until the list closes
  // up, so the places of the others, and their copies in hot_, stay put.
  std::vector<ConnectionPtr> records_;
  std::vector<TConnectionHot> hot_;  // beside records_, slot for slot
  size_t live_ = 0;
  TRecordIndex<TConnectionRecord> index_;
};

template <class Select>
void TConnectionList::SweepSelected(Select select, const std::function<void(ConnectionPtr& record)>& visit) {
  const size_t n = records_.size();
  for (size_t i = 0; i < n; ++i) {
    if (!select(hot_[i])) [[likely]]
      continue;
    const TConnectionRecord* before = records_[i].get();
    if (!before) continue;
    const uint64_t key = IndexHash(before->Key());
    try {
      visit(records_[i]);
    } catch (...) {
      Settle(i, before, key);
      CloseUpHoles(false);
      throw;
    }
    Settle(i, before, key);
  }
  CloseUpHoles(false);
}
