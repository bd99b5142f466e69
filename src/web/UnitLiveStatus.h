// The "Now" data of the site: what the running service holds in memory this moment
// (traffic of the current hour not yet written, connections open now, packets seen),
// merged with what the database already has for the current hour, as JSON for the
// site's Now page. The web module answers /reports/now.json with it, under the same
// access rule as the report pages.
//
// The main module fills a TLiveSnapshot through the provider the service hands the web
// module; the provider copies plain numbers under the list locks and formats nothing
// there, so a request never holds up the capture thread for longer than that copy.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Bytes of one workstation in the current hour that are still in memory.
struct TLiveTraffic {
  std::string Address;  // the workstation's address as the database stores it
  uint64_t Recv = 0, Sent = 0;
};

// One connection open now.
struct TLiveConnection {
  std::string Local;   // workstation address
  std::string Remote;  // remote address
  uint16_t RemotePort = 0;
  std::string Host;    // host name when known yet, else empty
  uint64_t Recv = 0, Sent = 0;
  double Since = 0;    // local date-time of its first packet
};

struct TLiveSnapshot {
  bool Available = false;  // false: no running capture answered (the page says so)
  double Now = 0;          // local date-time of the snapshot
  uint32_t Tick = 0;       // millisecond tick of the snapshot
  uint64_t Packets = 0;    // packets captured since the service started
  size_t OpenConnections = 0;  // all open connections (Connections may hold fewer)
  std::vector<TLiveTraffic> Traffic;
  std::vector<TLiveConnection> Connections;
};

using TLiveProvider = std::function<TLiveSnapshot()>;

// The request path of the Now data.
inline constexpr const char* kLiveStatusPath = "/reports/now.json";

// "\"text\"" with JSON escapes (quotes, backslash, control characters); bytes of 0x80
// and above pass unchanged, so UTF-8 stays UTF-8.
std::string JsonString(const std::string& text);

class TLiveStatus {
 public:
  // database gives the connection string at each request.
  explicit TLiveStatus(std::function<std::string()> database);

  // Set once by the service after both modules exist; an empty provider (the default)
  // makes the data say it is unavailable.
  void SetProvider(TLiveProvider provider);

  // The JSON text for the current moment.
  std::string Json();

  // The JSON for a snapshot and the current hour's rows of the database (each row:
  // Workstation_ID, Workstation_Name, IP_Address, received, sent). packetsPerSecond is
  // negative while it is not known yet. Separate so tests can give both.
  static std::string RenderJson(const TLiveSnapshot& snapshot, const std::vector<std::vector<std::string>>& stored,
                                double packetsPerSecond);

  // Packets per second from the snapshot before (at least a second apart) to this one.
  double PacketRate(uint64_t packets, uint32_t tick);

 private:
  std::function<std::string()> database_;
  std::mutex lock_;  // guards what follows
  TLiveProvider provider_;
  uint64_t lastPackets_ = 0;
  uint32_t lastTick_ = 0;
  bool haveLast_ = false;
  double lastRate_ = -1;
};
