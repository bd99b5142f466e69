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

// TrafficList: filled by the capture thread, drained by the database writer.
class TTrafficList {
 public:
  TTrafficList() = default;
  TTrafficList(const TTrafficList&) = delete;
  TTrafficList& operator=(const TTrafficList&) = delete;

  // Finds or creates the record of (host, the clock's date and hour) and adds the bytes
  // to the protocol's counters (1 ICMP, 6 TCP, 17 UDP; other protocols add nothing but
  // still create the record). Takes the list's lock for its moment.
  void AddTraffic(uint32_t host, uint8_t protocol, uint64_t recv, uint64_t sent,
                  const platform::Clock& clock);
  // The same for an hour the caller has read from the clock just before.
  void AddTraffic(uint32_t host, const TTrafficHour& at, uint8_t protocol, uint64_t recv,
                  uint64_t sent, const platform::Clock& clock);

  // Removes and returns, in list order, every record more than ageMs old at nowTick
  // (tick age modulo 2^32). Takes the lock for the moment of the removal only.
  std::vector<TrafficPtr> TakeOlderThan(uint32_t nowTick, uint32_t ageMs);
  // Removes and returns every record, in list order.
  std::vector<TrafficPtr> TakeAll();
  size_t Count() const;

  // Starts loading the index entry a packet of this host will look up; no lock, only
  // for the thread that adds traffic.
  void Prefetch(uint32_t host, const TTrafficHour& at) const;

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<TrafficPtr> records_;  // list order
  TRecordIndex<TTrafficRecord> index_;
};

// ConnectionList: filled by the capture thread, retired by the processing cycle.
//
// Unlike TTrafficList, the routines here take no lock: the handler and the cycle do
// several steps on one record and hold the list's lock across them (Lock()). The index
// gives exactly the results of a walk from the front: FindConnection returns the first
// record in list order with the key whose State is not csClosed, so a closed record is
// skipped and a new record of the same key is appended behind it.
class TConnectionList {
 public:
  TConnectionList() = default;
  TConnectionList(const TConnectionList&) = delete;
  TConnectionList& operator=(const TConnectionList&) = delete;

  // The list's re-entrant lock; hold it around every call below.
  std::recursive_mutex& Lock() { return mutex_; }

  // First record in list order whose Key equals key and whose State is not csClosed.
  TConnectionRecord* FindConnection(uint64_t key) const;
  // Appends a record filled as at creation (MakeConnection) and returns it; the list
  // owns it.
  TConnectionRecord* NewConnection(uint32_t localAddr, uint32_t remoteAddr, uint16_t localPort,
                                   uint16_t remotePort, const platform::Clock& clock);

  size_t Count() const { return records_.size(); }
  // The record at a position in list order (0 = front).
  TConnectionRecord& operator[](size_t index) const { return *records_[index]; }

  // Walks the list from the front once. For each record, visit may move it out of the
  // pointer it is given; the record then leaves the list (and its index), the others
  // keep their order. visit must not add or remove records itself. If visit throws,
  // the list stays whole and consistent (the records taken so far are gone, the rest
  // stay) and the exception passes on.
  void Sweep(const std::function<void(ConnectionPtr& record)>& visit);

  // Starts loading the index entry of key for a lookup soon; no lock, only for the
  // thread that adds records.
  void Prefetch(uint64_t key) const { index_.Prefetch(key); }

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<ConnectionPtr> records_;  // list order
  TRecordIndex<TConnectionRecord> index_;
};
