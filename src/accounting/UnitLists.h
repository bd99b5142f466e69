// ConnectionList and TrafficList: records in list order (it decides which record a
// lookup finds first and the order of retiring) with a hash index beside the list, so
// the cost per packet does not grow with the number of records.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "accounting/UnitCustomTypes.h"

// TrafficList: filled by the capture thread, drained by the database writer.
class TTrafficList {
 public:
  TTrafficList();
  ~TTrafficList();
  TTrafficList(const TTrafficList&) = delete;
  TTrafficList& operator=(const TTrafficList&) = delete;

  // Finds or creates the record of (host, the clock's date and hour) and adds the bytes
  // to the protocol's counters (1 ICMP, 6 TCP, 17 UDP; other protocols add nothing but
  // still create the record). Takes the list's lock for its moment.
  void AddTraffic(uint32_t host, uint8_t protocol, uint64_t recv, uint64_t sent,
                  const platform::Clock& clock);

  // Removes and returns, in list order, every record more than ageMs old at nowTick
  // (tick age modulo 2^32). Takes the lock for the moment of the removal only.
  std::vector<TrafficPtr> TakeOlderThan(uint32_t nowTick, uint32_t ageMs);
  // Removes and returns every record, in list order.
  std::vector<TrafficPtr> TakeAll();
  size_t Count() const;

 private:
  struct Impl;
  Impl* impl_;
};
