// Test and benchmark helper: fills a Trawlmeter database with made-up but plausible
// traffic (users, workstations, hosts, connections with web requests, hourly traffic),
// deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>
#include <string>

#include "common/UnitMisc.h"
#include "storage/DbAccess.h"
#include "storage/HostDays.h"

namespace trawltest {

// Sizes of the generated data. The same sizes and seed always give the same rows.
struct ReportSeed {
  int Workstations = 5;
  int Hosts = 40;
  int Days = 3;
  int64_t Connections = 300;
  int64_t FirstDay = 45000;  // day number of the first day
  uint32_t RandomSeed = 7;
};

inline void SeedReportDatabase(TDbConnection& db, const ReportSeed& s) {
  std::mt19937_64 rng(s.RandomSeed);
  // pick(n) takes the generator modulo n, giving 0 to n-1, so n must be above zero. Every later
  // value depends on the order of the calls, so reordering them changes the data that tests
  // compare against.
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  db.BeginTransaction();
  for (int w = 1; w <= s.Workstations; ++w) {
    // Workstation w gets address 10.0.0.w. User and workstation share the id, so each connection's
    // user is its workstation.
    std::string ip = IpToText(0x0A000000u + static_cast<uint32_t>(w));
    db.Execute("INSERT INTO Users (User_ID, User_Name, User_Domain) VALUES (:id, :name, 'DOMAIN')",
               {{"id", int64_t{w}}, {"name", ip}});
    // Workstation 1's name carries markup and an ampersand, so pages can be checked for escaping
    // and CSV for raw text.
    db.Execute("INSERT INTO Workstations (Workstation_ID, Workstation_Name, IP_Address) VALUES (:id, :name, :ip)",
               {{"id", int64_t{w}}, {"name", w == 1 ? std::string("<b>lab & desk</b>") : ip}, {"ip", ip}});
  }
  for (int h = 1; h <= s.Hosts; ++h) {
    // Every seventh host is named by its address.
    std::string name = h % 7 == 0 ? IpToText(0xC6336400u + static_cast<uint32_t>(h))
                                   : "www.site" + std::to_string(h) + ".example";
    db.Execute("INSERT INTO Hosts (Host_ID, Host_Name, IP_Address) VALUES (:id, :name, :ip)",
               {{"id", int64_t{h}}, {"name", name}, {"ip", IpToText(0xC6336400u + static_cast<uint32_t>(h))}});
  }
  static const char* kPaths[] = {"/", "/index.html", "/news/today?id=5&lang=en", "/a%20b/c+d.png",
                                 "/search?q=%3Cscript%3E", "http://other.example/proxy"};
  // The writer stores connections as they finish, so rows lie in time order; so do these.
  std::vector<double> times(static_cast<size_t>(s.Connections));
  // Each time is a random day plus a whole second of it. For example, day pick 1 and second 43200
  // give 45001.5.
  for (double& t : times)
    t = static_cast<double>(s.FirstDay + pick(s.Days)) + static_cast<double>(pick(86400)) / 86400.0;
  std::sort(times.begin(), times.end());
  for (int64_t i = 0; i < s.Connections; ++i) {
    int64_t w = 1 + pick(s.Workstations);
    int64_t h = 1 + pick(s.Hosts);
    double when = times[static_cast<size_t>(i)];
    // i divisible by 3 gives port 443. Otherwise i divisible by 11 gives 8080, and anything else
    // gives 80. For example, 33 gives 443, 22 gives 8080 and 4 gives 80.
    int64_t port = (i % 3 == 0) ? 443 : (i % 11 == 0 ? 8080 : 80);
    // Only even rows not on port 443 get a path and protocol 80. The braced list evaluates left to
    // right, so pick(6) runs only for those rows and at a fixed point.
    bool web = port != 443 && i % 2 == 0;
    db.Execute(
        "INSERT INTO Connections (User_ID, Workstation_ID, Host_ID, Resource, Protocol, Port, Access_Time,"
        " Duration, Bytes_Recv, Bytes_Sent) VALUES (:u, :w, :h, :r, :p, :port, :t, :d, :recv, :sent)",
        {{"u", w},
         {"w", w},
         {"h", h},
         {"r", web ? std::string(kPaths[pick(6)]) : std::string()},
         {"p", int64_t{web ? 80 : 0}},
         {"port", port},
         {"t", when},
         {"d", pick(600)},
         {"recv", pick(5'000'000)},
         {"sent", pick(200'000)}});
  }
  // The writer sums the rows it stores into Host_Days; rows put in directly are summed here.
  db.Execute(kFillHostDays);
  // One row per day, hour and workstation. The defaults give 3×24×5 = 360 rows.
  for (int d = 0; d < s.Days; ++d) {
    for (int hour = 0; hour < 24; ++hour) {
      for (int w = 1; w <= s.Workstations; ++w) {
        db.Execute(
            "INSERT INTO Traffic (Traffic_Date, Traffic_Hour, User_ID, Workstation_ID, ICMP_Recv, ICMP_Sent,"
            " TCP_Recv, TCP_Sent, UDP_Recv, UDP_Sent) VALUES (:day, :hour, :w, :w, :ir, :is, :tr, :ts, :ur, :us)",
            {{"day", static_cast<double>(s.FirstDay + d)},
             {"hour", int64_t{hour}},
             {"w", int64_t{w}},
             {"ir", pick(2000)},
             {"is", pick(2000)},
             {"tr", pick(50'000'000)},
             {"ts", pick(3'000'000)},
             {"ur", pick(400'000)},
             {"us", pick(100'000)}});
      }
    }
  }
  db.Commit();
}

}  // namespace trawltest
