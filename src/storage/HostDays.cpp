/*
 * Sums connections per day and host in memory and adds the sums to Host_Days; kFillHostDays builds
 * the same sums straight from Connections. Add accumulates into a map keyed by (day, host), and
 * WriteTo sends one upsert per key, then empties the map.
 */
#include "storage/HostDays.h"

#include <vector>

#include "storage/DbAccess.h"

namespace {

// On conflict the counts are added to the existing row rather than replacing it, so a second write
// for the same day and host adds to the first.
const std::string kAddHostDay =
    "INSERT INTO Host_Days (Host_Day, Host_ID, Connections, Bytes_Recv, Bytes_Sent) "
    "VALUES (:day, :host, :connections, :recv, :sent) "
    "ON CONFLICT (Host_Day, Host_ID) DO UPDATE SET Connections = Connections + excluded.Connections, "
    "Bytes_Recv = Bytes_Recv + excluded.Bytes_Recv, Bytes_Sent = Bytes_Sent + excluded.Bytes_Sent";

}  // namespace

const std::string kFillHostDays =
    "INSERT INTO Host_Days (Host_Day, Host_ID, Connections, Bytes_Recv, Bytes_Sent)\n"
    "SELECT CAST(Access_Time AS INTEGER), Host_ID, COUNT(*), SUM(Bytes_Recv), SUM(Bytes_Sent)\n"
    "FROM Connections GROUP BY CAST(Access_Time AS INTEGER), Host_ID";

void THostDaySums::Add(int64_t hostId, double accessTime, int64_t bytesRecv, int64_t bytesSent) {
  // The conversion SQLite's CAST makes: toward zero.
  TSum& sum = sums_[{static_cast<int64_t>(accessTime), hostId}];
  ++sum.Connections;
  // Unsigned: no undefined behaviour should a sum ever pass 2^63 bytes.
  sum.BytesRecv = static_cast<int64_t>(static_cast<uint64_t>(sum.BytesRecv) + static_cast<uint64_t>(bytesRecv));
  sum.BytesSent = static_cast<int64_t>(static_cast<uint64_t>(sum.BytesSent) + static_cast<uint64_t>(bytesSent));
}

void THostDaySums::WriteTo(TDbConnection& db) {
  // The order must match indexes 0–4 below.
  std::vector<TDbParam> params = {{"day", TDbValue()},         {"host", TDbValue()}, {"connections", TDbValue()},
                                  {"recv", TDbValue()},        {"sent", TDbValue()}};
  for (const auto& [key, sum] : sums_) {
    params[0].Value = key.first;
    params[1].Value = key.second;
    params[2].Value = sum.Connections;
    params[3].Value = sum.BytesRecv;
    params[4].Value = sum.BytesSent;
    db.Execute(kAddHostDay, params);
  }
  // Reached only if every Execute succeeded; when one throws, the sums stay until Clear.
  sums_.clear();
}
