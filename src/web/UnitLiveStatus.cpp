// The Now data of the site as JSON.
#include "web/UnitLiveStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/UnitMisc.h"
#include "platform/DateTime.h"
#include "storage/DbAccess.h"
#include "web/UnitReportFormat.h"

namespace {

// Formats with one decimal digit, so a rate of 100 is written as "100.0".
std::string Number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string Size(uint64_t bytes) {
  return std::to_string(bytes);
}

// Quoted, human-readable size from ScaledSizeText; the test expects 1024 bytes to give "1.00 KiB".
std::string SizeTextJson(uint64_t bytes) { return JsonString(ScaledSizeText(static_cast<double>(bytes))); }

// Database sums come back as text (for example "1100" or "1100.0"), so they are parsed as a
// double. A negative value counts as 0, and text that std::stod cannot parse also counts as 0
// rather than throwing.
uint64_t ToCount(const std::string& text) {
  try {
    return static_cast<uint64_t>(std::max(0.0, std::stod(text)));
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TLiveStatus::TLiveStatus(std::function<std::string()> database) : database_(std::move(database)) {}

void TLiveStatus::SetProvider(TLiveProvider provider) {
  std::lock_guard lock(lock_);
  provider_ = std::move(provider);
}

// The first call, or a packet counter lower than the stored one, only records a new baseline and
// returns the last rate. That rate is -1 until one has been measured.
double TLiveStatus::PacketRate(uint64_t packets, uint32_t tick) {
  std::lock_guard lock(lock_);
  if (!haveLast_ || packets < lastPackets_) {
    haveLast_ = true;
    lastPackets_ = packets;
    lastTick_ = tick;
    return lastRate_;
  }
  // Unsigned subtraction gives the right distance across a wrap: a baseline at 0xFFFFFF00 and a
  // tick 1000 later give an elapsed time of 1000.
  const uint32_t elapsed = tick - lastTick_;  // wraps as the tick does
  // The baseline is kept until at least a second has passed. For example, 100 packets at 1000 and
  // 150 at 1500 give no rate yet; 300 at 3000 then gives 200 × 1000 / 2000 = 100.
  if (elapsed >= 1000) {
    lastRate_ = static_cast<double>(packets - lastPackets_) * 1000.0 / elapsed;
    lastPackets_ = packets;
    lastTick_ = tick;
  }
  return lastRate_;
}

std::string TLiveStatus::Json() {
  TLiveProvider provider;
  {
    std::lock_guard lock(lock_);
    provider = provider_;
  }
  TLiveSnapshot snapshot;
  if (provider) snapshot = provider();
  std::vector<std::vector<std::string>> stored;
  if (snapshot.Available) {
    const platform::DateTimeParts parts = platform::DecodeDateTime(snapshot.Now);
    try {
      TDbConnection db(database_(), nullptr, /*readOnly=*/true);
      // Sums the current hour per workstation. The day is the integer part of Now and the hour
      // comes from the decoded time.
      TDbResultSet rows = db.Query(
          "SELECT w.Workstation_ID, w.Workstation_Name, w.IP_Address,"
          " SUM(t.ICMP_Recv + t.TCP_Recv + t.UDP_Recv), SUM(t.ICMP_Sent + t.TCP_Sent + t.UDP_Sent)"
          " FROM Traffic t JOIN Workstations w ON w.Workstation_ID = t.Workstation_ID"
          " WHERE t.Traffic_Date = :day AND t.Traffic_Hour = :hour GROUP BY w.Workstation_ID",
          {{"day", std::floor(snapshot.Now)}, {"hour", int64_t{parts.hour}}});
      for (const auto& row : rows.Rows) {
        std::vector<std::string> line;
        for (const auto& v : row) line.push_back(DbValueText(v));
        stored.push_back(std::move(line));
      }
      // Workstations seen only in memory so far still get their names, if they have rows.
      TDbResultSet names = db.Query("SELECT Workstation_ID, Workstation_Name, IP_Address FROM Workstations");
      // Addresses held only in memory are looked up among all workstations to get their ID and
      // name. They are added with zero bytes, because RenderJson adds the memory counts
      // afterwards.
      for (const TLiveTraffic& t : snapshot.Traffic) {
        bool known = std::any_of(stored.begin(), stored.end(), [&](const auto& s) { return s[2] == t.Address; });
        if (known) continue;
        for (const auto& row : names.Rows)
          if (DbValueText(row[2]) == t.Address) {
            stored.push_back({DbValueText(row[0]), DbValueText(row[1]), t.Address, "0", "0"});
            break;
          }
      }
    } catch (const std::exception&) {
      // The database being busy or away costs only the stored part; memory still shows.
    }
  }
  // A negative rate is written as null in the JSON.
  const double rate = snapshot.Available ? PacketRate(snapshot.Packets, snapshot.Tick) : -1;
  return RenderJson(snapshot, stored, rate);
}

std::string TLiveStatus::RenderJson(const TLiveSnapshot& s, const std::vector<std::vector<std::string>>& stored,
                                    double packetsPerSecond) {
  if (!s.Available) return "{\"available\":false}";
  const platform::DateTimeParts parts = platform::DecodeDateTime(s.Now);
  char hour[64];
  // The hour range uses an en dash and wraps at midnight: hour 23 gives "23:00–00:00".
  std::snprintf(hour, sizeof hour, "%02d:00\xE2\x80\x93%02d:00", parts.hour, (parts.hour + 1) % 24);

  // The current hour per workstation: the database's rows plus what memory holds.
  struct Row {
    std::string Id, Name, Address;
    uint64_t Recv = 0, Sent = 0;
  };
  // Keyed by address so that database rows and memory counts for the same workstation add up into
  // one entry.
  std::map<std::string, Row> byAddress;
  for (const auto& line : stored) {
    // Rows with fewer than the five expected columns are skipped.
    if (line.size() < 5) continue;
    Row& r = byAddress[line[2]];
    r.Id = line[0];
    r.Name = line[1];
    r.Address = line[2];
    r.Recv += ToCount(line[3]);
    r.Sent += ToCount(line[4]);
  }
  for (const TLiveTraffic& t : s.Traffic) {
    Row& r = byAddress[t.Address];
    r.Address = t.Address;
    // An address with no database row is shown under its own address as its name.
    if (r.Name.empty()) r.Name = t.Address;
    r.Recv += t.Recv;
    r.Sent += t.Sent;
  }
  std::vector<Row> rows;
  for (auto& [address, row] : byAddress) rows.push_back(std::move(row));
  // Sorted busiest first by received plus sent. Ties keep the address order of the map.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.Recv + a.Sent > b.Recv + b.Sent; });

  std::string json = "{\"available\":true";
  json += ",\"time\":" + JsonString(platform::ShortDateTimeText(s.Now));
  json += ",\"day\":" + std::to_string(static_cast<long long>(std::floor(s.Now)));
  json += ",\"hour\":" + JsonString(hour);
  json += ",\"packets\":" + std::to_string(s.Packets);
  json += ",\"packetsPerSecond\":" + (packetsPerSecond < 0 ? std::string("null") : Number(packetsPerSecond));
  json += ",\"openConnections\":" + std::to_string(s.OpenConnections);
  json += ",\"workstations\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (i) json += ",";
    // The ID text is written as it comes from the database, unquoted. It is null for an address
    // that only memory knows.
    json += "{\"id\":" + (r.Id.empty() ? std::string("null") : r.Id) + ",\"name\":" + JsonString(r.Name) +
            ",\"address\":" + JsonString(r.Address) + ",\"received\":" + Size(r.Recv) +
            ",\"sent\":" + Size(r.Sent) + ",\"receivedText\":" + SizeTextJson(r.Recv) +
            ",\"sentText\":" + SizeTextJson(r.Sent) + "}";
  }
  json += "],\"connections\":[";
  for (size_t i = 0; i < s.Connections.size(); ++i) {
    const TLiveConnection& c = s.Connections[i];
    if (i) json += ",";
    json += "{\"workstation\":" + JsonString(c.Local) + ",\"remote\":" + JsonString(c.Remote) +
            ",\"port\":" + std::to_string(c.RemotePort) + ",\"host\":" + JsonString(c.Host) +
            ",\"received\":" + Size(c.Recv) + ",\"sent\":" + Size(c.Sent) +
            ",\"receivedText\":" + SizeTextJson(c.Recv) + ",\"sentText\":" + SizeTextJson(c.Sent) +
            ",\"since\":" + JsonString(platform::ShortDateTimeText(c.Since)) + "}";
  }
  return json + "]}";
}
