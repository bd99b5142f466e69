// Host_Days: the day's connections summed per remote host, which the top-hosts reports
// read instead of every connection (see schema.sql). The writer adds the connections of
// each pass to it in that pass's transaction, one row update per host and day; a
// trigger takes deleted connections off again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class TDbConnection;

// What a pass's connections add to Host_Days, gathered while they are inserted.
class THostDaySums {
 public:
  // A connection row of that host, start (a date-time; its day is the whole part, as
  // CAST(Access_Time AS INTEGER) gives it) and bytes.
  void Add(int64_t hostId, double accessTime, int64_t bytesRecv, int64_t bytesSent);
  // Adds the sums to Host_Days (rows made where missing) and empties this. Inside the
  // transaction that inserted the connections, so both land or neither does.
  void WriteTo(TDbConnection& db);
  // Forgets the sums (the pass's transaction was rolled back).
  void Clear() { sums_.clear(); }
  bool Empty() const { return sums_.empty(); }

 private:
  struct TSum {
    int64_t Connections = 0;
    int64_t BytesRecv = 0;
    int64_t BytesSent = 0;
  };
  std::map<std::pair<int64_t, int64_t>, TSum> sums_;  // (day, host) in key order
};

// Fills an empty Host_Days from the Connections rows already stored.
extern const std::string kFillHostDays;
