// The database writer thread, its ID caches and database maintenance.
//
// Locking: the list locks are held only while records are taken out (TakeAll,
// TakeOlderThan); statements run outside them, so the capture thread never waits for
// the disk. One mutex (connMutex) guards the connection, the caches and the retry list,
// so a settings refresh from a web thread never runs between two statements of a pass
// or in the middle of maintenance. LogFatal is never called with that mutex held: it
// tears the modules down, and that joins this thread.
#include "storage/UnitDbLayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "accounting/UnitLists.h"
#include "accounting/UnitNameSources.h"
#include "common/Exceptions.h"
#include "common/UnitMisc.h"
#include "platform/DateTime.h"
#include "settings/UnitTrawlSettings.h"
#include "storage/DbAccess.h"
#include "storage/DbUpgrade.h"
#include "storage/HostDays.h"

namespace {

constexpr uint32_t kTrafficAgeMs = 15000;
constexpr uint32_t kPassSleepMs = 100;
constexpr uint32_t kMaintenanceSpacingMs = 1800 * 1000;
constexpr double kNightWindow = 0.01;  // of a day: before 00:14:24
// While the database refuses writes, the records wait in memory, up to this many
// connection records (a few hundred bytes each); newer ones are dropped past it, with a
// log line. Held traffic records are merged per workstation and hour, so they stay few.
constexpr size_t kHeldConnectionLimit = 200000;

// A string once, not per row: the statement cache is looked up by its text.
const std::string kInsertConnection =
    "INSERT INTO [Connections] (User_ID, Workstation_ID, Host_ID, Resource, Protocol, Port, Access_Time, "
    "Duration, Bytes_Recv, Bytes_Sent) VALUES (:user, :workstation, :host, :resource, :protocol, :port, "
    ":start_time, :duration, :recv, :sent)";
const std::string kUpdateTraffic =
    "UPDATE [Traffic] SET ICMP_Recv=ICMP_Recv+:icmp_recv, ICMP_Sent=ICMP_Sent+:icmp_sent, "
    "TCP_Recv=TCP_Recv+:tcp_recv, TCP_Sent=TCP_Sent+:tcp_sent, UDP_Recv=UDP_Recv+:udp_recv, "
    "UDP_Sent=UDP_Sent+:udp_sent WHERE Traffic_Date=:date AND Traffic_Hour=:hour AND User_ID=:user AND "
    "Workstation_ID=:workstation";
const std::string kInsertTraffic =
    "INSERT INTO [Traffic] (Traffic_Date, Traffic_Hour, User_ID, Workstation_ID, ICMP_Recv, ICMP_Sent, "
    "TCP_Recv, TCP_Sent, UDP_Recv, UDP_Sent) VALUES (:date, :hour, :user, :workstation, :icmp_recv, "
    ":icmp_sent, :tcp_recv, :tcp_sent, :udp_recv, :udp_sent)";

const std::string kUpdateCaptureStats =
    "UPDATE [Capture_Stats] SET Packets_Received=Packets_Received+:received, "
    "Packets_Dropped=Packets_Dropped+:dropped, Interface_Dropped=Interface_Dropped+:ifdropped "
    "WHERE Stats_Date=:date AND Stats_Hour=:hour";
const std::string kInsertCaptureStats =
    "INSERT INTO [Capture_Stats] (Stats_Date, Stats_Hour, Packets_Received, Packets_Dropped, Interface_Dropped) "
    "VALUES (:date, :hour, :received, :dropped, :ifdropped)";

// "Capture dropped 12 of 3,400 packets (0.35%) in the hour from 15:00 on 2026-12-16
// (kernel 12, interface 0)": the line an hour with drops leaves in the log.
std::string CaptureDropsText(const TCaptureStatsRecord& r) {
  const uint64_t dropped = r.Counts.Dropped + r.Counts.InterfaceDropped;
  const uint64_t seen = r.Counts.Received + r.Counts.InterfaceDropped;
  const platform::DateTimeParts d = platform::DecodeDateTime(r.Date);
  char text[200];
  std::snprintf(text, sizeof text,
                "Capture dropped %llu of %llu packets (%.2f%%) in the hour from %02d:00 on %04d-%02d-%02d "
                "(kernel %llu, interface %llu)",
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(seen),
                seen ? 100.0 * static_cast<double>(dropped) / static_cast<double>(seen) : 100.0, r.Hour, d.year,
                d.month, d.day, static_cast<unsigned long long>(r.Counts.Dropped),
                static_cast<unsigned long long>(r.Counts.InterfaceDropped));
  return text;
}

// Whole seconds of a tick span, a half going to the even neighbour.
int64_t DurationSeconds(uint32_t startTick, uint32_t lastTick) {
  uint32_t ms = lastTick - startTick;
  int64_t secs = ms / 1000;
  uint32_t rest = ms % 1000;
  if (rest > 500 || (rest == 500 && (secs % 2) != 0)) ++secs;
  return secs;
}

int64_t Signed(uint64_t v) { return static_cast<int64_t>(v); }

bool HasLowerCase(const std::string& text) {
  for (char c : text)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

// An address as text (AddressText: dotted for IPv4, RFC 5952 for IPv6) in a buffer of
// its own; IPv4, the common case, is formatted without a string.
class TAddressText {
 public:
  explicit TAddressText(const TIpAddress& a) {
    if (a.IsV4()) {
      char v4[16];
      len_ = FormatIp(a.V4(), v4);
      std::memcpy(buf_, v4, len_);
    } else {
      const std::string text = AddressText(a);
      len_ = std::min(text.size(), sizeof buf_);
      std::memcpy(buf_, text.data(), len_);
    }
  }
  std::string_view View() const { return {buf_, len_}; }

 private:
  char buf_[46];  // INET6_ADDRSTRLEN
  size_t len_;
};

// TIdCacheEntry lists, indexed by both keys so a lookup does not walk every host seen.
// Keys are exact and case-sensitive. Lookups go by string views, so a hit allocates
// nothing.
class TIdCache {
 public:
  std::optional<int64_t> FindCachedId(std::string_view key1, std::string_view key2) const {
    auto it = ids_.find(KeyView{key1, key2});
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  void AddCachedId(const std::string& key1, const std::string& key2, int64_t id) {
    ids_.insert_or_assign(Key{key1, key2}, id);
  }
  void Clear() { ids_.clear(); }

 private:
  struct Key {
    std::string key1, key2;
  };
  struct KeyView {
    std::string_view key1, key2;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const KeyView& k) const {
      size_t h = std::hash<std::string_view>()(k.key1);
      return h ^ (std::hash<std::string_view>()(k.key2) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
    size_t operator()(const Key& k) const { return (*this)(KeyView{k.key1, k.key2}); }
  };
  struct Equal {
    using is_transparent = void;
    static KeyView View(const Key& k) { return {k.key1, k.key2}; }
    static KeyView View(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      KeyView x = View(a), y = View(b);
      return x.key1 == y.key1 && x.key2 == y.key2;
    }
  };
  std::unordered_map<Key, int64_t, Hash, Equal> ids_;
};

}  // namespace

struct TDbLayer::Impl {
  Impl(TTrawlSettings& s, TConnectionQueue& q, TTrafficList& t, TEventLogger& l, const platform::Clock& c,
       TCaptureStatsQueue* cs)
      : Settings(s), StoreQueue(q), TrafficList(t), Logger(l), Clock(c), CaptureStats(cs) {}

  TTrawlSettings& Settings;
  TConnectionQueue& StoreQueue;
  TTrafficList& TrafficList;
  TEventLogger& Logger;
  const platform::Clock& Clock;
  TCaptureStatsQueue* CaptureStats;  // null: none kept

  // Guarded by connMutex.
  std::mutex connMutex;
  std::unique_ptr<TDbConnection> Connection;
  std::string ConnectionString;  // of the database last opened
  TIdCache HostCache, UserCache, WorkstationCache;
  std::optional<uint32_t> LastMaintenanceTick;
  std::vector<TrafficPtr> RetryTraffic;  // taken out by a pass that failed
  std::vector<TDbParam> ConnectionParams;  // the insert's, reused row after row
  THostDaySums HostDaySums;                // the pass's connections, for Host_Days
  std::optional<uint32_t> FailingSince;  // tick of the first failed pass in a row
  uint64_t FailedPasses = 0;
  uint64_t DroppedConnections = 0;  // in this run of failed passes
  size_t HeldConnectionLimit = kHeldConnectionLimit;
  bool RestoreLogged = false;       // the deleted database file, logged once
  std::chrono::milliseconds CompactionWait{10000};
  // Workstation names: the name sources, and per workstation the name last proposed to
  // its row (guarded by connMutex).
  std::atomic<TNameSources*> Names{nullptr};
  std::unordered_map<int64_t, std::string> ProposedNames;

  std::atomic<uint64_t> ConnectionsWritten{0};
  std::atomic<uint64_t> TrafficRecordsWritten{0};

  std::thread Thread;
  std::mutex stopMutex;
  std::condition_variable stopSignal;
  bool StopRequested = false;
  bool Stopped = false;

  // ----- connection (callers hold connMutex)

  TDbConnection& Open() {
    if (!Connection) Connection = std::make_unique<TDbConnection>(ConnectionString, &Clock);
    return *Connection;
  }

  // A connection to the database a settings refresh names, brought up to this
  // program's schema version first (logged when anything was done).
  std::unique_ptr<TDbConnection> OpenAndUpgrade(const std::string& connectionString) {
    auto connection = std::make_unique<TDbConnection>(connectionString, &Clock);
    TSchemaUpgrade upgrade = UpgradeDatabase(*connection);
    if (upgrade.Changed()) Logger.Log(SchemaUpgradeText(upgrade));
    return connection;
  }

  void ForgetIds() {
    HostCache.Clear();
    UserCache.Clear();
    WorkstationCache.Clear();
    ProposedNames.clear();
  }

  // ----- ID lookups

  // The pattern of all three: cache, query, insert when missing, query again.
  int64_t LookUp(TIdCache& cache, const std::string& key1, const std::string& key2, const char* query,
                 const std::vector<TDbParam>& queryParams, const char* insert,
                 const std::vector<TDbParam>& insertParams, const char* what) {
    if (auto id = cache.FindCachedId(key1, key2)) return *id;
    TDbConnection& db = *Connection;
    TDbResultSet r = db.Query(query, queryParams);
    if (r.Rows.empty()) {
      db.Execute(insert, insertParams);
      r = db.Query(query, queryParams);
      if (r.Rows.empty()) throw EDatabaseError(std::string("The new ") + what + " row cannot be read back");
    }
    const TDbValue& v = r.Rows[0][0];
    if (!std::holds_alternative<int64_t>(v)) throw EDatabaseError(std::string(what) + " row has no integer ID");
    int64_t id = std::get<int64_t>(v);
    cache.AddCachedId(key1, key2, id);
    return id;
  }

  int64_t GetUserId(const std::string& name, const std::string& domain) {
    // Most names are upper case already (dotted addresses, "DOMAIN"): a cache hit then
    // costs no copy.
    if (!HasLowerCase(name) && !HasLowerCase(domain)) {
      if (auto id = UserCache.FindCachedId(name, domain)) return *id;
    }
    std::string n = UpperCase(name), d = UpperCase(domain);
    return LookUp(UserCache, n, d, "SELECT User_ID FROM Users WHERE User_Name=:name AND User_Domain=:domain",
                  {{"name", n}, {"domain", d}},
                  "INSERT INTO Users (User_Name, User_Domain) VALUES (:name, :domain)", {{"name", n}, {"domain", d}},
                  "Users");
  }

  int64_t GetWorkstationId(const std::string& address) {
    return LookUp(WorkstationCache, address, std::string(),
                  "SELECT Workstation_ID FROM Workstations WHERE IP_Address=:address", {{"address", address}},
                  "INSERT INTO Workstations (Workstation_Name, IP_Address) VALUES (:address, :address)",
                  {{"address", address}}, "Workstations");
  }

  int64_t GetHostId(const std::string& name, const std::string& address) {
    return LookUp(HostCache, name, address, "SELECT Host_ID FROM Hosts WHERE Host_Name=:name", {{"name", name}},
                  "INSERT INTO Hosts (Host_Name, IP_Address) VALUES (:name, :address)",
                  {{"name", name}, {"address", address}}, "Hosts");
  }

  // ----- writes (inside the pass's transaction)

  // The IDs of a cached host and workstation without building their texts as strings.
  int64_t HostIdOf(const TConnectionRecord& r) {
    static const std::string kNoName;
    const std::string& name = r.HostName ? *r.HostName : kNoName;
    const TAddressText address(r.RemoteAddr);
    if (auto id = HostCache.FindCachedId(name, address.View())) return *id;
    return GetHostId(name, std::string(address.View()));
  }
  int64_t WorkstationIdOf(const TIpAddress& addr) {
    const TAddressText address(addr);
    int64_t id;
    if (auto cached = WorkstationCache.FindCachedId(address.View(), std::string_view())) {
      id = *cached;
    } else {
      id = GetWorkstationId(std::string(address.View()));
    }
    ProposeWorkstationName(id, addr);
    return id;
  }

  // Workstation names: the name the sources know for the workstation goes into its row
  // only while the row is still named by its address, so a name an administrator gave
  // is never overwritten. The statement runs again only when the known name changes.
  void ProposeWorkstationName(int64_t id, const TIpAddress& address) {
    TNameSources* names = Names.load();
    if (!names || !names->WorkstationNames) return;
    std::optional<std::string> name = names->Workstations.NameOf(address);
    if (!name || name->empty()) return;
    auto it = ProposedNames.find(id);
    if (it != ProposedNames.end() && it->second == *name) return;
    Connection->Execute(
        "UPDATE Workstations SET Workstation_Name=:name WHERE Workstation_ID=:id AND Workstation_Name=IP_Address",
        {{"name", *name}, {"id", id}});
    ProposedNames[id] = *name;
  }

  void WriteConnection(const TConnectionRecord& r) {
    int64_t user = GetUserId(r.UserName, r.UserDomain);
    int64_t host = HostIdOf(r);
    int64_t workstation = WorkstationIdOf(r.Workstation);
    // One parameter list kept for the pass: setting its values reuses their storage.
    if (ConnectionParams.empty()) {
      for (const char* name : {"user", "workstation", "host", "resource", "protocol", "port", "start_time",
                               "duration", "recv", "sent"})
        ConnectionParams.push_back({name, TDbValue()});
    }
    std::vector<TDbParam>& p = ConnectionParams;
    p[0].Value = user;
    p[1].Value = workstation;
    p[2].Value = host;
    if (auto* text = std::get_if<std::string>(&p[3].Value)) {
      text->assign(r.Resource ? *r.Resource : std::string());
    } else {
      p[3].Value = r.Resource.value_or(std::string());
    }
    p[4].Value = int64_t{r.Protocol};
    p[5].Value = int64_t{r.RemotePort};
    p[6].Value = r.AccessTime;
    p[7].Value = DurationSeconds(r.StartTick, r.LastTick);
    p[8].Value = Signed(r.BytesRecv);
    p[9].Value = Signed(r.BytesSent);
    Connection->Execute(kInsertConnection, p);
    HostDaySums.Add(host, r.AccessTime, Signed(r.BytesRecv), Signed(r.BytesSent));
  }

  // False when the record had nothing to add.
  bool WriteTraffic(const TTrafficRecord& r) {
    if ((r.IcmpRecv | r.IcmpSent | r.TcpRecv | r.TcpSent | r.UdpRecv | r.UdpSent) == 0) return false;
    int64_t user = GetUserId(r.UserName, r.UserDomain);
    int64_t workstation = WorkstationIdOf(r.HostAddr);
    std::vector<TDbParam> params = {{"icmp_recv", Signed(r.IcmpRecv)}, {"icmp_sent", Signed(r.IcmpSent)},
                                    {"tcp_recv", Signed(r.TcpRecv)},   {"tcp_sent", Signed(r.TcpSent)},
                                    {"udp_recv", Signed(r.UdpRecv)},   {"udp_sent", Signed(r.UdpSent)},
                                    {"date", r.TrafficDate},           {"hour", int64_t{r.TrafficHour}},
                                    {"user", user},                    {"workstation", workstation}};
    if (Connection->Execute(kUpdateTraffic, params) == 0) Connection->Execute(kInsertTraffic, params);
    return true;
  }

  void WriteCaptureStats(const TCaptureStatsRecord& r) {
    std::vector<TDbParam> params = {{"received", Signed(r.Counts.Received)},
                                    {"dropped", Signed(r.Counts.Dropped)},
                                    {"ifdropped", Signed(r.Counts.InterfaceDropped)},
                                    {"date", r.Date},
                                    {"hour", int64_t{r.Hour}}};
    if (Connection->Execute(kUpdateCaptureStats, params) == 0) Connection->Execute(kInsertCaptureStats, params);
  }

  // Writes the records in one transaction: each batch's connections, then its traffic,
  // batch after batch. On failure everything is rolled back, the records go back
  // (connections to the front of StoreQueue, traffic to the retry list, both bounded)
  // and the connection is closed so the next pass starts afresh. However long the
  // database refuses them, the records wait: a failure is logged once, and so is the
  // pass that succeeds again.
  void WriteBatches(std::vector<TBatch>& batches) {
    std::lock_guard lock(connMutex);
    RestoreIfDeleted();
    if (batches.empty()) return;
    if (!RetryTraffic.empty()) {
      std::vector<TrafficPtr>& first = batches.front().Traffic;
      for (auto& t : first) RetryTraffic.push_back(std::move(t));
      first = std::move(RetryTraffic);
      RetryTraffic.clear();
    }
    size_t connectionCount = 0, trafficCount = 0, statsCount = 0;
    for (const TBatch& b : batches) {
      connectionCount += b.Connections.size();
      trafficCount += b.Traffic.size();
      statsCount += b.CaptureStats.size();
    }
    if (connectionCount == 0 && trafficCount == 0 && statsCount == 0) return;
    uint64_t trafficChanged = 0;
    try {
      TDbConnection& db = Open();
      db.BeginTransaction();
      for (const TBatch& b : batches) {
        for (const auto& c : b.Connections) WriteConnection(*c);
        for (const auto& t : b.Traffic) trafficChanged += WriteTraffic(*t) ? 1 : 0;
        for (const auto& r : b.CaptureStats) WriteCaptureStats(r);
      }
      HostDaySums.WriteTo(db);
      db.Commit();
    } catch (const std::exception& e) {
      HostDaySums.Clear();
      if (Connection) {
        try {
          Connection->Rollback();
        } catch (...) {
        }
        Connection.reset();
      }
      // IDs read or inserted in the rolled-back transaction may not exist.
      ForgetIds();
      std::vector<ConnectionPtr> connections;
      connections.reserve(connectionCount);
      std::vector<TCaptureStatsRecord> stats;
      for (TBatch& b : batches) {
        for (auto& c : b.Connections) connections.push_back(std::move(c));
        for (auto& t : b.Traffic) RetryTraffic.push_back(std::move(t));
        stats.insert(stats.end(), b.CaptureStats.begin(), b.CaptureStats.end());
      }
      MergeRetryTraffic();
      uint32_t now = Clock.TickCount();
      ++FailedPasses;
      if (!FailingSince) {
        FailingSince = now;
        Logger.Log("TDbLayer.Execute() " + ExceptionText(e) + ". " + std::to_string(connectionCount) +
                   " connection and " + std::to_string(trafficCount) +
                   " traffic records are kept and written when the database takes them again.");
      }
      // The records held stay bounded however long the database refuses them: the
      // oldest are kept, newer ones past the bound dropped.
      for (auto& c : StoreQueue.TakeAll()) connections.push_back(std::move(c));
      if (connections.size() > HeldConnectionLimit) {
        if (DroppedConnections == 0)
          Logger.Log("More than " + std::to_string(HeldConnectionLimit) +
                     " connection records wait for the database; newer ones are dropped until it takes them "
                     "again (their bytes still count in the traffic per hour).");
        DroppedConnections += connections.size() - HeldConnectionLimit;
        connections.resize(HeldConnectionLimit);
      }
      StoreQueue.PrependAll(std::move(connections));
      if (CaptureStats) CaptureStats->PrependAll(std::move(stats));
      return;
    }
    if (FailingSince) {
      Logger.Log("Database writes resumed after " + std::to_string(FailedPasses) + " failed passes" +
                 (DroppedConnections ? "; " + std::to_string(DroppedConnections) +
                                           " connection records had to be dropped meanwhile."
                                     : "."));
      FailingSince.reset();
      FailedPasses = 0;
      DroppedConnections = 0;
    }
    ConnectionsWritten += connectionCount;
    TrafficRecordsWritten += trafficChanged;
    for (const TBatch& b : batches)
      for (const auto& r : b.CaptureStats)
        if (r.Counts.Dropped + r.Counts.InterfaceDropped > 0) Logger.Log(CaptureDropsText(r));
  }

  // Adds held traffic records of the same workstation, user and hour into one, so a
  // long outage holds one record per workstation and hour, in first-seen order.
  void MergeRetryTraffic() {
    struct KeyHash {
      size_t operator()(const TTrafficRecord* r) const {
        return std::hash<double>()(r->TrafficDate) ^ (std::hash<int32_t>()(r->TrafficHour) << 1) ^
               (TIpAddressHash()(r->HostAddr) << 2) ^ (std::hash<std::string>()(r->UserName) << 3);
      }
    };
    struct KeyEqual {
      bool operator()(const TTrafficRecord* a, const TTrafficRecord* b) const {
        return a->TrafficDate == b->TrafficDate && a->TrafficHour == b->TrafficHour && a->HostAddr == b->HostAddr &&
               a->UserName == b->UserName && a->UserDomain == b->UserDomain;
      }
    };
    std::unordered_map<const TTrafficRecord*, TTrafficRecord*, KeyHash, KeyEqual> first;
    std::vector<TrafficPtr> merged;
    for (auto& t : RetryTraffic) {
      auto [it, added] = first.emplace(t.get(), t.get());
      if (added) {
        merged.push_back(std::move(t));
        continue;
      }
      TTrafficRecord& into = *it->second;
      into.IcmpRecv += t->IcmpRecv;
      into.IcmpSent += t->IcmpSent;
      into.TcpRecv += t->TcpRecv;
      into.TcpSent += t->TcpSent;
      into.UdpRecv += t->UdpRecv;
      into.UdpSent += t->UdpSent;
    }
    RetryTraffic = std::move(merged);
  }

  // A database file deleted while the writer has it open would take every row with it
  // when the connection closes: it is written back to its path from the open connection.
  // Callers hold connMutex.
  void RestoreIfDeleted() {
    std::string file;
    if (!ExtractDbFileName(ConnectionString, file)) return;
    std::error_code ec;
    if (std::filesystem::exists(file, ec) || ec) {
      RestoreLogged = false;
      return;
    }
    const std::string temp = file + ".restore";
    if (!Connection && !std::filesystem::exists(temp, ec)) return;  // nothing of it is held
    if (!RestoreLogged) {
      Logger.Log("The database file " + file + " was deleted while in use; it is written back.");
      RestoreLogged = true;
    }
    try {
      ForgetIds();
      RestoreDeletedDatabase(Connection, file, temp, CompactionWait);
      Logger.Log("The database file " + file + " has been written back with everything it held.");
    } catch (const std::exception& e) {
      Logger.Log("TDbLayer.RestoreDatabase() " + ExceptionText(e));
    }
  }

  // ----- maintenance

  // At the clock readings now and tick.
  bool MaintenanceDue(double now, uint32_t tick) {
    std::lock_guard lock(connMutex);
    if (FailingSince) return false;  // the writes come first; the database is refusing them
    if (!LastMaintenanceTick) return true;
    return now - std::floor(now) < kNightWindow && tick - *LastMaintenanceTick > kMaintenanceSpacingMs;
  }

  // Callers hold connMutex.
  void RunDbMaintenance() {
    int32_t days = Settings.DbOldDays.load();
    if (!Settings.DbOldDelete.load() || days < 1) return;
    TDbConnection& db = Open();
    db.BeginTransaction();
    try {
      db.Execute("DELETE FROM Connections WHERE Access_Time < DATE() - " + std::to_string(days - 1));
      db.Execute("DELETE FROM Hosts WHERE NOT EXISTS (SELECT 1 FROM Connections WHERE Host_ID=Hosts.Host_ID)");
      db.Commit();
    } catch (...) {
      db.Rollback();
      throw;
    }
    HostCache.Clear();

    std::string file;
    if (!ExtractDbFileName(ConnectionString, file)) return;
    size_t slash = file.find_last_of('/');
    std::string temp = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "dbcompact.db";
    // Compaction renames a new file over the database; no connection of ours may stay
    // on the old one.
    Connection.reset();
    try {
      CompactDatabase(file, temp, CompactionWait);
      Logger.Log("Database maintenance completed successfully");
    } catch (const std::exception& e) {
      Logger.Log("TDbLayer.RunDbMaintenance() " + ExceptionText(e));
    }
    Open();
  }

  // ----- the loop

  // One pass; returns the text for LogFatal when the database stays unusable.
  TBatch TakeDue() {
    TBatch batch;
    batch.Connections = StoreQueue.TakeAll();
    batch.Tick = Clock.TickCount();
    batch.Now = Clock.Now();
    batch.Traffic = TrafficList.TakeOlderThan(batch.Tick, kTrafficAgeMs);
    if (CaptureStats) batch.CaptureStats = CaptureStats->TakeAll();
    return batch;
  }

  // Writes batches in one transaction, then maintenance when it was due at a batch's
  // readings.
  void WriteTaken(std::vector<TBatch> batches) {
    WriteBatches(batches);
    for (const TBatch& b : batches) {
      if (!MaintenanceDue(b.Now, b.Tick)) continue;
      std::lock_guard lock(connMutex);
      try {
        RunDbMaintenance();
      } catch (const std::exception& e) {
        // The deletions are rolled back; the next night tries again. A connection that
        // cannot be reopened is the next pass's failure.
        Logger.Log("TDbLayer.RunDbMaintenance() " + ExceptionText(e));
      }
      LastMaintenanceTick = b.Tick;
    }
  }

  void Pass() {
    std::vector<TBatch> batches;
    batches.push_back(TakeDue());
    WriteTaken(std::move(batches));
  }

  void Loop() {
    // Failures of the writes are handled in the pass; anything else that escapes one is
    // logged (once until a pass goes through) and the next pass tries again: the
    // measurements must not end with the writer.
    bool escapedLogged = false;
    for (;;) {
      try {
        Pass();
        escapedLogged = false;
      } catch (const std::exception& e) {
        if (!escapedLogged) Logger.Log("TDbLayer.Execute() " + ExceptionText(e));
        escapedLogged = true;
      }
      std::unique_lock lock(stopMutex);
      if (stopSignal.wait_for(lock, std::chrono::milliseconds(kPassSleepMs), [&] { return StopRequested; })) return;
    }
  }
};

TDbLayer::TDbLayer(TTrawlSettings& settings, TConnectionQueue& storeQueue, TTrafficList& trafficList,
                   TEventLogger& logger, const platform::Clock& clock, bool startThread,
                   TCaptureStatsQueue* captureStats)
    : impl_(std::make_unique<Impl>(settings, storeQueue, trafficList, logger, clock, captureStats)) {
  RefreshSettings();
  if (startThread) impl_->Thread = std::thread([this] { impl_->Loop(); });
}

TDbLayer::~TDbLayer() { StopAndFlush(); }

void TDbLayer::RefreshSettings() {
  Impl& d = *impl_;
  std::string cs = d.Settings.Database();
  d.Logger.Log("Database = " + ConnectionStringForLog(cs));
  std::optional<std::string> fatal;
  {
    std::lock_guard lock(d.connMutex);
    d.Connection.reset();
    // Cached IDs belong to the database they were read from.
    d.ForgetIds();
    try {
      d.Connection = d.OpenAndUpgrade(cs);
      d.ConnectionString = cs;
    } catch (const std::exception& e) {
      d.Logger.Log("TDbLayer.RefreshSettings() " + ExceptionText(e) + ". Trying default database connection...");
      try {
        d.Settings.SetDatabase(std::string());
        d.Settings.ApplyDefaults();
        cs = d.Settings.Database();
        d.Connection = d.OpenAndUpgrade(cs);
        d.ConnectionString = cs;
      } catch (const std::exception& e2) {
        fatal = "TDbLayer.RefreshSettings() " + ExceptionText(e2);
      }
    }
  }
  if (fatal) d.Logger.LogFatal(*fatal);
}

void TDbLayer::RunPass() {
  impl_->Pass();
}

TDbLayer::TBatch TDbLayer::TakeDue() { return impl_->TakeDue(); }

void TDbLayer::WriteTaken(std::vector<TBatch> batches) {
  impl_->WriteTaken(std::move(batches));
}

void TDbLayer::StopAndFlush() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.stopMutex);
    if (d.Stopped) return;
    d.Stopped = true;
    d.StopRequested = true;
  }
  d.stopSignal.notify_all();
  if (d.Thread.joinable()) {
    if (d.Thread.get_id() == std::this_thread::get_id()) {
      // A fatal error on the writer thread is tearing the modules down: the database has
      // failed already and the process is ending.
      d.Thread.detach();
      return;
    }
    d.Thread.join();
  }
  // Everything still queued, traffic records whatever their age; one more try after a
  // failure, since the failed try closed the connection and the next one reopens it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<TBatch> batches(1);
    batches[0].Connections = d.StoreQueue.TakeAll();
    batches[0].Traffic = d.TrafficList.TakeAll();
    if (d.CaptureStats) batches[0].CaptureStats = d.CaptureStats->TakeAll();
    d.WriteBatches(batches);
    std::lock_guard lock(d.connMutex);
    if (d.RetryTraffic.empty() && d.StoreQueue.Count() == 0 && (!d.CaptureStats || d.CaptureStats->Count() == 0))
      return;
  }
  std::lock_guard lock(d.connMutex);
  d.Logger.Log("TDbLayer.StopAndFlush() " + std::to_string(d.StoreQueue.Count()) + " connection and " +
               std::to_string(d.RetryTraffic.size()) + " traffic records could not be stored.");
}

void TDbLayer::SetHeldConnectionLimit(size_t limit) {
  std::lock_guard lock(impl_->connMutex);
  impl_->HeldConnectionLimit = limit;
}

void TDbLayer::SetNameSources(TNameSources* names) { impl_->Names = names; }

void TDbLayer::SetCompactionWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(impl_->connMutex);
  impl_->CompactionWait = wait;
}

uint64_t TDbLayer::ConnectionsWritten() const { return impl_->ConnectionsWritten.load(); }
uint64_t TDbLayer::TrafficRecordsWritten() const { return impl_->TrafficRecordsWritten.load(); }

bool ExtractDbFileName(const std::string& connectionString, std::string& fileName) {
  TConnectionStringParts parts = ParseConnectionString(connectionString);
  if (!IsSQLiteProvider(parts) || !parts.DataSource || parts.DataSource->empty()) return false;
  fileName = *parts.DataSource;
  return true;
}
